// Tests of the App's scenes and menus: every transition, the cues, the
// held direction, the Result guard.

#include "fixtures.hpp"

namespace nyrel {
namespace {

using namespace test;

// --- Scenes and menus ------------------------------------------------------

struct Transition {
    // Reaches SCOPED_TRACE, so a failed check names its row rather than only the shared loop
    // below.
    const char* name;
    Scene from;
    // Item under the cursor before the press. Home's numbering depends on the saved run: with one,
    // Continue is item 0 and New run moves to 1, so Guide is item 2 instead of 1.
    std::size_t choice;
    // When true, the loop stores a Sprint run as the checkpoint. Its mode and seed differ from the
    // Marathon run in play, so a check can tell the two apart.
    bool checkpoint;
    std::uint32_t pressed;
    Scene to;
    std::size_t choice_after;
    // Compared whole and in order, so an extra, missing or swapped cue fails the row. An empty
    // list demands silence.
    std::vector<Cue> cues;
    // Whether the press led to at least one rename of a save file; the number of writes is not
    // checked.
    bool saved;
    // Runs after the loop's own setup and just before the press, so it can replace the run, the
    // options or the menu fields set there.
    void (*prepare)(App&) = nullptr;
    // Runs last, for what the columns cannot express. Rows without one still get the common
    // checks.
    void (*check)(const App&) = nullptr;
};

// The prompt opened from Select: it replaces the saved run, no run in play.
void from_select(App& app) {
    app.menu.back = Scene::Select;
    app.menu.replace = true;
    // The loop gives Confirm rows a run in play, which the prompt opened from Pause needs. Opened
    // from Select there is none, and the loop's check that a menu scene holds no game would fail
    // if it stayed.
    app.game.reset();
}

TEST(Scenes, TransitionTable) {
    const std::vector<Transition> table{
        {"home continue", Scene::Home, 0, true, A, Scene::Play, 0, {Cue::MenuConfirm}, false, nullptr,
         [](const App& app) {
             // Compares two optionals. Two empty ones would also be equal, but the loop separately
             // requires a game in Play, so this does show that the saved run was taken up and that
             // the checkpoint is still there.
             EXPECT_EQ(app.game, app.data.checkpoint);
             // The countdown in seconds. Play takes no drop while it is above zero, which is why
             // tests that need one at once set it to 0 themselves.
             EXPECT_FLOAT_EQ(app.play.ready, 0.85f);
         }},
        {"home new run with a saved run", Scene::Home, 1, true, A, Scene::Select, 0, {Cue::MenuConfirm}, false},
        {"home new run", Scene::Home, 0, false, A, Scene::Select, 0, {Cue::MenuConfirm}, false},
        {"home guide", Scene::Home, 1, false, A, Scene::Guide, 0, {Cue::MenuConfirm}, false},
        {"home guide with a saved run", Scene::Home, 2, true, A, Scene::Guide, 0, {Cue::MenuConfirm}, false},
        {"home settings", Scene::Home, 2, false, A, Scene::Options, 0, {Cue::MenuConfirm}, false},
        {"home replays", Scene::Home, 3, false, A, Scene::Replays, 0, {Cue::MenuConfirm}, false},
        {"home replays with a saved run", Scene::Home, 4, true, A, Scene::Replays, 0, {Cue::MenuConfirm}, false},
        {"home exit", Scene::Home, 4, false, A, Scene::Home, 4, {Cue::MenuConfirm}, false, nullptr,
         [](const App& app) { EXPECT_TRUE(app.quit); }},
        {"home exit with a saved run", Scene::Home, 5, true, A, Scene::Home, 5, {Cue::MenuConfirm}, false, nullptr,
         [](const App& app) { EXPECT_TRUE(app.quit); }},
        {"home b does nothing", Scene::Home, 1, false, B, Scene::Home, 1, {}, false},
        {"home up wraps to exit (6 items)", Scene::Home, 0, true, UP, Scene::Home, 5, {Cue::MenuMove}, false},
        {"home up wraps to exit (5 items)", Scene::Home, 0, false, UP, Scene::Home, 4, {Cue::MenuMove}, false},
        {"home down wraps to the top", Scene::Home, 4, false, DOWN, Scene::Home, 0, {Cue::MenuMove}, false},
        {"home up and down cancel", Scene::Home, 1, false, UP | DOWN, Scene::Home, 1, {}, false},
        {"home a acts after moving", Scene::Home, 0, false, DOWN | A, Scene::Guide, 0,
         {Cue::MenuMove, Cue::MenuConfirm}, false},
        {"select back", Scene::Select, 2, false, B, Scene::Home, 0, {}, false},
        {"select b wins over a", Scene::Select, 0, false, A | B, Scene::Home, 0, {}, false},
        {"select with a saved run asks", Scene::Select, 1, true, A, Scene::Confirm, 0, {Cue::MenuConfirm}, false,
         nullptr,
         [](const App& app) {
             EXPECT_TRUE(app.replace_prompt());
             // The cursor stood on item 1, which is Sprint. The choice is only remembered here and
             // no run is built until the prompt is confirmed.
             EXPECT_EQ(app.menu.pending, Mode::Sprint);
             EXPECT_EQ(app.menu.back, Scene::Select);
             EXPECT_FALSE(app.game);
         }},
        {"select starts a run", Scene::Select, 2, false, A, Scene::Play, 0, {Cue::MenuConfirm}, true, nullptr,
         [](const App& app) {
             EXPECT_EQ(app.game->mode, Mode::Practice);
             // A new run becomes the checkpoint as soon as it starts, which is why this row also
             // expects a save.
             EXPECT_EQ(app.data.checkpoint, app.game);
             EXPECT_FLOAT_EQ(app.play.ready, 0.85f);
         }},
        {"replays back", Scene::Replays, 0, false, B, Scene::Home, 0, {}, false},
        {"guide a", Scene::Guide, 0, false, A, Scene::Home, 0, {}, false},
        {"guide b", Scene::Guide, 0, false, B, Scene::Home, 0, {}, false},
        {"options back, nothing changed", Scene::Options, 2, false, B, Scene::Home, 0, {}, false},
        {"options back writes what is pending", Scene::Options, 2, false, B, Scene::Home, 0, {}, true,
         [](App& app) { app.store.dirty = true; }},
        {"options a flips music", Scene::Options, 0, false, A, Scene::Options, 0, {Cue::MenuConfirm}, true, nullptr,
         [](const App& app) { EXPECT_FALSE(app.data.options.music); }},
        {"options left turns sound down a step", Scene::Options, 1, false, LEFT, Scene::Options, 1,
         {Cue::MenuMove}, true, nullptr, [](const App& app) { EXPECT_EQ(app.data.options.sound_volume, 9.0f); }},
        {"options left from the quietest turns sound off silently", Scene::Options, 1, false, LEFT, Scene::Options,
         1, {}, true, [](App& app) { app.data.options.sound_volume = QUIETEST; },
         [](const App& app) { EXPECT_FALSE(app.data.options.sound); }},
        {"options right turns sound on audibly, at its quietest", Scene::Options, 1, false, RIGHT, Scene::Options, 1,
         {Cue::MenuMove}, true, [](App& app) { app.data.options.sound = false; },
         [](const App& app) {
             EXPECT_TRUE(app.data.options.sound);
             // Turning sound on with RIGHT starts from the bottom of the scale, whatever level was
             // stored, while A brings the stored level back.
             EXPECT_EQ(app.data.options.sound_volume, QUIETEST);
         }},
        {"options a turns sound off, keeping its level", Scene::Options, 1, false, A, Scene::Options, 1, {}, true,
         [](App& app) { app.data.options.sound_volume = 6.0f; },
         [](const App& app) {
             EXPECT_FALSE(app.data.options.sound);
             // The switch and the level are separate fields. A level other than the default shows
             // that switching off leaves it alone.
             EXPECT_EQ(app.data.options.sound_volume, 6.0f);
         }},
        {"options a turns sound on at its level", Scene::Options, 1, false, A, Scene::Options, 1, {Cue::MenuConfirm},
         true,
         [](App& app) {
             app.data.options.sound = false;
             app.data.options.sound_volume = 6.0f;
         },
         [](const App& app) {
             EXPECT_TRUE(app.data.options.sound);
             EXPECT_EQ(app.data.options.sound_volume, 6.0f);
         }},
        {"options right on the loudest music changes nothing", Scene::Options, 0, false, RIGHT, Scene::Options, 0, {},
         false, nullptr, [](const App& app) { EXPECT_EQ(app.data.options, Options{}); }},
        {"options flips the item moved to", Scene::Options, 2, false, DOWN | RIGHT, Scene::Options, 3,
         {Cue::MenuMove, Cue::MenuConfirm}, true, nullptr,
         [](const App& app) {
             // DOWN is handled before RIGHT in the same frame: the cursor goes from item 2 to 3,
             // then item 3 flips. Had RIGHT come first, ghost would have changed and motion
             // stayed.
             EXPECT_TRUE(app.data.options.ghost);
             EXPECT_FALSE(app.data.options.motion);
         }},
        {"play start pauses", Scene::Play, 0, false, START, Scene::Pause, 0, {Cue::MenuConfirm}, true, nullptr,
         [](const App& app) { EXPECT_EQ(app.data.checkpoint, app.game); }},
        {"play run ends", Scene::Play, 0, true, UP, Scene::Result, 0, {Cue::Lock, Cue::TopOut}, true,
         [](App& app) { app.game = doomed_run(Mode::Marathon); },
         [](const App& app) {
             EXPECT_TRUE(app.game->ended);
             // The row starts with a checkpoint on purpose, so that an empty one here means the
             // end of the run removed it.
             EXPECT_FALSE(app.data.checkpoint);
         }},
        {"pause b resumes", Scene::Pause, 2, false, B, Scene::Play, 0, {}, false, nullptr,
         [](const App& app) { EXPECT_FLOAT_EQ(app.play.ready, 0.85f); }},
        {"pause start resumes", Scene::Pause, 1, false, START, Scene::Play, 0, {}, false},
        {"pause resume", Scene::Pause, 0, false, A, Scene::Play, 0, {}, false},
        {"pause restart asks", Scene::Pause, 1, false, A, Scene::Confirm, 0, {}, false, nullptr,
         [](const App& app) {
             // The same Confirm scene serves two questions. From Pause it is about the run in
             // play, not about replacing a saved one.
             EXPECT_FALSE(app.replace_prompt());
             // Restart takes the mode of the paused run, here the Marathon the loop put in play.
             EXPECT_EQ(app.menu.pending, Mode::Marathon);
             EXPECT_EQ(app.menu.back, Scene::Pause);
             // The paused run has to survive the question, since answering with keep leads back to
             // Pause.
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
             // Practice is neither the saved run's mode (Sprint) nor the loop's default
             // (Marathon), so the check below can only pass if the pending mode was used.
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
             // A Sprint instead of the loop's Marathon, to show that playing again repeats the
             // finished run's mode and not a fixed one.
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
        // The rename count must be back at zero for each row, or a save in an earlier row would
        // make a later one look saved.
        app.store.save_calls = SaveLog::calls();
        app.store.save_path = dir.path / "progress.json";
        app.scene = row.from;
        app.menu.choice = row.choice;
        // A direction already charged, so that the check after a scene change has something to
        // find cleared. Starting from zero it would pass even if nothing were reset.
        app.play.steering.dir = 1;
        app.play.steering.repeat = 0.1f;
        if (row.checkpoint) app.data.checkpoint = Game(Mode::Sprint, 9);
        if (!is_menu_scene(row.from)) app.game = Game(Mode::Marathon, 7);
        // Has to follow the lines above, because several rows overwrite the game or the menu state
        // they set.
        if (row.prepare != nullptr) row.prepare(app);

        Recorder audio;
        press(app, audio, row.pressed);

        EXPECT_EQ(app.scene, row.to);
        EXPECT_EQ(app.menu.choice, row.choice_after);
        EXPECT_EQ(audio.cues, row.cues);
        EXPECT_EQ(SaveLog::renames > 0, row.saved);
        // Leaving a scene drops the held direction, so it cannot go on repeating in the next one.
        // Rows that stay in their scene make no claim about it.
        if (row.to != row.from) {
            EXPECT_EQ(app.play.steering.dir, 0);
            EXPECT_EQ(app.play.steering.repeat, 0.0f);
        }
        // An invariant over all rows: menu scenes hold no game, while Play, Pause and Result must
        // have one. Confirm may go either way, so neither check covers it.
        if (is_menu_scene(row.to)) {
            EXPECT_FALSE(app.game);
        }
        if (row.to == Scene::Play || row.to == Scene::Pause || row.to == Scene::Result) {
            EXPECT_TRUE(app.game);
        }
        if (row.check != nullptr) row.check(app);
    }
}

TEST(Scenes, CuesAreSilentWithSoundOff) {
    App app;
    app.data.options.sound = false;
    Recorder audio;
    press(app, audio, DOWN);
    press(app, audio, A);
    // Guide is item 1 when no run is saved, so arriving here proves that both presses took effect
    // and the missing cues are not just missing input.
    EXPECT_EQ(app.scene, Scene::Guide);
    EXPECT_THAT(audio.cues, IsEmpty());
}

TEST(Scenes, HeldDirectionMovesOneItemAndThePressDoesNotCarryOver) {
    App app;
    Recorder audio;
    // The arguments are the held mask, the newly pressed mask and the frame time. The first frame
    // carries the press and the next two only the hold, so the cursor goes from 0 to 1 and stays.
    frame(app, audio, 0, DOWN, 0.016f);
    frame(app, audio, DOWN, 0, 0.016f);
    frame(app, audio, DOWN, 0, 0.016f);
    EXPECT_EQ(app.menu.choice, 1u);

    // The press that opens Select is not also a choice of mode there.
    app.menu.choice = 0;
    press(app, audio, A);
    ASSERT_EQ(app.scene, Scene::Select);
    // A is still held but not newly pressed. If a hold counted as a press, Select would start a
    // run at once and the checks below would fail.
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
        // Whether exactly one cue is expected after the run's own cues are cleared; which cue it
        // is goes unchecked.
        bool cued;
    } table[] = {
        {"a in the first frame", 0.0f, 0, A, Scene::Result, 0, false},
        {"b soon after", 0.2f, 0, B, Scene::Result, 0, false},
        {"down just before the end", 0.46f, 0, DOWN, Scene::Result, 0, false},
        {"a after half a second", 0.5f, 0, A, Scene::Play, 0, false},
        {"b after half a second", 0.5f, 0, B, Scene::Home, 0, false},
        {"down after half a second", 0.5f, 0, DOWN, Scene::Result, 1, true},
        {"a held from play is no choice", 0.7f, A, 0, Scene::Result, 0, false},
        // Select cannot leave the game: it plays again at once, guard or not.
        {"select in the first frame", 0.0f, 0, SELECT, Scene::Play, 0, false},
        {"select soon after", 0.2f, 0, SELECT, Scene::Play, 0, false},
        {"select with a and b", 0.2f, 0, SELECT | A | B, Scene::Play, 0, false},
        {"select after half a second", 0.5f, 0, SELECT, Scene::Play, 0, false},
        {"select held from play is no retry", 0.7f, SELECT, 0, Scene::Result, 0, false},
    };
    constexpr float DT = 0.02f;
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        App app;
        // Without a path the ended run and the restarted ones have no file to write.
        app.store.save_path.reset();
        app.game = doomed_run(Mode::Marathon);
        app.enter_play();
        // Must come after enter_play, since entering Play starts the countdown, and the drop would
        // not act while it runs.
        app.play.ready = 0.0f;
        Recorder audio;
        frame(app, audio, row.held, UP, DT);  // the drop that tops out
        ASSERT_EQ(app.scene, Scene::Result);
        // Removes the cues of the lock and the top-out, so the count at the end covers Result
        // alone.
        audio.cues.clear();
        // The half-frame margin keeps rounding in the summed t from adding or losing a frame. For
        // 0.5 the last t is about 0.48, giving 25 frames of 0.02; for 0.46 it gives 23, and the
        // press comes in the next frame; for 0 the loop does not run and the press falls in the
        // first Result frame.
        for (float t = 0.0f; t + DT / 2 < row.shown; t += DT) frame(app, audio, row.held, 0, DT);
        // In the rows that only hold a button, pressed is 0 and this is one more held frame.
        frame(app, audio, row.held, row.pressed, DT);
        EXPECT_EQ(app.scene, row.scene);
        EXPECT_EQ(app.menu.choice, row.choice);
        EXPECT_EQ(audio.cues.size(), row.cued ? 1u : 0u);
    }
}

TEST(Scenes, CreationReservesTheMotes) {
    const App app;
    // Room for the full number of motes is set aside up front, so filling up to the cap does not
    // have to grow the storage.
    EXPECT_GE(app.effects.motes.capacity(), MOTE_CAP);
    EXPECT_EQ(app.scene, Scene::Home);
    EXPECT_FALSE(app.store.dirty);
}

TEST(ScenesDeathTest, PlayWithoutAGameStops) {
    App app;
    // Set directly, bypassing the ways into Play that bring a game along, to reach the forbidden
    // state.
    app.scene = Scene::Play;
    Recorder audio;
    // No button is needed, as a single frame in this state must stop the program. GoogleTest runs
    // the statement in a child process and matches the text against its error output.
    EXPECT_DEATH(press(app, audio, 0), "Play requires a game");
}

}  // namespace
}  // namespace nyrel
