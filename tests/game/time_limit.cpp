// Tests of a timed run's end: the frame that reaches the limit stops the
// clock there and ends the run, won, with nothing else of that frame played;
// a top-out before the limit ends it as a top-out.
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "fixtures.hpp"
#include "game/run.hpp"

namespace nyrel {
namespace {

using namespace test;

constexpr float LIMIT = 120.0f;

// An Ultra run at a moment of its clock, its piece resting on the floor.
Game ultra_at(float elapsed) {
    Game game(Mode::Ultra, 21);
    game.elapsed = elapsed;
    rest_on_floor(game);
    return game;
}

// A run whose stack reaches just under the spawn, with an O there: a hard
// drop locks it where it is, and the next piece has no room.
void stack_to_the_top(Game& game) {
    for (int row = HIDDEN + 2; row < H; ++row) fill_row(game, row, {0});
    game.spawn(Kind::O);
}

TEST(TimeLimit, TheFrameThatReachesTheLimitEndsTheRun) {
    struct Case {
        const char* name;
        Mode mode;
        float elapsed;
        void (*prepare)(Game&);
        RunFrame frame;
        bool ended;
        bool won;
        float elapsed_after;
        bool locked;
    };
    const auto nothing = [](Game&) {};
    const auto lift = [](Game& g) { g.active.y = static_cast<std::int8_t>(g.active.y - 5); };
    // The lock delay all but run out: the next frame on the floor locks it.
    const auto locking = [](Game& g) { g.lock = 0.55f; };
    const std::vector<Case> cases{
        {"a frame short of the limit plays on", Mode::Ultra, 119.5f, nothing, {0, 0, 0.25f, false}, false, false,
         119.75f, false},
        {"a frame that ends on the limit", Mode::Ultra, 119.5f, nothing, {0, 0, 0.5f, false}, true, true, LIMIT, false},
        {"a frame that crosses the limit stops the clock on it", Mode::Ultra, 119.99f, nothing,
         {0, 0, 0.05f, false}, true, true, LIMIT, false},
        {"a hard drop in that frame is not played", Mode::Ultra, 119.99f, lift,
         {keys::HARD_DROP, keys::HARD_DROP, 0.05f, false}, true, true, LIMIT, false},
        {"a lock due in that frame is not played", Mode::Ultra, 119.99f, locking, {0, 0, 0.05f, false}, true, true,
         LIMIT, false},
        {"a hard drop just before the limit scores", Mode::Ultra, 119.9f, lift,
         {keys::HARD_DROP, keys::HARD_DROP, 0.05f, false}, false, false, 119.95f, true},
        {"a top-out before the limit ends it lost", Mode::Ultra, 60.0f, stack_to_the_top,
         {keys::HARD_DROP, keys::HARD_DROP, 0.05f, false}, true, false, 60.05f, true},
        {"the countdown does not run the clock", Mode::Ultra, 119.99f, nothing, {0, 0, 0.05f, true}, false, false,
         119.99f, false},
        {"a mode without a limit plays past two minutes", Mode::Marathon, 119.99f, nothing, {0, 0, 0.05f, false},
         false, false, 120.04f, false},
    };
    for (const Case& c : cases) {
        Game game = ultra_at(c.elapsed);
        game.mode = c.mode;
        c.prepare(game);
        const Game before = game;
        Steering steering;
        const FrameOutcome outcome = advance(game, steering, c.frame, Handling{});
        EXPECT_EQ(game.ended, c.ended) << c.name;
        EXPECT_EQ(game.won, c.won) << c.name;
        EXPECT_FLOAT_EQ(game.elapsed, c.elapsed_after) << c.name;
        if (c.elapsed_after == LIMIT) {
            EXPECT_EQ(game.elapsed, LIMIT) << c.name << ": the clock stops on the limit itself";
        }
        EXPECT_EQ(outcome.lock.has_value(), c.locked) << c.name;
        if (!c.locked) {
            // Nothing of the board or the score moved but the clock.
            EXPECT_EQ(game.grid, before.grid) << c.name;
            EXPECT_EQ(game.active, before.active) << c.name;
            EXPECT_EQ(game.score, before.score) << c.name;
        } else {
            EXPECT_GT(game.pieces, before.pieces) << c.name;
        }
    }
}

TEST(TimeLimit, TheRulesOwnStepStopsTheClockToo) {
    Game game = ultra_at(119.99f);
    game.active.y = static_cast<std::int8_t>(game.active.y - 5);
    EXPECT_FALSE(game.step(true, true, 0.05f).has_value());
    EXPECT_TRUE(game.ended && game.won);
    EXPECT_EQ(game.elapsed, LIMIT);
    // An ended run's clock runs no more.
    EXPECT_FALSE(game.run_clock(1.0f));
    EXPECT_EQ(game.elapsed, LIMIT);
}

TEST(TimeLimit, UltraPlaysAtTheFirstLevelsPaceForGood) {
    const ModeRules& ultra = rules(Mode::Ultra);
    EXPECT_EQ(ultra.time_limit, LIMIT);
    EXPECT_EQ(ultra.record, Record::Score);
    EXPECT_FALSE(goal(Mode::Ultra).has_value());
    // Past the lines of level 5 a clearing lock scores as at level 1, and
    // says nothing of a new level.
    Game game(Mode::Ultra, 3);
    game.lines = 29;
    fill_row(game, 21, {0, 1, 2, 3});
    game.active = at(Kind::I, 0, 0, 20);
    const LockEvent event = game.lock_piece();
    EXPECT_EQ(event.points, 100u);
    EXPECT_FALSE(event.new_level);
    EXPECT_EQ(game.lines, 30u);
    // Gravity: one row per 0.88 s at any line count.
    game.lines = 140;
    const std::int8_t row = game.active.y;
    game.step(false, false, 0.87f);
    EXPECT_EQ(game.active.y, row);
    game.step(false, false, 0.02f);
    EXPECT_EQ(game.active.y, row + 1);
}

}  // namespace
}  // namespace nyrel
