// The progress store in the real program: a save that fails while standard
// error is a pipe nobody reads, and saves on storage so slow that writing
// them on the frame's thread would stall play.
#include <csignal>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "harness.hpp"
#include "visual/layout.hpp"

namespace nyrel::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::optional<json> stored(const std::filesystem::path& path) {
    json value = json::parse(read_file(path), nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

int filled_cells(const json& run) {
    int filled = 0;
    for (const json& row : run["grid"]) {
        for (const json& cell : row) filled += cell.get<int>() != 0 ? 1 : 0;
    }
    return filled;
}

// A temporary directory of the test's own, removed with everything in it.
struct TempRoot {
    std::filesystem::path path;
    TempRoot() {
        char pattern[] = "/tmp/nyrel-storage-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempRoot() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// A launcher that closed the game's log: standard error is a pipe without a
// reader. The saves that fail meanwhile print into it, which ends nothing;
// once the directory can be made, the shutdown stores the run.
TEST(StorageFaults, AFailedSaveIntoAClosedStandardErrorEndsNothing) {
    const TempRoot temporary;
    const std::filesystem::path blocker = temporary.path / "saves";
    write_file(blocker, "not a directory");
    const std::filesystem::path save_dir = blocker / "nyrel";
    // The shell gives the program a pipe as standard error, waits until its
    // reader has gone, and becomes the program (same process, same window).
    const std::string script =
        "exec 2> >(exec true); while [ -e /proc/$!/stat ] && ! grep -q ' Z ' /proc/$!/stat; do sleep 0.05; done; "
        "exec \"$0\"";
    // A Marathon, whose checkpoint save fails and reports into the pipe.
    Session game({.environment = {{{"PELLAN_SAVE_DIR", save_dir.string()}}, {}},
                  .command = {"/bin/bash", "-c", script, program_path().string()},
                  .play = true});
    ASSERT_TRUE(game.start());
    game.tap("Up");
    game.tap("Up");
    Program::wait(500ms);
    ASSERT_TRUE(game.running()) << "the report of a failed save ended the game";

    std::filesystem::remove(blocker);
    game.close_window();
    EXPECT_EQ(game.wait_exit(), 0);
    const std::optional<json> progress = stored(save_dir / "progress.json");
    ASSERT_TRUE(progress);
    ASSERT_TRUE((*progress)["checkpoint"].is_object());
    EXPECT_EQ(filled_cells((*progress)["checkpoint"]), 8);
}

// From Home into Settings, where the music setting is turned off (a save).
void turn_music_off(Program& game) {
    game.tap("Down");
    game.tap("Down");
    game.tap("space");  // Settings
    Program::wait(200ms);
    game.tap("space");  // Music off
}

// A damaged progress file with a directory full of files at
// progress.json.bad: the first save still stores the progress, and keeps the
// damaged file under the next name.
TEST(StorageFaults, ADirectoryAtTheBadNameStopsNoSave) {
    const TempRoot temporary;
    const std::filesystem::path save_dir = temporary.path / "saves";
    const std::string damaged = R"({"best_score":149802,"best_spr)";
    write_file(save_dir / "progress.json.bad" / "inside", "an older damaged directory");
    Session game({.progress = damaged, .environment = {{{"PELLAN_SAVE_DIR", save_dir.string()}}, {}}});
    ASSERT_TRUE(game.start());
    turn_music_off(game);
    ASSERT_TRUE(eventually([&] {
        const std::optional<json> progress = stored(save_dir / "progress.json");
        return progress && (*progress)["options"]["music"] == false;
    })) << "the save did not store the progress";
    EXPECT_EQ(read_file(save_dir / "progress.json.bad.1"), damaged);
    EXPECT_EQ(read_file(save_dir / "progress.json.bad" / "inside"), "an older damaged directory");
    EXPECT_FALSE(std::filesystem::exists(save_dir / "progress.tmp"));
    game.close_window();
    EXPECT_EQ(game.wait_exit(), 0);
    EXPECT_EQ(game.stderr_text(), "");
}

// An empty HOME (and no PELLAN_SAVE_DIR) names no place for the progress: a
// save writes nothing, also not under the working directory.
TEST(StorageFaults, AnEmptyHomeStoresNothing) {
    Session game({.environment = {{{"HOME", ""}}, {}}});
    ASSERT_TRUE(game.start());
    turn_music_off(game);
    Program::wait(300ms);
    game.close_window();
    EXPECT_EQ(game.wait_exit(), 0);
    EXPECT_EQ(game.stderr_text(), "");
    EXPECT_FALSE(std::filesystem::exists(game.root() / ".local")) << "stored under the working directory";
}

// The lines of the slow storage's log that name a sync of progress.tmp: one
// for each save that has begun its slow part.
int saves_begun(const std::filesystem::path& log) {
    std::istringstream lines(read_file(log));
    int begun = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("sync ") && line.ends_with("/progress.tmp")) ++begun;
    }
    return begun;
}

// The two bottom rows of the board, where a hard drop on an empty board
// lands.
std::vector<Rgb> bottom_rows(const Screenshot& shot) {
    std::vector<Rgb> pixels;
    for (int y = 59 + 18 * 18; y < 59 + 18 * 20; y += 3) {
        for (int x = 224; x < 224 + 180; x += 3) pixels.push_back(shot.canvas(x, y));
    }
    return pixels;
}

// The slow storage preloaded, with its log, and its hold at hold.
Environment held_storage(const std::filesystem::path& save_dir, const std::filesystem::path& log,
                         const std::filesystem::path& hold) {
    return Environment{{{"PELLAN_SAVE_DIR", save_dir.string()},
                        {"LD_PRELOAD", NYREL_SLOW_STORAGE_LIBRARY},
                        {"NYREL_SLOW_STORAGE_DIR", save_dir.string()},
                        {"NYREL_SLOW_STORAGE_LOG", log.string()},
                        {"NYREL_SLOW_STORAGE_MS", "0"},
                        {"NYREL_SLOW_STORAGE_HOLD", hold.string()}},
                       {}};
}

// A periodic checkpoint whose sync the storage holds until the test lets it
// go: meanwhile frames keep coming and a keyboard tap (a hard drop) is
// honoured on the screen; once let go, the checkpoint is written, and the
// run stored at the end holds the dropped piece.
TEST(SlowStorage, PlayNeverWaitsForASave) {
    const TempRoot temporary;
    const std::filesystem::path log = temporary.path / "slow.log";
    const std::filesystem::path hold = temporary.path / "hold";
    const std::filesystem::path save_dir = temporary.path / "saves";
    // Practice: gravity too slow to lock a piece in this test.
    Session game({.environment = held_storage(save_dir, log, hold), .play = true, .mode = 2});
    ASSERT_TRUE(game.start());
    // The save of the run's start is through.
    ASSERT_TRUE(eventually([&] { return saves_begun(log) >= 1 && std::filesystem::exists(save_dir / "progress.json"); }));
    const int before = saves_begun(log);
    write_file(hold, "");
    // The next periodic checkpoint reaches its sync, and stays there.
    ASSERT_TRUE(eventually([&] { return saves_begun(log) > before; }, 30s)) << "no periodic checkpoint";

    game.record_frames();
    const std::size_t start = game.recorded_frames().size();
    EXPECT_TRUE(eventually([&] { return game.recorded_frames().size() >= start + 30; }, 30s))
        << "frames stopped while a save was held";
    const Screenshot ready = game.screenshot();
    game.tap("Up");
    EXPECT_NE(bottom_rows(game.screenshot()), bottom_rows(ready)) << "a tap was not honoured while a save was held";
    EXPECT_EQ(saves_begun(log), before + 1) << "the save was not held";
    const std::optional<json> held = stored(save_dir / "progress.json");
    ASSERT_TRUE(held);
    EXPECT_EQ(filled_cells((*held)["checkpoint"]), 0);

    // Let go: the checkpoint is written.
    std::filesystem::remove(hold);
    EXPECT_TRUE(eventually([&] {
        const std::optional<json> progress = stored(save_dir / "progress.json");
        return progress && (*progress)["checkpoint"].is_object() && (*progress)["checkpoint"]["elapsed"].get<float>() > 0.0f;
    })) << "the held checkpoint was not written";

    // The tap dropped a piece: the run stored at the end holds it.
    game.close_window();
    EXPECT_EQ(game.wait_exit(), 0);
    const std::optional<json> last = stored(save_dir / "progress.json");
    ASSERT_TRUE(last);
    EXPECT_EQ(filled_cells((*last)["checkpoint"]), 4);
    EXPECT_EQ(game.stderr_text(), "");
}

// Storage that never answers again: a stop signal still ends the game with
// status 0, and a lost display with status 2, well within a launcher's grace
// (the wait for the save is bounded), and progress.json holds the last record
// written whole.
void expect_exit_not_held_by_storage(bool display_lost) {
    const TempRoot temporary;
    const std::filesystem::path log = temporary.path / "slow.log";
    const std::filesystem::path hold = temporary.path / "hold";
    const std::filesystem::path save_dir = temporary.path / "saves";
    Session game({.environment = held_storage(save_dir, log, hold)});
    ASSERT_TRUE(game.start());
    turn_music_off(game);
    ASSERT_TRUE(eventually([&] {
        const std::optional<json> progress = stored(save_dir / "progress.json");
        return progress && (*progress)["options"]["music"] == false;
    })) << "the setting was not saved";
    const int before = saves_begun(log);
    write_file(hold, "");
    game.tap("space");  // music on again: this save is held in its sync
    ASSERT_TRUE(eventually([&] { return saves_begun(log) > before; })) << "the save never began";
    if (display_lost) {
        game.xvfb().kill();
    } else {
        game.signal(SIGTERM);
    }
    // Past the bound the game gives up on the save and ends.
    EXPECT_EQ(game.wait_exit(), display_lost ? 2 : 0) << "the exit waited for the storage";
    std::filesystem::remove(hold);
    const std::optional<json> progress = stored(save_dir / "progress.json");
    ASSERT_TRUE(progress);
    EXPECT_EQ((*progress)["options"]["music"], false);
}

TEST(SlowStorage, StorageThatNeverAnswersDoesNotHoldTheExitAfterAStopSignal) {
    expect_exit_not_held_by_storage(false);
}

// Apart from the stop signal's case, in the suite of the lost display's
// tests: Mesa's EGL on Xvfb (the OpenGL ES 2.0 build) can stay inside its
// image upload for good once the X server is gone, so the test command runs
// these against the GL 3.3 build only.
TEST(DisplayLost, StorageThatNeverAnswersDoesNotHoldTheExit) { expect_exit_not_held_by_storage(true); }

// A launcher that closed standard error (and standard output): the display's
// connection must not take their numbers, or the first save-failure line
// would go into it. Saves fail meanwhile; a stop signal ends the game with
// status 0 and the run stored.
TEST(StorageFaults, ClosedStandardStreamsFreezeNothing) {
    for (const std::string closing : {"2>&-", "1>&- 2>&-", "0<&- 1>&- 2>&-"}) {
        SCOPED_TRACE(closing);
        const TempRoot temporary;
        const std::filesystem::path blocker = temporary.path / "saves";
        write_file(blocker, "not a directory");
        const std::filesystem::path save_dir = blocker / "nyrel";
        // A Marathon, whose checkpoint save fails, and reports.
        Session game({.environment = {{{"PELLAN_SAVE_DIR", save_dir.string()}}, {}},
                      .command = {"/bin/bash", "-c", "exec \"$0\" " + closing, program_path().string()},
                      .play = true});
        ASSERT_TRUE(game.start());
        game.tap("Up");
        game.tap("Up");
        std::filesystem::remove(blocker);
        game.signal(SIGTERM);
        EXPECT_EQ(game.wait_exit(), 0);
        const std::optional<json> progress = stored(save_dir / "progress.json");
        ASSERT_TRUE(progress) << "the run was not stored";
        ASSERT_TRUE((*progress)["checkpoint"].is_object());
        EXPECT_EQ(filled_cells((*progress)["checkpoint"]), 8);
    }
}

}  // namespace
}  // namespace nyrel::testing
