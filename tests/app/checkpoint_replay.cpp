// The recording survives whatever the run survives: it is stored with the
// checkpoint, so that a run stopped after its last checkpoint (paused, its
// focus or display lost, the program stopped or killed) and continued after
// a restart gives one recording of the whole run, the same as the same input
// played without a break.
#include <functional>

#include "game/snapshot.hpp"
#include "scripted_player.hpp"

namespace nyrel::test {
namespace {

namespace fs = std::filesystem;

// Frames of play before the run is stopped, and after its checkpoint until
// it is killed (lost: none of them is in the file).
constexpr int BEFORE_STOP = 200;
constexpr int LOST_FRAMES = 150;

// How the checkpoint is taken: the frame at which it is, and what it takes.
struct Stop {
    const char* name;
    std::function<void(App&, Recorder&)> checkpoint;
    bool wait_for_autosave = false;  // play on until the periodic checkpoint
};

void play_frames(App& app, ScriptedPlayer& player, Recorder& audio, int frames) {
    for (int i = 0; i < frames && app.scene == Scene::Play; ++i) {
        const float dt = player.next_dt();
        app.update(player.next(app), audio, dt);
    }
}

// Plays until the periodic checkpoint has just been taken.
void play_to_autosave(App& app, ScriptedPlayer& player, Recorder& audio) {
    for (int i = 0; i < 2000 && app.scene == Scene::Play; ++i) {
        const float before = app.play.autosave;
        const float dt = player.next_dt();
        app.update(player.next(app), audio, dt);
        if (app.play.autosave < before) return;
    }
    FAIL() << "no periodic checkpoint";
}

void play_to_end(App& app, ScriptedPlayer& player, Recorder& audio) {
    play_frames(app, player, audio, 40000);
    ASSERT_EQ(app.scene, Scene::Result);
}

TEST(CheckpointRecording, ARunContinuedAfterARestartRecordsTheSameAsOneWithoutABreak) {
    const Stop stops[] = {
        {"paused", [](App& app, Recorder& audio) { press(app, audio, START); }},
        {"focus lost", [](App& app, Recorder&) { FrameLoop().unfocused(app); }},
        {"stop signal or lost display", [](App& app, Recorder&) { ASSERT_TRUE(app.save_and_wait(true)); }},
        {"killed after the periodic checkpoint", [](App&, Recorder&) {}, true},
    };
    for (const Mode mode : {Mode::Marathon, Mode::Sprint}) {
        for (const Stop& stop : stops) {
            SCOPED_TRACE(testing::Message() << rules(mode).name << ", " << stop.name);
            const std::uint64_t seed = 700 + static_cast<std::uint64_t>(mode);
            Recorder audio;

            // Stopped after its checkpoint, killed, continued by a new App.
            TempDir dir;
            std::optional<App> first(App::load(saving_in(dir.path)));
            ScriptedPlayer before_stop;
            first->start_run(mode, seed);
            play_frames(*first, before_stop, audio, BEFORE_STOP);
            if (stop.wait_for_autosave) play_to_autosave(*first, before_stop, audio);
            stop.checkpoint(*first, audio);
            if (first->scene == Scene::Pause) press(*first, audio, START);
            play_frames(*first, before_stop, audio, LOST_FRAMES);
            first.reset();  // killed: nothing more is saved

            App again = App::load(saving_in(dir.path));
            ASSERT_TRUE(again.data.checkpoint && again.data.recording);
            press(again, audio, A);  // "Continue"
            ASSERT_EQ(again.scene, Scene::Play);
            ScriptedPlayer after_restart;
            play_to_end(again, after_restart, audio);

            // The same input without a break: a pause where the run stopped.
            App unbroken;
            ScriptedPlayer same_start;
            unbroken.start_run(mode, seed);
            play_frames(unbroken, same_start, audio, BEFORE_STOP);
            if (stop.wait_for_autosave) play_to_autosave(unbroken, same_start, audio);
            press(unbroken, audio, START);
            press(unbroken, audio, START);
            ScriptedPlayer same_end;
            play_to_end(unbroken, same_end, audio);

            ASSERT_TRUE(again.recording && unbroken.recording);
            EXPECT_EQ(again.recording->start, unbroken.recording->start);
            EXPECT_TRUE(again.recording->entries == unbroken.recording->entries);
            const Game played = play_through(*again.recording);
            EXPECT_TRUE(played == *again.game);
            EXPECT_EQ(snapshot(played), snapshot(*unbroken.game));
            // The run's end clears the checkpoint and its recording from the file.
            EXPECT_EQ(read_file(dir.path / "progress.json").find("\"recording\""), std::string::npos);
        }
    }
}

// A checkpoint of a file written before runs were recorded continues as
// before, unrecorded.
TEST(CheckpointRecording, ACheckpointWithoutARecordingContinuesUnrecorded) {
    TempDir dir;
    Data old;
    old.checkpoint = Game(Mode::Marathon, 9);
    write_file(dir.path / "progress.json", serialize(old));
    App app = App::load(saving_in(dir.path));
    Recorder audio;
    press(app, audio, A);  // "Continue"
    ASSERT_EQ(app.scene, Scene::Play);
    EXPECT_FALSE(app.recording);
    ScriptedPlayer player;
    play_frames(app, player, audio, 400);
    app.save(true);
    EXPECT_EQ(read_file(dir.path / "progress.json").find("\"recording\""), std::string::npos);
    EXPECT_EQ(read_progress(dir.path / "progress.json")->checkpoint, app.game);
}

}  // namespace
}  // namespace nyrel::test
