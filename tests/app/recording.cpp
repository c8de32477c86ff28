// Every run the App plays is recorded from its first frame, and the
// recording played back through the rules reaches the same run, bit for bit:
// across pauses, a lost focus, a change of handling between two stretches of
// play, and the countdown's charge.
#include <vector>

#include "game/snapshot.hpp"
#include "scripted_player.hpp"

namespace nyrel::test {
namespace {

// What happens to a run on its way, at a frame of play.
struct Detours {
    int pause_at = -1;    // start pauses it, start resumes it
    int unfocus_at = -1;  // the window loses the focus, start resumes
    int leave_at = -1;    // "Save & main menu", new handling, "Continue"
    bool charge = false;  // the countdown charges, with a direction held through it
};

struct RunCase {
    Mode mode;
    std::uint64_t seed;
    std::uint32_t careful;
    Detours detours;
};

constexpr int FRAME_CAP = 40000;

// A direction held into a pause and again after it: the steering starts
// afresh at the return, so the held direction steps at once.
void hold_right(App& app, Recorder& audio) {
    frame(app, audio, 0, RIGHT, 0.016f);
    frame(app, audio, RIGHT, 0, 0.016f);
}

void pause_and_resume(App& app, Recorder& audio) {
    hold_right(app, audio);
    press(app, audio, START);
    ASSERT_EQ(app.scene, Scene::Pause);
    press(app, audio, 0);
    press(app, audio, START);
    ASSERT_EQ(app.scene, Scene::Play);
    while (app.play.ready > 0.0f) frame(app, audio, RIGHT, 0, 0.016f);
    frame(app, audio, RIGHT, 0, 0.016f);
}

// Leaves the run for Home through the pause menu, changes the handling as the
// Handling page would, and continues the run.
void leave_and_continue(App& app, Recorder& audio) {
    press(app, audio, START);
    press(app, audio, DOWN);
    press(app, audio, DOWN);
    press(app, audio, A);
    ASSERT_EQ(app.scene, Scene::Home);
    ASSERT_FALSE(app.game.has_value());
    app.data.options.repeat_delay = 0.09f;
    app.data.options.repeat_interval = 0.0f;
    app.data.options.soft_drop = 0.0f;
    press(app, audio, A);  // "Continue"
    ASSERT_EQ(app.scene, Scene::Play);
}

// Plays a run from its start to its end, through the detours.
void play_run(App& app, ScriptedPlayer& player, const RunCase& run, Recorder& audio) {
    app.data.options.charge_ready = run.detours.charge;
    if (run.detours.charge) player.countdown_keys = RIGHT | A;
    app.start_run(run.mode, run.seed);
    for (int frame = 0; app.scene == Scene::Play && frame < FRAME_CAP; ++frame) {
        if (frame == run.detours.pause_at) pause_and_resume(app, audio);
        if (frame == run.detours.unfocus_at) {
            hold_right(app, audio);
            FrameLoop loop;
            loop.unfocused(app);
            ASSERT_EQ(app.scene, Scene::Pause);
            press(app, audio, START);
        }
        if (frame == run.detours.leave_at) leave_and_continue(app, audio);
        const float dt = player.next_dt();
        app.update(player.next(app), audio, dt);
    }
    ASSERT_EQ(app.scene, Scene::Result);
}

void expect_identical(const Game& played, const Game& live) {
    EXPECT_TRUE(played == live);
    EXPECT_EQ(snapshot(played), snapshot(live));
}

TEST(Recording, EveryRunPlaysBackToTheSameEnd) {
    std::vector<RunCase> runs;
    for (const ModeRules& row : MODES) {
        const auto mode = static_cast<std::uint64_t>(row.mode);
        runs.push_back({row.mode, 11 + mode, 70, {}});
        runs.push_back({row.mode, 0x9E3779B97F4A7C15ULL * (mode + 1), 90, {.pause_at = 120, .unfocus_at = 300}});
        // Played with care to the end where the mode has a goal.
        runs.push_back({row.mode, 2026 + mode, row.goal ? 0u : 50u, {.leave_at = 200, .charge = true}});
    }
    std::uint32_t twists = 0, quads = 0, top_outs = 0, wins = 0, holds = 0;
    for (const RunCase& run : runs) {
        SCOPED_TRACE(testing::Message() << rules(run.mode).name << " seed " << run.seed);
        App app;
        Recorder audio;
        ScriptedPlayer player;
        player.careful = run.careful;
        player.rng = run.seed;
        play_run(app, player, run, audio);
        ASSERT_TRUE(app.game && app.recording);
        const Game& live = *app.game;
        EXPECT_EQ(app.recording->start.mode, run.mode);
        EXPECT_EQ(app.recording->start.seed, run.seed);
        EXPECT_EQ(app.recording->start.program, PROGRAM_VERSION);
        expect_identical(play_through(*app.recording), live);
        // The replay the run leaves for the Result screen is that recording.
        ASSERT_TRUE(app.replays.ended);
        EXPECT_TRUE(app.replays.ended->recording == *app.recording);
        EXPECT_TRUE(same_numbers(app.replays.ended->result, live));
        twists += live.twists;
        quads += live.quads;
        top_outs += live.won ? 0 : 1;
        wins += live.won ? 1 : 0;
        holds += player.held_once ? 1 : 0;
    }
    // The runs hold what a recording must carry through.
    EXPECT_GT(twists, 0u);
    EXPECT_GT(quads, 0u);
    EXPECT_GT(top_outs, 0u);
    EXPECT_GT(wins, 0u);
    EXPECT_EQ(holds, runs.size());
}

// A frame of play hands the recording only the changes of handling: the
// handling of a run continued after a change is one mark, before the first
// frame played with it.
TEST(Recording, NewHandlingIsOneMarkBeforeItsFirstFrame) {
    App app;
    Recorder audio;
    app.start_run(Mode::Marathon, 5);
    for (int i = 0; i < 60; ++i) frame(app, audio, 0, 0, 0.02f);
    leave_and_continue(app, audio);
    for (int i = 0; i < 60; ++i) frame(app, audio, 0, 0, 0.02f);
    const std::vector<ReplayEntry>& entries = app.recording->entries;
    std::vector<EntryKind> marks;
    for (const ReplayEntry& entry : entries) {
        if (entry.kind != EntryKind::Frames) marks.push_back(entry.kind);
    }
    EXPECT_THAT(marks, ElementsAre(EntryKind::Resume, EntryKind::Handling));
    EXPECT_EQ(app.recording->current_handling(), handling_of(app.data.options));
    EXPECT_EQ(app.recording->frames(), 120u);
}

}  // namespace
}  // namespace nyrel::test
