// Runs played through advance() by a scripted player and recorded as the
// program records them: a countdown, then frames of held and pressed keys
// as a person at the keys makes them (a press held for a few frames, a gap,
// the next press), a pause with its countdown on the way, and new handling
// values. The player picks each piece's place by looking ahead with copies
// of the Game, and goes for T-spins and four-row clears; with blunders it
// sometimes takes any place at all, which tops a run out sooner or later.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "game/game.hpp"
#include "game/replay.hpp"
#include "game/replay_file.hpp"
#include "game/run.hpp"

namespace nyrel::test {

// One press of the plan: keys held for some frames, then nothing for some.
// until_grounded holds them until the piece rests on the stack.
struct Press {
    std::uint8_t keys = 0;
    int frames = 3;
    int gap = 2;
    bool until_grounded = false;
};

class ScriptedPlayer {
public:
    ScriptedPlayer(std::uint64_t seed, int blunders_in_100)
        : state_(seed * 0x9e3779b97f4a7c15u | 1), blunders_(blunders_in_100) {}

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

private:
    std::uint64_t state_;
    int blunders_;
    std::vector<Press> plan_;
    Press press_;
    int left_ = 0;
    int gap_ = 0;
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

    static double value_of(const Game& after, const LockEvent& event) {
        std::array<int, W> heights{};
        int holes = 0;
        for (int col = 0; col < W; ++col) {
            bool top = false;
            for (int row = 0; row < H; ++row) {
                const bool filled = after.grid[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)] != 0;
                if (filled && !top) {
                    top = true;
                    heights[static_cast<std::size_t>(col)] = H - row;
                } else if (!filled && top) {
                    ++holes;
                }
            }
        }
        int total = 0;
        int bumps = 0;
        for (int col = 0; col < W; ++col) {
            total += heights[static_cast<std::size_t>(col)];
            if (col > 0)
                bumps += std::abs(heights[static_cast<std::size_t>(col)] - heights[static_cast<std::size_t>(col - 1)]);
        }
        // While the stack is low, keep the right-hand column open for an I
        // and clear four rows at once.
        const int highest = *std::max_element(heights.begin(), heights.end());
        const int well = highest < 10 ? heights[W - 1] : 0;
        constexpr std::array<double, 5> CLEARS{0.0, -0.6, -0.2, 0.4, 8.0};
        double value = -0.51 * total - 0.9 * holes - 0.18 * bumps - 1.0 * well + CLEARS[event.count];
        if (event.twist) value += 6.0;
        if (after.ended && !after.won) value -= 1000.0;
        return value;
    }

    struct Choice {
        double value = -1e9;
        std::vector<Press> plan;
    };

    void make_plan(const Game& game) {
        if (!game.hold_used && roll(9) == 0) {
            plan_.push_back({keys::HOLD, 2 + static_cast<int>(roll(3)), 2, false});
            return;
        }
        std::vector<Choice> choices;
        for (int turns = 0; turns < 4; ++turns) {
            for (const std::int8_t dir : {std::int8_t{-1}, std::int8_t{1}}) {
                for (int steps = dir < 0 ? 0 : 1; steps < W; ++steps) {
                    Game placed = game;
                    bool fits = true;
                    for (int t = 0; t < (turns == 3 ? 1 : turns) && fits; ++t) fits = placed.rotate(turns != 3);
                    for (int s = 0; s < steps && fits; ++s) fits = placed.shift(dir);
                    if (!fits) break;
                    std::vector<Press> plan;
                    for (int t = 0; t < (turns == 3 ? 1 : turns); ++t)
                        plan.push_back(tap(turns == 3 ? keys::COUNTER : keys::CLOCKWISE));
                    for (int s = 0; s < steps; ++s) plan.push_back(tap(dir < 0 ? keys::LEFT : keys::RIGHT));
                    // Straight down.
                    Game dropped = placed;
                    const LockEvent event = *dropped.hard_drop();
                    std::vector<Press> straight = plan;
                    straight.push_back(tap(keys::HARD_DROP));
                    choices.push_back({value_of(dropped, event), straight});
                    // Down to the stack, then a turn into the slot.
                    if (game.active.kind != Kind::T) continue;
                    for (const bool clockwise : {true, false}) {
                        Game twisted = placed;
                        twisted.active = twisted.ghost();
                        twisted.lowest = twisted.active.y;
                        if (!twisted.rotate(clockwise) || !twisted.is_twist()) continue;
                        const Piece before_drop = twisted.active;
                        if (twisted.ghost().y != before_drop.y) continue;
                        const LockEvent spin = *twisted.hard_drop();
                        std::vector<Press> turned = plan;
                        turned.push_back({keys::SOFT_DROP, 1, 1, true});
                        turned.push_back(tap(clockwise ? keys::CLOCKWISE : keys::COUNTER));
                        turned.push_back(tap(keys::HARD_DROP));
                        choices.push_back({value_of(twisted, spin), turned});
                    }
                }
            }
        }
        if (choices.empty()) {
            plan_.push_back(tap(keys::HARD_DROP));
            return;
        }
        const auto best = std::max_element(choices.begin(), choices.end(),
                                           [](const Choice& a, const Choice& b) { return a.value < b.value; });
        plan_ = roll(100) < static_cast<std::uint32_t>(blunders_)
                    ? choices[roll(static_cast<std::uint32_t>(choices.size()))].plan
                    : best->plan;
    }

    Press tap(std::uint8_t keys) { return {keys, 2 + static_cast<int>(roll(4)), 1 + static_cast<int>(roll(4)), false}; }
};

// How a scripted run goes.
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

inline ScriptedRun play_script(const Script& script) {
    ScriptedRun run;
    Recording& recording = run.replay.recording;
    recording = Recording(script.mode, script.seed, script.handling, "0.1-test");
    run.game = Game(script.mode, script.seed);
    Steering steering;
    Handling handling = script.handling;
    ScriptedPlayer player(script.seed, script.blunders_in_100);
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

}  // namespace nyrel::test
