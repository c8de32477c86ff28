// The handheld firmwares' exit hotkey, Select + Start, in the real program:
// the firmware's gptokeyb sends SIGTERM once the two are down. Select is
// also the quick retry's button (O on the keyboard, start is P), so the
// combo pressed at any moment of the retry's hold must neither restart nor
// drop the run: after the SIGTERM the checkpoint is the run that was played.
//
// The game runs through a frame gate (frame_gate.cpp): from the first press
// on, the test grants it its frames, so the moment of the start within the
// hold is a number of frames, each at most 0.06 s of play, however slowly
// the machine runs.
#include <stdlib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "harness.hpp"

namespace nyrel::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr Rgb DIALOG_TOP{0x1b, 0x35, 0x44};

// A Marathon run at level 2 with a small stack, 12 lines and 40 pieces on
// its counters: a retry would leave a run with none.
std::string progress() {
    std::string grid = "[";
    for (int row = 0; row < 22; ++row) {
        const char* cells = row == 21 ? "1,2,3,4,5,6,7,0,0,0" : row == 20 ? "1,2,3,4,5,6,7,1,0,0" : "0,0,0,0,0,0,0,0,0,0";
        grid += std::string(row == 0 ? "[" : ",[") + cells + "]";
    }
    grid += "]";
    return R"({"options":{"music":false,"sound":false,"ghost":true,"motion":false},"best_score":0,"best_sprint":null,)"
           R"("checkpoint":{"mode":"Marathon","grid":)" +
           grid +
           R"(,"active":{"kind":"O","rot":0,"x":3,"y":2},"next":["O","O","O"],"held":null,"hold_used":false,)"
           R"("lines":12,"score":1000,"elapsed":55.0,"ended":false,"won":false,)"
           R"("bag":{"seed":12345,"kinds":["I","O","T","J","L","S","Z"],"cursor":7},"fall":0.0,"lock":0.0,)"
           R"("resets":0,"lowest":2,"twisted":false,"combo":0,"chain":false,"pieces":40}})";
}

bool home(const Screenshot& shot) { return shot.canvas(27, 253) == GLOW; }
bool pause_dialog(const Screenshot& shot) { return difference(shot.canvas(320, 111), DIALOG_TOP) <= 3; }

struct Moment {
    const char* name;
    bool paused;  // the combo comes in the pause dialog
    int frames;   // frames with select held before start: at most 0.06 s each
};

void PrintTo(const Moment& moment, std::ostream* out) { *out << moment.name; }

class ExitHotkey : public ::testing::TestWithParam<Moment> {};

TEST_P(ExitHotkey, SelectAndStartKeepTheRunForTheStopSignal) {
    const Moment moment = GetParam();
    char pattern[] = "/tmp/nyrel-exit-XXXXXX";
    const std::filesystem::path saves = mkdtemp(pattern);
    const std::filesystem::path fifo = saves / "frames";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::optional<Session> game;
    game.emplace(SessionSetup{.progress = progress(),
                              .language = "en_US.UTF-8",
                              .environment = {{{"PELLAN_SAVE_DIR", saves.string()},
                                               {"LD_PRELOAD", NYREL_FRAME_GATE_LIBRARY},
                                               {"NYREL_FRAME_GATE", fifo.string()}},
                                              {}}});
    ASSERT_TRUE(game->start());
    ASSERT_TRUE(eventually([&] { return home(game->screenshot()); })) << "no Home";
    game->tap("space");  // Continue
    ASSERT_TRUE(eventually([&] { return !get_ready(game->screenshot()) && !home(game->screenshot()); }, 5s))
        << "the run did not go on";
    if (moment.paused) {
        game->tap("p");
        ASSERT_TRUE(eventually([&] { return pause_dialog(game->screenshot()); }, 5s)) << "no pause";
    }

    // The firmware's hotkey is held first, then start comes, that many
    // frames into the retry's hold; both are held on for 60 frames (a
    // second of play at least, twice the hold), then start is let go and
    // select held on for 60 more, as a player's fingers leave the buttons.
    Gate gate(fifo);
    ASSERT_TRUE(gate.ok());
    game->press("o");
    ASSERT_TRUE(gate.grant(1 + moment.frames));
    game->press("p");
    ASSERT_TRUE(gate.grant(60));
    game->release("p");
    ASSERT_TRUE(gate.grant(60));
    game->signal(SIGTERM);
    gate.release();
    const std::optional<int> status = game->wait_exit(15s);
    game->release("o");
    EXPECT_EQ(status, 0);

    const json stored = json::parse(read_file(saves / "progress.json"), nullptr, false);
    ASSERT_FALSE(stored.is_discarded());
    ASSERT_TRUE(stored["checkpoint"].is_object()) << "the run was dropped";
    EXPECT_EQ(stored["checkpoint"]["mode"], "Marathon");
    EXPECT_EQ(stored["checkpoint"]["lines"], 12) << "the run was started again";
    EXPECT_GE(stored["checkpoint"]["pieces"], 40) << "the run was started again";
    EXPECT_GT(stored["checkpoint"]["elapsed"], 55.0) << "not the run that was played";

    game.reset();
    std::error_code ignored;
    std::filesystem::remove_all(saves, ignored);
}

INSTANTIATE_TEST_SUITE_P(Moments, ExitHotkey,
                         ::testing::Values(Moment{"PlayTogether", false, 0}, Moment{"PlayAfter3Frames", false, 3},
                                           Moment{"PlayAfter6Frames", false, 6},
                                           Moment{"PauseAfter4Frames", true, 4}),
                         [](const ::testing::TestParamInfo<Moment>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace nyrel::testing
