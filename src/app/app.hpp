// Application state of Nyrel Stack: the App that owns every change of state,
// with play control and the Controls page. Its parts (cues, controls,
// settings, menus, effects, the store) and the frame loop have headers of
// their own. Never calls raylib: sound goes out through CuePlayer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/controls.hpp"
#include "app/cue.hpp"
#include "app/effects.hpp"
#include "app/menus.hpp"
#include "app/race.hpp"
#include "app/remap.hpp"
#include "app/replay_folder.hpp"
#include "app/replays.hpp"
#include "app/settings.hpp"
#include "app/store.hpp"
#include "app/watch.hpp"
#include "game/game.hpp"
#include "game/replay.hpp"
#include "game/run.hpp"
#include "input.hpp"
#include "text/launch.hpp"

namespace nyrel {

// The version of the program, as a recorded run keeps it.
inline constexpr std::string_view PROGRAM_VERSION = NYREL_VERSION;

// Seconds select is held in Play or Pause to start the run again.
inline constexpr float RETRY_HOLD = 0.5f;
inline constexpr float RETRY_SPENT = -1.0f;

// Play control: the countdown, sideways auto-repeat, the periodic
// checkpoint, and whether the last finished run set a personal best.
struct PlayControl {
    float ready = 0.0f;
    // The auto-repeat of the held direction, and what the countdown keeps
    // for the first frame of play; every change of scene starts it afresh.
    Steering steering;
    float autosave = 0.0f;
    // The handling the recording's frames play with, as it last took it, so
    // that a frame asks the recording only when the handling changed.
    Handling handling;
    // Seconds select has been held in Play or Pause; at RETRY_HOLD the same
    // mode starts again. RETRY_SPENT while the select that started the run,
    // or one held with start, is still held.
    float retry = 0.0f;
    bool is_record = false;
    // A finished Sprint's time minus the best time it was raced against
    // (negative: faster); none when the run did not finish or there was no
    // best time before it.
    std::optional<float> best_gap;
    // A finished run's score minus the best score it was raced against, in
    // a mode of a time limit (an Ultra); none when there was no best before.
    std::optional<std::int64_t> best_points_gap;
};

// The mapping the input layer uses: the platform's (its mapping file or the
// carried defaults, with its face-button swap), with the player's bindings
// laid over it.
struct Bindings {
    input::Mapping platform = input::Mapping::defaults();
    input::Mapping mapping = platform;
    // Counts the changes of mapping, so that the frame loop hands each one to
    // the input reader once; a loop that has handed none holds 0.
    std::uint32_t revision = 1;
};

// What the Controls page says under its rows after a choice.
enum class ControlsNotice : std::uint8_t { None, Swapped, Refused, Reserved, Reset };

// The Controls page: the row waiting for its new key or button, and what the
// last choice did.
struct ControlsPage {
    // Seconds left to press the new key or button of the highlighted row; 0
    // while no row waits.
    float listening = 0.0f;
    // After a choice nothing acts until every key and button is released, so
    // that the input just bound does not also act under its new control.
    bool settling = false;
    ControlsNotice notice = ControlsNotice::None;
    // The device and the control the notice speaks of.
    Device device = Device::Keyboard;
    std::size_t other = 0;
};

// Seconds the Controls page waits for the new key or button.
inline constexpr float LISTEN_TIME = 5.0f;

struct App {
    Scene scene = Scene::Home;
    MenuState menu;
    Data data;
    std::optional<Game> game;
    // Everything the run in game was given, frame by frame, from its first
    // frame: none for a run continued from a checkpoint that holds none.
    std::optional<Recording> recording;
    float time = 0.0f;
    Effects effects;
    PlayControl play;
    Store store;
    Bindings bindings;
    ControlsPage controls_page;
    // The stored replays, as the store last read the replays folder.
    Replays replays;
    // The Replays list's scroll and the replay being watched.
    Watch watch;
    // The run raced against its mode's best run.
    Race race;
    bool zh = false;
    bool quit = false;

    App();

    // Language, save location and progress, from the launcher's variables
    // and the file, read through calls (kept for the saves).
    static App load(const Launch& launch, const SaveCalls& calls = SaveCalls::real());

    // One step: clock, effects, and the handler of the current scene.
    void update(const Controls& controls, CuePlayer& audio, float dt);
    // A new run of mode from seed, recorded from its first frame.
    void start_run(Mode mode, std::uint64_t seed = clock_seed());
    // The race of the current run against its mode's best run, caught up
    // to the run's clock; none with the race turned off.
    void begin_race();
    // A new run of the current run's mode, started by select.
    void retry_run();
    bool replace_prompt() const;

    // Stores a live run as the checkpoint when snapshot is set, then writes
    // the progress file if anything changed: at once, or with a writer by
    // handing the record over. dirty stays set until the file holds it.
    void save(bool snapshot);
    // Starts the writer thread for the saves from now on; without a thread
    // to be had, saves stay on the caller's.
    void write_in_background();
    // A save for the end of the program: returns once the file holds the
    // record, after a failed write has been tried once more, or once bound
    // has passed, whichever comes first. False when the writer is still in a
    // write at that moment (storage that no longer answers): the process
    // must then end without releasing the App, whose writer it would wait
    // for; the file holds the last record written whole.
    bool save_and_wait(bool snapshot, std::chrono::milliseconds bound = EXIT_WAIT);
    // Keeps the replay of a run that just ended: as the one ended, as its
    // mode's best when record is set, and among the last runs, in memory at
    // once and in the replays folder through the writer.
    void keep_replay(const Replay& replay, bool record);
    // Writes or removes a file beside the progress file, on the writer's
    // thread when there is one, without waiting for it.
    void keep_file(StoredFile file);
    // Returns once the writer has no record waiting and none being written,
    // or once bound has passed (false then); hands nothing over itself.
    bool wait_for_writer(std::chrono::milliseconds bound = std::chrono::milliseconds::max());
    // When nothing could be read at start-up: reads the file again, and
    // merges a record found there into the session's, as if it had been read
    // at start-up beneath the player's changes since: its best results where
    // better, each of its settings unless the player has changed that one,
    // and its checkpoint unless the session holds a run of its own. False
    // (with the error) while the file still cannot be read.
    bool look_again(int& error);

    // Takes the platform's mapping, as the input layer read it, and lays the
    // stored bindings over it.
    void use_platform_mapping(const input::Mapping& platform);

    // Pieces of update, public so that tests drive them one at a time.
    void enter_play();
    void change_scene(Scene next);
    // Counts select held in Play or Pause and starts the run again once it
    // has been held for RETRY_HOLD; true when it did.
    bool hold_to_retry(const Controls& controls, float dt);
    // Select + Start is the exit hotkey of the handhelds' firmwares (their
    // stop signal follows): a start while select is held spends the hold, so
    // the run is neither started again nor dropped.
    void spend_retry_on_start(const Controls& controls);
    // The Play scene's handler: countdown, pause, controls, locks, run end.
    void update_play(const Controls& controls, CuePlayer& audio, float dt);
    // The Controls page's handler: choose a row, press its new key or button.
    void update_controls(const Controls& controls, CuePlayer& audio, float dt);
    // The Replays list's handler: choose a run, a watches it, b goes home.
    void update_replays(const Controls& controls, CuePlayer& audio);
    // The Watch scene's handler: plays the replay at its speed, pauses,
    // steps a frame, changes the speed, leaves.
    void update_watch(const Controls& controls, CuePlayer& audio);
    // Watches a replay from its first frame; b goes back to the given scene,
    // on the given row.
    void start_watching(const Replay& replay, Scene back, std::size_t back_row);
    // Plays a cue when sound effects are on.
    void cue(CuePlayer& audio, Cue sound) const;
    // Flash, banner and motes, advanced by one frame.
    void step_effects(float dt);
    // Banner, flash and motes of one lock; returns the lock's cue.
    Cue lock_effects(const LockEvent& event);
};

// Up/down movement over a menu of count rows, wrapping at both ends, with its
// cue.
void move_choice(App& app, const Controls& controls, std::size_t count, CuePlayer& audio);

// The play controls of a control set, as the rules take them.
std::uint8_t run_keys(std::uint32_t set);

}  // namespace nyrel
