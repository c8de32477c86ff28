// The Play scene: the ready countdown, pause, the frame of the run with its
// sounds and effects, the end of a run with its records, and periodic
// checkpoints.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "app/app.hpp"
#include "game/replay_file.hpp"

namespace nyrel {
namespace {

using namespace controls;

constexpr float CHECKPOINT_INTERVAL = 6.0f;

// A broken invariant of the App's own state: no input leads here, so the
// program stops instead of guessing.
[[noreturn]] void fatal(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::abort();
}

void end_run(App& app, CuePlayer& audio) {
    const Game& game = *app.game;
    app.play.is_record = false;
    app.play.best_gap.reset();
    app.play.best_points_gap.reset();
    Best& best = app.data.best(game.mode);
    if (game.won && rules(game.mode).record == Record::Time && best.time) app.play.best_gap = game.elapsed - *best.time;
    if (race_kind(game.mode) == RaceKind::Score && best.score > 0) {
        app.play.best_points_gap = static_cast<std::int64_t>(game.score) - static_cast<std::int64_t>(best.score);
    }
    app.play.is_record = set_best(best, game);
    app.data.checkpoint.reset();
    app.data.recording.reset();
    app.store.dirty = true;
    app.save(false);
    app.replays.ended.reset();
    // The replay of the run, when it was recorded from its start and fits
    // a replay file.
    if (app.recording && app.recording->entries.size() <= REPLAY_MAX_ENTRIES &&
        app.recording->frames() <= REPLAY_MAX_FRAMES) {
        ReplayResult result = result_of(game);
        result.ended_at = static_cast<std::int64_t>(std::time(nullptr));
        app.keep_replay(Replay{*app.recording, result}, app.play.is_record);
    }
    app.change_scene(Scene::Result);
    app.cue(audio, game.won ? Cue::Win : Cue::TopOut);
}

}  // namespace

std::uint8_t run_keys(std::uint32_t set) {
    std::uint8_t keys = 0;
    if (any(set, LEFT)) keys |= keys::LEFT;
    if (any(set, RIGHT)) keys |= keys::RIGHT;
    if (any(set, DOWN)) keys |= keys::SOFT_DROP;
    if (any(set, UP)) keys |= keys::HARD_DROP;
    if (any(set, A)) keys |= keys::CLOCKWISE;
    if (any(set, B)) keys |= keys::COUNTER;
    if (any(set, L1 | R1)) keys |= keys::HOLD;
    return keys;
}

void App::update_play(const Controls& given, CuePlayer& audio, float dt) {
    if (!game) fatal("Play requires a game");

    if (any(given.pressed, START)) {
        change_scene(Scene::Pause);
        save(true);
        cue(audio, Cue::MenuConfirm);
        return;
    }
    if (hold_to_retry(given, dt)) return;

    // The handling is read afresh every frame, so a run continued after a
    // change plays on with the new values.
    const RunFrame frame{run_keys(given.held), run_keys(given.pressed), dt, play.ready > 0.0f};
    const Handling handling = handling_of(data.options);
    if (recording) {
        if (handling != play.handling) {
            recording->handling(handling);
            play.handling = handling;
        }
        recording->frame(frame);
    }
    const FrameOutcome outcome = advance(*game, play.steering, frame, handling);
    if (frame.countdown) {
        play.ready = std::max(play.ready - dt, 0.0f);
        return;
    }
    race.catch_up(*game);

    std::optional<Cue> sound;
    switch (outcome.moved) {
    case Moved::Nothing: break;
    case Moved::Shifted: sound = Cue::Shift; break;
    case Moved::Held: sound = Cue::Hold; break;
    case Moved::Rotated: sound = Cue::Rotate; break;
    }
    if (outcome.lock) sound = lock_effects(*outcome.lock);
    if (sound) cue(audio, *sound);

    if (game->ended) {
        end_run(*this, audio);
        return;
    }
    play.autosave += dt;
    if (play.autosave >= CHECKPOINT_INTERVAL) {
        save(true);
        play.autosave = 0.0f;
    }
}

}  // namespace nyrel
