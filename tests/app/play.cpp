// Tests of play control: auto-repeat, the countdown, pause, periodic
// checkpoints and the records at the end of a run.

#include "fixtures.hpp"

namespace nyrel {
namespace {

using namespace test;

// --- Play control ----------------------------------------------------------

TEST(Play, AutoRepeatCadenceOverUnevenFrames) {
    // The repeats fall due 0.145, 0.186, 0.227 and 0.268 s after the press frame. The frames below
    // end on either side of those times: 0.140 s is too early and 0.150 s moves, 0.170 s is too
    // early and 0.190 s moves, 0.250 s moves, 0.267 s is too early and 0.270 s moves.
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
    const std::vector<Step> steps{
        {0.05f, false}, {0.06f, false}, {0.03f, false}, {0.01f, true},   // 0.150 s
        {0.02f, false}, {0.02f, true},                                   // 0.190 s
        {0.06f, true},                                                   // 0.250 s, owes more
        {0.017f, false}, {0.003f, true},                                 // 0.270 s
    };
    // This frame's own 0.016 s does not count toward the first delay. If it did, the third frame
    // below would end at 0.156 s and already move the piece.
    frame(app, audio, RIGHT, RIGHT, 0.016f);
    int expected = start + 1;
    EXPECT_EQ(app.game->active.x, expected);
    for (const Step& step : steps) {
        frame(app, audio, RIGHT, 0, step.dt);
        if (step.moves) ++expected;
        EXPECT_EQ(app.game->active.x, expected) << "after a frame of " << step.dt;
    }
    // One cue for each step, the first press included, and none for a frame in which the piece
    // stays put.
    EXPECT_EQ(audio.cues, std::vector<Cue>(static_cast<std::size_t>(expected - start), Cue::Shift));
}

TEST(Play, DirectionReversalAndBothHeld) {
    App app = playing();
    // Away from the wall, so that a step either way is possible.
    app.game->active.x = 4;
    Recorder audio;
    frame(app, audio, LEFT, LEFT, 0.016f);
    EXPECT_EQ(app.game->active.x, 3);
    frame(app, audio, LEFT, 0, 0.1f);
    // Right pressed while left is still held: right at once, and right repeats.
    frame(app, audio, LEFT | RIGHT, RIGHT, 0.016f);
    EXPECT_EQ(app.game->active.x, 4);
    EXPECT_EQ(app.play.steering.dir, 1);
    // The 0.1 s that left was held is not credited to right: right waits its own 0.145 s, so it is
    // still at 0.1 s here and moves at 0.15 s in the next frame.
    frame(app, audio, LEFT | RIGHT, 0, 0.1f);
    EXPECT_EQ(app.game->active.x, 4);
    frame(app, audio, LEFT | RIGHT, 0, 0.05f);
    EXPECT_EQ(app.game->active.x, 5);
    // Right released with left held: left at once, with a fresh first delay.
    frame(app, audio, LEFT, 0, 0.016f);
    EXPECT_EQ(app.game->active.x, 4);
    // The delay is whole after the frame that turned the piece back, so that frame's 0.016 s is
    // not taken from it.
    EXPECT_FLOAT_EQ(app.play.steering.repeat, 0.145f);
    frame(app, audio, LEFT, 0, 0.1f);
    EXPECT_EQ(app.game->active.x, 4);
}

TEST(Play, PressAndReleaseBetweenFramesIsOneStep) {
    App app = playing();
    app.game->active.x = 4;
    Recorder audio;
    // The press is reported with nothing held, as for a key already up again. The step comes from
    // the press alone and no direction stays set, so the 0.3 s that follow, well past the first
    // delay, bring no repeat.
    app.update(Controls{0, LEFT}, audio, 0.016f);
    EXPECT_EQ(app.game->active.x, 3);
    app.update(Controls{}, audio, 0.3f);
    EXPECT_EQ(app.game->active.x, 3);
    EXPECT_EQ(app.play.steering.dir, 0);
}

TEST(Play, AAndBTogetherTurnClockwise) {
    App app = playing();
    Recorder audio;
    press(app, audio, A | B);
    EXPECT_EQ(app.game->active.rot, 1);
    EXPECT_THAT(audio.cues, ElementsAre(Cue::Rotate));
}

TEST(Play, UpAndDownTogetherHardDropOnly) {
    App app = playing();
    Recorder audio;
    // The landing place is taken before the press, because the drop locks this piece and the next
    // one becomes active.
    const Piece ghost = app.game->ghost();
    const int rows = ghost.y - app.game->active.y;
    press(app, audio, UP | DOWN);
    // Two points per row of the hard drop, none for a soft-drop nudge.
    EXPECT_EQ(app.game->score, static_cast<std::uint32_t>(2 * rows));
    // The locked cells hold the piece's kind as their value, so this checks both where it landed
    // and what it was.
    for (const Cell cell : ghost.cells()) {
        EXPECT_EQ(app.game->grid[static_cast<std::size_t>(cell.row)][static_cast<std::size_t>(cell.col)],
                  static_cast<std::uint8_t>(Kind::T));
    }
    EXPECT_THAT(audio.cues, ElementsAre(Cue::Lock));
}

TEST(Play, HoldThenShiftAndHardDropInOneFrame) {
    App app = playing();
    Recorder audio;
    // The expected run is a copy put through the same calls in the order the frame must use: hold,
    // shift, time, drop. A drop before the hold would lock the T instead of keeping it, and the
    // whole-game comparison would fail.
    Game expected = *app.game;
    ASSERT_TRUE(expected.hold());
    ASSERT_TRUE(expected.shift(1));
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
    // With the hold already used, the press of L1 is refused. The shift in the same frame must
    // still happen, and the cue is the shift's, not the hold's.
    app.game->hold_used = true;
    Recorder audio;
    press(app, audio, L1 | RIGHT);
    EXPECT_FALSE(app.game->held);
    EXPECT_EQ(app.game->active.x, 1);
    EXPECT_THAT(audio.cues, ElementsAre(Cue::Shift));

    // The same press with the hold still available, to show that the first run's missing hold came
    // from hold_used.
    App holding = playing();
    Recorder heard;
    press(holding, heard, L1);
    EXPECT_EQ(holding.game->held, Kind::T);
    EXPECT_THAT(heard.cues, ElementsAre(Cue::Hold));
}

TEST(Play, CountdownHoldsTheRunAndStartPausesIt) {
    App app = playing();
    // Entering play again starts a new countdown of 0.85 s, of which the 0.5 s frame below leaves
    // 0.35 s.
    app.enter_play();
    const Game before = *app.game;
    Recorder audio;
    frame(app, audio, RIGHT | DOWN, RIGHT | DOWN, 0.5f);
    EXPECT_FLOAT_EQ(app.play.ready, 0.35f);
    EXPECT_EQ(*app.game, before);
    EXPECT_EQ(app.play.steering.dir, 0);

    press(app, audio, START);
    EXPECT_EQ(app.scene, Scene::Pause);
    EXPECT_THAT(audio.cues, ElementsAre(Cue::MenuConfirm));
    press(app, audio, B);
    EXPECT_EQ(app.scene, Scene::Play);
    // Resuming starts the countdown over in full; the 0.35 s left at the pause are not carried on.
    EXPECT_FLOAT_EQ(app.play.ready, 0.85f);

    // The countdown runs out without overshooting, then a direction held
    // through it moves at once.
    frame(app, audio, RIGHT, 0, 0.06f);
    // With the frame above this makes 15 frames, 0.9 s in all. The last one needs only 0.01 s to
    // finish the countdown, and its other 0.05 s are not given to the run, whose time is still 0.
    for (int i = 0; i < 14; ++i) frame(app, audio, RIGHT, 0, 0.06f);
    EXPECT_EQ(app.play.ready, 0.0f);
    EXPECT_EQ(app.game->active.x, before.active.x);
    EXPECT_EQ(app.game->elapsed, 0.0f);
    // Right is only held here, not pressed anew, and still moves the piece in the first frame of
    // the run.
    frame(app, audio, RIGHT, 0, 0.016f);
    EXPECT_EQ(app.game->active.x, before.active.x + 1);
    EXPECT_FLOAT_EQ(app.game->elapsed, 0.016f);
}

TEST(Play, HardDropFramesCountTowardTheRunTime) {
    App app = playing();
    Recorder audio;
    press(app, audio, UP);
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
    // The sum of a hundred floats may fall just short of 6 s, so a second frame makes sure the
    // mark is passed. Exactly one save is expected from the two.
    frame(app, audio, 0, 0, 0.06f);
    frame(app, audio, 0, 0, 0.06f);
    EXPECT_EQ(SaveLog::renames, 1);
    EXPECT_EQ(app.data.checkpoint, app.game);
    EXPECT_LT(app.play.autosave, 0.07f);
    ASSERT_EQ(app.scene, Scene::Play);
    // Paused time does not count toward the next one.
    press(app, audio, START);
    // The pause itself saves, which accounts for the second rename; the 12 s of paused frames
    // after it add none.
    EXPECT_EQ(SaveLog::renames, 2);
    for (int i = 0; i < 200; ++i) frame(app, audio, 0, 0, 0.06f);
    EXPECT_EQ(SaveLog::renames, 2);
}

struct RecordCase {
    const char* name;
    Mode mode;
    bool finishes;  // the run clears its last line instead of topping out
    // Set before the final drop. The marathon rows expect this same number as the new best, so the
    // drop that tops out must add no points.
    std::uint32_t score;
    std::uint32_t best_score;
    std::optional<float> best_sprint;
    // The run time before the final frame, which adds its own dt.
    float elapsed;
    bool is_record;
    std::uint32_t best_score_after;
    std::optional<float> best_sprint_after;
};

TEST(Play, RecordsAtTheEndOfARun) {
    const float dt = 0.016f;
    // Summed the same way as the run's own time, so that "sprint equal" meets exactly the same
    // float and is refused as a tie.
    const float time = 50.0f + dt;  // the run time after the finishing frame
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
        // The drop clears one row, which brings the lines to 40 and wins the sprint.
        if (row.finishes) app.game->lines = 39;
        app.game->score = row.score;
        app.game->elapsed = row.elapsed;
        // Both bests are set in each case, so a run that touched the other mode's record would
        // show. Practice changes neither, even with 99999 points against a best of 5.
        app.data.best(Mode::Marathon).score = row.best_score;
        app.data.best(Mode::Sprint).time = row.best_sprint;
        // A saved run is put in place so that its removal at the end of the run can be seen,
        // whether the run was won or lost.
        app.data.checkpoint = *app.game;
        app.enter_play();
        app.play.ready = 0.0f;
        Recorder audio;
        frame(app, audio, 0, UP, dt);
        ASSERT_EQ(app.scene, Scene::Result);
        EXPECT_EQ(app.play.is_record, row.is_record);
        EXPECT_EQ(app.data.best(Mode::Marathon).score, row.best_score_after);
        EXPECT_EQ(app.data.best(Mode::Sprint).time, row.best_sprint_after);
        EXPECT_FALSE(app.data.checkpoint);
        if (row.finishes) {
            // Here a frame gives two cues, first the one for the drop and then the one for the
            // result.
            EXPECT_THAT(audio.cues, ElementsAre(Cue::Clear, Cue::Win));
        } else {
            EXPECT_THAT(audio.cues, ElementsAre(Cue::Lock, Cue::TopOut));
        }
    }
}

}  // namespace
}  // namespace nyrel
