// Presses as a hurried player makes them: keyboard taps far shorter than a
// frame, and presses mashed on through the end of a run.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "visual/layout.hpp"

namespace nyrel::testing {
namespace {

using namespace std::chrono_literals;

constexpr Rgb O_BODY{224, 185, 98};  // the O's colour darkened for the falling piece

// The board: 10 columns of 18-pixel cells from (224, 59), visible rows only.
constexpr int BOARD_X = 224, BOARD_Y = 59, CELL = 18;

// The leftmost column in which the falling O shows, or nothing.
std::optional<int> o_column(const Screenshot& shot) {
    for (int col = 0; col < 10; ++col) {
        for (int row = 0; row < 20; ++row) {
            if (difference(shot.canvas(BOARD_X + CELL * col + CELL / 2, BOARD_Y + CELL * row + CELL / 2), O_BODY) <= 3) {
                return col;
            }
        }
    }
    return std::nullopt;
}

// Progress with the ghost and the motion effects off, so that only the
// falling piece is drawn on the board, and a saved run: the mode, a grid
// whose rows from the given one down are full but for the last column, and
// the active piece at the entry position.
std::string saved_run(const char* mode, int first_full_row, const char* active) {
    std::string grid = "[";
    for (int row = 0; row < 22; ++row) {
        grid += row ? "," : "";
        grid += row >= first_full_row ? "[1,1,1,1,1,1,1,1,1,0]" : "[0,0,0,0,0,0,0,0,0,0]";
    }
    grid += "]";
    return R"({"options":{"music":false,"sound":false,"ghost":false,"motion":false},"best_score":0,"best_sprint":null,)"
           R"("checkpoint":{"mode":")" + std::string(mode) + R"(","grid":)" + grid + R"(,"active":{"kind":")" + active +
           R"(","rot":0,"x":3,"y":2},"next":["I","T","S"],"held":null,"hold_used":false,)"
           R"("lines":0,"score":0,"elapsed":1.0,"ended":false,"won":false,)"
           R"("bag":{"seed":7,"kinds":["O","I","T","S","Z","J","L"],"cursor":4},"fall":0.0,"lock":0.0,)"
           R"("resets":0,"lowest":2,"twisted":false,"combo":0,"chain":false}})";
}

// Continues the saved run and waits for GET READY to pass.
void continue_run(Program& game) {
    game.tap("space");
    ASSERT_TRUE(eventually([&] { return get_ready(game.screenshot()); }, 10s)) << "the run did not continue";
    ASSERT_TRUE(eventually([&] { return !get_ready(game.screenshot()); }, 20s)) << "GET READY never ended";
}

// Taps of 1 ms, each sent right after a frame was presented. With every
// frame stretched by a wait after its swap, the press and the release both
// arrive within that wait, before the game reads the keyboard again: only
// raylib's queue of presses still has the tap.
class ShortTaps : public ::testing::TestWithParam<int> {};

TEST_P(ShortTaps, EveryOneMillisecondTapMovesThePiece) {
    const int slow_ms = GetParam();
    // A Practice run with an O entering an empty board, in columns 4 and 5.
    Session game({.progress = saved_run("Practice", 22, "O"),
                  .environment = {{{"LD_PRELOAD", NYREL_SLOW_FRAMES_LIBRARY},
                                   {"NYREL_SLOW_FRAME_MS", std::to_string(slow_ms)}},
                                  {}},
                  .patience = 60s});
    ASSERT_TRUE(game.start());
    continue_run(game);
    game.wait_frames(2);
    const std::optional<int> start = o_column(game.screenshot());
    ASSERT_EQ(start, 4);

    // Left three times, then right twice: the piece ends one column left.
    const char* keys[] = {"Left", "Left", "Left", "Right", "Right"};
    const int expected[] = {3, 2, 1, 2, 3};
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        SCOPED_TRACE(std::string("tap ") + std::to_string(i + 1) + " " + keys[i]);
        game.arm_frame();
        game.wait_frame();
        game.press(keys[i]);
        Program::wait(1ms);
        game.release(keys[i]);
        // Two frames show the game's answer to the tap.
        game.wait_frames(2);
        EXPECT_EQ(o_column(game.screenshot()), expected[i]);
    }
    EXPECT_TRUE(game.running());
}

INSTANTIATE_TEST_SUITE_P(Frames, ShortTaps, ::testing::Values(0, 200),
                         [](const ::testing::TestParamInfo<int>& param) {
                             return param.param == 0 ? std::string("AtFullSpeed")
                                                    : "Stretched" + std::to_string(param.param) + "ms";
                         });

// Home's menu rows and the Result dialog's top bar, in canvas pixels.
int home_selection(const Screenshot& shot) {
    for (int i = 0; i < 5; ++i) {
        if (shot.canvas(27, layout::HOME_ROW_TOP + layout::HOME_ROW_PITCH * i + layout::BUTTON_HEIGHT / 2) == GLOW) {
            return i;
        }
    }
    return -1;
}
bool result_dialog(const Screenshot& shot) { return shot.canvas(320, 42) == GLOW; }

// Hard drop and rotate mashed in turn through a top-out: past the result's
// half second the presses pick "Main menu" (or "Play again", and the
// mashing goes on in the new run until it tops out too). On Home the
// mashing goes on for one more up and rotate; before Home held presses off
// as well, its up wrapped to "Exit to launcher" and the rotate ended the
// program.
TEST(Mashing, ThroughATopOutNeverEndsTheProgram) {
    // A Marathon run whose first hard drop tops out.
    Session game({.progress = saved_run("Marathon", 4, "T")});
    ASSERT_TRUE(game.start());
    continue_run(game);

    // The pace drifts a little from press to press, as a player's does: at
    // a steady pace each new run's result would be met at the same point
    // of it, and "Play again" could be chosen every time.
    int presses = 0;
    const auto mash_once = [&] {
        for (const char* key : {"Up", "space"}) {
            game.press(key);
            Program::wait(20ms);
            game.release(key);
            Program::wait(std::chrono::milliseconds(25 + 10 * (presses++ % 5)));
        }
    };
    bool seen_result = false;
    const auto end = std::chrono::steady_clock::now() + 40s;
    while (game.running() && std::chrono::steady_clock::now() < end) {
        mash_once();
        const Screenshot shot = game.screenshot();
        seen_result = seen_result || result_dialog(shot);
        if (home_selection(shot) >= 0) break;
    }
    ASSERT_TRUE(seen_result) << "the run never topped out";
    ASSERT_TRUE(game.running()) << "the mashing ended the program";
    ASSERT_GE(home_selection(game.screenshot()), 0) << "never reached Home";
    // One more up and rotate, well within Home's half second: up would wrap
    // to "Exit to launcher" and the rotate choose it.
    mash_once();
    game.wait_frames(2);
    ASSERT_TRUE(game.running()) << "the mashing ended the program";
    EXPECT_EQ(home_selection(game.screenshot()), 0) << "Home took a mashed press";

    // Then Home takes presses again.
    Program::wait(600ms);
    game.tap("Down");
    EXPECT_TRUE(eventually([&] { return home_selection(game.screenshot()) == 1; }, 3s));
    EXPECT_TRUE(game.running());
}

}  // namespace
}  // namespace nyrel::testing
