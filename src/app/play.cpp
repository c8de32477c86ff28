// The Play scene: the ready countdown, pause, sideways auto-repeat, hold,
// rotation, drops, the end of a run with its records, and periodic checkpoints.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "app/app.hpp"

namespace nyrel {
namespace {

using input::Control;
using namespace controls;

constexpr float CHECKPOINT_INTERVAL = 6.0f;
// A frame of a 60 Hz display: an interval this long or longer steps at most
// once a frame, and whatever a long frame leaves owing is stepped in the
// frames after it.
constexpr float DISPLAY_FRAME = 1.0f / 60.0f;
// The most steps one frame can owe at a shorter interval: the longest frame
// the loop hands over (0.06 s) in the shortest interval, and the one carried
// into it.
constexpr int MOST_STEPS = static_cast<int>(0.06f / SHORTEST_INTERVAL) + 2;


// A broken invariant of the App's own state: no input leads here, so the
// program stops instead of guessing.
[[noreturn]] void fatal(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    std::abort();
}

// The sideways direction the controls ask for; with both held, the one
// pressed this frame wins, else the one already moving keeps going.
std::int8_t wanted_direction(const Controls& controls, std::uint32_t all, std::int8_t dir) {
    const bool left = any(all, LEFT);
    const bool right = any(all, RIGHT);
    if (left && right) {
        if (any(controls.pressed, RIGHT)) return 1;
        if (any(controls.pressed, LEFT)) return -1;
        return dir;
    }
    return static_cast<std::int8_t>((right ? 1 : 0) - (left ? 1 : 0));
}

}  // namespace

// The sideways steps due this frame from a held direction's repeat timer,
// which runs down by dt and is wound up again by interval for each step
// (added, not reset, so the cadence survives uneven frames and the part of
// an interval a frame leaves over counts toward the next step). An interval
// under a frame takes every step the frame owes, so that over a second the
// steps are as many as the interval asks for. An interval under the
// shortest one the Handling page offers (0 among them) goes to the wall:
// every frame the direction is held asks for a whole board's width of steps.
int repeat_steps(float& repeat, float dt, float interval) {
    repeat -= dt;
    if (repeat > 0.0f) return 0;
    if (!(interval >= SHORTEST_INTERVAL)) {
        repeat = 0.0f;
        return W;
    }
    const int most = interval >= DISPLAY_FRAME ? 1 : MOST_STEPS;
    int steps = 0;
    while (repeat <= 0.0f && steps < most) {
        repeat += interval;
        ++steps;
    }
    // Nothing a short interval owes is put off: a timer still run down after
    // the most a frame can owe starts afresh.
    if (repeat <= 0.0f && most > 1) repeat = interval;
    return steps;
}

namespace {

// Shifts the active piece up to steps times toward dir; true when it moved.
bool shift_steps(Game& game, std::int8_t dir, int steps) {
    bool moved = false;
    for (int i = 0; i < steps && game.shift(dir); ++i) moved = true;
    return moved;
}

void end_run(App& app, CuePlayer& audio) {
    const Game& game = *app.game;
    app.play.is_record = false;
    app.play.best_gap.reset();
    Best& best = app.data.best(game.mode);
    if (game.won && rules(game.mode).record == Record::Time && best.time) app.play.best_gap = game.elapsed - *best.time;
    app.play.is_record = set_best(best, game);
    app.data.checkpoint.reset();
    app.store.dirty = true;
    app.save(false);
    app.change_scene(Scene::Result);
    app.cue(audio, game.won ? Cue::Win : Cue::TopOut);
}

}  // namespace

void App::charge(const Controls& controls, float dt) {
    const std::uint32_t all = controls.held | controls.pressed;
    const std::int8_t want = wanted_direction(controls, all, play.dir);
    if (want != play.dir) {
        play.dir = want;
        play.repeat = data.options.repeat_delay;
        play.charged = want != 0;
    } else if (want != 0) {
        // The delay charges; the repeats wait for the piece.
        play.repeat = std::max(play.repeat - dt, 0.0f);
    }
    // The last rotation pressed wins; a hold is kept either way.
    if (any(controls.pressed, A)) {
        play.kept = (play.kept & ~B) | A;
    } else if (any(controls.pressed, B)) {
        play.kept = (play.kept & ~A) | B;
    }
    play.kept |= controls.pressed & (L1 | R1);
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
    if (play.ready > 0.0f) {
        play.ready = std::max(play.ready - dt, 0.0f);
        if (data.options.charge_ready) charge(given, dt);
        return;
    }

    // The handling is read afresh every frame, so a run continued after a
    // change plays on with the new values.
    const Options& handling = data.options;
    // Rotation and hold pressed during the countdown act on the first piece.
    const Controls controls{given.held, given.pressed | std::exchange(play.kept, 0)};
    const std::uint32_t all = controls.held | controls.pressed;
    const std::int8_t want = wanted_direction(controls, all, play.dir);
    const bool charged = std::exchange(play.charged, false) && want == play.dir;
    int steps = 0;
    if (want != play.dir) {
        play.dir = want;
        play.repeat = handling.repeat_delay;
        steps = want != 0 ? 1 : 0;  // a new direction moves at once
    } else if (charged && play.repeat <= 0.0f) {
        // Pressed during the countdown, its delay run out there: its step at
        // once, and the repeats from now on (an instant interval: the wall).
        steps = handling.repeat_interval >= SHORTEST_INTERVAL ? 1 : W;
        play.repeat = handling.repeat_interval;
    } else if (want != 0) {
        // Pressed during the countdown with its delay still running, the
        // press's own step comes now.
        steps = (charged ? 1 : 0) + repeat_steps(play.repeat, dt, handling.repeat_interval);
    }

    std::optional<Cue> sound;
    if (any(controls.pressed, L1 | R1) && game->hold()) {
        shift_steps(*game, play.dir, steps);
        sound = Cue::Hold;
    } else if (shift_steps(*game, play.dir, steps)) {
        sound = Cue::Shift;
    }

    if (any(controls.pressed, A | B) && game->rotate(any(controls.pressed, A))) {
        sound = Cue::Rotate;
    }

    std::optional<LockEvent> event;
    if (any(controls.pressed, UP)) {
        // A hard drop does not run the run's clock itself.
        game->elapsed += dt;
        event = game->hard_drop();
    } else {
        event = game->step(any(all, DOWN), any(controls.pressed, DOWN), dt, handling.soft_drop);
    }
    if (event) sound = lock_effects(*event);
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
