// The progress store in the real program: a save that fails while standard
// error is a pipe nobody reads, and saves on storage so slow that writing
// them on the frame's thread would stall play.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "harness.hpp"

namespace nyrel::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

double card_row(int i) { return 102 + 106 * i + 45; }

// The mode cards are on screen when one of their selection bars shows.
int select_selection(const Screenshot& shot) {
    const Rgb colours[] = {{0xbb, 0x9e, 0xfb}, {0x66, 0xda, 0xce}, {0xc7, 0xed, 0x83}};
    for (int i = 0; i < 3; ++i) {
        if (shot.canvas(28, card_row(i)) == colours[i]) return i;
    }
    return -1;
}

constexpr Rgb GLOW{0xcc, 0xf9, 0x80};
// The GET READY box outline in the accent.
bool get_ready(const Screenshot& shot) { return shot.canvas(235, 234) == GLOW; }

// From Home (no checkpoint) into a run of the mode at row mode of the cards.
void start_run(Program& game, int mode) {
    game.tap("space");  // New run
    ASSERT_TRUE(eventually([&] { return select_selection(game.screenshot()) == 0; })) << "no mode selection";
    for (int i = 0; i < mode; ++i) game.tap("Down");
    ASSERT_TRUE(eventually([&] { return select_selection(game.screenshot()) == mode; }));
    game.tap("space");
    ASSERT_TRUE(eventually([&] { return select_selection(game.screenshot()) < 0; })) << "the mode selection stayed";
    ASSERT_TRUE(eventually([&] { return !get_ready(game.screenshot()); }, 5s)) << "GET READY never ended";
}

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
    Xvfb xvfb(640, 480);
    const TempRoot temporary;
    const std::filesystem::path blocker = temporary.path / "saves";
    write_file(blocker, "not a directory");
    const std::filesystem::path save_dir = blocker / "nyrel";
    // The shell gives the program a pipe as standard error, waits until its
    // reader has gone, and becomes the program (same process, same window).
    const std::string script =
        "exec 2> >(exec true); while [ -e /proc/$!/stat ] && ! grep -q ' Z ' /proc/$!/stat; do sleep 0.05; done; "
        "exec \"$0\"";
    Program game(xvfb, Environment{{{"PELLAN_SAVE_DIR", save_dir.string()}}, {}},
                 {"/bin/bash", "-c", script, program_path().string()});
    ASSERT_TRUE(game.wait_window());
    start_run(game, 0);  // its checkpoint save fails, and reports into the pipe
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
    Xvfb xvfb(640, 480);
    const TempRoot temporary;
    const std::filesystem::path save_dir = temporary.path / "saves";
    const std::string damaged = R"({"best_score":149802,"best_spr)";
    write_file(save_dir / "progress.json", damaged);
    write_file(save_dir / "progress.json.bad" / "inside", "an older damaged directory");
    Program game(xvfb, Environment{{{"PELLAN_SAVE_DIR", save_dir.string()}}, {}});
    ASSERT_TRUE(game.wait_window());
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
    Xvfb xvfb(640, 480);
    Program game(xvfb, Environment{{{"HOME", ""}}, {}});
    ASSERT_TRUE(game.wait_window());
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

// Saves on storage that takes 100 ms more for each sync and rename (three of
// them a save): play goes on at full pace across two periodic checkpoints, a
// keyboard tap sent as each checkpoint's write begins is honoured, and the
// checkpoints are written. Prints the frame times it saw.
TEST(SlowStorage, PlayNeverWaitsForASave) {
    Xvfb xvfb(640, 480);
    const TempRoot temporary;
    const std::filesystem::path log = temporary.path / "slow.log";
    const std::filesystem::path save_dir = temporary.path / "saves";
    Program game(xvfb, Environment{{{"PELLAN_SAVE_DIR", save_dir.string()},
                                    {"LD_PRELOAD", NYREL_SLOW_STORAGE_LIBRARY},
                                    {"NYREL_SLOW_STORAGE_DIR", save_dir.string()},
                                    {"NYREL_SLOW_STORAGE_LOG", log.string()},
                                    {"NYREL_SLOW_STORAGE_MS", "100"}},
                                   {}});
    ASSERT_TRUE(game.wait_window());
    start_run(game, 2);  // Practice: gravity too slow to lock a piece in this test
    // The save of the run's start is through its slow calls.
    ASSERT_TRUE(eventually([&] { return saves_begun(log) >= 1 && std::filesystem::exists(save_dir / "progress.json"); }));
    Program::wait(400ms);
    const int before = saves_begun(log);

    game.record_frames();
    int taps = 0;
    const auto end = std::chrono::steady_clock::now() + 40s;
    while (taps < 2 && std::chrono::steady_clock::now() < end) {
        game.recorded_frames();
        if (saves_begun(log) < before + taps + 1) {
            Program::wait(2ms);
            continue;
        }
        // A checkpoint's write has just begun: a hard drop, by keyboard.
        game.press("Up");
        for (int i = 0; i < 35; ++i) {
            Program::wait(2ms);
            game.recorded_frames();
        }
        game.release("Up");
        ++taps;
    }
    ASSERT_EQ(taps, 2) << "fewer than two checkpoints in 40 s";
    // Past the last slow call of the second checkpoint.
    for (int i = 0; i < 250; ++i) {
        Program::wait(2ms);
        game.recorded_frames();
    }
    const std::vector<unsigned long>& frames = game.recorded_frames();
    ASSERT_GE(frames.size(), 2u);
    unsigned long longest = 0;
    std::vector<unsigned long> gaps;
    for (std::size_t i = 1; i < frames.size(); ++i) gaps.push_back(frames[i] - frames[i - 1]);
    std::sort(gaps.begin(), gaps.end());
    longest = gaps.back();
    std::printf("%zu frames over %lu ms; frame time median %lu ms, p99 %lu ms, longest %lu ms\n", frames.size(),
                frames.back() - frames.front(), gaps[gaps.size() / 2], gaps[gaps.size() * 99 / 100], longest);
    EXPECT_LE(longest, 50u) << "a frame waited for a save";

    // The checkpoints were written: the file holds the second one.
    const std::optional<json> checkpoint = stored(save_dir / "progress.json");
    ASSERT_TRUE(checkpoint);
    ASSERT_TRUE((*checkpoint)["checkpoint"].is_object());
    EXPECT_GE((*checkpoint)["checkpoint"]["elapsed"].get<float>(), 12.0f);

    // Both taps dropped a piece: the run stored at the end holds them.
    game.close_window();
    EXPECT_EQ(game.wait_exit(), 0);
    const std::optional<json> last = stored(save_dir / "progress.json");
    ASSERT_TRUE(last);
    EXPECT_EQ(filled_cells((*last)["checkpoint"]), 4 * taps);
    EXPECT_EQ(game.stderr_text(), "");
}

}  // namespace
}  // namespace nyrel::testing
