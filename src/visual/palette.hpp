// The palette of every screen as 0xRRGGBB values, and their conversion to
// raylib's colours.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include <raylib.h>

#include "game/game.hpp"

// raylib names its own colours as macros; the palette below has a BLACK of
// its own and a plain WHITE for the light mixes.
#undef BLACK
#undef WHITE

namespace nyrel::kit {

inline constexpr std::uint32_t GLOW = 0xccf980;   // default accent
inline constexpr std::uint32_t INK = 0xf0f8ed;    // main text
inline constexpr std::uint32_t SOFT = 0xa4b9c4;   // secondary text, footer chips
inline constexpr std::uint32_t DIM = 0x8aa1b2;    // minor labels, tags
inline constexpr std::uint32_t EDGE = 0x2a4351;   // rules, unselected borders
inline constexpr std::uint32_t PANEL = 0x102430;  // panel and button fill
inline constexpr std::uint32_t BLACK = 0x07121b;  // canvas clear colour
inline constexpr std::uint32_t WHITE = 0xffffff;

// Piece colours, indexed by kind value minus one: I O T J L S Z.
inline constexpr std::array<std::uint32_t, 7> TILE{
    0x66dace, 0xf6ca69, 0xbb9efb, 0x7c9df7, 0xffa075, 0xc7ed83, 0xf481a6,
};

// Level accents, one per three levels.
inline constexpr std::array<std::uint32_t, 5> SECTORS{
    0xccf980, 0x72ebe2, 0x85b9ff, 0xc7a6ff, 0xffb67b,
};

constexpr std::uint32_t tile_color(Kind kind) {
    return TILE[static_cast<std::size_t>(kind) - 1];
}

constexpr Color rgba(std::uint32_t colour, std::uint8_t alpha) {
    return Color{static_cast<unsigned char>((colour >> 16) & 0xff), static_cast<unsigned char>((colour >> 8) & 0xff),
                 static_cast<unsigned char>(colour & 0xff), alpha};
}
constexpr Color rgb(std::uint32_t colour) { return rgba(colour, 255); }

}  // namespace nyrel::kit
