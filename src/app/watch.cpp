// The Replays list and the Watch scene: a stored run played again through
// the rules, frame by frame as it was recorded, at one, two or four recorded
// frames a frame. Watching writes nothing: no record, no checkpoint, no
// setting.
#include <algorithm>

#include "app/app.hpp"

namespace nyrel {
namespace {

using namespace controls;

// The sound of a frame that moved the piece, as in play.
std::optional<Cue> move_cue(Moved moved) {
    switch (moved) {
    case Moved::Nothing: break;
    case Moved::Shifted: return Cue::Shift;
    case Moved::Held: return Cue::Hold;
    case Moved::Rotated: return Cue::Rotate;
    }
    return std::nullopt;
}

// Plays up to `frames` recorded frames, each with its effects and the sound
// of its moves and locks as in play; the frame's last sound is heard, and the
// end of the run's own once it is reached.
void play_frames(App& app, CuePlayer& audio, std::size_t frames) {
    Playback& playback = *app.watch.playback;
    const Recording& recording = app.watch.replay->recording;
    if (playback.done(recording)) return;
    std::optional<Cue> sound;
    for (std::size_t i = 0; i < frames; ++i) {
        const std::optional<FrameOutcome> outcome = playback.next(recording);
        if (!outcome) break;
        // The effects run on the recorded time, so that they keep pace with
        // the board at every speed and stand still while paused.
        app.step_effects(playback.last.dt);
        if (const std::optional<Cue> moved = move_cue(outcome->moved)) sound = moved;
        if (outcome->lock) sound = app.lock_effects(*outcome->lock);
    }
    if (sound) app.cue(audio, *sound);
    if (playback.done(recording) && playback.game.ended) app.cue(audio, playback.game.won ? Cue::Win : Cue::TopOut);
}

void clear_effects(App& app) {
    app.effects.banner.reset();
    app.effects.motes.clear();
    app.effects.flash = 0.0f;
}

void leave_watch(App& app) {
    const Scene back = app.watch.back;
    const std::size_t row = app.watch.back_row;
    app.watch.playback.reset();
    app.watch.replay.reset();
    clear_effects(app);
    app.change_scene(back);
    app.menu.choice = row;
}

}  // namespace

std::vector<std::size_t> replay_rows(const Replays& replays) {
    std::vector<std::size_t> rows;
    rows.reserve(replays.stored.size());
    for (const ModeRules& mode : MODES) {
        for (const bool best : {true, false}) {
            for (std::size_t i = 0; i < replays.stored.size(); ++i) {
                const StoredReplay& stored = replays.stored[i];
                if (stored.mode == mode.mode && stored.best == best) rows.push_back(i);
            }
        }
    }
    return rows;
}

void App::start_watching(const Replay& replay, Scene back, std::size_t back_row) {
    watch.replay = replay;
    watch.playback.emplace(watch.replay->recording);
    watch.speed = 0;
    watch.paused = false;
    watch.back = back;
    watch.back_row = back_row;
    clear_effects(*this);
    change_scene(Scene::Watch);
}

void App::update_replays(const Controls& controls, CuePlayer& audio) {
    const std::vector<std::size_t> rows = replay_rows(replays);
    // The folder may have been read again, with fewer files.
    menu.choice = std::min(menu.choice, rows.empty() ? std::size_t{0} : rows.size() - 1);
    move_choice(*this, controls, rows.size(), audio);
    // The list scrolls so that the highlighted row stays on screen.
    if (menu.choice < watch.top) watch.top = menu.choice;
    if (menu.choice >= watch.top + REPLAY_ROWS_SHOWN) watch.top = menu.choice + 1 - REPLAY_ROWS_SHOWN;
    watch.top = std::min(watch.top, rows.size() > REPLAY_ROWS_SHOWN ? rows.size() - REPLAY_ROWS_SHOWN : 0);

    if (any(controls.pressed, B)) {
        change_scene(Scene::Home);
        return;
    }
    if (!any(controls.pressed, A) || rows.empty()) return;
    const StoredReplay& chosen = replays.stored[rows[menu.choice]];
    if (!chosen.replay) return;  // not playable: nothing to watch
    cue(audio, Cue::MenuConfirm);
    start_watching(*chosen.replay, Scene::Replays, menu.choice);
}

void App::update_watch(const Controls& controls, CuePlayer& audio) {
    if (!watch.playback || !watch.replay || any(controls.pressed, B)) {
        leave_watch(*this);
        return;
    }
    if (any(controls.pressed, START)) watch.paused = !watch.paused;
    const int faster = (any(controls.pressed, RIGHT | R1) ? 1 : 0) - (any(controls.pressed, LEFT | L1) ? 1 : 0);
    if (faster > 0 && watch.speed + 1 < WATCH_SPEEDS.size()) ++watch.speed;
    if (faster < 0 && watch.speed > 0) --watch.speed;

    const bool step = any(controls.pressed, A);
    if (step && watch.playback->done(watch.replay->recording)) {
        // At the end, a watches the run again from its start.
        watch.playback.emplace(watch.replay->recording);
        clear_effects(*this);
        return;
    }
    if (watch.paused) {
        if (step) play_frames(*this, audio, 1);
        return;
    }
    play_frames(*this, audio, WATCH_SPEEDS[watch.speed]);
}

}  // namespace nyrel
