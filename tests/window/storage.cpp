// The progress store in the real program: a save that fails while standard
// error is a pipe nobody reads, and saves on storage so slow that writing
// them on the frame's thread would stall play.
#include <csignal>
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

// A launcher that closed the game's log: standard error is a pipe without a
// reader. The saves that fail meanwhile print into it, which ends nothing;
// once the directory can be made, the shutdown stores the run.
TEST(StorageFaults, AFailedSaveIntoAClosedStandardErrorEndsNothing) {
    Xvfb xvfb(640, 480);
    char pattern[] = "/tmp/nyrel-storage-XXXXXX";
    const std::filesystem::path root = mkdtemp(pattern);
    const std::filesystem::path blocker = root / "saves";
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
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

}  // namespace
}  // namespace nyrel::testing
