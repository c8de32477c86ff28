// Tests of levels, the T-spin test and the points of a lock.

#include "fixtures.hpp"

namespace nyrel {
namespace {

using namespace test;

// --- levels and scoring -----------------------------------------------------------

TEST(Scoring, LevelAndProgressByLines) {
    struct Case {
        std::uint32_t lines;
        std::size_t level;
        float progress;
    };
    // Cases sit on both sides of the level boundaries. Level 2 runs from 6 lines to 14, so 13
    // lines are 7 of its 8. Level 15 starts at 136 and is the last: the level stays there, while
    // progress isn't clamped and climbs past 1, as 10000 - 136 = 9864 over 14 shows.
    const std::vector<Case> cases{
        {0, 1, 0.0f},          {5, 1, 5.0f / 6.0f},   {6, 2, 0.0f},   {13, 2, 7.0f / 8.0f},
        {135, 14, 11.0f / 12.0f}, {136, 15, 0.0f},   {149, 15, 13.0f / 14.0f},
        {150, 15, 1.0f},       {10000, 15, 9864.0f / 14.0f},
    };
    for (const auto& c : cases) {
        Game game(Mode::Sprint, 1);
        game.lines = c.lines;
        EXPECT_EQ(game.level(), c.level) << c.lines;
        EXPECT_EQ(game.level_progress(), c.progress) << c.lines;
    }
}

TEST(Scoring, PointsByRowsTwistAndChain) {
    struct Case {
        std::size_t count;
        bool twist;
        bool chain_before;
        std::uint32_t points;
        bool chain_after;
    };
    // The chain pays half as much again when it was set before a four-row clear or a twist with
    // rows, as in 800 to 1200. Plain clears of one to three rows break it without using it. A lock
    // that clears nothing leaves it as it was, and a twist without rows pays a flat 400.
    const std::vector<Case> cases{
        {0, false, false, 0, false},     {0, false, true, 0, true},
        {1, false, false, 100, false},   {1, false, true, 100, false},
        {2, false, true, 300, false},    {3, false, true, 500, false},
        {4, false, false, 800, true},    {4, false, true, 1200, true},
        {0, true, false, 400, false},    {0, true, true, 400, true},
        {1, true, false, 800, true},     {1, true, true, 1200, true},
        {2, true, false, 1200, true},    {2, true, true, 1800, true},
        {3, true, false, 1600, true},    {3, true, true, 2400, true},
    };
    for (const auto& c : cases) {
        // A new game for each case keeps the combo at 0 and the level at 1, so the points are the
        // bare table values.
        Game game(Mode::Practice, 1);
        game.chain = c.chain_before;
        EXPECT_EQ(game.award(c.count, c.twist), c.points) << c.count << " " << c.twist << " " << c.chain_before;
        EXPECT_EQ(game.chain, c.chain_after);
        EXPECT_EQ(game.combo, c.count > 0 ? 1u : 0u);
    }
}

TEST(Scoring, ComboChainAndLevelMultiplier) {
    Game game(Mode::Marathon, 1);
    game.lines = 14;  // level 3
    game.chain = true;
    game.combo = 2;
    EXPECT_EQ(game.award(2, true), 5700u);  // (1200 * 3 / 2 + 50 * 2) * 3
    EXPECT_EQ(game.combo, 3u);
    EXPECT_TRUE(game.chain);

    Game practice(Mode::Practice, 1);
    EXPECT_EQ(practice.award(4, false), 800u);
    EXPECT_EQ(practice.award(1, false), 150u);  // no chain factor, combo bonus of 1
    EXPECT_FALSE(practice.chain);
    EXPECT_EQ(practice.combo, 2u);
    // The single broke the chain, so the four rows pay a plain 800, plus 50 for each of the 2
    // clears already in the combo.
    EXPECT_EQ(practice.award(4, false), 800u + 100u);
    EXPECT_EQ(practice.award(0, false), 0u);
    EXPECT_EQ(practice.combo, 0u);
    EXPECT_TRUE(practice.chain);
    // The empty lock ended the combo but kept the chain: 800 * 3 / 2, with no combo bonus.
    EXPECT_EQ(practice.award(4, false), 1200u);

    Game level_two(Mode::Marathon, 1);
    level_two.lines = 6;
    level_two.combo = 4;
    // A twist without rows is multiplied by the level, 400 * 2, but gets nothing for the combo of
    // 4 and ends it.
    EXPECT_EQ(level_two.award(0, true), 800u);
    EXPECT_EQ(level_two.combo, 0u);
}

TEST(Scoring, TSpinCornerRule) {
    struct Case {
        Piece piece;
        bool twisted;
        std::vector<Cell> filled;
        bool expected;
    };
    // Three of the four corners of the T's 3x3 box must be occupied. At (3, 10) they are columns 3
    // and 5 in rows 10 and 12. At column -1 the wall supplies two corners, so one filled cell is
    // enough.
    const std::vector<Case> cases{
        {at(Kind::T, 2, 3, 10), true, {{3, 10}, {5, 10}, {3, 12}}, true},
        {at(Kind::T, 2, 3, 10), true, {{3, 10}, {5, 10}, {3, 12}, {5, 12}}, true},
        {at(Kind::T, 2, 3, 10), true, {{3, 10}, {5, 10}}, false},
        {at(Kind::T, 2, 3, 10), false, {{3, 10}, {5, 10}, {3, 12}}, false},  // shifted last
        {at(Kind::J, 2, 3, 10), true, {{3, 10}, {5, 10}, {3, 12}}, false},
        {at(Kind::T, 1, -1, 10), true, {{1, 12}}, true},  // column -1 counts as occupied
        {at(Kind::T, 1, -1, 10), true, {}, false},
        {at(Kind::T, 2, 3, 20), true, {{3, 20}}, true},   // row 22 counts as occupied
        {at(Kind::T, 0, 3, -1), true, {{3, 1}, {5, 1}}, false},  // row -1 counts as free
        {at(Kind::T, 1, -1, -1), true, {{1, 1}}, true},   // but column -1 above the grid counts
    };
    for (const auto& c : cases) {
        Game game(Mode::Practice, 1);
        for (const auto [col, row] : c.filled) {
            game.grid[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)] = 3;
        }
        game.active = c.piece;
        game.twisted = c.twisted;
        EXPECT_EQ(game.is_twist(), c.expected)
            << int(c.piece.kind) << " " << int(c.piece.rot) << " " << int(c.piece.x) << "," << int(c.piece.y);
    }
}

TEST(Scoring, CountersSaturate) {
    Game drops(Mode::Practice, 1);
    drops.score = U32_MAX - 5;
    // Without saturation the sum would wrap round to 30.
    drops.hard_drop();  // 18 rows, 36 points
    EXPECT_EQ(drops.score, U32_MAX);
    drops.step(false, true, 0.0f);
    drops.step(true, false, 0.5f);
    EXPECT_EQ(drops.score, U32_MAX);

    Game bonus(Mode::Marathon, 1);
    bonus.lines = 136;
    // Both the bonus of 50 a step and the increment of the combo would overflow here; a wrapped
    // combo would read as 0, no combo at all.
    bonus.combo = U32_MAX;
    EXPECT_EQ(bonus.award(1, false), U32_MAX);
    EXPECT_EQ(bonus.combo, U32_MAX);

    Game lines(Mode::Practice, 1);
    lines.lines = U32_MAX - 1;
    lines.score = U32_MAX - 100;
    fill_row(lines, 21, {0});
    fill_row(lines, 20, {0});
    lines.active = at(Kind::I, 1, -2, 18);
    const auto event = lines.hard_drop();
    ASSERT_TRUE(event);
    EXPECT_EQ(lines.lines, U32_MAX);
    EXPECT_EQ(lines.score, U32_MAX);
}

}  // namespace
}  // namespace nyrel
