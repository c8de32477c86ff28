// The player's paths through the real program, end to end: keys through
// XTest, focus changes and window closes in, screenshots and the progress
// file out. Every case runs in its own temporary home directory.
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "app/store.hpp"
#include "harness.hpp"
#include "visual/layout.hpp"

namespace nyrel::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr Rgb PANEL{0x10, 0x24, 0x30};
constexpr Rgb DIALOG_FILL_TOP{0x1b, 0x35, 0x44};
const std::string DEFAULTS =
    R"({"options":{"music":true,"sound":true,"ghost":true,"motion":true},"best_score":0,"best_sprint":null,"checkpoint":null})";

// Canvas positions of the menus: half-way down a row or card.
double home_row(int i) { return layout::HOME_ROW_TOP + layout::HOME_ROW_PITCH * i + layout::BUTTON_HEIGHT / 2; }
double pause_row(int i) { return layout::PAUSE_ROW_TOP + layout::PAUSE_ROW_PITCH * i + layout::BUTTON_HEIGHT / 2; }

// The highlighted row of a list of buttons whose selection bar starts at x,
// or -1 when none is highlighted.
int selected_row(const Screenshot& shot, double x, int rows, double (*row)(int), Rgb accent = GLOW) {
    for (int i = 0; i < rows; ++i) {
        if (shot.canvas(x, row(i)) == accent) return i;
    }
    return -1;
}

int home_selection(const Screenshot& shot) { return selected_row(shot, 27, 5, home_row); }
int pause_selection(const Screenshot& shot) { return selected_row(shot, 182, 3, pause_row); }

// Home rows that exist: a button fill (plain or highlighted) near its right end.
int home_rows(const Screenshot& shot) {
    int rows = 0;
    for (int i = 0; i < 5; ++i) {
        const Rgb p = shot.canvas(230, home_row(i));
        if (p == PANEL || difference(p, Rgb{0x2c, 0x44, 0x3c}) <= 1) ++rows;
    }
    return rows;
}


// The dialog panel of Pause (top 103) is on screen.
bool pause_dialog(const Screenshot& shot) { return difference(shot.canvas(320, 103 + 8), DIALOG_FILL_TOP) <= 3; }
// The Result dialog's top bar (149, 41, 342, 3) in the run's accent.
bool result_dialog(const Screenshot& shot, Rgb accent = GLOW) { return shot.canvas(320, 42) == accent; }

// Bright pixels along the top edge of the well's bottom row, where the
// ghost of a piece on an empty board draws its outline; the well itself and
// its grid lines are dark.
int floor_outline(const Screenshot& play) {
    int lit = 0;
    for (int x = 226; x < 402; ++x) {
        const Rgb p = play.canvas(x, 59 + 18 * 19 + 2);
        if (p.r + p.g + p.b > 3 * 0x40) ++lit;
    }
    return lit;
}

// The falling piece is an O: its body colour shows in the top rows of the board.
bool o_piece_falling(const Screenshot& shot) {
    const Rgb body{224, 185, 98};  // the O's colour darkened 9 % for the falling piece
    for (int y = 59; y < 59 + 18 * 4; ++y) {
        for (int x = 224; x < 404; ++x) {
            if (difference(shot.canvas(x, y), body) <= 3) return true;
        }
    }
    return false;
}

// The pixels of a canvas rectangle, for comparing what the board shows.
std::vector<Rgb> region(const Screenshot& shot, int x, int y, int w, int h) {
    std::vector<Rgb> pixels;
    for (int cy = y; cy < y + h; ++cy) {
        for (int cx = x; cx < x + w; ++cx) pixels.push_back(shot.canvas(cx, cy));
    }
    return pixels;
}
std::vector<Rgb> board(const Screenshot& shot) { return region(shot, 224, 59, 180, 360); }
std::vector<Rgb> previews(const Screenshot& shot) { return region(shot, 442, 59, 174, 350); }

std::optional<json> progress(const Program& game) {
    const std::string text = read_file(game.save_dir() / "progress.json");
    if (text.empty()) return std::nullopt;
    json value = json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

Environment with(std::map<std::string, std::string> set) { return Environment{std::move(set), {}}; }

// Settings off the default, written before the program starts.
void write_progress(const std::filesystem::path& home, const std::string& text) {
    write_file(home / ".local/share/nyrel-stack/progress.json", text);
}
const std::string MOTION_OFF = R"({"options":{"motion":false}})";

// A Down key held across a start or a focus change: releasing it moves
// nothing; once the input gate has opened, a fresh press moves one row.
void expect_release_then_menu_reacts(Program& game, int (*selection)(const Screenshot&)) {
    game.release("Down");
    Program::wait(150ms);
    // A frame that has not yet read the release would show no move either.
    game.wait_frames(2);
    EXPECT_EQ(selection(game.screenshot()), 0) << "the release moved the menu";
    Program::settle();
    game.tap("Down");
    EXPECT_TRUE(eventually([&] { return selection(game.screenshot()) == 1; })) << "the menu does not react";
}


// Screenshots taken while the GET READY countdown shows (it lasts 0.85 s);
// empty when it never showed.
std::vector<Screenshot> during_get_ready(Program& game) {
    std::vector<Screenshot> shots;
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < end) {
        Screenshot shot = game.screenshot();
        if (get_ready(shot)) {
            shots.push_back(std::move(shot));
        } else if (!shots.empty()) {
            break;
        }
        Program::wait(20ms);
    }
    return shots;
}

// At least `count` screenshots of one GET READY. The countdown lasts 0.85 s
// of play, and a loaded machine's screenshots can miss it or catch it once;
// a pause and a resume count down again, at most twice.
std::vector<Screenshot> during_a_get_ready(Program& game, std::size_t count) {
    std::vector<Screenshot> shots = during_get_ready(game);
    for (int again = 0; shots.size() < count && again < 2; ++again) {
        game.tap("p");
        if (!eventually([&] { return pause_dialog(game.screenshot()); })) break;
        game.tap("p");
        shots = during_get_ready(game);
    }
    return shots;
}

// A fresh home directory outside the session, for cases that start the
// program twice or prepare its home before the start.
struct Home {
    std::filesystem::path path;
    Home() {
        char pattern[] = "/tmp/nyrel-home-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~Home() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path progress() const { return path / ".local/share/nyrel-stack/progress.json"; }
    // The launcher's variables that give the program this home, and more.
    Environment in(std::map<std::string, std::string> more = {}) const {
        more["HOME"] = path.string();
        return with(std::move(more));
    }
};

// 1. First start.
TEST(FirstStart, HomeShowsFourRowsAndExitWritesNothing) {
    Session game;
    ASSERT_TRUE(game.start());
    const Screenshot home = game.screenshot();
    EXPECT_EQ(home_rows(home), 4);
    EXPECT_EQ(home_selection(home), 0);

    game.tap("Up");  // wraps to "Exit to launcher"
    ASSERT_TRUE(eventually([&] { return home_selection(game.screenshot()) == 3; }));
    game.tap("space");
    const auto status = game.wait_exit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    EXPECT_FALSE(std::filesystem::exists(game.save_dir() / "progress.json"));
    EXPECT_EQ(game.stderr_text(), "");
}

TEST(FirstStart, FlippingASettingAndBackWritesTheDefaultsExactly) {
    Session game;
    ASSERT_TRUE(game.start());
    game.tap("Down");
    game.tap("Down");
    ASSERT_TRUE(eventually([&] { return home_selection(game.screenshot()) == 2; }));
    game.tap("space");  // Settings
    Program::wait(200ms);
    game.tap("space");  // Music off
    ASSERT_TRUE(eventually([&] {
        auto p = progress(game);
        return p && (*p)["options"]["music"] == false;
    }));
    game.tap("space");  // Music on again
    ASSERT_TRUE(eventually([&] { return read_file(game.save_dir() / "progress.json") == DEFAULTS; }));
}

// 2. A key held from the launcher.
TEST(StartUp, AKeyHeldFromTheLauncherIsNeverAMenuChoice) {
    Session game;
    game.press("Down");  // before the window exists
    ASSERT_TRUE(game.start());
    Program::wait(600ms);
    EXPECT_EQ(home_selection(game.screenshot()), 0);
    expect_release_then_menu_reacts(game, home_selection);
}

// 3. A new Marathon run.
TEST(NewRun, IsCheckpointedAtOnceHoldsStillDuringGetReadyAndAnswersTheControls) {
    Session game({.progress = MOTION_OFF});
    ASSERT_TRUE(game.start());
    start_marathon(game);

    const auto ready = during_a_get_ready(game, 2);
    ASSERT_GE(ready.size(), 2u) << "no GET READY";
    for (const Screenshot& shot : ready) {
        EXPECT_EQ(board(shot), board(ready.front())) << "the piece moved during GET READY";
    }

    ASSERT_TRUE(eventually([&] {
        auto p = progress(game);
        return p && (*p)["checkpoint"].is_object();
    })) << "the new run was not written at once";
    EXPECT_EQ((*progress(game))["checkpoint"]["mode"], "Marathon");

    wait_until_playing(game);
    auto changes = [&](const char* key, auto part) {
        const auto before = game.screenshot();
        game.tap(key);
        return part(before) != part(game.screenshot());
    };
    EXPECT_TRUE(changes("Left", board)) << "moving did not change the board";
    // Holding always fills the hold box; the board may look the same when the
    // next piece is of the same kind.
    EXPECT_TRUE(changes("q", previews)) << "holding did not change the hold box";
    // An O never turns.
    if (!o_piece_falling(game.screenshot())) {
        EXPECT_TRUE(changes("space", board)) << "rotating did not change the board";
    }
    EXPECT_TRUE(changes("Up", board)) << "the hard drop did not change the board";
}

// 4. Pause, "Save & main menu", restart, Continue.
TEST(Pause, SaveAndMainMenuThenContinueAfterARestartResumesTheSameRun) {
    Home home;
    write_progress(home.path, MOTION_OFF);
    Screenshot resumed;
    {
        Session game({.environment = home.in(), .play = true});
        ASSERT_TRUE(game.start());
        game.tap("Up");
        game.tap("Right");
        game.tap("p");
        ASSERT_TRUE(eventually([&] { return pause_dialog(game.screenshot()); })) << "no pause dialog";
        const auto paused = progress(game);
        ASSERT_TRUE(paused && (*paused)["checkpoint"].is_object());
        EXPECT_GT((*paused)["checkpoint"]["score"].get<int>(), 0);

        game.tap("Down");
        game.tap("Down");
        ASSERT_TRUE(eventually([&] { return pause_selection(game.screenshot()) == 2; }));
        game.tap("space");  // Save & main menu
        ASSERT_TRUE(eventually([&] { return home_rows(game.screenshot()) == 5; })) << "no Continue on Home";
        EXPECT_EQ(home_selection(game.screenshot()), 0);

        game.tap("space");  // Continue
        // Closed during GET READY, while the piece holds still: once the
        // countdown has passed, gravity may move it before the close is read
        // (a loaded machine's frames are slow), and the stored run would
        // rightly differ from the last screenshot.
        const auto counting = [&] {
            Screenshot shot = game.screenshot();
            if (!get_ready(shot)) return false;
            resumed = std::move(shot);
            return true;
        };
        bool seen = eventually(counting);
        // GET READY lasts 0.85 s of play, and a loaded machine's screenshots
        // can miss it; a pause and a resume count down again.
        for (int again = 0; !seen && again < 2; ++again) {
            game.tap("p");
            ASSERT_TRUE(eventually([&] { return pause_dialog(game.screenshot()); })) << "no pause";
            game.tap("p");
            seen = eventually(counting);
        }
        ASSERT_TRUE(seen) << "no GET READY after Continue";
        game.close_window();
        ASSERT_EQ(game.wait_exit(), 0);
    }
    Session game({.environment = home.in()});
    ASSERT_TRUE(game.start());
    ASSERT_EQ(home_rows(game.screenshot()), 5);
    game.tap("space");  // Continue
    const auto ready = during_get_ready(game);
    ASSERT_FALSE(ready.empty()) << "no GET READY after Continue";
    const Screenshot& again = ready.front();
    EXPECT_EQ(board(again), board(resumed)) << "the board differs after the restart";
    EXPECT_EQ(previews(again), previews(resumed)) << "the next pieces differ after the restart";
}

// 5. Focus loss during play.
TEST(Focus, LossDuringPlayPausesAtOnceAndInputWaitsForRelease) {
    Session game({.progress = MOTION_OFF, .play = true});
    ASSERT_TRUE(game.start());
    Program::wait(1s);
    const float elapsed_at_start = (*progress(game))["checkpoint"]["elapsed"].get<float>();

    game.focus_away();
    ASSERT_TRUE(eventually([&] {
        auto p = progress(game);
        return p && (*p)["checkpoint"]["elapsed"].get<float>() > elapsed_at_start;
    })) << "no checkpoint on focus loss";
    // The checkpoint is written before the frame that shows the pause dialog
    // is presented: a screenshot taken at once can show the frame before.
    game.wait_frames(2);
    EXPECT_TRUE(pause_dialog(game.screenshot()));

    game.press("Down");
    game.focus_back();
    Program::wait(400ms);
    const Screenshot back = game.screenshot();
    EXPECT_TRUE(pause_dialog(back));
    EXPECT_EQ(pause_selection(back), 0);
    expect_release_then_menu_reacts(game, pause_selection);
}

// 6. Closing the window during play.
TEST(Close, DuringPlayStoresTheRunForContinue) {
    Home home;
    {
        Session game({.environment = home.in(), .play = true});
        ASSERT_TRUE(game.start());
        game.tap("Up");
        game.close_window();
        ASSERT_EQ(game.wait_exit(), 0);
    }
    const json stored = json::parse(read_file(home.progress()), nullptr, false);
    ASSERT_TRUE(stored.is_object());
    ASSERT_TRUE(stored["checkpoint"].is_object());
    EXPECT_GT(stored["checkpoint"]["score"].get<int>(), 0);

    Session game({.environment = home.in()});
    ASSERT_TRUE(game.start());
    EXPECT_EQ(home_rows(game.screenshot()), 5);
}

// 7. Topping out.
TEST(TopOut, ShowsTheResultClearsTheCheckpointAndRecordsTheScore) {
    Session game({.play = true});
    ASSERT_TRUE(game.start());
    for (int i = 0; i < 60 && !result_dialog(game.screenshot()); ++i) game.tap("Up", 40ms);
    ASSERT_TRUE(eventually([&] { return result_dialog(game.screenshot()); })) << "never topped out";
    const auto stored = progress(game);
    ASSERT_TRUE(stored);
    EXPECT_TRUE((*stored)["checkpoint"].is_null());
    EXPECT_GT((*stored)["best_score"].get<int>(), 0);
    // "Play again" is highlighted in the run's accent.
    EXPECT_EQ(game.screenshot().canvas(182, 313 + 15), GLOW);
}

// 8. Settings.
TEST(Settings, EveryFlipIsWrittenAndGhostAndMotionTakeEffect) {
    Session game;
    ASSERT_TRUE(game.start());

    // Motion on: the backdrop twinkles.
    const Screenshot lively = game.screenshot();
    Program::wait(1s);
    EXPECT_NE(lively, game.screenshot());

    game.tap("Down");
    game.tap("Down");
    game.tap("space");  // Settings
    Program::wait(200ms);
    // a switches music and sound effects off (left and right step their
    // levels), left and right flip ghost and motion.
    const char* keys[] = {"space", "space", "Left", "Right"};
    const char* names[] = {"music", "sound", "ghost", "motion"};
    for (int i = 0; i < 4; ++i) {
        game.tap(keys[i]);
        ASSERT_TRUE(eventually([&] {
            auto p = progress(game);
            return p && (*p)["options"][names[i]] == false;
        })) << names[i] << " was not written";
        game.tap("Down");
    }
    // Motion off: nothing moves.
    const Screenshot still = game.screenshot();
    Program::wait(1s);
    EXPECT_EQ(still, game.screenshot());

    // Ghost off: the empty board shows the well where the ghost would be.
    game.tap("BackSpace");
    Program::wait(200ms);
    start_marathon(game);
    wait_until_playing(game);
    const Screenshot play = game.screenshot();
    EXPECT_EQ(floor_outline(play), 0) << "something is drawn in the bottom row with the ghost off";
}

TEST(Settings, TheGhostShowsOnTheFloorWhenOn) {
    Session game({.play = true});
    ASSERT_TRUE(game.start());
    const Screenshot play = game.screenshot();
    EXPECT_GT(floor_outline(play), 0) << "no ghost outline on the floor";
}

// 9. The periodic checkpoint.
TEST(Checkpoint, IsWrittenAgainAfterSixSecondsOfPlay) {
    Session game;
    ASSERT_TRUE(game.start());
    start_marathon(game);
    ASSERT_TRUE(eventually([&] { return progress(game) && (*progress(game))["checkpoint"].is_object(); }));
    EXPECT_EQ((*progress(game))["checkpoint"]["elapsed"].get<float>(), 0.0f);
    // The run's clock is game time, which a loaded machine's long frames
    // advance by at most 60 ms each: the next checkpoint comes after six
    // seconds of it, however long they take on the wall clock.
    float elapsed = 0.0f;
    ASSERT_TRUE(eventually(
        [&] {
            const auto later = progress(game);
            if (!later || !(*later)["checkpoint"].is_object()) return false;
            elapsed = (*later)["checkpoint"]["elapsed"].get<float>();
            return elapsed > 0.0f;
        },
        30s))
        << "no checkpoint after the first";
    EXPECT_GE(elapsed, 6.0f);
}

// 10. Language.
TEST(Language, ChineseFromLangAndEnglishWhenPellanLangSaysSo) {
    auto title = [&](Environment environment) {
        // Motion off, so that nothing on the screen moves.
        Session game({.progress = MOTION_OFF, .environment = std::move(environment)});
        EXPECT_TRUE(game.start());
        Program::wait(300ms);
        return region(game.screenshot(), 20, 60, 280, 140);
    };
    const auto english = title({});
    const auto chinese = title(with({{"LANG", "zh_CN.UTF-8"}}));
    const auto overridden = title(with({{"LANG", "zh_CN.UTF-8"}, {"PELLAN_LANG", "en"}}));
    EXPECT_NE(chinese, english);
    EXPECT_EQ(overridden, english);
}

// 11. Input configuration.
TEST(InputConfig, ABindingToKeyLConfirmsWithLAndNotSpace) {
    Home home;
    write_file(home.path / "input.json", R"({"version":1,"keyboard":{"a":["KeyL"]}})");
    Session game({.environment = home.in({{"PELLAN_INPUT_CONFIG", (home.path / "input.json").string()}})});
    ASSERT_TRUE(game.start());
    game.tap("space");
    Program::wait(300ms);
    EXPECT_EQ(select_selection(game.screenshot()), -1) << "Space still confirms";
    game.tap("l");
    EXPECT_TRUE(eventually([&] { return select_selection(game.screenshot()) == 0; })) << "L does not confirm";
}

TEST(InputConfig, AMalformedFileLeavesTheDefaults) {
    Home home;
    write_file(home.path / "input.json", R"({"version":1,"keyboard":{"a":["KeyL"]})");
    Session game({.environment = home.in({{"PELLAN_INPUT_CONFIG", (home.path / "input.json").string()}})});
    ASSERT_TRUE(game.start());
    game.tap("space");
    EXPECT_TRUE(eventually([&] { return select_selection(game.screenshot()) == 0; }));
}

TEST(InputConfig, APipeOrADeviceGivesTheDefaultsAtOnce) {
    Home home;
    const std::filesystem::path fifo = home.path / "input.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& config : {fifo.string(), std::string("/dev/zero")}) {
        SCOPED_TRACE(config);
        // A blocked read of the file would leave the window black; an
        // endless one would fill memory.
        Session game({.environment = home.in({{"PELLAN_INPUT_CONFIG", config}})});
        ASSERT_TRUE(game.start());
        game.tap("space");
        EXPECT_TRUE(eventually([&] { return select_selection(game.screenshot()) == 0; })) << "no menu answers";
        EXPECT_EQ(game.stderr_text(), "");
    }
}

// 12. An unwritable save directory.
TEST(SaveFailure, ReportsEverySaveAndPlaysOn) {
    Home home;
    write_file(home.path / "not-a-directory", "x");
    // A Marathon: a checkpoint save.
    Session game(
        {.environment = home.in({{"PELLAN_SAVE_DIR", (home.path / "not-a-directory/saves").string()}}), .play = true});
    ASSERT_TRUE(game.start());
    game.tap("Up");
    game.tap("p");  // another
    ASSERT_TRUE(eventually([&] { return pause_dialog(game.screenshot()); }));
    EXPECT_TRUE(game.running());

    const std::string line = "Nyrel Stack: could not save progress: Not a directory\n";
    const std::string err = game.stderr_text();
    std::size_t count = 0;
    for (std::size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) ++count;
    EXPECT_GE(count, 2u) << err;
    EXPECT_EQ(err.size(), count * line.size()) << "unexpected output: " << err;

    game.tap("p");  // resume and play on
    wait_until_playing(game);
    game.tap("Up");
    EXPECT_TRUE(game.running());
}

// A pipe left at progress.tmp: the first save would wait for a reader for
// ever. It is removed and the save writes the file.
TEST(SaveFailure, APipeAtTheTemporaryPathIsReplaced) {
    Home home;
    std::filesystem::create_directories(home.progress().parent_path());
    std::filesystem::path temporary = home.progress();
    temporary.replace_extension("tmp");
    ASSERT_EQ(::mkfifo(temporary.c_str(), 0600), 0);
    Session game({.environment = home.in()});
    ASSERT_TRUE(game.start());
    game.tap("Down");
    game.tap("Down");
    game.tap("space");  // Settings
    Program::wait(200ms);
    game.tap("Down");
    game.tap("space");  // Sound effects off, saved
    ASSERT_TRUE(eventually([&] {
        const json stored = json::parse(read_file(home.progress()), nullptr, false);
        return stored.is_object() && stored["options"]["sound"] == false;
    })) << "the save never wrote progress.json";
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temporary)));
    game.tap("Down");
    game.tap("space");  // Ghost off: the game still answers and saves
    EXPECT_TRUE(eventually([&] {
        const json stored = json::parse(read_file(home.progress()), nullptr, false);
        return stored.is_object() && stored["options"]["ghost"] == false;
    }));
    EXPECT_EQ(game.stderr_text(), "");
}

// 13. A damaged or oversized progress file: kept as progress.json.bad.
TEST(DamagedProgress, StartsWithDefaultsAndIsReplacedAtTheNextSave) {
    struct Case {
        const char* what;
        std::string text;
    };
    std::string oversized = R"({"options":{"music":false},"best_score":5})";
    oversized += std::string(PROGRESS_LIMIT + 1 - oversized.size(), ' ');
    const Case cases[] = {
        {"damaged", R"({"options":{"music":false},"best_score":)"},
        {"oversized", oversized},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Session game({.progress = c.text});
        ASSERT_TRUE(game.start());
        const std::filesystem::path stored_at = game.save_dir() / "progress.json";
        EXPECT_EQ(home_rows(game.screenshot()), 4);
        game.tap("Down");
        game.tap("Down");
        game.tap("space");  // Settings
        Program::wait(200ms);
        game.tap("Down");
        game.tap("space");  // Sound effects off; Music stayed on (the default)
        ASSERT_TRUE(eventually([&] {
            const json stored = json::parse(read_file(stored_at), nullptr, false);
            return stored.is_object() && stored["options"]["sound"] == false;
        }));
        const json stored = json::parse(read_file(stored_at), nullptr, false);
        EXPECT_EQ(stored["options"]["music"], true);
        EXPECT_EQ(stored["best_score"], 0);
        // The file that could not be read is kept beside the new one.
        std::filesystem::path kept = stored_at;
        kept += ".bad";
        EXPECT_EQ(read_file(kept), c.text);
    }
}

// 14. No display: see Window.WithoutADisplayItSaysSoAndExitsWithOne.

// In a Marathon run past its GET READY: two pieces dropped and a few seconds
// of play.
void play_a_little(Program& game) {
    game.tap("Up");
    game.tap("Up");
    // 2.5 s of play: the run's clock advances by at most 60 ms a frame, so on
    // a machine too loaded for 60 frames a second the wall clock alone does
    // not measure it; at least 2.5 s / 60 ms frames must pass too.
    const auto end = std::chrono::steady_clock::now() + 2500ms;
    for (int frames = 0; frames < 42 || std::chrono::steady_clock::now() < end; ++frames) game.wait_frames(1);
}

int filled_cells(const json& run) {
    int filled = 0;
    for (const json& row : run["grid"]) {
        for (const json& cell : row) filled += cell.get<int>() != 0 ? 1 : 0;
    }
    return filled;
}

// The run of play_a_little is the stored checkpoint: its clock has run on
// from the start (the checkpoint of the start holds 0) and its board holds
// the two dropped pieces.
void expect_live_run_stored(const Home& home) {
    const json stored = json::parse(read_file(home.progress()), nullptr, false);
    ASSERT_TRUE(stored.is_object());
    ASSERT_TRUE(stored["checkpoint"].is_object()) << stored.dump();
    EXPECT_GE(stored["checkpoint"]["elapsed"].get<float>(), 2.0f);
    EXPECT_EQ(filled_cells(stored["checkpoint"]), 8);
}

// 15. Stop signals from a launcher or the system.
class Signals : public ::testing::TestWithParam<int> {};

// Plays a little, stops the game the way `stop` does, and checks that the
// program ended normally, quietly, with the live run stored.
void expect_a_normal_stop(const std::function<void(Program&)>& stop) {
    Home home;
    write_progress(home.path, MOTION_OFF);
    {
        Session game({.environment = home.in(), .play = true});
        ASSERT_TRUE(game.start());
        play_a_little(game);
        stop(game);
        EXPECT_EQ(game.wait_exit(), 0);
        EXPECT_EQ(game.stderr_text(), "");
    }
    expect_live_run_stored(home);
}

TEST_P(Signals, StoreTheLiveRunAndEndTheProgramNormally) {
    expect_a_normal_stop([signal = GetParam()](Program& game) { game.signal(signal); });
}

// A launcher that stops the game twice in quick succession (a signal to the
// process and one to its group, or two Ctrl-C): the second one comes while
// the shutdown is storing the run and must not end the process before that.
TEST_P(Signals, ASecondOneRightAfterTheFirstStillLetsTheRunBeStored) {
    expect_a_normal_stop([signal = GetParam()](Program& game) {
        game.signal(signal);
        Program::wait(5ms);
        game.signal(signal);
    });
}

// A minimized window waits for window events between frames; a stop signal
// must still end the game without one.
TEST_P(Signals, EndTheGameWhileTheWindowIsMinimized) {
    expect_a_normal_stop([signal = GetParam()](Program& game) {
        game.minimize();
        Program::wait(300ms);
        game.signal(signal);
    });
}

INSTANTIATE_TEST_SUITE_P(Stop, Signals, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& signal) { return std::string(sigabbrev_np(signal.param)); });

// 16. The X server goes away under the running game.
TEST(DisplayLost, TheLiveRunIsStoredAndTheProgramEndsQuietlyWithStatusTwo) {
    Home home;
    write_progress(home.path, MOTION_OFF);
    {
        Session game({.environment = home.in(), .play = true});
        ASSERT_TRUE(game.start());
        play_a_little(game);
        game.xvfb().kill();
        EXPECT_EQ(game.wait_exit(), 2);
        EXPECT_EQ(game.stderr_text(), "");
    }
    expect_live_run_stored(home);
}

// 17. The result of a run is not skipped by a press meant for the game.
TEST(Result, APressRightAfterTheLastDropIsNoChoiceAndALaterOneIs) {
    Session game({.play = true});
    ASSERT_TRUE(game.start());
    // Hard drop and rotate, mashed, until the stack tops out: the rotation
    // comes some 30 ms after the drop that ends the run.
    bool shown = false;
    for (int i = 0; i < 80 && !shown; ++i) {
        game.press("Up");
        Program::wait(30ms);
        game.release("Up");
        game.press("space");
        Program::wait(30ms);
        game.release("space");
        Program::wait(40ms);
        shown = result_dialog(game.screenshot());
    }
    ASSERT_TRUE(shown) << "the result was skipped, or the run never ended";
    Program::wait(200ms);
    EXPECT_TRUE(result_dialog(game.screenshot())) << "the result did not stay";
    EXPECT_TRUE((*progress(game))["checkpoint"].is_null());

    // "Play again", pressed until the result's guard (half a second of the
    // game's clock, which a loaded machine's frames stretch) has passed.
    EXPECT_TRUE(eventually([&] {
        if (result_dialog(game.screenshot())) game.tap("space");
        const auto stored = progress(game);
        return !result_dialog(game.screenshot()) && stored && (*stored)["checkpoint"].is_object();
    }, 20s)) << "Play again did not start a run";
}

// 18. The keyboard at start: taps count at once; a key held from before the
// start does not, nor does its release, but the next tap does.
TEST(StartUp, TapsSoonAfterTheWindowMapsAreHonoured) {
    Session game;
    // From the first frame: until then the game is loading and reads no keys
    // (over a second after the mapping on a loaded machine).
    ASSERT_TRUE(game.wait_drawn());
    Program::wait(350ms);
    for (int i = 0; i < 3; ++i) {
        game.tap("Down");
        Program::wait(350ms);
    }
    EXPECT_TRUE(eventually([&] { return home_selection(game.screenshot()) == 3; }, 2s))
        << "taps were swallowed: " << home_selection(game.screenshot());
}

TEST(StartUp, AKeyHeldFromBeforeTheStartIsNoChoiceAndTheTapAfterItsReleaseIs) {
    Session game;
    game.press("Down");  // before the window exists
    ASSERT_TRUE(game.start());
    Program::wait(1400ms);  // past the auto-repeat's first presses
    EXPECT_EQ(home_selection(game.screenshot()), 0);
    game.release("Down");
    Program::wait(100ms);
    game.wait_frames(2);  // a frame that has read the release
    EXPECT_EQ(home_selection(game.screenshot()), 0) << "the release moved the menu";
    game.tap("Down");
    EXPECT_TRUE(eventually([&] { return home_selection(game.screenshot()) == 1; }, 2s)) << "the tap was swallowed";
}

TEST(Focus, ATapRightAfterTheFocusReturnsIsHonoured) {
    Session game;
    ASSERT_TRUE(game.start());
    game.focus_away();
    Program::wait(300ms);
    game.focus_back();
    // The game has read the focus change: a press that arrives with it in
    // one frame is a key already down when the focus came back.
    game.wait_frames(2);
    Program::wait(150ms);
    game.tap("Down");
    EXPECT_TRUE(eventually([&] { return home_selection(game.screenshot()) == 1; }, 2s)) << "the tap was swallowed";
}

}  // namespace
}  // namespace nyrel::testing
