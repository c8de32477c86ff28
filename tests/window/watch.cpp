// A run watched again in the real program: the Replays list at both screen
// sizes and in both languages with the run that just ended, and the speeds
// of a replay counted frame by frame through the frame gate
// (frame_gate.cpp): at 4x a frame shows the board of four recorded frames.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "visual/layout.hpp"

namespace nyrel::testing {
namespace {

using namespace std::chrono_literals;

// The first piece colour of the Marathon card, which its replay rows take
// when highlighted.
constexpr Rgb MARATHON{0xbb, 0x9e, 0xfb};
constexpr Rgb PANEL{0x10, 0x24, 0x30};

// Sound, music and motion off (no flash and no motes: the board of a moment
// is the same at every speed), the live numbers on (the run's time to the
// hundredth, different in every frame of play).
std::string quiet_progress() {
    return R"({"options":{"music":false,"sound":false,"ghost":true,"motion":false},"display":{"live_numbers":true},)"
           R"("best_score":0,"best_sprint":null,"checkpoint":null})";
}

bool result_dialog(const Screenshot& shot) { return shot.canvas(320, layout::RESULT_TOP + 1) == GLOW; }
// The Result's row to watch the run, highlighted.
bool watch_row(const Screenshot& shot) {
    return shot.canvas(182, layout::RESULT_TOP + layout::RESULT_ROW_TOP + layout::RESULT_ROW_PITCH_WITH_WATCH +
                                layout::BUTTON_HEIGHT / 2) == GLOW;
}
// The REPLAY mark over the board, in the accent of a run at level 1.
bool watching(const Screenshot& shot) {
    return shot.canvas(layout::REPLAY_TAG_CENTRE, layout::REPLAY_TAG_TOP) == GLOW;
}
// The Replays list with its first row highlighted, a Marathon run.
bool first_replay_row(const Screenshot& shot) {
    return shot.canvas(27, layout::REPLAY_ROW_TOP + layout::REPLAY_ROW_HEIGHT / 2) == MARATHON;
}

// A Marathon in play that falls for three seconds, then is hard-dropped
// piece after piece until it tops out; returns on its result.
void top_out(Program& game) {
    Program::wait(3s);
    ASSERT_TRUE(eventually(
        [&] {
            game.tap("Up");
            return result_dialog(game.screenshot());
        },
        60s))
        << "the run never ended";
}

// A screenshot once two in a row agree: the frame the game stopped on at
// its gate (the last one taken when none agree within ten seconds).
Screenshot still(Program& game) {
    Screenshot last = game.screenshot();
    for (int tries = 0; tries < 100; ++tries) {
        Program::wait(100ms);
        Screenshot next = game.screenshot();
        if (next == last) break;
        last = std::move(next);
    }
    return last;
}

// The canvas rows between the header and the footer, where the play screen
// of a replay draws only the run: its speed is shown above them.
bool same_play_screen(const Screenshot& a, const Screenshot& b) {
    for (int y = 50; y < 440; ++y) {
        for (int x = 0; x < 640; ++x) {
            if (!(a.canvas(x, y) == b.canvas(x, y))) return false;
        }
    }
    return true;
}

// Three frames with a key: one granted first, after which the game shows
// it and waits at the gate; then the key goes down, the poll that ends the
// next frame reads it, and the frame after that acts on it; then the key is
// let go.
bool press(Gate& gate, Program& game, const std::string& key) {
    if (!gate.grant(1)) return false;
    still(game);
    game.press(key);
    const bool granted = gate.grant(2);
    game.release(key);
    return granted;
}

// A folder of the test's own, for the frame gate's FIFO.
struct Folder {
    std::filesystem::path path;
    Folder() {
        char pattern[] = "/tmp/nyrel-watch-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
};

TEST(WatchSpeeds, FourTimesShowsTheBoardOfFourRecordedFramesAFrame) {
    Folder folder;
    const std::filesystem::path fifo = folder.path / "frames";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Session game({.progress = quiet_progress(),
                  .language = "en_US.UTF-8",
                  .environment = {{{"LD_PRELOAD", NYREL_FRAME_GATE_LIBRARY}, {"NYREL_FRAME_GATE", fifo.string()}}, {}},
                  .play = true});
    ASSERT_TRUE(game.start());
    top_out(game);
    if (HasFatalFailure()) return;
    Program::wait(600ms);  // past the result's guard
    game.tap("Down");
    ASSERT_TRUE(eventually([&] { return watch_row(game.screenshot()); })) << "no row to watch the run";

    // At 1x: the frame of a chooses the replay and plays nothing; each frame
    // after it plays one recorded frame.
    constexpr int FAST_FRAMES = 30;
    constexpr int PLAYED = 12 + 4 * FAST_FRAMES;
    std::optional<Screenshot> slow;
    {
        Gate gate(fifo);
        ASSERT_TRUE(gate.ok());
        ASSERT_TRUE(press(gate, game, "space"));
        ASSERT_TRUE(gate.grant(PLAYED));
        slow = still(game);
        ASSERT_TRUE(watching(*slow)) << "not watching the replay";
        ASSERT_TRUE(press(gate, game, "BackSpace"));
    }
    ASSERT_TRUE(eventually([&] { return watch_row(game.screenshot()); })) << "b did not come back to the Result";
    Program::wait(600ms);  // past the result's guard

    // Again from its start, with right pressed twice: 1 + 1 + 2 frames at
    // 1x and 2x, 2 + 2 + 4 at 2x and 4x, then four a frame.
    Gate gate(fifo);
    ASSERT_TRUE(gate.ok());
    ASSERT_TRUE(press(gate, game, "space"));
    ASSERT_TRUE(press(gate, game, "Right"));
    ASSERT_TRUE(press(gate, game, "Right"));
    ASSERT_TRUE(gate.grant(FAST_FRAMES));
    const Screenshot fast = still(game);
    ASSERT_TRUE(watching(fast));
    EXPECT_TRUE(same_play_screen(*slow, fast)) << "4x differs from 1x after as many recorded frames";
    if (const char* dir = std::getenv("NYREL_VISUAL_SHOTS")) {
        std::filesystem::create_directories(dir);
        EXPECT_TRUE(slow->save_png(std::filesystem::path(dir) / "watch-1x.png"));
        EXPECT_TRUE(fast.save_png(std::filesystem::path(dir) / "watch-4x.png"));
    }
}

struct Screen {
    int width;
    int height;
    bool zh;
};
void PrintTo(const Screen& screen, std::ostream* out) {
    *out << screen.width << "x" << screen.height << (screen.zh ? " zh" : " en");
}

class ReplaysScreen : public ::testing::TestWithParam<Screen> {};

TEST_P(ReplaysScreen, ListsTheRunThatEndedAndWatchesIt) {
    const Screen screen = GetParam();
    Session game({.width = screen.width,
                  .height = screen.height,
                  .progress = quiet_progress(),
                  .language = screen.zh ? "zh_CN.UTF-8" : "en_US.UTF-8",
                  .environment = {{{"TZ", "UTC"}}, {}},
                  .play = true});
    ASSERT_TRUE(game.start());
    top_out(game);
    if (HasFatalFailure()) return;
    Program::wait(600ms);
    game.tap("BackSpace");  // to Home
    Program::wait(600ms);   // past Home's guard after a result
    game.tap("Up");  // round to "Exit to launcher", then up to "Replays"
    game.tap("Up");
    game.tap("space");
    const std::optional<Screenshot> list = shot_when(game, first_replay_row);
    ASSERT_TRUE(list) << "the run is not on the Replays list";
    if (const char* dir = std::getenv("NYREL_VISUAL_SHOTS")) {
        std::filesystem::create_directories(dir);
        EXPECT_TRUE(list->save_png(std::filesystem::path(dir) / ("replays-" + std::to_string(screen.width) + "x" +
                                                                  std::to_string(screen.height) + "-" +
                                                                  (screen.zh ? "zh" : "en") + ".png")));
    }
    // One run, the mode's best and its last run: two rows, then none.
    const auto row_body = [&](int row) {
        return list->canvas(180, layout::REPLAY_ROW_TOP + layout::REPLAY_ROW_PITCH * row + layout::REPLAY_ROW_HEIGHT / 2);
    };
    EXPECT_EQ(row_body(1), PANEL) << "no second row";
    EXPECT_NE(row_body(2), PANEL) << "a third row";

    game.tap("space");
    ASSERT_TRUE(shot_when(game, watching)) << "a did not watch the run";
    game.tap("BackSpace");
    EXPECT_TRUE(shot_when(game, first_replay_row)) << "b did not come back to the list";
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReplaysScreen,
                         ::testing::Values(Screen{640, 480, false}, Screen{640, 480, true}, Screen{1280, 720, false},
                                           Screen{1280, 720, true}),
                         [](const ::testing::TestParamInfo<Screen>& param) {
                             return std::to_string(param.param.width) + "x" + std::to_string(param.param.height) +
                                    (param.param.zh ? "Chinese" : "English");
                         });

}  // namespace
}  // namespace nyrel::testing
