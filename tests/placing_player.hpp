// The placing player of the rules' tests, and the runs it plays through
// advance(). For each piece it tries every placement on a copy of the Game
// (every turn and column, for a T also a turn once it rests on the stack,
// where T-spins come from), weighs where each one leaves the stack, and
// plays the best as presses. Two weighings: one for a low, smooth stack
// (the best runs of the race tests), one that also keeps a well for four-row
// clears and goes for T-spins (the recorded runs of the replay tests, where
// the player also holds now and then, blunders on request and presses keys
// for a varied number of frames, as a person at the keys does).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "game/game.hpp"
#include "game/replay.hpp"
#include "game/replay_file.hpp"
#include "game/run.hpp"

namespace nyrel::test {

// A place for the piece: turns (1 or 2 clockwise, 3 as one turn
// counter-clockwise), columns to the side, and for a T a turn once it rests
// on the stack (+1 clockwise, -1 counter-clockwise).
struct Placement {
    int turns = 0;
    int shift = 0;
    int floor_turn = 0;
};

// Moves the piece of a copy of the run as the placement's presses would;
// false when a step is blocked.
inline bool place(Game& trial, const Placement& placement) {
    for (int t = 0; t < (placement.turns == 3 ? 1 : placement.turns); ++t) {
        if (!trial.rotate(placement.turns != 3)) return false;
    }
    for (int s = 0; s < std::abs(placement.shift); ++s) {
        if (!trial.shift(static_cast<std::int8_t>(placement.shift < 0 ? -1 : 1))) return false;
    }
    if (placement.floor_turn == 0) return true;
    trial.active = trial.ghost();
    trial.lowest = trial.active.y;
    return trial.rotate(placement.floor_turn > 0);
}

// Where a placement leaves the run once its piece locks.
struct Landing {
    Placement placement;
    Game after;
    LockEvent lock;
};

// Every placement of the active piece that can be played. A turn on the
// stack counts only where it makes a twist that stays where it turned.
inline std::vector<Landing> landings(const Game& game, bool floor_turns) {
    std::vector<Landing> all;
    for (int turns = 0; turns < 4; ++turns) {
        for (int shift = -W; shift <= W; ++shift) {
            for (const int floor_turn : {0, 1, -1}) {
                if (floor_turn != 0 && (!floor_turns || game.active.kind != Kind::T)) continue;
                const Placement placement{turns, shift, floor_turn};
                Game trial = game;
                if (!place(trial, placement)) continue;
                if (floor_turn != 0 && (!trial.is_twist() || trial.ghost().y != trial.active.y)) continue;
                const std::optional<LockEvent> lock = trial.hard_drop();
                if (!lock) continue;
                all.push_back({placement, trial, *lock});
            }
        }
    }
    return all;
}

// The heights of a grid's columns, its holes (empty cells under a filled
// one), and the sum of the steps between neighbouring columns.
struct Stack {
    std::array<int, W> heights{};
    int total = 0;
    int highest = 0;
    int holes = 0;
    int bumps = 0;
};

inline Stack stack_of(const Game& game) {
    Stack stack;
    for (int col = 0; col < W; ++col) {
        int& height = stack.heights[static_cast<std::size_t>(col)];
        for (int row = 0; row < H; ++row) {
            const bool filled = game.grid[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)] != 0;
            if (filled && height == 0) height = H - row;
            if (!filled && height != 0) ++stack.holes;
        }
        stack.total += height;
        stack.highest = std::max(stack.highest, height);
        if (col > 0) stack.bumps += std::abs(height - stack.heights[static_cast<std::size_t>(col - 1)]);
    }
    return stack;
}

// A low, smooth stack with few holes; a placement that tops the run out
// is never taken while another is left.
inline double weigh_stack(const Landing& landing) {
    if (landing.after.ended && !landing.after.won) return -1e9;
    const Stack stack = stack_of(landing.after);
    return 0.76 * landing.lock.count - 0.51 * stack.total - 0.36 * stack.holes - 0.18 * stack.bumps;
}

// As weigh_stack, but while the stack is low the right-hand column is kept
// open for an I, four rows at once and T-spins are sought, and a single
// row is rather left standing.
inline double weigh_attack(const Landing& landing) {
    const Stack stack = stack_of(landing.after);
    const int well = stack.highest < 10 ? stack.heights[W - 1] : 0;
    constexpr std::array<double, 5> CLEARS{0.0, -0.6, -0.2, 0.4, 8.0};
    double value = -0.51 * stack.total - 0.9 * stack.holes - 0.18 * stack.bumps - 1.0 * well + CLEARS[landing.lock.count];
    if (landing.lock.twist) value += 6.0;
    if (landing.after.ended && !landing.after.won) value -= 1000.0;
    return value;
}

// One press of a plan: keys held for some frames, then nothing for some.
// until_grounded holds them until the piece rests on the stack.
struct Press {
    std::uint8_t keys = 0;
    int frames = 3;
    int gap = 2;
    bool until_grounded = false;
};

// How the player plays.
struct Style {
    double (*weigh)(const Landing&) = weigh_attack;
    int blunders_in_100 = 0;  // pieces put in any place at all
    bool holds = true;        // holds a piece now and then
    bool floor_turns = true;  // turns a T on the stack
    bool varied_taps = true;  // presses of 2 to 5 frames and gaps of 1 to 4; else 1 and 1
};

class PlacingPlayer {
public:
    PlacingPlayer(std::uint64_t seed, Style style) : state_(seed * 0x9e3779b97f4a7c15u | 1), style_(style) {}

    // The keys of the next frame of play.
    RunFrame next(const Game& game, float dt) {
        RunFrame frame;
        frame.dt = dt;
        if (left_ == 0 && gap_ > 0) {
            --gap_;
            return frame;
        }
        if (left_ == 0) {
            if (plan_.empty() && is_new_piece(game)) make_plan(game);
            if (plan_.empty()) return frame;
            press_ = plan_.front();
            plan_.erase(plan_.begin());
            left_ = press_.frames;
            gap_ = press_.gap;
            frame.pressed = press_.keys;
        }
        frame.held = press_.keys;
        // Held down to the stack: let go once the piece rests there.
        if (press_.until_grounded) {
            if (grounded(game)) left_ = 0;
        } else {
            --left_;
        }
        return frame;
    }

    // The pieces planned so far (a hold counts as one).
    std::uint32_t plans() const { return plans_; }
    // Every press planned has been played out, its gap too.
    bool idle() const { return plan_.empty() && left_ == 0 && gap_ == 0; }

private:
    std::uint64_t state_;
    Style style_;
    std::vector<Press> plan_;
    Press press_;
    int left_ = 0;
    int gap_ = 0;
    std::uint32_t plans_ = 0;
    std::uint32_t planned_pieces_ = UINT32_MAX;
    Kind planned_kind_ = Kind::I;
    bool planned_hold_ = false;

    std::uint32_t roll(std::uint32_t below) {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<std::uint32_t>(state_ % below);
    }

    static bool grounded(const Game& game) {
        Piece below = game.active;
        ++below.y;
        return !game.fits(below);
    }

    bool is_new_piece(const Game& game) {
        if (game.pieces == planned_pieces_ && game.active.kind == planned_kind_ && game.hold_used == planned_hold_) {
            return false;
        }
        planned_pieces_ = game.pieces;
        planned_kind_ = game.active.kind;
        planned_hold_ = game.hold_used;
        return true;
    }

    Press tap(std::uint8_t keys) {
        if (!style_.varied_taps) return {keys, 1, 1, false};
        return {keys, 2 + static_cast<int>(roll(4)), 1 + static_cast<int>(roll(4)), false};
    }

    // The presses that play a placement: its turns, its steps to the side,
    // for a turn on the stack a soft drop down to it and the turn, and a
    // hard drop.
    std::vector<Press> presses_of(const Placement& placement) {
        std::vector<Press> plan;
        for (int t = 0; t < (placement.turns == 3 ? 1 : placement.turns); ++t) {
            plan.push_back(tap(placement.turns == 3 ? keys::COUNTER : keys::CLOCKWISE));
        }
        for (int s = 0; s < std::abs(placement.shift); ++s) {
            plan.push_back(tap(placement.shift < 0 ? keys::LEFT : keys::RIGHT));
        }
        if (placement.floor_turn != 0) {
            plan.push_back({keys::SOFT_DROP, 1, 1, true});
            plan.push_back(tap(placement.floor_turn > 0 ? keys::CLOCKWISE : keys::COUNTER));
        }
        plan.push_back(tap(keys::HARD_DROP));
        return plan;
    }

    void make_plan(const Game& game) {
        ++plans_;
        if (style_.holds && !game.hold_used && roll(9) == 0) {
            plan_.push_back({keys::HOLD, 2 + static_cast<int>(roll(3)), 2, false});
            return;
        }
        const std::vector<Landing> all = landings(game, style_.floor_turns);
        if (all.empty()) {
            plan_.push_back(tap(keys::HARD_DROP));
            return;
        }
        std::size_t best = 0;
        double best_value = style_.weigh(all[0]);
        for (std::size_t i = 1; i < all.size(); ++i) {
            const double value = style_.weigh(all[i]);
            if (value > best_value) {
                best = i;
                best_value = value;
            }
        }
        if (style_.blunders_in_100 > 0 && roll(100) < static_cast<std::uint32_t>(style_.blunders_in_100)) {
            best = roll(static_cast<std::uint32_t>(all.size()));
        }
        plan_ = presses_of(all[best].placement);
    }
};

// How a recorded run goes.
struct Script {
    Mode mode = Mode::Marathon;
    std::uint64_t seed = 1;
    int blunders_in_100 = 0;
    std::uint32_t most_frames = 60 * 120;
    std::uint32_t dt_ticks = 80;  // 1/60 s
    // A pause after this many frames of play (its countdown again after it).
    std::optional<std::uint32_t> pause_at;
    // New handling values from this frame of play on.
    std::optional<std::uint32_t> handling_at;
    Handling handling;
    Handling new_handling{0.1f, 0.0f, 0.0f, true};
};

struct ScriptedRun {
    Replay replay;
    Game game;
};

// The GET READY countdown: a second and a half at the frame time, a
// direction held through its end.
inline void count_down(Recording& recording, Game& game, Steering& steering, const Handling& handling, float dt) {
    for (int i = 0; i < 90; ++i) {
        RunFrame frame{i >= 70 ? keys::RIGHT : std::uint8_t{0}, i == 70 ? keys::RIGHT : std::uint8_t{0}, dt, true};
        recording.frame(frame);
        advance(game, steering, frame, handling);
    }
}

// A run as the program records it: the countdown, frames of held and
// pressed keys, a pause with its countdown on the way, new handling values.
inline ScriptedRun play_script(const Script& script) {
    ScriptedRun run;
    Recording& recording = run.replay.recording;
    recording = Recording(script.mode, script.seed, script.handling, "0.1-test");
    run.game = Game(script.mode, script.seed);
    Steering steering;
    Handling handling = script.handling;
    PlacingPlayer player(script.seed, Style{.blunders_in_100 = script.blunders_in_100});
    const float dt = tick_time(script.dt_ticks);
    count_down(recording, run.game, steering, handling, dt);
    for (std::uint32_t played = 0; played < script.most_frames && !run.game.ended; ++played) {
        if (script.pause_at == played) {
            recording.resume();
            steering = Steering{};
            count_down(recording, run.game, steering, handling, dt);
        }
        if (script.handling_at == played) {
            handling = script.new_handling;
            recording.handling(handling);
        }
        const RunFrame frame = player.next(run.game, dt);
        recording.frame(frame);
        advance(run.game, steering, frame, handling);
    }
    run.replay.result = result_of(run.game);
    run.replay.result.ended_at = 1'800'000'000;
    return run;
}

// The best runs of the race tests, played at BEST_DT and raced at other
// frame times. Every press is one frame with a frame of nothing after it,
// so that every piece lands well before gravity moves it, at either time.
constexpr std::uint64_t SEED = 0x5eed5eedu;
constexpr float BEST_DT = 1.0f / 60.0f;
constexpr float SLOWER_DT = 1.0f / 50.0f;

// A best run, with its recording and, frame by frame, its clock, lines and
// score.
struct Scripted {
    std::vector<RunFrame> frames;  // at BEST_DT
    Replay replay;
    std::vector<Game> after;  // the run after each frame
};

inline Scripted play_scripted(Mode mode, std::uint32_t pieces) {
    Scripted run;
    Game game(mode, SEED);
    Steering steering;
    run.replay.recording = Recording(mode, SEED, Handling{}, "test");
    PlacingPlayer player(SEED, Style{.weigh = weigh_stack, .holds = false, .floor_turns = false, .varied_taps = false});
    while (!game.ended && !(player.idle() && player.plans() == pieces)) {
        const RunFrame frame = player.next(game, BEST_DT);
        run.frames.push_back(frame);
        run.replay.recording.frame(frame);
        advance(game, steering, frame, Handling{});
        run.after.push_back(game);
    }
    run.replay.result = result_of(game);
    return run;
}

// The best run as it stood at the live run's clock: the first of its frames
// at which its clock had come that far.
inline const Game& best_at(const Scripted& best, float now) {
    for (const Game& game : best.after) {
        if (game.elapsed >= now) return game;
    }
    return best.after.back();
}

// The first moment of the best run's clock at which it held lines.
inline float best_time_to(const Scripted& best, std::uint32_t lines) {
    if (lines == 0) return 0.0f;
    for (const Game& game : best.after) {
        if (game.lines >= lines) return game.elapsed;
    }
    return INFINITY;
}

}  // namespace nyrel::test
