// One frame of a run: the countdown's charge, sideways auto-repeat, hold,
// rotation, drops, gravity and locking, and the run's clock.
#include "game/run.hpp"

#include <algorithm>
#include <utility>

namespace nyrel {
namespace {

// A frame of a 60 Hz display: an interval this long or longer steps at most
// once a frame, and whatever a long frame leaves owing is stepped in the
// frames after it.
constexpr float DISPLAY_FRAME = 1.0f / 60.0f;
// The most steps one frame can owe at a shorter interval: the longest frame
// the loop hands over (0.06 s) in the shortest interval, and the one carried
// into it.
constexpr int MOST_STEPS = static_cast<int>(0.06f / SHORTEST_INTERVAL) + 2;

constexpr bool any(std::uint8_t set, std::uint8_t mask) { return (set & mask) != 0; }

// The sideways direction the controls ask for; with both held, the one
// pressed this frame wins, else the one already moving keeps going.
std::int8_t wanted_direction(std::uint8_t pressed, std::uint8_t all, std::int8_t dir) {
    const bool left = any(all, keys::LEFT);
    const bool right = any(all, keys::RIGHT);
    if (left && right) {
        if (any(pressed, keys::RIGHT)) return 1;
        if (any(pressed, keys::LEFT)) return -1;
        return dir;
    }
    return static_cast<std::int8_t>((right ? 1 : 0) - (left ? 1 : 0));
}

// Shifts the active piece up to steps times toward dir; true when it moved.
bool shift_steps(Game& game, std::int8_t dir, int steps) {
    bool moved = false;
    for (int i = 0; i < steps && game.shift(dir); ++i) moved = true;
    return moved;
}

// One countdown frame with charge_ready: a held direction runs down its
// delay, rotation and hold presses are kept for the first piece.
void charge(Steering& steering, const RunFrame& frame, const Handling& handling) {
    const std::uint8_t all = frame.held | frame.pressed;
    const std::int8_t want = wanted_direction(frame.pressed, all, steering.dir);
    if (want != steering.dir) {
        steering.dir = want;
        steering.repeat = handling.repeat_delay;
        steering.charged = want != 0;
    } else if (want != 0) {
        // The delay charges; the repeats wait for the piece.
        steering.repeat = std::max(steering.repeat - frame.dt, 0.0f);
    }
    // The last rotation pressed wins; a hold is kept either way.
    if (any(frame.pressed, keys::CLOCKWISE)) {
        steering.kept = static_cast<std::uint8_t>((steering.kept & ~keys::COUNTER) | keys::CLOCKWISE);
    } else if (any(frame.pressed, keys::COUNTER)) {
        steering.kept = static_cast<std::uint8_t>((steering.kept & ~keys::CLOCKWISE) | keys::COUNTER);
    }
    steering.kept |= frame.pressed & keys::HOLD;
}

// The sideways steps of this frame, with the steering brought up to date.
int sideways_steps(Steering& steering, std::uint8_t pressed, std::uint8_t all, float dt, const Handling& handling) {
    const std::int8_t want = wanted_direction(pressed, all, steering.dir);
    const bool charged = std::exchange(steering.charged, false) && want == steering.dir;
    if (want != steering.dir) {
        steering.dir = want;
        steering.repeat = handling.repeat_delay;
        return want != 0 ? 1 : 0;  // a new direction moves at once
    }
    if (charged && steering.repeat <= 0.0f) {
        // Pressed during the countdown, its delay run out there: its step at
        // once, and the repeats from now on (an instant interval: the wall).
        steering.repeat = handling.repeat_interval;
        return handling.repeat_interval >= SHORTEST_INTERVAL ? 1 : W;
    }
    if (want != 0) {
        // Pressed during the countdown with its delay still running, the
        // press's own step comes now.
        return (charged ? 1 : 0) + repeat_steps(steering.repeat, dt, handling.repeat_interval);
    }
    return 0;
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

FrameOutcome advance(Game& game, Steering& steering, const RunFrame& frame, const Handling& handling) {
    FrameOutcome outcome;
    if (game.ended) return outcome;
    if (frame.countdown) {
        if (handling.charge_ready) charge(steering, frame, handling);
        return outcome;
    }

    // The frame that reaches a timed run's limit ends the run, and only its
    // clock runs: its controls were read at its end, when the time was up.
    if (game.out_of_time(frame.dt)) {
        game.run_clock(frame.dt);
        return outcome;
    }

    // Rotation and hold pressed during the countdown act on the first piece.
    const std::uint8_t pressed = frame.pressed | std::exchange(steering.kept, 0);
    const std::uint8_t all = frame.held | pressed;
    const int steps = sideways_steps(steering, pressed, all, frame.dt, handling);

    if (any(pressed, keys::HOLD) && game.hold()) {
        shift_steps(game, steering.dir, steps);
        outcome.moved = Moved::Held;
    } else if (shift_steps(game, steering.dir, steps)) {
        outcome.moved = Moved::Shifted;
    }

    if (any(pressed, keys::CLOCKWISE | keys::COUNTER) && game.rotate(any(pressed, keys::CLOCKWISE))) {
        outcome.moved = Moved::Rotated;
    }

    if (any(pressed, keys::HARD_DROP)) {
        // A hard drop does not run the run's clock itself.
        if (game.run_clock(frame.dt)) outcome.lock = game.hard_drop();
    } else {
        outcome.lock = game.step(any(all, keys::SOFT_DROP), any(pressed, keys::SOFT_DROP), frame.dt, handling.soft_drop);
    }
    return outcome;
}

}  // namespace nyrel
