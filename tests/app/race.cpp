// The race against a mode's best run in the App: the best run's replay is
// played in step with the live run, where it stood shows at each moment, the
// gap follows the live run, and a run continued after a restart catches up.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "fixtures.hpp"
#include "game/replay.hpp"
#include "game/run.hpp"

namespace nyrel {
namespace {

using namespace test;

constexpr std::uint64_t SEED = 0x5eed5eedu;
constexpr float BEST_DT = 1.0f / 60.0f;
constexpr float SLOWER_DT = 1.0f / 50.0f;

// The holes (empty cells under a filled one) and the heights of a grid, as
// the placing player below weighs them.
double weigh(const Game& game, std::uint32_t cleared) {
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

Placement best_placement(const Game& game) {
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

std::vector<RunFrame> piece_frames(const Placement& placement, float dt) {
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

Scripted play_scripted(Mode mode, std::size_t pieces) {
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
Controls controls_of(const RunFrame& frame) {
    const auto control_set = [](std::uint8_t bits) {
        std::uint32_t set = 0;
        if ((bits & keys::LEFT) != 0) set |= LEFT;
        if ((bits & keys::RIGHT) != 0) set |= RIGHT;
        if ((bits & keys::HARD_DROP) != 0) set |= UP;
        if ((bits & keys::CLOCKWISE) != 0) set |= A;
        return set;
    };
    return Controls{control_set(frame.held), control_set(frame.pressed)};
}

// An App in play of a fresh run of the seed, raced against best.
App racing(Mode mode, const std::optional<Replay>& best) {
    App app;
    app.replays.best[static_cast<std::size_t>(mode)] = best;
    app.game = Game(mode, SEED);
    app.begin_race();
    app.enter_play();
    app.play.ready = 0.0f;
    return app;
}

// The best run as it stood at the live run's clock: the first of its frames
// at which its clock had come that far.
const Game& best_at(const Scripted& best, float now) {
    for (const Game& game : best.after) {
        if (game.elapsed >= now) return game;
    }
    return best.after.back();
}

// The first moment of the best run's clock at which it held lines.
float best_time_to(const Scripted& best, std::uint32_t lines) {
    if (lines == 0) return 0.0f;
    for (const Game& game : best.after) {
        if (game.lines >= lines) return game.elapsed;
    }
    return INFINITY;
}

// Raced against itself at the same frame times, a run is level with its best
// at every frame: the same lines, the same score, no gap.
TEST(Race, AgainstItselfTheRunIsLevelAtEveryFrame) {
    for (const Mode mode : {Mode::Sprint, Mode::Ultra}) {
        const Scripted best = play_scripted(mode, 60);
        App app = racing(mode, best.replay);
        ASSERT_TRUE(app.race.on());
        Recorder audio;
        for (std::size_t i = 0; i < best.frames.size(); ++i) {
            app.update(controls_of(best.frames[i]), audio, BEST_DT);
            ASSERT_EQ(app.race.best(), *app.game) << "frame " << i;
            if (mode == Mode::Sprint) {
                const std::optional<float> gap = app.race.seconds_gap(*app.game);
                ASSERT_TRUE(gap) << "frame " << i;
                ASSERT_EQ(*gap, 0.0f) << "frame " << i;
            } else {
                ASSERT_EQ(app.race.points_gap(*app.game), 0) << "frame " << i;
            }
        }
    }
}

// The same pieces placed at a slower frame time: at each moment the best run
// stands where its own frames had it at that clock, and a Sprint's gap is
// the live run's time to its line count minus the best's, or, once the best
// holds the next count, at least the time since it got there.
TEST(Race, AtEachMomentTheBestStandsWhereItsRunStoodThen) {
    for (const Mode mode : {Mode::Sprint, Mode::Ultra}) {
        const Scripted best = play_scripted(mode, 60);
        ASSERT_GE(best.after.back().lines, 12u) << "too few lines for the race to mean anything";
        App app = racing(mode, best.replay);
        Recorder audio;
        std::optional<float> live_time = 0.0f;
        std::uint32_t live_lines = 0;
        std::size_t checked = 0;
        // Up to the end of the best run's clock.
        for (std::size_t i = 0; i < best.frames.size(); ++i) {
            app.update(controls_of(best.frames[i]), audio, SLOWER_DT);
            const Game& live = *app.game;
            if (live.elapsed > best.after.back().elapsed) break;
            if (live.lines != live_lines) {
                live_lines = live.lines;
                live_time = live.elapsed;
            }
            const Game& expected = best_at(best, live.elapsed);
            ASSERT_EQ(app.race.best().lines, expected.lines) << "frame " << i;
            ASSERT_EQ(app.race.best().score, expected.score) << "frame " << i;
            ASSERT_GE(app.race.best().elapsed, live.elapsed) << "frame " << i;
            if (mode == Mode::Ultra) {
                ASSERT_EQ(app.race.points_gap(live),
                          static_cast<std::int64_t>(live.score) - static_cast<std::int64_t>(expected.score));
                continue;
            }
            const float split = *live_time - std::min(best_time_to(best, live_lines), live.elapsed);
            const float since_next = live.elapsed - best_time_to(best, live_lines + 1);
            const std::optional<float> gap = app.race.seconds_gap(live);
            ASSERT_TRUE(gap) << "frame " << i;
            ASSERT_FLOAT_EQ(*gap, std::max(split, since_next)) << "frame " << i;
            if (live_lines > 0) ++checked;
        }
        // The slower run falls behind.
        if (mode == Mode::Sprint) {
            EXPECT_GT(checked, 100u);
            EXPECT_GT(*app.race.seconds_gap(*app.game), 1.0f);
        } else {
            EXPECT_LT(app.race.points_gap(*app.game), 0);
        }
    }
}

TEST(Race, NothingToRaceWithoutABestTheSettingOrAModeThatRaces) {
    const Scripted best = play_scripted(Mode::Sprint, 10);
    struct Case {
        const char* name;
        Mode mode;
        bool has_best;
        bool setting;
    };
    const std::vector<Case> cases{
        {"no best run", Mode::Sprint, false, true},
        {"the race turned off", Mode::Sprint, true, false},
        {"a Marathon", Mode::Marathon, true, true},
        {"a Practice", Mode::Practice, true, true},
    };
    for (const Case& c : cases) {
        App app;
        Replay other = best.replay;
        other.recording.start.mode = c.mode;
        if (c.has_best) app.replays.best[static_cast<std::size_t>(c.mode)] = other;
        app.data.options.race_best = c.setting;
        app.start_run(c.mode);
        EXPECT_FALSE(app.race.on()) << c.name;
    }
    // The best run of another mode is never raced.
    App app;
    app.replays.best[static_cast<std::size_t>(Mode::Ultra)] = best.replay;
    app.start_run(Mode::Ultra);
    EXPECT_FALSE(app.race.on());
}

// A run continued from its checkpoint after a restart races on from the
// best run as it stood at the run's clock, at once; its gap comes back with
// its next clear.
TEST(Race, AContinuedRunCatchesTheBestUpAtOnce) {
    const Scripted best = play_scripted(Mode::Sprint, 60);
    App first = racing(Mode::Sprint, best.replay);
    Recorder audio;
    std::size_t i = 0;
    while (first.game->lines < 4) first.update(controls_of(best.frames[i++]), audio, SLOWER_DT);
    TempDir dir;
    first.store.save_path = dir.path / "progress.json";
    first.save(true);

    App later;
    later.data = *read_progress(*first.store.save_path);
    later.replays.best[static_cast<std::size_t>(Mode::Sprint)] = best.replay;
    press(later, audio, A);  // Continue
    ASSERT_EQ(later.scene, Scene::Play);
    ASSERT_TRUE(later.race.on());
    EXPECT_EQ(later.race.best(), first.race.best());
    EXPECT_GE(later.race.best().elapsed, later.game->elapsed);
    // Its own time to its line count went with the session: no gap but a
    // best already past its next count.
    const float now = later.game->elapsed;
    const float best_to_next = best_time_to(best, later.game->lines + 1);
    const std::optional<float> gap = later.race.seconds_gap(*later.game);
    EXPECT_EQ(gap, best_to_next <= now ? std::optional<float>(now - best_to_next) : std::nullopt);
    // The countdown over, the next clear brings the gap back.
    later.play.ready = 0.0f;
    const std::uint32_t lines = later.game->lines;
    while (later.game->lines == lines) later.update(controls_of(best.frames[i++]), audio, SLOWER_DT);
    ASSERT_TRUE(later.race.seconds_gap(*later.game));
}

}  // namespace
}  // namespace nyrel
