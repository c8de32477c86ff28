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

namespace nyrel::testing {
namespace {

using namespace std::chrono_literals;

constexpr Rgb GLOW{0xcc, 0xf9, 0x80};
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

// A save directory made before the program starts, removed afterwards.
struct SaveDir {
    std::filesystem::path path;
    SaveDir() {
        char pattern[] = "/tmp/nyrel-taps-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~SaveDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

bool get_ready(const Screenshot& shot) { return shot.canvas(235, 234) == GLOW; }

// A Practice run with an O entering an empty board (columns 4 and 5), the
// ghost and the motion effects off so that only the falling piece is drawn.
std::string practice_with_an_o() {
    std::string grid = "[";
    for (int row = 0; row < 22; ++row) grid += std::string(row ? "," : "") + "[0,0,0,0,0,0,0,0,0,0]";
    grid += "]";
    return R"({"options":{"music":false,"sound":false,"ghost":false,"motion":false},"best_score":0,"best_sprint":null,)"
           R"("checkpoint":{"mode":"Practice","grid":)" +
           grid +
           R"(,"active":{"kind":"O","rot":0,"x":3,"y":2},"next":["I","T","S"],"held":null,"hold_used":false,)"
           R"("lines":0,"score":0,"elapsed":1.0,"ended":false,"won":false,)"
           R"("bag":{"seed":7,"kinds":["O","I","T","S","Z","J","L"],"cursor":4},"fall":0.0,"lock":0.0,)"
           R"("resets":0,"lowest":2,"twisted":false,"combo":0,"chain":false}})";
}

// Taps of 1 ms, each sent right after a frame was presented. With every
// frame stretched by a wait after its swap, the press and the release both
// arrive within that wait, before the game reads the keyboard again: only
// raylib's queue of presses still has the tap.
class ShortTaps : public ::testing::TestWithParam<int> {};

TEST_P(ShortTaps, EveryOneMillisecondTapMovesThePiece) {
    const int slow_ms = GetParam();
    Xvfb xvfb(640, 480);
    const SaveDir save;
    write_file(save.path / "progress.json", practice_with_an_o());
    Environment environment;
    environment.set["LD_PRELOAD"] = NYREL_SLOW_FRAMES_LIBRARY;
    environment.set["NYREL_SLOW_FRAME_MS"] = std::to_string(slow_ms);
    environment.set["PELLAN_SAVE_DIR"] = save.path.string();
    Program game(xvfb, environment);
    ASSERT_TRUE(game.wait_window(60s));
    game.tap("space");  // Continue
    ASSERT_TRUE(eventually([&] { return get_ready(game.screenshot()); }, 10s)) << "the run did not continue";
    ASSERT_TRUE(eventually([&] { return !get_ready(game.screenshot()); }, 20s)) << "GET READY never ended";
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

}  // namespace
}  // namespace nyrel::testing
