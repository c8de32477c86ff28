// Tests of the App: scene transitions, play control, feedback effects and
// the progress store.
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/app.hpp"
#include "support.hpp"

namespace nyrel {
namespace {

using input::Control;
using namespace controls;
using testing::ElementsAre;
using testing::IsEmpty;


// Drives an App in simulated frames, with a player that records cues in place of sounding them,
// and then compares the scene, run, effects and stored data with what the frame should have left.
// Tests of saving swap the store's system calls for ones that count, log or fail, so a failure at
// a chosen step can be played out on real files in a temporary directory. The state behind those
// calls is static and shared between tests: a test has to install them through calls(), which
// clears it, before it picks the call that fails.
constexpr std::string_view DEFAULT_FILE =
    R"({"options":{"music":true,"sound":true,"ghost":true,"motion":true},"best_score":0,"best_sprint":null,"checkpoint":null})";

using test::read_file;
using test::TempDir;
using test::write_file;
using Recorder = test::RecordingPlayer<CuePlayer, Cue>;

// One updated frame: pressed controls count as held too, as they do when the
// frame loop folds a real press.
void frame(App& app, Recorder& audio, std::uint32_t held, std::uint32_t pressed, float dt) {
    // A control given only as pressed still reaches App as held, so callers list it once. A press
    // and release inside one frame cannot be expressed this way; the test of that case calls
    // update itself with nothing held.
    app.update(Controls{held | pressed, pressed}, audio, dt);
}

// One 16 ms frame with nothing else held. Pressing 0 makes an idle frame, and two calls in a row
// are two separate presses, since pressed is given anew each time.
void press(App& app, Recorder& audio, std::uint32_t pressed) { frame(app, audio, 0, pressed, 0.016f); }

// Save calls that count completed writes of the progress file (renames) and
// open files, and can be told to fail one call or to write in small pieces.
struct SaveLog {
    // None matches no call, so with it everything goes through. The store's remove call has no
    // entry here and stays the real one.
    enum class Call { None, MakeDirectory, Open, Write, Sync, Close, Rename };
    // These are static because the replacement calls are lambdas without captures and have nowhere
    // else to keep state. The count goes up for a rename that was let through, not for one told to
    // fail.
    static inline int renames = 0;
    static inline int writes = 0;
    static inline int open_files = 0;
    static inline Call failing = Call::None;
    static inline int failure = 0;      // the errno of the failing call
    static inline bool choppy = false;  // at most 7 bytes a write, every other call EINTR

    // Sets errno as a failing system call would, because the save's report is expected to carry
    // the text of exactly this error.
    static bool fails(Call call) {
        if (failing != call) return false;
        errno = failure;
        return true;
    }
    // Clears the counters and the chosen failure as well as building the calls. Set failing,
    // failure or choppy after this call, or they are wiped; a test that loops over cases calls it
    // again for each case to count from zero.
    static SaveCalls calls() {
        renames = writes = open_files = failure = 0;
        failing = Call::None;
        choppy = false;
        SaveCalls calls = SaveCalls::real();
        calls.make_directory = [](const char* path, mode_t mode) {
            return fails(Call::MakeDirectory) ? -1 : ::mkdir(path, mode);
        };
        calls.open = [](const char* path, int flags, mode_t mode) {
            if (fails(Call::Open)) return -1;
            const int fd = ::open(path, flags, mode);
            // Counts only descriptors that were really obtained. With the decrement in close, the
            // number returns to 0 exactly when a save has closed what it opened, on its failing
            // paths too.
            if (fd >= 0) ++open_files;
            return fd;
        };
        calls.write = [](int fd, const void* data, size_t size) -> ssize_t {
            // Counted before anything can fail, so writes is the number of attempts, interrupted
            // ones included. The choppy mode below relies on this to tell odd attempts from even
            // ones.
            ++writes;
            if (fails(Call::Write)) return -1;
            if (!choppy) return ::write(fd, data, size);
            // Odd attempts are interrupted and even ones take up to 7 bytes. A text of 14 bytes
            // thus needs four calls: EINTR, 7 bytes, EINTR, 7 bytes. A writer that gives up on
            // EINTR, or takes a short write for a whole one, leaves a truncated file.
            if (writes % 2 == 1) {
                errno = EINTR;
                return -1;
            }
            return ::write(fd, data, std::min<size_t>(size, 7));
        };
        calls.sync = [](int fd) { return fails(Call::Sync) ? -1 : ::fsync(fd); };
        calls.close = [](int fd) {
            --open_files;
            // The descriptor is really closed even when a failure is to be reported, so a test of
            // a failing close leaks nothing and open_files still comes back to 0.
            const int result = ::close(fd);
            return fails(Call::Close) ? -1 : result;
        };
        calls.rename = [](const char* from, const char* to) {
            // Returns before the real rename, so the file at the destination keeps its old bytes,
            // which the tests then read back.
            if (fails(Call::Rename)) return -1;
            ++renames;
            return ::rename(from, to);
        };
        return calls;
    }
};

// A launch whose only variable is PELLAN_SAVE_DIR.
Launch saving_in(const std::filesystem::path& directory) {
    Launch launch;
    launch.save_dir = directory.string();
    return launch;
}

// A run whose stack reaches the spawn rows (column 9 left open so that no row
// is full): the next lock tops it out.
Game doomed_run(Mode mode) {
    Game game(mode, 3);
    for (int row = HIDDEN; row < H; ++row) {
        // Fills columns 0 to 8 of every row from HIDDEN down. The gap in column 9 matters: with
        // full rows the next lock would clear lines instead of ending the run.
        for (int col = 0; col < W - 1; ++col) game.grid[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)] = 1;
    }
    return game;
}

// A run in which a hard drop of the active I clears the bottom row.
Game one_row_from_clear(Mode mode) {
    Game game(mode, 3);
    for (int col = 0; col < W; ++col) {
        // Columns 0 to 2 and 7 to 9 are filled, leaving a gap of four in the bottom row.
        if (col < 3 || col > 6) game.grid[H - 1][static_cast<std::size_t>(col)] = 2;
    }
    game.active = Piece{Kind::I, 0, 3, 2};
    return game;
}

// An App in play, past the countdown, with a run of free space around a T.
App playing(Mode mode = Mode::Practice) {
    App app;
    app.game = Game(mode, 42);
    app.game->active = Piece{Kind::T, 0, 0, 4};
    // enter_play starts the countdown at 0.85 s, so ready has to be zeroed after it, not before;
    // otherwise the first frames of a test would pass without moving the piece.
    app.enter_play();
    app.play.ready = 0.0f;
    return app;
}

// The scenes in which App must hold no run. Confirm is left out because it can go either way:
// opened from Pause there is a run behind it, opened from Select there is none.
bool is_menu_scene(Scene scene) {
    return scene == Scene::Home || scene == Scene::Select || scene == Scene::Guide || scene == Scene::Options;
}

// --- Scenes and menus ------------------------------------------------------

struct Transition {
    const char* name;
    Scene from;
    std::size_t choice;
    // Whether a saved Sprint run exists before the press. On Home this also shifts the items,
    // since Continue then comes first.
    bool checkpoint;
    std::uint32_t pressed;
    Scene to;
    std::size_t choice_after;
    // The cues of that one frame in the order they sound; a move and a confirmation in the same
    // frame give two.
    std::vector<Cue> cues;
    // Whether the frame replaced the progress file at least once; how many times is not checked
    // here.
    bool saved;
    // Runs after the common setup of the row, so it can override what that setup put in place,
    // such as the run or the menu's way back.
    void (*prepare)(App&) = nullptr;
    // Runs last, for what the common checks do not cover.
    void (*check)(const App&) = nullptr;
};

// The prompt opened from Select: it replaces the saved run, no run in play.
void from_select(App& app) {
    app.menu.back = Scene::Select;
    app.menu.replace = true;
    // The common setup gives Confirm a run, as if it came from Pause, so it has to be taken away
    // again here.
    app.game.reset();
}

// Each row is a single press in a single frame on a fresh App, so a row cannot depend on the one
// before it.
TEST(Scenes, TransitionTable) {
    // Home has four items without a saved run and five with one: Continue is put in front and the
    // rest move down by one. That is why the guide is item 1 in one row and item 2 in another, and
    // why wrapping upwards ends at 3 or at 4.
    const std::vector<Transition> table{
        {"home continue", Scene::Home, 0, true, A, Scene::Play, 0, {Cue::MenuConfirm}, false, nullptr,
         [](const App& app) {
             // Continuing copies the saved run into play and leaves the checkpoint in place, so
             // quitting during the countdown loses nothing. Nothing has changed, so the row
             // expects no write.
             EXPECT_EQ(app.game, app.data.checkpoint);
             EXPECT_FLOAT_EQ(app.play.ready, 0.85f);
         }},
        {"home new run with a saved run", Scene::Home, 1, true, A, Scene::Select, 0, {Cue::MenuConfirm}, false},
        {"home new run", Scene::Home, 0, false, A, Scene::Select, 0, {Cue::MenuConfirm}, false},
        {"home guide", Scene::Home, 1, false, A, Scene::Guide, 0, {Cue::MenuConfirm}, false},
        {"home guide with a saved run", Scene::Home, 2, true, A, Scene::Guide, 0, {Cue::MenuConfirm}, false},
        {"home settings", Scene::Home, 2, false, A, Scene::Options, 0, {Cue::MenuConfirm}, false},
        {"home exit", Scene::Home, 3, false, A, Scene::Home, 3, {Cue::MenuConfirm}, false, nullptr,
         [](const App& app) { EXPECT_TRUE(app.quit); }},
        {"home exit with a saved run", Scene::Home, 4, true, A, Scene::Home, 4, {Cue::MenuConfirm}, false, nullptr,
         [](const App& app) { EXPECT_TRUE(app.quit); }},
        {"home b does nothing", Scene::Home, 1, false, B, Scene::Home, 1, {}, false},
        {"home up wraps to exit (5 items)", Scene::Home, 0, true, UP, Scene::Home, 4, {Cue::MenuMove}, false},
        {"home up wraps to exit (4 items)", Scene::Home, 0, false, UP, Scene::Home, 3, {Cue::MenuMove}, false},
        {"home down wraps to the top", Scene::Home, 3, false, DOWN, Scene::Home, 0, {Cue::MenuMove}, false},
        {"home up and down cancel", Scene::Home, 1, false, UP | DOWN, Scene::Home, 1, {}, false},
        {"home a acts after moving", Scene::Home, 0, false, DOWN | A, Scene::Guide, 0,
         {Cue::MenuMove, Cue::MenuConfirm}, false},
        {"select back", Scene::Select, 2, false, B, Scene::Home, 0, {}, false},
        {"select b wins over a", Scene::Select, 0, false, A | B, Scene::Home, 0, {}, false},
        {"select with a saved run asks", Scene::Select, 1, true, A, Scene::Confirm, 0, {Cue::MenuConfirm}, false,
         nullptr,
         [](const App& app) {
             // Choosing a mode over a saved run only notes the mode, here item 1, Sprint, and the
             // scene to return to. No run may exist until the prompt is accepted, or the saved one
             // would be lost by backing out.
             EXPECT_TRUE(app.replace_prompt());
             EXPECT_EQ(app.menu.pending, Mode::Sprint);
             EXPECT_EQ(app.menu.back, Scene::Select);
             EXPECT_FALSE(app.game);
         }},
        {"select starts a run", Scene::Select, 2, false, A, Scene::Play, 0, {Cue::MenuConfirm}, true, nullptr,
         [](const App& app) {
             // With no saved run to replace, item 2 starts Practice at once and stores it as the
             // checkpoint in the same frame, hence the expected write.
             EXPECT_EQ(app.game->mode, Mode::Practice);
             EXPECT_EQ(app.data.checkpoint, app.game);
             EXPECT_FLOAT_EQ(app.play.ready, 0.85f);
         }},
        {"guide a", Scene::Guide, 0, false, A, Scene::Home, 0, {}, false},
        {"guide b", Scene::Guide, 0, false, B, Scene::Home, 0, {}, false},
        {"options back, nothing changed", Scene::Options, 2, false, B, Scene::Home, 0, {}, false},
        {"options back writes what is pending", Scene::Options, 2, false, B, Scene::Home, 0, {}, true,
         [](App& app) { app.store.dirty = true; }},
        {"options a flips music", Scene::Options, 0, false, A, Scene::Options, 0, {Cue::MenuConfirm}, true, nullptr,
         [](const App& app) { EXPECT_FALSE(app.data.options.music); }},
        {"options left turns sound off silently", Scene::Options, 1, false, LEFT, Scene::Options, 1, {}, true,
         nullptr, [](const App& app) { EXPECT_FALSE(app.data.options.sound); }},
        {"options right turns sound on audibly", Scene::Options, 1, false, RIGHT, Scene::Options, 1,
         {Cue::MenuConfirm}, true, [](App& app) { app.data.options.sound = false; },
         [](const App& app) { EXPECT_TRUE(app.data.options.sound); }},
        {"options flips the item moved to", Scene::Options, 2, false, DOWN | RIGHT, Scene::Options, 3,
         {Cue::MenuMove, Cue::MenuConfirm}, true, nullptr,
         [](const App& app) {
             // The move is applied before the flip: Down goes from item 2 to item 3, and Right
             // then turns off motion. Ghost, the item selected when the frame began, must stay on.
             EXPECT_TRUE(app.data.options.ghost);
             EXPECT_FALSE(app.data.options.motion);
         }},
        {"play start pauses", Scene::Play, 0, false, START, Scene::Pause, 0, {Cue::MenuConfirm}, true, nullptr,
         [](const App& app) { EXPECT_EQ(app.data.checkpoint, app.game); }},
        {"play run ends", Scene::Play, 0, true, UP, Scene::Result, 0, {Cue::Lock, Cue::TopOut}, true,
         [](App& app) { app.game = doomed_run(Mode::Marathon); },
         [](const App& app) {
             // The finished run stays in app.game for the Result scene to show, but its checkpoint
             // goes, so Home cannot offer to continue a run that is over.
             EXPECT_TRUE(app.game->ended);
             EXPECT_FALSE(app.data.checkpoint);
         }},
        {"pause b resumes", Scene::Pause, 2, false, B, Scene::Play, 0, {}, false, nullptr,
         [](const App& app) { EXPECT_FLOAT_EQ(app.play.ready, 0.85f); }},
        {"pause start resumes", Scene::Pause, 1, false, START, Scene::Play, 0, {}, false},
        {"pause resume", Scene::Pause, 0, false, A, Scene::Play, 0, {}, false},
        {"pause restart asks", Scene::Pause, 1, false, A, Scene::Confirm, 0, {}, false, nullptr,
         [](const App& app) {
             // The same Confirm scene serves a restart, but then it is not the prompt about
             // replacing a saved run. The pending mode is taken from the run in play, Marathon in
             // the common setup, and that run is kept in case the player backs out.
             EXPECT_FALSE(app.replace_prompt());
             EXPECT_EQ(app.menu.pending, Mode::Marathon);
             EXPECT_EQ(app.menu.back, Scene::Pause);
             EXPECT_TRUE(app.game);
         }},
        {"pause save and main menu", Scene::Pause, 2, false, A, Scene::Home, 0, {}, true, nullptr,
         [](const App& app) { EXPECT_TRUE(app.data.checkpoint); }},
        {"pause moves", Scene::Pause, 0, false, DOWN, Scene::Pause, 1, {Cue::MenuMove}, false},
        {"confirm b goes back to select", Scene::Confirm, 1, true, B, Scene::Select, 0, {}, false,
         from_select},
        {"confirm keep returns to select", Scene::Confirm, 0, true, A, Scene::Select, 0, {}, false,
         from_select,
         [](const App& app) { EXPECT_EQ(app.data.checkpoint->mode, Mode::Sprint); }},
        {"confirm keep returns to pause", Scene::Confirm, 0, false, A, Scene::Pause, 0, {}, false,
         [](App& app) { app.menu.back = Scene::Pause; }},
        {"confirm start new run", Scene::Confirm, 1, true, A, Scene::Play, 0, {}, true,
         [](App& app) {
             from_select(app);
             // A mode other than the saved run's Sprint, so the check can tell a new run from the
             // old one being continued.
             app.menu.pending = Mode::Practice;
         },
         [](const App& app) {
             EXPECT_EQ(app.game->mode, Mode::Practice);
             EXPECT_EQ(app.data.checkpoint, app.game);
         }},
        {"result b", Scene::Result, 1, false, B, Scene::Home, 0, {}, false},
        {"result main menu", Scene::Result, 1, false, A, Scene::Home, 0, {}, false},
        {"result play again", Scene::Result, 0, false, A, Scene::Play, 0, {}, true,
         [](App& app) {
             // Neither the mode nor the ended flag is the common setup's, so the check shows that
             // playing again keeps the mode of the finished run and starts a live one.
             app.game = Game(Mode::Sprint, 5);
             app.game->ended = true;
         },
         [](const App& app) {
             EXPECT_EQ(app.game->mode, Mode::Sprint);
             EXPECT_FALSE(app.game->ended);
         }},
    };

    for (const Transition& row : table) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        App app;
        // Installed anew for each row, which also sets the rename count back to 0; the check of
        // row.saved below reads that count.
        app.store.save_calls = SaveLog::calls();
        app.store.save_path = dir.path / "progress.json";
        app.scene = row.from;
        app.menu.choice = row.choice;
        // A repeat under way from the scene before. It is set to values other than 0 so that the
        // check after a scene change can see them cleared; left alone, the piece would go on
        // sliding in the next scene.
        app.play.dir = 1;
        app.play.repeat = 0.1f;
        // The saved run and the run in play differ in mode and seed, so a check comparing one with
        // the other cannot succeed by accident.
        if (row.checkpoint) app.data.checkpoint = Game(Mode::Sprint, 9);
        if (!is_menu_scene(row.from)) app.game = Game(Mode::Marathon, 7);
        if (row.prepare != nullptr) row.prepare(app);

        Recorder audio;
        press(app, audio, row.pressed);

        EXPECT_EQ(app.scene, row.to);
        EXPECT_EQ(app.menu.choice, row.choice_after);
        EXPECT_EQ(audio.cues, row.cues);
        EXPECT_EQ(SaveLog::renames > 0, row.saved);
        if (row.to != row.from) {
            EXPECT_EQ(app.play.dir, 0);
            EXPECT_EQ(app.play.repeat, 0.0f);
        }
        if (is_menu_scene(row.to)) {
            EXPECT_FALSE(app.game);
        }
        if (row.to == Scene::Play || row.to == Scene::Pause || row.to == Scene::Result) {
            EXPECT_TRUE(app.game);
        }
        if (row.check != nullptr) row.check(app);
    }
}

// Down goes from item 0 to the guide and A opens it, so both presses do act; only their two cues
// are missing.
TEST(Scenes, CuesAreSilentWithSoundOff) {
    App app;
    app.data.options.sound = false;
    Recorder audio;
    press(app, audio, DOWN);
    press(app, audio, A);
    EXPECT_EQ(app.scene, Scene::Guide);
    EXPECT_THAT(audio.cues, IsEmpty());
}

// Menus answer to the press and not to the held state: three frames with Down held move the choice
// once, from 0 to 1.
TEST(Scenes, HeldDirectionMovesOneItemAndThePressDoesNotCarryOver) {
    App app;
    Recorder audio;
    frame(app, audio, 0, DOWN, 0.016f);
    frame(app, audio, DOWN, 0, 0.016f);
    frame(app, audio, DOWN, 0, 0.016f);
    EXPECT_EQ(app.menu.choice, 1u);

    // The press that opens Select is not also a choice of mode there.
    app.menu.choice = 0;
    press(app, audio, A);
    ASSERT_EQ(app.scene, Scene::Select);
    // A is still held from the press that opened Select. Were held enough, the first mode would
    // start here without having been chosen.
    frame(app, audio, A, 0, 0.016f);
    EXPECT_EQ(app.scene, Scene::Select);
    EXPECT_FALSE(app.game);
}

// The run ends under a press meant for the game: the result stays on screen
// for half a second whatever is pressed, then takes presses as usual.
TEST(Scenes, AFreshResultTakesNoPressForHalfASecond) {
    const struct {
        const char* name;
        float shown;            // seconds of Result frames before the press
        std::uint32_t held;     // held through those frames, from play on
        std::uint32_t pressed;  // the press then
        Scene scene;
        std::size_t choice;
        bool cued;
    } table[] = {
        {"a in the first frame", 0.0f, 0, A, Scene::Result, 0, false},
        {"b soon after", 0.2f, 0, B, Scene::Result, 0, false},
        {"down just before the end", 0.46f, 0, DOWN, Scene::Result, 0, false},
        {"a after half a second", 0.5f, 0, A, Scene::Play, 0, false},
        {"b after half a second", 0.5f, 0, B, Scene::Home, 0, false},
        {"down after half a second", 0.5f, 0, DOWN, Scene::Result, 1, true},
        {"a held from play is no choice", 0.7f, A, 0, Scene::Result, 0, false},
    };
    constexpr float DT = 0.02f;
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        App app;
        // Ending the run and starting another both save; without a location those saves touch no
        // file.
        app.store.save_path.reset();
        app.game = doomed_run(Mode::Marathon);
        app.enter_play();
        app.play.ready = 0.0f;
        Recorder audio;
        // The stack blocks the piece at once, so this one frame locks it, ends the run and changes
        // the scene.
        frame(app, audio, row.held, UP, DT);  // the drop that tops out
        ASSERT_EQ(app.scene, Scene::Result);
        // Drops the cues of the lock and the top-out, leaving only those the Result scene gives.
        audio.cues.clear();
        // Half a frame of slack keeps rounding in the sum of t from adding or losing a frame. For
        // 0.5 s it runs 25 frames, the last at t = 0.48. For 0.46 s it runs 23, and the press
        // frame then reaches 0.48 s, still too early to count.
        for (float t = 0.0f; t + DT / 2 < row.shown; t += DT) frame(app, audio, row.held, 0, DT);
        frame(app, audio, row.held, row.pressed, DT);
        EXPECT_EQ(app.scene, row.scene);
        EXPECT_EQ(app.menu.choice, row.choice);
        // Moving the choice is the one action here that sounds; leaving the Result scene by A or B
        // is silent even when it is accepted.
        EXPECT_EQ(audio.cues.size(), row.cued ? 1u : 0u);
    }
}

// The room is reserved up front so that a burst during play does not have to allocate, which the
// test of burst sizes checks by the address of the storage.
TEST(Scenes, CreationReservesTheMotes) {
    const App app;
    EXPECT_GE(app.effects.motes.capacity(), MOTE_CAP);
    EXPECT_EQ(app.scene, Scene::Home);
    EXPECT_FALSE(app.store.dirty);
}

TEST(ScenesDeathTest, PlayWithoutAGameStops) {
    App app;
    app.scene = Scene::Play;
    Recorder audio;
    // The statement runs in a child process that is expected to die with this text on its standard
    // error, so the App in the test itself does not change.
    EXPECT_DEATH(press(app, audio, 0), "Play requires a game");
}

// --- Play control ----------------------------------------------------------

TEST(Play, AutoRepeatCadenceOverUnevenFrames) {
    App app = playing();
    Recorder audio;
    const int start = app.game->active.x;
    // dt of each frame after the first, and whether a step is due in it:
    // the first repeat comes 0.145 s after the press, then every 0.041 s with
    // the overshoot carried over, never more than one step a frame.
    struct Step {
        float dt;
        bool moves;
    };
    // Traced from the press: the first step is due at 0.145 s and comes at 0.150, with 0.005 s
    // over. The next is due at 0.186 and comes at 0.190, then 0.227 at 0.250, then 0.268 at 0.270.
    // Were the overshoot dropped each time, the steps would fall behind; after 0.190 the next but
    // one would not yet be due at 0.270.
    const std::vector<Step> steps{
        {0.05f, false}, {0.06f, false}, {0.03f, false}, {0.01f, true},   // 0.150 s
        {0.02f, false}, {0.02f, true},                                   // 0.190 s
        {0.06f, true},                                                   // 0.250 s, owes more
        {0.017f, false}, {0.003f, true},                                 // 0.270 s
    };
    // The press itself moves the piece at once, and the 0.016 s of this frame do not count toward
    // the first delay; the times in the table start after it.
    frame(app, audio, RIGHT, RIGHT, 0.016f);
    int expected = start + 1;
    EXPECT_EQ(app.game->active.x, expected);
    for (const Step& step : steps) {
        frame(app, audio, RIGHT, 0, step.dt);
        if (step.moves) ++expected;
        EXPECT_EQ(app.game->active.x, expected) << "after a frame of " << step.dt;
    }
    // One cue for each column moved: the press and four repeats make five.
    EXPECT_EQ(audio.cues, std::vector<Cue>(static_cast<std::size_t>(expected - start), Cue::Shift));
}

TEST(Play, DirectionReversalAndBothHeld) {
    App app = playing();
    app.game->active.x = 4;
    Recorder audio;
    frame(app, audio, LEFT, LEFT, 0.016f);
    EXPECT_EQ(app.game->active.x, 3);
    // Only 0.1 s of the 0.145 s first delay, so left has not repeated when right is pressed.
    frame(app, audio, LEFT, 0, 0.1f);
    // Right pressed while left is still held: right at once, and right repeats.
    frame(app, audio, LEFT | RIGHT, RIGHT, 0.016f);
    EXPECT_EQ(app.game->active.x, 4);
    EXPECT_EQ(app.play.dir, 1);
    // The reversal began a delay of its own: 0.1 s is too short, and the 0.05 s of the next frame
    // bring it to 0.15 s and one step.
    frame(app, audio, LEFT | RIGHT, 0, 0.1f);
    EXPECT_EQ(app.game->active.x, 4);
    frame(app, audio, LEFT | RIGHT, 0, 0.05f);
    EXPECT_EQ(app.game->active.x, 5);
    // Right released with left held: left at once, with a fresh first delay.
    frame(app, audio, LEFT, 0, 0.016f);
    EXPECT_EQ(app.game->active.x, 4);
    // The full delay is left after the frame that turned back, so what right had already waited is
    // not carried over to left.
    EXPECT_FLOAT_EQ(app.play.repeat, 0.145f);
    frame(app, audio, LEFT, 0, 0.1f);
    EXPECT_EQ(app.game->active.x, 4);
}

TEST(Play, PressAndReleaseBetweenFramesIsOneStep) {
    App app = playing();
    app.game->active.x = 4;
    Recorder audio;
    // Pressed but not held is what a tap shorter than a frame looks like. It must still move the
    // piece one column.
    app.update(Controls{0, LEFT}, audio, 0.016f);
    EXPECT_EQ(app.game->active.x, 3);
    // 0.3 s is past both the first delay and several repeats, so a direction wrongly kept as held
    // would show as further steps.
    app.update(Controls{}, audio, 0.3f);
    EXPECT_EQ(app.game->active.x, 3);
    EXPECT_EQ(app.play.dir, 0);
}

TEST(Play, AAndBTogetherTurnClockwise) {
    App app = playing();
    Recorder audio;
    press(app, audio, A | B);
    // One turn from rotation 0 to 1 with one cue. Applying both buttons would bring the piece back
    // to 0, as if nothing had been pressed.
    EXPECT_EQ(app.game->active.rot, 1);
    EXPECT_THAT(audio.cues, ElementsAre(Cue::Rotate));
}

TEST(Play, UpAndDownTogetherHardDropOnly) {
    App app = playing();
    Recorder audio;
    // Taken before the press: the drop locks this piece and the next one becomes active, so
    // afterwards neither the landing place nor the distance could be read from the game.
    const Piece ghost = app.game->ghost();
    const int rows = ghost.y - app.game->active.y;
    press(app, audio, UP | DOWN);
    // Two points per row of the hard drop, none for a soft-drop nudge.
    EXPECT_EQ(app.game->score, static_cast<std::uint32_t>(2 * rows));
    for (const Cell cell : ghost.cells()) {
        // The grid stores the number of the kind that locked there, so this shows both that the
        // cells are filled and that the T filled them.
        EXPECT_EQ(app.game->grid[static_cast<std::size_t>(cell.row)][static_cast<std::size_t>(cell.col)],
                  static_cast<std::uint8_t>(Kind::T));
    }
    EXPECT_THAT(audio.cues, ElementsAre(Cue::Lock));
}

TEST(Play, HoldThenShiftAndHardDropInOneFrame) {
    App app = playing();
    Recorder audio;
    // A copy on which the same moves are made by hand, in the order the frame has to apply them:
    // hold, shift, drop. Shifting first would move the T that is about to be held instead of the
    // piece that replaces it.
    Game expected = *app.game;
    ASSERT_TRUE(expected.hold());
    ASSERT_TRUE(expected.shift(1));
    // Whole games are compared, run time included, so the copy needs the frame's 0.016 s as well.
    expected.elapsed += 0.016f;
    ASSERT_TRUE(expected.hard_drop());

    press(app, audio, L1 | RIGHT | UP);
    EXPECT_EQ(*app.game, expected);
    EXPECT_EQ(app.game->held, Kind::T);
    // One cue for the frame: the lock's.
    EXPECT_THAT(audio.cues, ElementsAre(Cue::Lock));
}

TEST(Play, RefusedHoldStillShifts) {
    App app = playing();
    // As if a hold had been used already for this piece. The refused hold must neither sound nor
    // use up the frame: the shift beside it still moves the piece from column 0 to 1.
    app.game->hold_used = true;
    Recorder audio;
    press(app, audio, L1 | RIGHT);
    EXPECT_FALSE(app.game->held);
    EXPECT_EQ(app.game->active.x, 1);
    EXPECT_THAT(audio.cues, ElementsAre(Cue::Shift));

    // The counterpart, with the hold allowed and no shift to share the frame, so the hold's own
    // cue is heard.
    App holding = playing();
    Recorder heard;
    press(holding, heard, L1);
    EXPECT_EQ(holding.game->held, Kind::T);
    EXPECT_THAT(heard.cues, ElementsAre(Cue::Hold));
}

TEST(Play, CountdownHoldsTheRunAndStartPausesIt) {
    App app = playing();
    // playing() had zeroed the countdown; entering play again puts it back to 0.85 s.
    app.enter_play();
    const Game before = *app.game;
    Recorder audio;
    frame(app, audio, RIGHT | DOWN, RIGHT | DOWN, 0.5f);
    // 0.85 less 0.5 s. The directions held in this frame must leave no trace, neither in the run
    // nor as a repeat already under way.
    EXPECT_FLOAT_EQ(app.play.ready, 0.35f);
    EXPECT_EQ(*app.game, before);
    EXPECT_EQ(app.play.dir, 0);

    press(app, audio, START);
    EXPECT_EQ(app.scene, Scene::Pause);
    EXPECT_THAT(audio.cues, ElementsAre(Cue::MenuConfirm));
    press(app, audio, B);
    EXPECT_EQ(app.scene, Scene::Play);
    // Resuming begins a whole countdown rather than going on with the 0.35 s or so that were left.
    EXPECT_FLOAT_EQ(app.play.ready, 0.85f);

    // The countdown runs out without overshooting, then a direction held
    // through it moves at once.
    frame(app, audio, RIGHT, 0, 0.06f);
    // With the frame above this makes 15 frames of 0.06 s, 0.9 s in all. After 14 of them about
    // 0.01 s is left; the last one uses it up, ready stops at 0, and the remaining 0.05 s are not
    // handed to the run, whose clock still reads 0.
    for (int i = 0; i < 14; ++i) frame(app, audio, RIGHT, 0, 0.06f);
    EXPECT_EQ(app.play.ready, 0.0f);
    EXPECT_EQ(app.game->active.x, before.active.x);
    EXPECT_EQ(app.game->elapsed, 0.0f);
    frame(app, audio, RIGHT, 0, 0.016f);
    EXPECT_EQ(app.game->active.x, before.active.x + 1);
    EXPECT_FLOAT_EQ(app.game->elapsed, 0.016f);
}

TEST(Play, HardDropFramesCountTowardTheRunTime) {
    App app = playing();
    Recorder audio;
    press(app, audio, UP);
    // The drop ends the piece within the frame, yet the frame's time has to be counted; leaving it
    // out would favour sprint times made with many hard drops.
    EXPECT_FLOAT_EQ(app.game->elapsed, 0.016f);
    frame(app, audio, 0, 0, 0.02f);
    EXPECT_FLOAT_EQ(app.game->elapsed, 0.036f);
}

TEST(Play, CheckpointEverySixSecondsOfPlay) {
    TempDir dir;
    App app = playing();
    app.store.save_calls = SaveLog::calls();
    app.store.save_path = dir.path / "progress.json";
    Recorder audio;
    for (int i = 0; i < 99; ++i) frame(app, audio, 0, 0, 0.06f);  // 5.94 s
    EXPECT_EQ(SaveLog::renames, 0);
    // The hundredth frame brings the sum to 6 s, but rounding may leave it just short. Running two
    // frames and expecting one save holds either way.
    frame(app, audio, 0, 0, 0.06f);
    frame(app, audio, 0, 0, 0.06f);
    EXPECT_EQ(SaveLog::renames, 1);
    EXPECT_EQ(app.data.checkpoint, app.game);
    // The timer started over with the save, so at most about one frame of 0.06 s can be on it.
    EXPECT_LT(app.play.autosave, 0.07f);
    ASSERT_EQ(app.scene, Scene::Play);
    // Paused time does not count toward the next one.
    press(app, audio, START);
    // Pausing saves as well, which makes the second write.
    EXPECT_EQ(SaveLog::renames, 2);
    // 12 s of pause, twice the interval, without a further write.
    for (int i = 0; i < 200; ++i) frame(app, audio, 0, 0, 0.06f);
    EXPECT_EQ(SaveLog::renames, 2);
}

struct RecordCase {
    const char* name;
    Mode mode;
    bool finishes;  // the run clears its last line instead of topping out
    std::uint32_t score;
    // The records before the run; the two fields ending in after give what must be stored once it
    // has ended.
    std::uint32_t best_score;
    std::optional<float> best_sprint;
    float elapsed;
    bool is_record;
    std::uint32_t best_score_after;
    std::optional<float> best_sprint_after;
};

TEST(Play, RecordsAtTheEndOfARun) {
    const float dt = 0.016f;
    // The finishing frame adds its own dt to the 50 s. Computing it with the same float sum lets
    // the equal case hit the stored time exactly, and an equal time is not a record.
    const float time = 50.0f + dt;  // the run time after the finishing frame
    // A record has to be strictly better, and in the mode's own measure: score for Marathon, time
    // for Sprint, where only a finished run counts. Practice sets none, however high its score. In
    // the Marathon rows the last drop falls no distance, so 900 points stay 900.
    const std::vector<RecordCase> table{
        {"marathon higher", Mode::Marathon, false, 900, 800, std::nullopt, 0.0f, true, 900, std::nullopt},
        {"marathon equal", Mode::Marathon, false, 800, 800, std::nullopt, 0.0f, false, 800, std::nullopt},
        {"marathon lower", Mode::Marathon, false, 700, 800, 40.0f, 0.0f, false, 800, 40.0f},
        {"sprint first finish", Mode::Sprint, true, 0, 5, std::nullopt, 50.0f, true, 5, time},
        {"sprint faster", Mode::Sprint, true, 0, 5, 51.0f, 50.0f, true, 5, time},
        {"sprint equal", Mode::Sprint, true, 0, 5, time, 50.0f, false, 5, time},
        {"sprint topped out", Mode::Sprint, false, 0, 5, std::nullopt, 10.0f, false, 5, std::nullopt},
        {"practice", Mode::Practice, false, 99999, 5, 60.0f, 10.0f, false, 5, 60.0f},
    };
    for (const RecordCase& row : table) {
        SCOPED_TRACE(row.name);
        App app;
        app.game = row.finishes ? one_row_from_clear(row.mode) : doomed_run(row.mode);
        // The row about to clear is the fortieth line, which completes a sprint.
        if (row.finishes) app.game->lines = 39;
        app.game->score = row.score;
        app.game->elapsed = row.elapsed;
        app.data.best_score = row.best_score;
        app.data.best_sprint = row.best_sprint;
        // Stored beforehand so that its removal at the end of the run can be seen.
        app.data.checkpoint = *app.game;
        app.enter_play();
        app.play.ready = 0.0f;
        Recorder audio;
        frame(app, audio, 0, UP, dt);
        ASSERT_EQ(app.scene, Scene::Result);
        EXPECT_EQ(app.play.is_record, row.is_record);
        EXPECT_EQ(app.data.best_score, row.best_score_after);
        EXPECT_EQ(app.data.best_sprint, row.best_sprint_after);
        EXPECT_FALSE(app.data.checkpoint);
        // A finished run sounds its last clear and then the win; a topped-out one the lock and
        // then the end.
        if (row.finishes) {
            EXPECT_THAT(audio.cues, ElementsAre(Cue::Clear, Cue::Win));
        } else {
            EXPECT_THAT(audio.cues, ElementsAre(Cue::Lock, Cue::TopOut));
        }
    }
}

// --- Feedback effects ------------------------------------------------------

LockEvent clear_event(std::size_t count) {
    LockEvent event;
    event.count = count;
    // Rows are listed from the bottom up: 21, 20, 19, 18 for a count of four.
    for (std::size_t i = 0; i < count; ++i) event.rows[i] = 21 - i;
    // A T pointing down, given as column and row. The tests of single motes trace their positions
    // back to these cells.
    event.cells = {Cell{3, 20}, Cell{4, 20}, Cell{5, 20}, Cell{4, 21}};
    event.kind = Kind::T;
    event.points = count == 0 ? 0 : 100;
    return event;
}

TEST(Effects, BurstSizesAndTheCap) {
    struct Case {
        std::size_t alive;
        std::size_t rows;
        std::size_t after;
    };
    // A burst is 16 motes and 7 more per cleared row: 23 for one, 44 for four; a lock without rows
    // gives 7. The total stops at 128, so 120 alive and 23 new ones make 128 and not 143.
    for (const Case& c : {Case{0, 4, 44}, Case{0, 1, 23}, Case{0, 0, 7}, Case{120, 1, 128}, Case{125, 0, 128},
                          Case{100, 4, 128}}) {
        App app;
        // Kept to compare after the burst. Filling within the reserved room does not move the
        // storage, so a changed address means that the burst allocated.
        const Mote* storage = app.effects.motes.data();
        app.effects.motes.assign(c.alive, Mote{0, 0, 0, 0, 1.0f, Kind::O});
        app.lock_effects(clear_event(c.rows));
        EXPECT_EQ(app.effects.motes.size(), c.after) << c.alive << " alive, " << c.rows << " rows";
        EXPECT_EQ(app.effects.motes.data(), storage) << "a burst allocated";
    }
}

TEST(Effects, MotesOfARowBurstAndOfAPieceLock) {
    App app;
    // The clock sets the angle at which motes fly off; a value other than 0 shows that it is used.
    app.time = 1.0f;
    LockEvent rows = clear_event(2);
    rows.kind = Kind::S;
    app.lock_effects(rows);
    ASSERT_EQ(app.effects.motes.size(), 30u);
    // Mote 1 belongs to the second cleared row, grid row 20. Less the two hidden rows and plus
    // half a cell, that gives the 18.5 expected below.
    const Mote& second = app.effects.motes[1];
    EXPECT_FLOAT_EQ(second.x, 7.1f);   // 71 mod 101, tenths
    EXPECT_FLOAT_EQ(second.y, 18.5f);  // middle of grid row 20, in visible rows
    EXPECT_FLOAT_EQ(second.life, 0.295f);
    EXPECT_FLOAT_EQ(app.effects.motes[7].life, 0.25f);
    // 71 times 29 is 2059, which leaves 39 when divided by 101, so the last mote starts at x =
    // 3.9. The remainder spreads the motes over the width without random numbers, so they can be
    // checked one by one.
    EXPECT_FLOAT_EQ(app.effects.motes[29].x, static_cast<float>(71 * 29 % 101) / 10.0f);
    // The clock plus one turn step for mote 1; mote n would be turned by n such steps.
    const float angle = 1.0f + 2.39996f;
    EXPECT_FLOAT_EQ(second.vx, -11.0f * std::cos(angle));
    EXPECT_FLOAT_EQ(second.vy, -11.0f * std::fabs(std::sin(angle)));
    for (const Mote& mote : app.effects.motes) {
        // Rows count downwards, so a speed of 0 or less means up or level. The burst rises first
        // and gravity brings it down later.
        EXPECT_LE(mote.vy, 0.0f);
        EXPECT_EQ(mote.kind, Kind::S);
    }

    App piece;
    piece.lock_effects(clear_event(0));
    ASSERT_EQ(piece.effects.motes.size(), 7u);
    // Motes go round the four cells of the piece: mote 5 comes back to cells[1], column 4 and row
    // 20, so x is 4.5 and y is 20 - 2 + 0.9. Mote 3 belongs to cells[3], one row lower.
    EXPECT_FLOAT_EQ(piece.effects.motes[5].x, 4.5f);  // cells[1]
    EXPECT_FLOAT_EQ(piece.effects.motes[5].y, 18.9f);
    EXPECT_FLOAT_EQ(piece.effects.motes[3].y, 19.9f);
    EXPECT_FLOAT_EQ(piece.effects.motes[0].vx, 2.1f);
    EXPECT_FLOAT_EQ(piece.effects.motes[0].vy, 0.0f);
    EXPECT_FLOAT_EQ(piece.effects.motes[6].life, 0.18f);
}

TEST(Effects, BannerFlashAndCue) {
    struct Case {
        const char* name;
        std::size_t count;
        std::uint32_t points;
        bool twist;
        bool new_level;
        float flash;
        std::optional<float> banner;  // seconds shown; nothing keeps the earlier one
        Cue cue;
    };
    // A cleared row gives the longer flash, and a lock that scores gives a banner. The cues have
    // an order of rank: a new level goes before a big clear, and a twist counts as big even
    // without rows.
    const std::vector<Case> table{
        {"plain lock", 0, 0, false, false, 0.1f, std::nullopt, Cue::Lock},
        {"single", 1, 100, false, false, 0.24f, 1.1f, Cue::Clear},
        {"triple", 3, 500, false, false, 0.24f, 1.1f, Cue::Clear},
        {"four rows", 4, 800, false, false, 0.24f, 1.1f, Cue::BigClear},
        {"twist without rows", 0, 400, true, false, 0.1f, 1.1f, Cue::BigClear},
        {"twist single", 1, 800, true, false, 0.24f, 1.1f, Cue::BigClear},
        {"level up on four rows", 4, 800, false, true, 0.24f, 1.65f, Cue::LevelUp},
    };
    for (const Case& row : table) {
        SCOPED_TRACE(row.name);
        App app;
        LockEvent earlier = clear_event(1);
        // A number of points no row of the table uses, so an earlier banner left standing cannot
        // be mistaken for the new one.
        earlier.points = 7;
        app.effects.banner = Banner{earlier, 0.5f};
        LockEvent event = clear_event(row.count);
        event.points = row.points;
        event.twist = row.twist;
        event.new_level = row.new_level;
        EXPECT_EQ(app.lock_effects(event), row.cue);
        EXPECT_FLOAT_EQ(app.effects.flash, row.flash);
        ASSERT_TRUE(app.effects.banner);
        if (row.banner) {
            EXPECT_EQ(app.effects.banner->event, event);
            EXPECT_FLOAT_EQ(app.effects.banner->left, *row.banner);
        } else {
            EXPECT_EQ(app.effects.banner->event, earlier);
            EXPECT_FLOAT_EQ(app.effects.banner->left, 0.5f);
        }

        // Without motion effects: the same banner and cue, no flash, no motes.
        App still;
        // The setting takes away the flash and the motes, which only decorate. The banner and the
        // cue tell the player something, so they stay.
        still.data.options.motion = false;
        EXPECT_EQ(still.lock_effects(event), row.cue);
        EXPECT_EQ(still.effects.flash, 0.0f);
        EXPECT_THAT(still.effects.motes, IsEmpty());
        EXPECT_EQ(still.effects.banner.has_value(), row.banner.has_value());
    }
}

TEST(Effects, StepMovesFadesAndCulls) {
    App app;
    app.effects.flash = 0.24f;
    app.effects.banner = Banner{clear_event(1), 0.05f};
    app.effects.motes = {Mote{1.0f, 2.0f, 10.0f, -5.0f, 0.04f, Kind::I}, Mote{3.0f, 4.0f, 0.0f, 0.0f, 0.02f, Kind::O},
                 Mote{5.0f, 6.0f, -1.0f, 1.0f, 0.5f, Kind::T}};
    // 0.03 s is longer than the 0.02 s the second mote has left but shorter than the others'
    // lives. It goes, and the T moves up to index 1, so the order of the survivors is kept.
    app.step_effects(0.03f);
    EXPECT_FLOAT_EQ(app.effects.flash, 0.21f);
    ASSERT_TRUE(app.effects.banner);
    ASSERT_EQ(app.effects.motes.size(), 2u);
    EXPECT_FLOAT_EQ(app.effects.motes[0].x, 1.3f);
    EXPECT_FLOAT_EQ(app.effects.motes[0].y, 1.85f);  // the speed from before the step
    // The position is moved first with the old speed, 2 - 5 * 0.03 = 1.85, and only then does
    // gravity change the speed, to -2.78. Swapping the two steps would give another path.
    EXPECT_FLOAT_EQ(app.effects.motes[0].vy, -5.0f + 74.0f * 0.03f);
    EXPECT_FLOAT_EQ(app.effects.motes[0].life, 0.01f);
    EXPECT_EQ(app.effects.motes[1].kind, Kind::T);
    app.step_effects(0.03f);
    // The banner had 0.02 s left after the first step and the first mote 0.01 s, so this second
    // step ends both.
    EXPECT_FALSE(app.effects.banner);
    ASSERT_EQ(app.effects.motes.size(), 1u);
    EXPECT_EQ(app.effects.motes[0].kind, Kind::T);
    // 0.6 s, more than the 0.44 s the T still has and the 0.18 s of the flash. The flash has to
    // stop at exactly 0 and not go below it.
    for (int i = 0; i < 10; ++i) app.step_effects(0.06f);
    EXPECT_EQ(app.effects.flash, 0.0f);
    EXPECT_THAT(app.effects.motes, IsEmpty());
}

TEST(Effects, RunOnlyInPlayAndResultAndPlayClearsThem) {
    Recorder audio;
    for (const Scene scene : {Scene::Pause, Scene::Confirm, Scene::Result}) {
        App app;
        app.game = Game(Mode::Marathon, 1);
        app.scene = scene;
        app.effects.flash = 0.2f;
        app.effects.motes.assign(3, Mote{0, 0, 0, 0, 1.0f, Kind::O});
        press(app, audio, 0);
        // Of the three scenes only Result lets effects run on, so those of the final lock can play
        // out. Pause and Confirm leave them as they stand.
        EXPECT_EQ(app.effects.flash < 0.2f, scene == Scene::Result);
        EXPECT_EQ(app.effects.motes[0].life < 1.0f, scene == Scene::Result);
        // Set after the frame so that entering play has a banner to clear along with the flash and
        // the motes, whatever scene it is entered from.
        app.effects.banner = Banner{clear_event(1), 1.0f};
        app.enter_play();
        EXPECT_FALSE(app.effects.banner);
        EXPECT_THAT(app.effects.motes, IsEmpty());
        EXPECT_EQ(app.effects.flash, 0.0f);
    }
}

TEST(Effects, ClockWrapsAt720Seconds) {
    App app;
    Recorder audio;
    // 23 200 updates of 1/32 s (exact in binary): 725 s, so 5 s on the clock.
    for (int i = 0; i < 23200; ++i) frame(app, audio, 0, 0, 0.03125f);
    // An exact comparison is possible because 1/32 and its sums have no rounding error; the same
    // test with 0.016 s frames would drift.
    EXPECT_EQ(app.time, 5.0f);
    app.time = 719.99f;
    frame(app, audio, 0, 0, 0.05f);
    // Floats just below 720 lie about 0.00006 apart, so the remainder after wrapping carries that
    // error and is compared with a tolerance.
    EXPECT_NEAR(app.time, 0.04f, 1e-4f);
}

// --- Progress store --------------------------------------------------------

TEST(Progress, DefaultsSerializeToTheDefaultFile) {
    EXPECT_EQ(serialize(Data{}), DEFAULT_FILE);
    Data data;
    data.options.sound = false;
    // The largest value of 32 unsigned bits, which must not come out negative or as a
    // floating-point number.
    data.best_score = 4294967295u;
    // Has to be written as 83.45, the short text that reads back as the same float, and not with
    // the extra digits its value has as a double.
    data.best_sprint = 83.45f;
    EXPECT_EQ(serialize(data),
              R"({"options":{"music":true,"sound":false,"ghost":true,"motion":true},"best_score":4294967295,)"
              R"("best_sprint":83.45,"checkpoint":null})");
    data.best_sprint = 40.0f;
    data.checkpoint = Game(Mode::Sprint, 77);
    const std::string text = serialize(data);
    EXPECT_NE(text.find(R"("best_sprint":40.0,"checkpoint":{"mode":"Sprint",)"), std::string::npos) << text;
    // The file is compact: no space or line break, even with a whole run in it.
    EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);
    EXPECT_EQ(parse_progress(text), data);
}

// Lets a row of the table state only what differs from the defaults, so everything it does not
// name is checked to be the default.
Data with(void (*change)(Data&)) {
    Data data;
    change(data);
    return data;
}

TEST(Progress, ReadingRules) {
    const Game run(Mode::Marathon, 1234);
    const std::string saved_run = snapshot(run);
    std::string turned = saved_run;
    // 4 fits the field but is no rotation, so the file still reads and vetting drops just the run.
    // The 256 below does not fit the field at all, which makes the whole file unreadable. Both
    // replacements rely on the snapshot containing this exact text; if it did not, replace would
    // throw.
    turned.replace(turned.find("\"rot\":0"), 7, "\"rot\":4");
    std::string overturned = saved_run;
    overturned.replace(overturned.find("\"rot\":0"), 7, "\"rot\":256");
    // A float of the run past the double range does not fit, as one past the
    // float range does not.
    std::string far_elapsed = saved_run;
    far_elapsed.replace(far_elapsed.find("\"elapsed\":0.0"), 13, "\"elapsed\":1e400");

    struct Case {
        std::string text;
        std::optional<Data> expected;  // after vetting; nothing: unreadable
    };
    const Data defaults;
    // Three outcomes are told apart. A wrong type, a duplicate key or an integer out of range
    // makes the file unreadable; a number that reads but makes no sense as a sprint time is
    // dropped alone; an unknown key is skipped. An array is read by position: missing items at the
    // end keep their defaults, and one too many is refused.
    const std::vector<Case> table{
        {"{}", defaults},
        {"[]", defaults},
        {std::string(DEFAULT_FILE), defaults},
        {" \t\r\n{ \"best_score\" :\t3 }\r\n", with([](Data& d) { d.best_score = 3; })},
        {R"({"options":{"ghost":false}})", with([](Data& d) { d.options.ghost = false; })},
        {R"({"volume":3,"options":{"volume":[1,{"a":2}],"music":false}})",
         with([](Data& d) { d.options.music = false; })},
        {R"({"best_score":4294967295})", with([](Data& d) { d.best_score = 4294967295u; })},
        {R"({"best_score":-5})", std::nullopt},
        {R"({"best_score":1.5})", std::nullopt},
        {R"({"best_score":1e3})", std::nullopt},
        {R"({"best_score":4294967296})", std::nullopt},
        {R"({"best_score":"7"})", std::nullopt},
        {R"({"best_score":null})", std::nullopt},
        {R"({"options":{"sound":true,"sound":false}})", std::nullopt},
        {R"({"best_score":1,"best_score":1})", std::nullopt},
        {R"({"volume":1,"volume":2})", std::nullopt},
        {R"({"options":{"music":1}})", std::nullopt},
        {R"({"options":null})", std::nullopt},
        {R"({"best_sprint":0})", defaults},
        {R"({"best_sprint":-3.2})", defaults},
        {R"({"best_sprint":1e39})", defaults},
        // Past the double range: too large for its key like any other number.
        {R"({"best_score":777,"best_sprint":1e400})", with([](Data& d) { d.best_score = 777; })},
        {R"({"best_score":777,"best_sprint":-1e400})", with([](Data& d) { d.best_score = 777; })},
        {R"({"best_score":777,"volume":1e999})", with([](Data& d) { d.best_score = 777; })},
        {R"({"best_score":777,"options":{"volume":-1e999}})", with([](Data& d) { d.best_score = 777; })},
        {R"({"best_score":1e400})", std::nullopt},
        {R"({"best_score":1)" + std::string(400, '0') + "}", std::nullopt},
        {R"({"best_sprint":83})", with([](Data& d) { d.best_sprint = 83.0f; })},
        {R"({"best_sprint":83.45})", with([](Data& d) { d.best_sprint = 83.45f; })},
        // The shortest text of this float reads as a double exactly halfway
        // to its neighbour; it must still read back as the float it came from.
        {R"({"best_sprint":7.038531e-26})", with([](Data& d) { d.best_sprint = std::bit_cast<float>(0x15ae43fdu); })},
        {R"({"best_sprint":"83"})", std::nullopt},
        {R"({"best_sprint":null,"checkpoint":null})", defaults},
        {R"([[false,true],12])", with([](Data& d) { d.options.music = false, d.best_score = 12; })},
        {R"([{"motion":false},0,2.5,null])", with([](Data& d) { d.options.motion = false, d.best_sprint = 2.5f; })},
        {R"([{},0,null,null,1])", std::nullopt},
        {R"({"options":[true,true,true,true,true]})", std::nullopt},
        {R"({"options":[true,"no"]})", std::nullopt},
        {R"({} x)", std::nullopt},
        // The JSON library would stop reading at a NUL byte and skip a
        // byte-order mark.
        {std::string(R"({"best_score":777})") + '\0' + "junk", std::nullopt},
        {std::string(R"({"best_score":777})") + '\0', std::nullopt},
        {"\xEF\xBB\xBF" R"({"best_score":777})", std::nullopt},
        {R"({"best_score":3)", std::nullopt},
        {"3", std::nullopt},
        {R"("progress")", std::nullopt},
        {"", std::nullopt},
        {"{\"note\":\"\xff\"}", std::nullopt},
        {"{\"note\":\"\xc0\xaf\"}", std::nullopt},
        {"{\"note\":\"\xed\xa0\x80\"}", std::nullopt},
        {"{\"note\":\"\xe4\xb8\xad\xf0\x9f\x98\x80\"}", defaults},
        {R"({"best_score":9,"checkpoint":)" + saved_run + "}", with([](Data& d) {
             d.best_score = 9;
             d.checkpoint = Game(Mode::Marathon, 1234);
         })},
        {R"({"best_score":9,"checkpoint":)" + turned + "}", with([](Data& d) { d.best_score = 9; })},
        {R"({"best_score":9,"checkpoint":)" + overturned + "}", std::nullopt},
        {R"({"best_score":9,"checkpoint":)" + far_elapsed + "}", std::nullopt},
        {R"({"checkpoint":5})", std::nullopt},
        {R"({"checkpoint":{}})", std::nullopt},
    };
    for (const Case& row : table) {
        SCOPED_TRACE(row.text);
        std::optional<Data> data = parse_progress(row.text);
        // Reading and vetting are separate steps, and vetting needs data to work on. The expected
        // values are those after both.
        if (data) vet(*data);
        EXPECT_EQ(data, row.expected);
    }
}

TEST(Progress, FileSizeLimitAndLoading) {
    TempDir dir;
    const std::filesystem::path path = dir.path / "progress.json";
    const std::string body = R"({"best_score":77})";
    // Puts spaces after the opening brace, where JSON ignores them, so the size changes and the
    // content does not: 32768 bytes are the 17 of the body and 32751 spaces. The size must not be
    // below that of the body, or the unsigned difference would wrap.
    auto padded = [&](std::size_t size) {
        std::string text = body;
        text.insert(1, size - body.size(), ' ');
        return text;
    };
    // Exactly at the limit is still read; one byte more is not, although the content is the same
    // valid text.
    write_file(path, padded(32768));
    EXPECT_EQ(read_progress(path), with([](Data& d) { d.best_score = 77; }));
    write_file(path, padded(32769));
    EXPECT_EQ(read_progress(path), std::nullopt);
    write_file(path, "{\"best_score\":77,\"note\":\"\xfe\"}");
    EXPECT_EQ(read_progress(path), std::nullopt);
    EXPECT_EQ(read_progress(dir.path / "missing.json"), std::nullopt);
    // A directory at the path counts as unreadable; it must not throw or stop the program.
    EXPECT_EQ(read_progress(dir.path), std::nullopt);

    // App::load falls back to the defaults and leaves the damaged file alone.
    write_file(path, R"({"best_score":-5})");
    const Launch launch = saving_in(dir.path);
    const App app = App::load(launch);
    EXPECT_EQ(app.store.save_path, path);
    EXPECT_EQ(app.data, Data{});
    // Loading never writes, so the player's damaged file still has its bytes until a later save.
    EXPECT_EQ(read_file(path), R"({"best_score":-5})");
    EXPECT_GE(app.effects.motes.capacity(), MOTE_CAP);
}

TEST(Progress, LanguageDecision) {
    struct Case {
        const char* pellan_lang;
        const char* lang;
        bool zh;
    };
    // The first variable decides when it is set, not empty and valid UTF-8; otherwise the second
    // is asked. So "zh" followed by a stray byte gives way to "en", and "en" with one gives way to
    // "zh_CN". The test is for a leading lower-case zh, which is why ZH_CN does not count.
    for (const Case& c : {
             Case{"en", "zh_CN.UTF-8", false},
             Case{nullptr, "zh_TW.UTF-8", true},
             Case{nullptr, "z", false},
             Case{"", "zh_CN.UTF-8", false},
             Case{"zh", nullptr, true},
             Case{"zh-Hans", "en_US", true},
             Case{"ZH_CN", nullptr, false},
             Case{"zh\xff", "en", false},
             Case{"en\xff", "zh_CN", true},
             Case{nullptr, "zh\xc3", false},
             Case{nullptr, nullptr, false},
         }) {
        EXPECT_EQ(chinese_interface(c.pellan_lang, c.lang), c.zh)
            << (c.pellan_lang ? c.pellan_lang : "(unset)") << " / " << (c.lang ? c.lang : "(unset)");
    }

    Launch launch;
    launch.lang = "zh_TW.UTF-8";
    const App app = App::load(launch);
    EXPECT_TRUE(app.zh);
    // Neither a save directory nor a home is given, so there is nowhere to save; the App still
    // loads.
    EXPECT_FALSE(app.store.save_path);
}

TEST(Progress, Location) {
    using std::filesystem::path;
    // A save directory goes before the home directory, and an empty one counts as not given. An
    // empty home does count and yields a relative path. Bytes that are not UTF-8 pass through
    // unchanged, since a path on this system is just bytes.
    EXPECT_EQ(progress_location("/saves", "/home/p"), path("/saves/progress.json"));
    EXPECT_EQ(progress_location("", "/home/p"), path("/home/p/.local/share/nyrel-stack/progress.json"));
    EXPECT_EQ(progress_location(nullptr, "/home/p/"), path("/home/p/.local/share/nyrel-stack/progress.json"));
    EXPECT_EQ(progress_location(nullptr, ""), path(".local/share/nyrel-stack/progress.json"));
    EXPECT_EQ(progress_location("/s\xff\xfe", nullptr), path("/s\xff\xfe/progress.json"));
    EXPECT_EQ(progress_location("", nullptr), std::nullopt);
    EXPECT_EQ(progress_location(nullptr, nullptr), std::nullopt);
}

TEST(Progress, SaveCreatesTheDirectoryAndWritesOnlyWhenChanged) {
    TempDir dir;
    App app;
    app.store.save_calls = SaveLog::calls();
    // Neither a nor b exists, so the save has to make both.
    app.store.save_path = dir.path / "a" / "b" / "progress.json";
    app.save(false);
    EXPECT_EQ(SaveLog::renames, 0);  // nothing changed yet

    app.data.best_score = 5;
    app.store.dirty = true;
    app.save(false);
    // The first save cleared dirty, so this one has nothing to write, and the count stays at 1.
    app.save(false);
    EXPECT_EQ(SaveLog::renames, 1);
    EXPECT_FALSE(app.store.dirty);
    EXPECT_EQ(read_file(*app.store.save_path), serialize(app.data));
    // The text is written to a temporary file that is renamed into place, so none is left after a
    // save that succeeded.
    EXPECT_FALSE(std::filesystem::exists(dir.path / "a" / "b" / "progress.tmp"));

    // A live run is stored again at every checkpoint save; an ended one never.
    app.game = Game(Mode::Sprint, 8);
    // Asking for the checkpoint writes even though dirty is clear: two calls bring the count from
    // 1 to 3.
    app.save(true);
    app.save(true);
    EXPECT_EQ(SaveLog::renames, 3);
    EXPECT_EQ(parse_progress(read_file(*app.store.save_path))->checkpoint, app.game);
    app.data.checkpoint.reset();
    app.game->ended = true;
    app.save(true);
    // An ended run is neither stored nor counted as a change, so there is no fourth write and the
    // checkpoint stays empty.
    EXPECT_EQ(SaveLog::renames, 3);
    EXPECT_FALSE(app.data.checkpoint);

    // Without a location a save only forgets the change.
    App nowhere;
    nowhere.store.dirty = true;
    nowhere.save(false);
    // The flag has to be cleared even with nowhere to write, or each later save would take the
    // same change up again.
    EXPECT_FALSE(nowhere.store.dirty);
}

// The whole line expected on standard error. Tests compare it for equality, so a second report or
// any additional output fails them too.
std::string save_failure(const char* error) {
    return std::string("Nyrel Stack: could not save progress: ") + error + "\n";
}

TEST(Progress, FailedSaveReportsEveryTimeUntilAWriteSucceeds) {
    TempDir dir;
    // A regular file where the save directory should be: the directory cannot
    // be made, even by root.
    write_file(dir.path / "blocked", "");
    App app;
    app.store.save_path = dir.path / "blocked" / "saves" / "progress.json";
    app.store.dirty = true;
    // Each attempt reports, not just the first, and dirty stays set, which is what makes the next
    // save try again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        testing::internal::CaptureStderr();
        app.save(false);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), save_failure(std::strerror(ENOTDIR)));
        EXPECT_TRUE(app.store.dirty);
    }
    std::filesystem::remove(dir.path / "blocked");
    testing::internal::CaptureStderr();
    app.save(false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(app.store.dirty);
    EXPECT_EQ(read_file(*app.store.save_path), DEFAULT_FILE);

    // The save directory itself is a regular file.
    App file_dir;
    write_file(dir.path / "flat", "");
    // Here mkdir finds the name taken, as it would for a directory that exists. The report must
    // still name the true cause, that it is not a directory.
    file_dir.store.save_path = dir.path / "flat" / "progress.json";
    file_dir.store.dirty = true;
    testing::internal::CaptureStderr();
    file_dir.save(false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), save_failure(std::strerror(ENOTDIR)));
}

TEST(Progress, FailedStepKeepsTheOldFileAndRetries) {
    using Call = SaveLog::Call;
    struct Case {
        Call call;
        int error;
    };
    // A failing open stands for a read-only directory, which root can write.
    for (const Case& c : {Case{Call::MakeDirectory, EACCES}, Case{Call::Open, EROFS}, Case{Call::Write, ENOSPC},
                          Case{Call::Sync, EIO}, Case{Call::Close, EIO}, Case{Call::Rename, EXDEV}}) {
        SCOPED_TRACE(static_cast<int>(c.call));
        TempDir dir;
        const std::filesystem::path path = dir.path / "progress.json";
        write_file(path, R"({"best_score":1})");
        App app;
        app.store.save_calls = SaveLog::calls();
        // After calls(), which resets it to None.
        SaveLog::failing = c.call;
        SaveLog::failure = c.error;
        app.store.save_path = path;
        app.data.best_score = 2;
        app.store.dirty = true;
        for (int attempt = 0; attempt < 2; ++attempt) {
            testing::internal::CaptureStderr();
            app.save(false);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), save_failure(std::strerror(c.error)));
            EXPECT_TRUE(app.store.dirty);
            // Whatever step fails, the old file must still be whole: the new text goes to another
            // name until the final rename.
            EXPECT_EQ(read_file(path), R"({"best_score":1})");
            // A save that stops halfway still has to close its file; otherwise repeated failures
            // would use up the descriptors of a long session.
            EXPECT_EQ(SaveLog::open_files, 0);
        }

        SaveLog::failing = Call::None;
        testing::internal::CaptureStderr();
        app.save(false);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_FALSE(app.store.dirty);
        EXPECT_EQ(read_progress(path)->best_score, 2u);
        EXPECT_EQ(SaveLog::open_files, 0);
    }
}

TEST(Progress, ShortAndInterruptedWritesStillWriteEverything) {
    TempDir dir;
    App app;
    app.store.save_calls = SaveLog::calls();
    SaveLog::choppy = true;
    app.store.save_path = dir.path / "progress.json";
    // A stored run makes the text long enough to need many pieces.
    app.game = Game(Mode::Marathon, 31);
    app.save(true);
    EXPECT_FALSE(app.store.dirty);
    EXPECT_EQ(read_file(*app.store.save_path), serialize(app.data));
    // Two calls for every 7 bytes, so more than 100 calls mean a text of over 350 bytes. This
    // guards the test itself: a short text would hardly try the loop.
    EXPECT_GT(SaveLog::writes, 100);
}

// Save calls that log each call with the file it concerns (relative to the
// test's directory) and then make the real call; the call whose log line is
// failing fails instead, with EIO.
struct CallTrace {
    static inline std::vector<std::string> log;
    static inline std::filesystem::path root;
    // Write, sync and close get only a descriptor; this map gives back the name it was opened
    // under. An empty map also shows that nothing was left open.
    static inline std::map<int, std::string> open_names;
    static inline std::string failing;

    // The test's own directory becomes "." and anything above it begins with "..", so the expected
    // log does not depend on where the temporary directory lies.
    static std::string name(const char* path) {
        return std::filesystem::path(path).lexically_relative(root).string();
    }
    // Logs first and then decides, so a call made to fail appears in the log too. The whole line
    // has to match: "sync a/b" does not also catch "sync a/b/progress.tmp".
    static bool record(std::string line) {
        log.push_back(line);
        if (line != failing) return false;
        errno = EIO;
        return true;
    }
    // Clears the log, the names and the chosen failure, so failing has to be set after this call,
    // and each call starts a new trace.
    static SaveCalls calls(const std::filesystem::path& directory) {
        log.clear();
        open_names.clear();
        failing.clear();
        root = directory;
        SaveCalls calls = SaveCalls::real();
        calls.make_directory = [](const char* path, mode_t mode) {
            // The test's directory and those above it are not the save's.
            const std::string relative = name(path);
            // Passed on without a log line, and so never made to fail.
            if (relative == "." || relative.starts_with("..")) return ::mkdir(path, mode);
            return record("mkdir " + relative) ? -1 : ::mkdir(path, mode);
        };
        calls.remove = [](const char* path) { return record("remove " + name(path)) ? -1 : ::unlink(path); };
        calls.open = [](const char* path, int flags, mode_t mode) {
            if (record("open " + name(path))) return -1;
            const int fd = ::open(path, flags, mode);
            if (fd >= 0) open_names[fd] = name(path);
            return fd;
        };
        calls.write = [](int fd, const void* data, size_t size) -> ssize_t {
            return record("write " + open_names[fd]) ? -1 : ::write(fd, data, size);
        };
        calls.sync = [](int fd) { return record("sync " + open_names[fd]) ? -1 : ::fsync(fd); };
        calls.close = [](int fd) {
            // The line is made before the name is erased, and the name is erased before the
            // descriptor is closed, since the system may give the same number to the next open.
            const std::string line = "close " + open_names[fd];
            open_names.erase(fd);
            const int result = ::close(fd);
            return record(line) ? -1 : result;
        };
        calls.rename = [](const char* from, const char* to) {
            return record("rename " + name(from) + " " + name(to)) ? -1 : ::rename(from, to);
        };
        return calls;
    }
};

// A power cut after a save keeps what it wrote only when the file reached the
// device before the rename, and the rename (and every directory the save
// made) reached it after.
TEST(Progress, SaveSyncsTheFileThenRenamesThenSyncsTheDirectory) {
    TempDir dir;
    App app;
    app.store.save_calls = CallTrace::calls(dir.path);
    app.store.save_path = dir.path / "a" / "b" / "progress.json";
    app.store.dirty = true;
    app.save(false);
    // For each directory made, its parent is opened, synced and closed before the save goes on, as
    // the new entry is kept in the parent. The file is then synced before the rename and the save
    // directory after it; another order could leave a name pointing at missing data after a power
    // cut.
    EXPECT_THAT(CallTrace::log,
                ElementsAre("mkdir a", "open .", "sync .", "close .",  // the new a is kept in the test's directory
                            "mkdir a/b", "open a", "sync a", "close a",  // and b in a
                            "remove a/b/progress.tmp", "open a/b/progress.tmp", "write a/b/progress.tmp",
                            "sync a/b/progress.tmp", "close a/b/progress.tmp",
                            "rename a/b/progress.tmp a/b/progress.json", "open a/b", "sync a/b", "close a/b"));
    EXPECT_FALSE(app.store.dirty);
    EXPECT_EQ(read_file(*app.store.save_path), DEFAULT_FILE);

    // Directories that exist are not synced again; the save directory is,
    // after every rename.
    app.store.save_calls = CallTrace::calls(dir.path);
    app.data.best_score = 9;
    app.store.dirty = true;
    app.save(false);
    // mkdir is still tried on both levels, but finding the directory there brings no sync of its
    // parent. The log starts afresh because the calls were installed again.
    EXPECT_THAT(CallTrace::log,
                ElementsAre("mkdir a", "mkdir a/b", "remove a/b/progress.tmp", "open a/b/progress.tmp",
                            "write a/b/progress.tmp", "sync a/b/progress.tmp", "close a/b/progress.tmp",
                            "rename a/b/progress.tmp a/b/progress.json", "open a/b", "sync a/b", "close a/b"));

    // A directory sync that fails is a failed save: reported, and tried
    // again at the next save.
    for (const char* failing : {"sync a/b", "open a/b", "sync ."}) {
        SCOPED_TRACE(failing);
        // The test's directory is synced only when a has just been made in it, so a has to go for
        // that call to happen at all.
        if (std::string_view(failing) == "sync .") std::filesystem::remove_all(dir.path / "a");
        app.store.save_calls = CallTrace::calls(dir.path);
        CallTrace::failing = failing;
        // A new score in each round, so reading it back shows that the retry wrote this round's
        // data and not that an earlier file is still there.
        app.data.best_score += 1;
        app.store.dirty = true;
        testing::internal::CaptureStderr();
        app.save(false);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), save_failure(std::strerror(EIO)));
        EXPECT_TRUE(app.store.dirty);
        // The directory's descriptor has to be closed on the failing path as well.
        EXPECT_TRUE(CallTrace::open_names.empty());
        CallTrace::failing.clear();
        testing::internal::CaptureStderr();
        app.save(false);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_FALSE(app.store.dirty);
        EXPECT_EQ(read_progress(*app.store.save_path)->best_score, app.data.best_score);
    }
}

// A file that is there but cannot be read loads as the defaults and is kept
// beside the new one, as progress.json.bad, by the first save that replaces
// it; a readable file leaves no such copy.
TEST(Progress, AnUnreadableFileIsKeptAsBadByTheFirstSave) {
    namespace fs = std::filesystem;
    const std::string truncated = R"({"options":{"music":true},"best_score":149802,"best_spr)";
    const std::string older = "an older damaged file";
    Game overturned(Mode::Marathon, 5);  // reads, and fails its consistency test
    // No valid rotation, so the run is dropped while the rest of the file reads. Such a file is
    // not damaged and must leave no .bad copy.
    overturned.active.rot = 4;
    std::string too_large = R"({"best_score":149802})";
    // Spaces bring the text to one byte over the limit, so its size is the sole reason it is
    // refused.
    too_large.insert(1, PROGRESS_LIMIT + 1 - too_large.size(), ' ');
    // The bytes are captured by value because the returned function is called later, when the
    // parameter is gone.
    const auto regular = [](std::string bytes) {
        return [bytes](const fs::path& path) { write_file(path, bytes); };
    };
    const auto kept_bytes = [](std::string bytes) {
        // Looks at the entry itself without following a link, so a link to a file with the same
        // bytes would not pass for the file.
        return [bytes](const fs::path& bad) { return fs::is_regular_file(fs::symlink_status(bad)) && read_file(bad) == bytes; };
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;       // puts the thing at progress.json
        std::function<bool(const fs::path&)> kept;       // whether .bad holds it; null: no .bad
    };
    // Not just bad text: whatever stands at the path is kept as it is, a link as a link and a
    // directory with its contents. The pipe has no writer and /dev/zero has no end, so loading
    // must neither wait for the one nor read the other to its end.
    const std::vector<Case> cases{
        {"truncated", regular(truncated), kept_bytes(truncated)},
        {"not UTF-8", regular("{\"best_score\":149802,\"note\":\"\xff\"}"),
         kept_bytes("{\"best_score\":149802,\"note\":\"\xff\"}")},
        {"NUL and junk", regular(std::string(R"({"best_score":149802})") + '\0' + "junk"),
         kept_bytes(std::string(R"({"best_score":149802})") + '\0' + "junk")},
        {"too large", regular(too_large), kept_bytes(too_large)},
        {"a pipe", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         [](const fs::path& bad) { return fs::is_fifo(fs::symlink_status(bad)); }},
        {"a link to a device", [](const fs::path& path) { fs::create_symlink("/dev/zero", path); },
         [](const fs::path& bad) { return fs::is_symlink(fs::symlink_status(bad)) && fs::read_symlink(bad) == "/dev/zero"; }},
        {"a link to nothing", [](const fs::path& path) { fs::create_symlink("nowhere", path); },
         [](const fs::path& bad) { return fs::is_symlink(fs::symlink_status(bad)) && fs::read_symlink(bad) == "nowhere"; }},
        {"a directory",
         [](const fs::path& path) {
             fs::create_directory(path);
             write_file(path / "inside", "kept");
         },
         [](const fs::path& bad) { return fs::is_directory(bad) && read_file(bad / "inside") == "kept"; }},
        {"readable", regular(R"({"best_score":149802})"), nullptr},
        {"readable, its checkpoint dropped", regular(R"({"best_score":149802,"checkpoint":)" +
                                                     snapshot(overturned) + "}"),
         nullptr},
        {"missing", [](const fs::path&) {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = dir.path / "progress.json";
        const fs::path bad = dir.path / "progress.json.bad";
        c.make(path);
        // An older copy is replaced; a directory cannot replace a file.
        const bool directory = fs::is_directory(fs::symlink_status(path));
        if (!directory) write_file(bad, older);
        const Launch launch = saving_in(dir.path);
        App app = App::load(launch);
        EXPECT_EQ(app.store.damaged, c.kept != nullptr);
        if (c.kept) {
            EXPECT_EQ(app.data, Data{});
        }

        // Loading keeps its hands off; a save that fails leaves the file too.
        app.store.save_calls = SaveLog::calls();
        // A failing sync stops the save before the new file takes the old one's place, so the
        // damaged file must not have been moved aside yet either.
        SaveLog::failing = SaveLog::Call::Sync;
        SaveLog::failure = EIO;
        app.data.options.music = false;
        app.store.dirty = true;
        testing::internal::CaptureStderr();
        app.save(false);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), save_failure(std::strerror(EIO)));
        if (c.kept) {
            // The kept copy is still the older one, or absent in the directory case; the damaged
            // file has not moved.
            EXPECT_FALSE(c.kept(bad));
        }
        if (!directory) {
            EXPECT_EQ(read_file(bad), older);
        }

        SaveLog::failing = SaveLog::Call::None;
        app.save(false);
        EXPECT_FALSE(app.store.dirty);
        EXPECT_EQ(read_file(path), serialize(app.data));
        if (c.kept) {
            // With a readable or missing file there is nothing to keep, so a copy from an earlier
            // time must not be overwritten.
            EXPECT_TRUE(c.kept(bad));
        } else if (!directory) {
            EXPECT_EQ(read_file(bad), older);
        }

        // Later saves replace only progress.json.
        app.data.best_score = 3;
        app.store.dirty = true;
        app.save(false);
        EXPECT_EQ(read_file(path), serialize(app.data));
        if (c.kept) {
            EXPECT_TRUE(c.kept(bad));
        }
        // What the saves left behind reads as a sound file at the next start.
        EXPECT_FALSE(App::load(launch).store.damaged);
    }
}

// A save that moved the damaged file aside and put the new one in its place
// can still fail at the end, when the directory is synced. The next save
// must replace only progress.json: moving it to progress.json.bad again
// would throw away the damaged file's bytes for the fresh file's.
TEST(Progress, ADamagedFileKeptBeforeAFailedDirectorySyncStaysKept) {
    namespace fs = std::filesystem;
    const std::string damaged = R"({"best_score":149802,"best_spr)";
    TempDir dir;
    write_file(dir.path / "progress.json", damaged);
    const Launch launch = saving_in(dir.path);
    App app = App::load(launch);
    ASSERT_TRUE(app.store.damaged);

    // Static because the lambda below has no captures. The assignment after it is needed too: a
    // static is initialised once, and a repeated run of the test would otherwise start with the
    // false left by the run before.
    static bool directories_fail = true;
    directories_fail = true;
    app.store.save_calls.sync = [](int fd) {
        struct stat info {};
        // Only a sync of a directory fails. The file's own sync succeeds, so the save gets past
        // both renames before it reports its error.
        if (directories_fail && ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
            errno = EIO;
            return -1;
        }
        return ::fsync(fd);
    };
    app.data.best_score = 3;
    app.store.dirty = true;
    testing::internal::CaptureStderr();
    app.save(false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), save_failure(std::strerror(EIO)));
    // The move to .bad already happened in the save that failed, so the damaged bytes are there
    // and progress.json is the new file.
    EXPECT_EQ(read_file(dir.path / "progress.json.bad"), damaged);

    directories_fail = false;
    // This save runs with dirty set once more, as any retry would. If it still took the file for
    // damaged, the kept copy would now hold the score of 3.
    app.data.best_score = 4;
    app.store.dirty = true;
    app.save(false);
    EXPECT_FALSE(app.store.dirty);
    EXPECT_EQ(read_file(dir.path / "progress.json"), serialize(app.data));
    EXPECT_EQ(read_file(dir.path / "progress.json.bad"), damaged);
}

TEST(Progress, SavedRunLoadsAndContinuesIdentically) {
    TempDir dir;
    App app = playing(Mode::Marathon);
    app.store.save_path = dir.path / "progress.json";
    Recorder audio;
    // Some play: moves, turns, drops.
    const std::vector<std::uint32_t> moves{RIGHT, 0, A, 0, UP, LEFT, LEFT, UP, DOWN, B, UP, L1, RIGHT, UP};
    for (const std::uint32_t pressed : moves) frame(app, audio, pressed, pressed, 0.05f);
    ASSERT_EQ(app.scene, Scene::Play);
    // Pausing stores the run, and the paused App keeps the same run in memory to compare with.
    press(app, audio, START);
    ASSERT_EQ(app.scene, Scene::Pause);

    const Launch launch = saving_in(dir.path);
    App loaded = App::load(launch);
    ASSERT_TRUE(loaded.data.checkpoint);
    EXPECT_TRUE(loaded.data.checkpoint->is_valid());
    EXPECT_EQ(loaded.data.checkpoint, app.game);

    // Continue from Home against resuming the original: the same future.
    press(loaded, audio, A);
    ASSERT_EQ(loaded.scene, Scene::Play);
    press(app, audio, B);
    ASSERT_EQ(app.scene, Scene::Play);
    for (int i = 0; i < 90; ++i) {
        // Periods that do not line up mix the presses. About the first 29 frames fall in the
        // countdown; of the hard drops, those at 30, 45, 60 and 75 act, so new pieces come up and
        // a sequence that was not restored would show.
        const std::uint32_t pressed = (i % 15 == 0 ? UP : 0) | (i % 6 == 1 ? RIGHT : 0) | (i % 10 == 4 ? LEFT : 0) |
                                      (i % 7 == 3 ? A : 0) | (i % 11 == 2 ? DOWN : 0);
        frame(app, audio, 0, pressed, 0.03f);
        frame(loaded, audio, 0, pressed, 0.03f);
        // Compared after each frame and stopped at the first difference, so the message names the
        // frame where the two runs part.
        ASSERT_EQ(loaded.game, app.game) << "frame " << i;
        ASSERT_EQ(app.scene, Scene::Play) << "frame " << i;
    }
}

}  // namespace
}  // namespace nyrel
