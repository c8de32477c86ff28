// Input layer of Nyrel Stack: turns the handheld's event devices, raylib
// gamepads and the keyboard into sixteen logical controls, once per frame.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nyrel::input {

// Button controls 0..15, then the eight keyboard-only stick directions 16..23.
inline constexpr std::size_t BUTTON_COUNT = 16;
inline constexpr std::size_t CONTROL_COUNT = 24;
enum class Control : std::uint8_t {
    up, down, left, right, a, b, x, y, l1, r1, l2, r2, select, start, l3, r3,
    left_stick_up, left_stick_down, left_stick_left, left_stick_right,
    right_stick_up, right_stick_down, right_stick_left, right_stick_right,
};
extern const std::array<std::string_view, CONTROL_COUNT> CONTROL_NAMES;

// Pad inputs: 0..14 buttons, 15 and 16 the analog trigger levels.
inline constexpr std::size_t PAD_BUTTON_COUNT = 15;
inline constexpr std::size_t PAD_INPUT_COUNT = 17;
enum class PadInput : std::uint8_t {
    south, east, west, north, back, guide, start, left_stick, right_stick,
    left_shoulder, right_shoulder, dpad_up, dpad_down, dpad_left, dpad_right,
    left_trigger, right_trigger,
};
extern const std::array<std::string_view, PAD_INPUT_COUNT> PAD_INPUT_NAMES;

// The 76 named keyboard keys, by W3C UI Events key code ("KeyA", "ArrowUp").
inline constexpr std::size_t KEY_COUNT = 76;
extern const std::array<std::string_view, KEY_COUNT> KEYS;

// Index of a name in the tables above, or nothing.
std::optional<std::size_t> key_index(std::string_view name);
std::optional<std::size_t> control_index(std::string_view name);
std::optional<std::size_t> pad_input_index(std::string_view name);

struct Vec2 {
    float x = 0.0f;
    float y = 0.0f;
    bool operator==(const Vec2&) const = default;
};

// Raw state of one gamepad, whichever source produced it.
struct PadState {
    float left_x = 0.0f, left_y = 0.0f, right_x = 0.0f, right_y = 0.0f;
    float left_trigger = 0.0f, right_trigger = 0.0f;
    std::array<bool, PAD_BUTTON_COUNT> buttons{};
    bool operator==(const PadState&) const = default;
};

// What the mapping is evaluated on.
struct RawInput {
    std::bitset<128> held_keys;  // bit i = KEYS[i]
    std::vector<PadState> pads;
};

struct Mapping {
    std::array<std::vector<std::size_t>, CONTROL_COUNT> keyboard;  // key indices
    std::array<std::vector<std::size_t>, BUTTON_COUNT> gamepad;    // pad-input indices
    float left_deadzone = 0.2f;
    float right_deadzone = 0.18f;
    bool custom = false;

    static Mapping load();
    static Mapping defaults();
    static std::optional<Mapping> parse(std::string_view text);
    bool operator==(const Mapping&) const = default;
};

struct ControlState {
    std::array<bool, BUTTON_COUNT> held{};
    Vec2 left_stick_raw, right_stick_raw;
    Vec2 left_stick, right_stick;
    float l2_level = 0.0f;
    float r2_level = 0.0f;
    bool operator==(const ControlState&) const = default;
};

ControlState evaluate(const Mapping& mapping, const RawInput& raw);

enum class SystemKey : std::uint8_t { volume_up, volume_down, power };

struct InputFrame {
    std::vector<std::string> gamepads;
    ControlState merged, keyboard_only, gamepad_only;
    std::array<bool, BUTTON_COUNT> pressed{};
    std::array<bool, 3> system_held{};
    std::array<bool, 3> system_pressed{};
    std::array<bool, 2> volume_keys_held{};
    bool guide_held = false;
    bool keyboard_active = false;
};

}  // namespace nyrel::input
