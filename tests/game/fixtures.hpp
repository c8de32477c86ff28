// What the tests of the game rules share: pieces and rows put in place, a
// piece resting on the floor, and the strict equality of two runs.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>

#include <gtest/gtest.h>

#include "game/game.hpp"

namespace nyrel::test {


constexpr std::uint32_t U32_MAX = std::numeric_limits<std::uint32_t>::max();

inline Piece at(Kind kind, std::uint8_t rot, int x, int y) {
    return Piece{kind, rot, static_cast<std::int8_t>(x), static_cast<std::int8_t>(y)};
}

// Fills a grid row with value except in the listed columns.
inline void fill_row(Game& game, int row, std::initializer_list<int> gaps = {}, std::uint8_t value = 7) {
    for (int col = 0; col < W; ++col) {
        bool gap = false;
        for (int g : gaps) gap = gap || g == col;
        game.grid[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)] = gap ? 0 : value;
    }
}

inline void fill_all(Game& game) {
    for (int row = 0; row < H; ++row) fill_row(game, row);
}

// Puts the active piece on the floor beneath it, as if it had fallen there.
inline void rest_on_floor(Game& game) {
    game.active = game.ghost();
    game.lowest = game.active.y;
}

// Equal as records and in every bit of the floats (the texts differ for
// 0.0 and -0.0).
inline void expect_identical(const Game& a, const Game& b) {
    EXPECT_TRUE(a == b);
    EXPECT_EQ(snapshot(a), snapshot(b));
}

}  // namespace nyrel::test
