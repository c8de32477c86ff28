// The quick retry: select held in Play or Pause starts the same mode again,
// and a press of select on the result plays again.
#include <optional>
#include <vector>

#include "app/frame_loop.hpp"
#include "fixtures.hpp"

namespace nyrel {
namespace {

using namespace test;

// A run some way in: lines, score and time on the clock, a shifted piece.
Game run_in_progress(Mode mode) {
    Game game(mode, 77);
    game.lines = 12;
    game.score = 999999;
    game.elapsed = 45.0f;
    game.pieces = 30;
    game.active.x = 0;
    return game;
}

// Whether the App holds a fresh run of mode, in its countdown, stored as
// the checkpoint.
void expect_fresh_run(const App& app, Mode mode) {
    ASSERT_TRUE(app.game);
    EXPECT_EQ(app.scene, Scene::Play);
    EXPECT_EQ(app.game->mode, mode);
    EXPECT_EQ(app.game->lines, 0u);
    EXPECT_EQ(app.game->score, 0u);
    EXPECT_EQ(app.game->elapsed, 0.0f);
    EXPECT_EQ(app.game->pieces, 0u);
    EXPECT_FLOAT_EQ(app.play.ready, 0.85f);
    EXPECT_EQ(app.data.checkpoint, app.game) << "the abandoned run is no checkpoint any more";
}

struct Start {
    const char* name;
    Scene scene;
    Mode mode;
    float ready;  // countdown left when the hold begins
};

TEST(Retry, HoldingSelectHalfASecondStartsTheSameModeAgain) {
    const std::vector<Start> starts{
        {"playing Marathon", Scene::Play, Mode::Marathon, 0.0f},
        {"playing Sprint", Scene::Play, Mode::Sprint, 0.0f},
        {"Practice in its countdown", Scene::Play, Mode::Practice, 0.85f},
        {"paused Sprint", Scene::Pause, Mode::Sprint, 0.0f},
    };
    for (const Start& start : starts) {
        SCOPED_TRACE(start.name);
        TempDir dir;
        App app;
        app.store.save_path = dir.path / "progress.json";
        app.data.best(Mode::Marathon).score = 5;
        app.data.best(Mode::Sprint).time = 30.0f;
        app.game = run_in_progress(start.mode);
        app.scene = start.scene;
        app.play.ready = start.ready;
        app.data.checkpoint = app.game;
        const Game abandoned = *app.game;
        Recorder audio;

        frame(app, audio, SELECT, SELECT, 0.1f);
        for (int i = 0; i < 3; ++i) frame(app, audio, SELECT, 0, 0.1f);
        EXPECT_EQ(app.scene, start.scene) << "0.4 s is not yet a retry";
        EXPECT_FLOAT_EQ(app.play.retry, 0.4f);
        frame(app, audio, SELECT, 0, 0.1f);

        expect_fresh_run(app, start.mode);
        EXPECT_NE(app.game->bag, abandoned.bag) << "a new run has a new seed";
        // Records stay as they were: the abandoned run set none.
        EXPECT_EQ(app.data.best(Mode::Marathon).score, 5u);
        EXPECT_EQ(app.data.best(Mode::Sprint).time, 30.0f);
        const std::optional<Data> stored = read_progress(*app.store.save_path);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->checkpoint, app.game);
        EXPECT_EQ(stored->best(Mode::Marathon).score, 5u);
    }
}

TEST(Retry, AShorterHoldOrOneCutShortRestartsNothing) {
    for (const Scene scene : {Scene::Play, Scene::Pause}) {
        App app;
        app.game = run_in_progress(Mode::Marathon);
        app.scene = scene;
        const Game before = *app.game;
        Recorder audio;
        // 0.3 s, let go for a frame, 0.3 s again.
        frame(app, audio, SELECT, SELECT, 0.1f);
        frame(app, audio, SELECT, 0, 0.1f);
        frame(app, audio, SELECT, 0, 0.1f);
        frame(app, audio, 0, 0, 0.016f);
        EXPECT_EQ(app.play.retry, 0.0f);
        frame(app, audio, SELECT, SELECT, 0.1f);
        frame(app, audio, SELECT, 0, 0.1f);
        frame(app, audio, SELECT, 0, 0.1f);
        EXPECT_EQ(app.scene, scene);
        EXPECT_EQ(app.game->bag, before.bag) << "still the same run";
    }
}

TEST(Retry, TheSelectThatRetriedMustBeLetGoBeforeTheNext) {
    App app;
    app.game = run_in_progress(Mode::Sprint);
    app.scene = Scene::Play;
    Recorder audio;
    frame(app, audio, SELECT, SELECT, 0.25f);
    frame(app, audio, SELECT, 0, 0.25f);
    ASSERT_EQ(app.game->lines, 0u);
    const Bag first = app.game->bag;
    // Held on through the countdown and beyond: the new run stays.
    for (int i = 0; i < 40; ++i) frame(app, audio, SELECT, 0, 0.05f);
    EXPECT_EQ(app.game->bag, first);
    EXPECT_EQ(app.play.retry, RETRY_SPENT);
    // Let go, then a new hold retries again.
    frame(app, audio, 0, 0, 0.016f);
    frame(app, audio, SELECT, SELECT, 0.25f);
    frame(app, audio, SELECT, 0, 0.25f);
    EXPECT_NE(app.game->bag, first);
}

TEST(Retry, TheHoldEndsWithAFocusLossOrAPause) {
    // Focus lost while select is held: the controls are cleared, the run
    // paused, and the hold starts over.
    App app;
    app.game = run_in_progress(Mode::Marathon);
    app.enter_play();
    app.play.ready = 0.0f;
    Recorder audio;
    frame(app, audio, SELECT, SELECT, 0.3f);
    FrameLoop loop;
    loop.unfocused(app);
    EXPECT_EQ(app.scene, Scene::Pause);
    EXPECT_EQ(app.play.retry, 0.0f);

    // Pausing with start, select let go: a new hold in Pause counts from 0.
    App paused;
    paused.game = run_in_progress(Mode::Marathon);
    paused.enter_play();
    frame(paused, audio, SELECT, SELECT, 0.3f);
    frame(paused, audio, 0, 0, 0.016f);
    frame(paused, audio, 0, START, 0.016f);
    ASSERT_EQ(paused.scene, Scene::Pause);
    frame(paused, audio, SELECT, SELECT, 0.3f);
    EXPECT_EQ(paused.game->lines, 12u) << "0.3 s in Pause is no retry yet";
    frame(paused, audio, SELECT, 0, 0.2f);
    expect_fresh_run(paused, Mode::Marathon);
}

// Select + Start is the firmwares' exit hotkey: whenever in the hold the
// start comes, and whether it is tapped or held, in Play or in Pause, the
// run is the one that was played, stored as the checkpoint, and select held
// on for seconds starts nothing until it is let go.
TEST(Retry, StartWithSelectHeldCancelsTheHold) {
    struct Combo {
        const char* name;
        Scene scene;
        float before;     // select held this long before the start
        bool start_held;  // start held on after its press, or tapped
    };
    const Combo combos[] = {
        {"Play, start with select", Scene::Play, 0.0f, true},
        {"Play, start 0.2 s in", Scene::Play, 0.2f, true},
        {"Play, start tapped 0.45 s in", Scene::Play, 0.45f, false},
        {"Play, start held 0.45 s in", Scene::Play, 0.45f, true},
        {"Pause, start 0.1 s in", Scene::Pause, 0.1f, true},
        {"Pause, start tapped 0.45 s in", Scene::Pause, 0.45f, false},
    };
    for (const Combo& combo : combos) {
        SCOPED_TRACE(combo.name);
        TempDir dir;
        App app;
        app.store.save_path = dir.path / "progress.json";
        app.game = run_in_progress(Mode::Marathon);
        app.scene = combo.scene;
        const Game played = *app.game;
        Recorder audio;

        frame(app, audio, SELECT, SELECT, 0.0f);
        for (float held = 0.0f; held + 0.05f <= combo.before + 1e-4f; held += 0.05f) {
            frame(app, audio, SELECT, 0, 0.05f);
        }
        frame(app, audio, SELECT, START, 0.016f);
        const std::uint32_t after = combo.start_held ? SELECT | START : SELECT;
        for (int i = 0; i < 40; ++i) frame(app, audio, after, 0, 0.05f);

        // The same run (a new one has no lines and no score).
        ASSERT_TRUE(app.game);
        EXPECT_EQ(app.game->lines, played.lines);
        EXPECT_EQ(app.game->score, played.score);
        EXPECT_GE(app.game->pieces, played.pieces);
        EXPECT_EQ(app.play.retry, RETRY_SPENT);
        // What the stop signal's final save stores.
        app.save(true);
        const std::optional<Data> stored = read_progress(*app.store.save_path);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->checkpoint, app.game);

        // Once select is let go, a hold retries again.
        frame(app, audio, 0, 0, 0.016f);
        if (app.scene == Scene::Pause) frame(app, audio, 0, START, 0.016f);
        ASSERT_EQ(app.scene, Scene::Play);
        frame(app, audio, SELECT, SELECT, 0.25f);
        frame(app, audio, SELECT, 0, 0.25f);
        EXPECT_EQ(app.game->score, 0u) << "a new run";
    }
}

TEST(Retry, SelectOnTheResultPlaysAgainAtOnce) {
    App app;
    app.game = run_in_progress(Mode::Sprint);
    app.game->ended = true;
    app.game->won = true;
    app.change_scene(Scene::Result);
    app.data.best(Mode::Sprint).time = 40.0f;
    Recorder audio;
    // A press 0.2 s into the result's hold-off, with "Main menu"
    // highlighted: the hold-off keeps the other buttons off, not select.
    frame(app, audio, 0, 0, 0.2f);
    app.menu.choice = 1;
    frame(app, audio, SELECT, SELECT, 0.016f);
    expect_fresh_run(app, Mode::Sprint);
    EXPECT_EQ(app.data.best(Mode::Sprint).time, 40.0f);
    EXPECT_TRUE(audio.cues.empty());
    // Still held in play: no second retry.
    for (int i = 0; i < 20; ++i) frame(app, audio, SELECT, 0, 0.05f);
    EXPECT_EQ(app.game->pieces, 0u);
    EXPECT_EQ(app.play.retry, RETRY_SPENT);
}

// Select pressed in the last moments of play and held on through the
// result's guard is no press once the guard is over: the result stays, and
// only a fresh press plays again.
TEST(Retry, SelectHeldThroughTheResultGuardPlaysNotAgain) {
    App app;
    app.store.save_path.reset();
    app.game = doomed_run(Mode::Marathon);
    app.enter_play();
    app.play.ready = 0.0f;
    Recorder audio;
    frame(app, audio, SELECT, SELECT | UP, 0.016f);  // tops out with select going down
    ASSERT_EQ(app.scene, Scene::Result);
    for (int i = 0; i < 40; ++i) frame(app, audio, SELECT, 0, 0.05f);  // 2 s, past the guard
    EXPECT_EQ(app.scene, Scene::Result);
    EXPECT_TRUE(app.game->ended) << "a held select started a new run";
    frame(app, audio, 0, 0, 0.016f);
    frame(app, audio, SELECT, SELECT, 0.016f);
    expect_fresh_run(app, Mode::Marathon);
}

// L or R held on the Result shows the finished board: the dialog's buttons
// wait until it is let go, select still plays again.
TEST(Result, HoldingLOrRHidesTheDialogAndItsButtonsWait) {
    App app;
    app.store.save_path.reset();
    app.game = doomed_run(Mode::Marathon);
    app.enter_play();
    app.play.ready = 0.0f;
    Recorder audio;
    frame(app, audio, 0, UP, 0.016f);  // tops out
    ASSERT_EQ(app.scene, Scene::Result);
    // Within the hold-off too.
    frame(app, audio, L1, L1, 0.1f);
    EXPECT_TRUE(app.menu.peek);
    for (int i = 0; i < 10; ++i) frame(app, audio, L1, 0, 0.1f);
    EXPECT_TRUE(app.menu.peek);
    audio.cues.clear();
    frame(app, audio, L1, DOWN | A | B, 0.016f);
    EXPECT_EQ(app.scene, Scene::Result) << "a button acted under the board";
    EXPECT_EQ(app.menu.choice, 0u);
    EXPECT_THAT(audio.cues, IsEmpty());
    frame(app, audio, R1, R1, 0.016f);
    EXPECT_TRUE(app.menu.peek) << "r as l";
    frame(app, audio, 0, 0, 0.016f);
    EXPECT_FALSE(app.menu.peek);
    frame(app, audio, 0, DOWN, 0.016f);
    EXPECT_EQ(app.menu.choice, 1u);
    // Select while the board shows plays again.
    frame(app, audio, L1, L1 | SELECT, 0.016f);
    expect_fresh_run(app, Mode::Marathon);
    EXPECT_FALSE(app.menu.peek);
}

}  // namespace
}  // namespace nyrel
