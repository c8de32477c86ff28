// The arithmetic of the screens' colours: mixes, the accent of a level and
// the fading alphas of play's effects. Pure, reachable without a window.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nyrel {

// Mixes two 0xRRGGBB colours channel by channel; t = 0 gives a, 1 gives b.
// Each channel rounds to the nearest integer, halves away from zero.
std::uint32_t blend(std::uint32_t a, std::uint32_t b, float t);

// Alpha of the cleared-row bars for a flash strength, and of a mote.
std::uint8_t flash_alpha(float flash);
std::uint8_t mote_alpha(float life);

// The accent of a run at a level (1..15).
std::uint32_t accent(std::size_t level);

}  // namespace nyrel
