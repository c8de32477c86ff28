// The Play scene: the ready countdown, pause, sideways auto-repeat, hold,
// rotation, drops, the end of a run with its records, and periodic checkpoints.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/app.hpp"

namespace nyrel {
namespace {

using input::Control;
using namespace controls;

constexpr float FIRST_REPEAT_DELAY = 0.145f;
constexpr float REPEAT_INTERVAL = 0.041f;
constexpr float CHECKPOINT_INTERVAL = 6.0f;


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

void end_run(App& app, CuePlayer& audio) {
    const Game& game = *app.game;
    app.play.is_record = false;
    switch (rules(game.mode).record) {
    case Record::Score:
        if (game.score > app.data.best_score) {
            app.data.best_score = game.score;
            app.play.is_record = true;
        }
        break;
    case Record::Time:
        if (game.won && (!app.data.best_sprint || game.elapsed < *app.data.best_sprint)) {
            app.data.best_sprint = game.elapsed;
            app.play.is_record = true;
        }
        break;
    case Record::None: break;
    }
    app.data.checkpoint.reset();
    app.store.dirty = true;
    app.save(false);
    app.change_scene(Scene::Result);
    app.cue(audio, game.won ? Cue::Win : Cue::TopOut);
}

}  // namespace

void App::update_play(const Controls& controls, CuePlayer& audio, float dt) {
    if (!game) fatal("Play requires a game");

    if (any(controls.pressed, START)) {
        change_scene(Scene::Pause);
        save(true);
        cue(audio, Cue::MenuConfirm);
        return;
    }
    if (play.ready > 0.0f) {
        play.ready = std::max(play.ready - dt, 0.0f);
        return;
    }

    const std::uint32_t all = controls.held | controls.pressed;
    const std::int8_t want = wanted_direction(controls, all, play.dir);
    bool step_due = false;
    if (want != play.dir) {
        play.dir = want;
        play.repeat = FIRST_REPEAT_DELAY;
        step_due = want != 0;
    } else if (want != 0) {
        play.repeat -= dt;
        if (play.repeat <= 0.0f) {
            step_due = true;
            // Added, not reset, so the cadence survives uneven frames.
            play.repeat += REPEAT_INTERVAL;
        }
    }

    std::optional<Cue> sound;
    if (any(controls.pressed, L1 | R1) && game->hold()) {
        if (step_due) game->shift(play.dir);
        sound = Cue::Hold;
    } else if (step_due && game->shift(play.dir)) {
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
        event = game->step(any(all, DOWN), any(controls.pressed, DOWN), dt);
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
