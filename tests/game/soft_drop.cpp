// Tests of the soft-drop interval as the rules take it: a pace of the
// player's, the mode's faster gravity, and the instant drop to the ghost row.
#include <optional>
#include <vector>

#include "fixtures.hpp"

namespace nyrel {
namespace {

using namespace test;

// A Practice run with an O high on an empty board.
Game falling_o() {
    Game game(Mode::Practice, 7);
    game.active = Piece{Kind::O, 0, 3, 2};
    game.lowest = 2;
    return game;
}

TEST(SoftDrop, TheIntervalIsTheRulesArgument) {
    struct Case {
        const char* name;
        Mode mode;
        std::size_t lines;
        float interval;
        std::vector<float> frames;
        int rows;  // rows moved down over the frames
    };
    const std::vector<Case> cases{
        {"default pace", Mode::Practice, 0, SOFT_DROP_INTERVAL, {0.016f, 0.016f, 0.016f}, 1},
        {"ten ms a row", Mode::Practice, 0, 0.010f, {0.016f, 0.016f}, 3},
        {"two ms a row", Mode::Sprint, 0, 0.002f, {0.017f}, 8},
        {"a long frame honoured", Mode::Practice, 0, 0.010f, {0.065f}, 6},
        // Gravity faster than the soft-drop interval wins: 0.04 s at level 15.
        {"level 15 gravity", Mode::Marathon, 140, 0.05f, {0.017f, 0.017f, 0.017f, 0.017f, 0.017f}, 2},
    };
    for (const Case& c : cases) {
        Game game = falling_o();
        game.mode = c.mode;
        game.lines = static_cast<std::uint32_t>(c.lines);
        const int start = game.active.y;
        for (const float dt : c.frames) EXPECT_FALSE(game.step(true, false, dt, c.interval)) << c.name;
        EXPECT_EQ(game.active.y - start, c.rows) << c.name;
        EXPECT_EQ(game.score, static_cast<std::uint32_t>(c.rows)) << c.name << ": a point a soft-dropped row";
    }
}

TEST(SoftDrop, InstantLandsOnTheGhostRowAndTheLockDelayRunsAsOnAnyLanding) {
    Game game = falling_o();
    game.lock = 0.2f;  // from an earlier rest higher up
    const Piece ghost = game.ghost();
    const int rows = ghost.y - game.active.y;
    ASSERT_GT(rows, 10);

    EXPECT_FALSE(game.step(true, false, 0.016f, 0.0f));
    EXPECT_EQ(game.active, ghost);
    EXPECT_EQ(game.score, static_cast<std::uint32_t>(rows));
    EXPECT_EQ(game.lowest, ghost.y);
    EXPECT_EQ(game.lock, 0.0f) << "a new lowest row resets the lock timer, and it starts next frame";
    EXPECT_EQ(game.fall, 0.0f);
    EXPECT_EQ(game.pieces, 0u) << "not locked";

    // Resting: still movable, and it locks after Practice's 0.8 s.
    EXPECT_TRUE(game.shift(1));
    float rested = 0.0f;
    std::optional<LockEvent> event;
    while (!event && rested < 2.0f) {
        event = game.step(true, false, 0.05f, 0.0f);
        rested += 0.05f;
    }
    ASSERT_TRUE(event);
    EXPECT_NEAR(rested, 0.8f, 0.051f);
    EXPECT_EQ(game.score, static_cast<std::uint32_t>(rows)) << "resting under soft drop scores nothing";
}

TEST(SoftDrop, InstantWithoutSoftAndAfterANudge) {
    // Not held: gravity as usual.
    Game loose = falling_o();
    EXPECT_FALSE(loose.step(false, false, 0.016f, 0.0f));
    EXPECT_EQ(loose.active.y, 2);

    // A fresh press nudges one row, then the rest is instant: one point a row.
    Game pressed = falling_o();
    const int rows = pressed.ghost().y - pressed.active.y;
    EXPECT_FALSE(pressed.step(true, true, 0.016f, 0.0f));
    EXPECT_EQ(pressed.active, falling_o().ghost());
    EXPECT_EQ(pressed.score, static_cast<std::uint32_t>(rows));

    // A run that has ended takes nothing.
    Game ended = falling_o();
    ended.ended = true;
    EXPECT_FALSE(ended.step(true, false, 0.016f, 0.0f));
    EXPECT_EQ(ended.active, falling_o().active);
}

}  // namespace
}  // namespace nyrel
