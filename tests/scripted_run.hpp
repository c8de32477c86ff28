// A run played by a small placing player, for the tests of the race
// against a best run: for each piece every turn and column is tried on a
// copy, and the placement that leaves the lowest, smoothest stack with the
// fewest holes is played as presses, with its recording as a best run's.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/controls.hpp"
#include "game/game.hpp"
#include "game/replay.hpp"
#include "game/run.hpp"

namespace nyrel::test {

constexpr std::uint64_t SEED = 0x5eed5eedu;
constexpr float BEST_DT = 1.0f / 60.0f;
constexpr float SLOWER_DT = 1.0f / 50.0f;

// The holes (empty cells under a filled one) and the heights of a grid, as
// the placing player below weighs them.
inline double weigh(const Game& game, std::uint32_t cleared) {
    int holes = 0;
    int height_sum = 0;
    int bumps = 0;
    int previous = -1;
    for (int col = 0; col < W; ++col) {
        int height = 0;
        bool roof = false;
        for (int row = 0; row < H; ++row) {
            const bool filled = game.grid[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)] != 0;
            if (filled && !roof) {
                roof = true;
                height = H - row;
            } else if (!filled && roof) {
                ++holes;
            }
        }
        height_sum += height;
        if (previous >= 0) bumps += std::abs(height - previous);
        previous = height;
    }
    return 0.76 * cleared - 0.51 * height_sum - 0.36 * holes - 0.18 * bumps;
}

// The frames of one piece: turns and shifts, each one press in a frame of
// its own with a frame of nothing after it, then a hard drop. Every piece
// lands well before gravity moves it, at either frame time.
struct Placement {
    int turns = 0;
    int shift = 0;
};

inline Placement best_placement(const Game& game) {
    Placement chosen;
    double chosen_weight = -1e9;
    for (int turns = 0; turns < 4; ++turns) {
        for (int shift = -W; shift <= W; ++shift) {
            Game trial = game;
            bool turned = true;
            for (int t = 0; t < turns && turned; ++t) turned = trial.rotate(true);
            if (!turned) continue;
            bool shifted = true;
            for (int s = 0; s < std::abs(shift) && shifted; ++s) shifted = trial.shift(shift < 0 ? -1 : 1);
            if (!shifted) continue;
            const std::uint32_t before = trial.lines;
            trial.hard_drop();
            if (trial.ended && !trial.won) continue;
            const double weight = weigh(trial, trial.lines - before);
            if (weight > chosen_weight) {
                chosen_weight = weight;
                chosen = {turns, shift};
            }
        }
    }
    return chosen;
}

inline std::vector<RunFrame> piece_frames(const Placement& placement, float dt) {
    std::vector<RunFrame> frames;
    const RunFrame rest{0, 0, dt, false};
    for (int t = 0; t < placement.turns; ++t) {
        frames.push_back({keys::CLOCKWISE, keys::CLOCKWISE, dt, false});
        frames.push_back(rest);
    }
    const std::uint8_t side = placement.shift < 0 ? keys::LEFT : keys::RIGHT;
    for (int s = 0; s < std::abs(placement.shift); ++s) {
        frames.push_back({side, side, dt, false});
        frames.push_back(rest);
    }
    frames.push_back({keys::HARD_DROP, keys::HARD_DROP, dt, false});
    frames.push_back(rest);
    return frames;
}

// A run played by the placing player, piece by piece, with its recording
// and, frame by frame, its clock, lines and score.
struct Scripted {
    std::vector<RunFrame> frames;  // at BEST_DT
    Replay replay;
    std::vector<Game> after;  // the run after each frame
};

inline Scripted play_scripted(Mode mode, std::size_t pieces) {
    Scripted run;
    Game game(mode, SEED);
    Steering steering;
    run.replay.recording = Recording(mode, SEED, Handling{}, "test");
    for (std::size_t piece = 0; piece < pieces && !game.ended; ++piece) {
        for (const RunFrame& frame : piece_frames(best_placement(game), BEST_DT)) {
            run.frames.push_back(frame);
            run.replay.recording.frame(frame);
            advance(game, steering, frame, Handling{});
            run.after.push_back(game);
        }
    }
    run.replay.result = result_of(game);
    return run;
}

// The controls of a run frame, as the App reads them.
inline Controls controls_of(const RunFrame& frame) {
    const auto control_set = [](std::uint8_t bits) {
        using namespace controls;
        std::uint32_t set = 0;
        if ((bits & keys::LEFT) != 0) set |= LEFT;
        if ((bits & keys::RIGHT) != 0) set |= RIGHT;
        if ((bits & keys::HARD_DROP) != 0) set |= UP;
        if ((bits & keys::CLOCKWISE) != 0) set |= A;
        return set;
    };
    return Controls{control_set(frame.held), control_set(frame.pressed)};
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
