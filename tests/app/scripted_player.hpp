// A player for the App's tests that plays whole runs through App::update:
// for each piece it tries every rotation and column (for a T also a turn on
// the floor, where T-spins come from) on a copy of the run, keeps the rightmost
// column free for four-row clears, holds once a run, and after a given number
// of pieces drops everything straight down until the run tops out. Its
// frame times vary, so that no two runs hand over the same frames.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <deque>
#include <optional>

#include "app/frame_loop.hpp"
#include "fixtures.hpp"

namespace nyrel::test {

struct ScriptedPlayer {
    // Pieces placed with care before the drops start; 0: never drop blindly.
    std::uint32_t careful = 60;
    // The piece at which the run holds once.
    std::uint32_t hold_at = 2;
    // Held through the countdown, to charge a direction and keep a turn.
    std::uint32_t countdown_keys = 0;
    std::uint64_t rng = 1;
    bool held_once = false;

    // One planned frame; a fall holds soft drop until the piece rests.
    struct Step {
        Controls controls;
        bool fall = false;
    };
    // The frames planned for the current piece, and the piece count they
    // were planned at.
    std::deque<Step> plan;
    std::uint32_t planned_at = UINT32_MAX;

    float next_dt() {
        rng = rng * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<float>(8 + (rng >> 33) % 20) / 1000.0f;
    }

    // The controls of the next frame of play.
    Controls next(const App& app) {
        if (app.play.ready > 0.0f) return Controls{countdown_keys, 0};
        const Game& game = *app.game;
        if (game.pieces != planned_at) {
            plan.clear();
            planned_at = game.pieces;
        }
        if (plan.empty()) make_plan(game);
        Step& step = plan.front();
        if (step.fall && game.active.y != game.ghost().y) {
            const Controls controls{DOWN, step.controls.held == 0 ? DOWN : 0u};
            step.controls.held = DOWN;  // pressed once, then held
            return controls;
        }
        if (step.fall) plan.pop_front();
        if (plan.empty()) make_plan(game);
        const Controls controls = plan.front().controls;
        plan.pop_front();
        return controls;
    }

    // One press, then a frame with nothing held, so that the next press of
    // the same control is a press again.
    void tap(std::uint32_t control) {
        plan.push_back({Controls{control, control}});
        plan.push_back({Controls{}});
    }

    void make_plan(const Game& game) {
        if (careful != 0 && game.pieces >= careful) {
            tap(UP);
            return;
        }
        if (!held_once && game.pieces >= hold_at && !game.hold_used) {
            held_once = true;
            tap(L1);
            return;
        }
        const Choice best = choose(game);
        for (int turn = 0; turn < best.turns; ++turn) tap(A);
        for (int step = 0; step < std::abs(best.shift); ++step) tap(best.shift < 0 ? LEFT : RIGHT);
        if (best.floor_turn != 0) {
            // Soft drop down to the floor, let go, then turn.
            plan.push_back({Controls{}, true});
            plan.push_back({Controls{}});
            tap(best.floor_turn > 0 ? A : B);
        }
        tap(UP);
    }

    struct Choice {
        int turns = 0;
        int shift = 0;
        int floor_turn = 0;  // -1, +1: a turn once the piece rests on the floor
        double value = -1e18;
    };

    static Choice choose(const Game& game) {
        Choice best;
        for (int turns = 0; turns < 4; ++turns) {
            for (int shift = -W; shift <= W; ++shift) {
                for (int floor_turn = -1; floor_turn <= 1; ++floor_turn) {
                    if (floor_turn != 0 && game.active.kind != Kind::T) continue;
                    Game trial = game;
                    if (!place(trial, turns, shift, floor_turn)) continue;
                    const std::optional<LockEvent> lock = trial.hard_drop();
                    if (!lock) continue;
                    const double value = judge(trial, *lock);
                    if (value > best.value) best = Choice{turns, shift, floor_turn, value};
                }
            }
        }
        return best;
    }

    // Moves the trial's piece as the plan would; false when a step is blocked.
    static bool place(Game& trial, int turns, int shift, int floor_turn) {
        for (int turn = 0; turn < turns; ++turn) {
            if (!trial.rotate(true)) return false;
        }
        for (int step = 0; step < std::abs(shift); ++step) {
            if (!trial.shift(static_cast<std::int8_t>(shift < 0 ? -1 : 1))) return false;
        }
        if (floor_turn == 0) return true;
        trial.active = trial.ghost();
        return trial.rotate(floor_turn > 0);
    }

    // Few holes, a low and even stack, the rightmost column kept free for
    // an I while the stack is low, four rows at once, and T-spins that clear.
    static double judge(const Game& trial, const LockEvent& lock) {
        if (trial.ended) return trial.won ? 1e12 : -1e12;
        int holes = 0, total = 0, highest = 0, bumps = 0, previous = -1, well = 0;
        for (int col = 0; col < W; ++col) {
            int height = 0;
            for (int row = 0; row < H; ++row) {
                const bool filled = trial.grid[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)] != 0;
                if (filled && height == 0) height = H - row;
                if (!filled && height != 0) ++holes;
            }
            total += height;
            highest = std::max(highest, height);
            if (col == W - 1) {
                well = height;
            } else {
                if (previous >= 0) bumps += std::abs(height - previous);
                previous = height;
            }
        }
        double value = -5.1 * total - 36.0 * holes - 1.8 * bumps + 7.6 * static_cast<double>(lock.count);
        if (highest < 12) value -= 10.0 * well;
        if (lock.count == 4) value += 400.0;
        if (lock.twist && lock.count > 0) value += 300.0;
        return value;
    }
};

}  // namespace nyrel::test
