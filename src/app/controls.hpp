// The logical controls of one frame, as the App reads them.
#pragma once

#include <bitset>
#include <cstdint>

#include "input.hpp"

namespace nyrel {

// Logical controls as two bit sets, bit i = input::Control i (0..15).
struct Controls {
    std::uint32_t held = 0;
    std::uint32_t pressed = 0;
    // The keyboard keys (bit i = input::KEYS[i]) and pad inputs (bit i =
    // input::PadInput i) held, and those that went down this frame: what
    // the Controls page binds.
    std::bitset<128> keys_held{};
    std::bitset<128> keys_pressed{};
    std::bitset<input::PAD_INPUT_COUNT> pads_held{};
    std::bitset<input::PAD_INPUT_COUNT> pads_pressed{};

    void update(const input::InputFrame& frame);
};

constexpr std::uint32_t bit(input::Control control) {
    return std::uint32_t{1} << static_cast<unsigned>(control);
}

// Masks of the single controls the App reads from a Controls set.
namespace controls {
inline constexpr std::uint32_t UP = bit(input::Control::up);
inline constexpr std::uint32_t DOWN = bit(input::Control::down);
inline constexpr std::uint32_t LEFT = bit(input::Control::left);
inline constexpr std::uint32_t RIGHT = bit(input::Control::right);
inline constexpr std::uint32_t A = bit(input::Control::a);
inline constexpr std::uint32_t B = bit(input::Control::b);
inline constexpr std::uint32_t L1 = bit(input::Control::l1);
inline constexpr std::uint32_t R1 = bit(input::Control::r1);
inline constexpr std::uint32_t SELECT = bit(input::Control::select);
inline constexpr std::uint32_t START = bit(input::Control::start);
}  // namespace controls

// Whether a control set holds any control of a mask.
constexpr bool any(std::uint32_t set, std::uint32_t mask) { return (set & mask) != 0; }

}  // namespace nyrel
