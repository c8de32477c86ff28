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
#include "placing_player.hpp"
#include "run_controls.hpp"

namespace nyrel {
namespace {

using namespace test;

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
// best run as it stood at the run's clock, at once. With the recording its
// checkpoint holds, it knows when it reached its lines and its gap is the
// one of the run without the break; without one, its gap is only what the
// best run's next count tells until its next clear brings the gap back.
TEST(Race, AContinuedRunCatchesTheBestUpAtOnce) {
    const Scripted best = play_scripted(Mode::Sprint, 60);
    // Ahead of the best run, whose next count is still to come.
    constexpr float FASTER_DT = 1.0f / 75.0f;
    for (const bool recorded : {true, false}) {
        SCOPED_TRACE(recorded ? "with its recording" : "without a recording");
        App first = racing(Mode::Sprint, best.replay);
        if (recorded) first.recording = Recording(Mode::Sprint, SEED, Handling{}, "test");
        Recorder audio;
        std::size_t i = 0;
        while (first.game->lines < 4) first.update(controls_of(best.frames[i++]), audio, FASTER_DT);
        for (const std::size_t end = i + 10; i < end; ++i) first.update(controls_of(best.frames[i]), audio, FASTER_DT);
        TempDir dir;
        first.store.save_path = dir.path / "progress.json";
        first.save(true);

        App later;
        later.data = *read_progress(*first.store.save_path);
        ASSERT_EQ(later.data.recording.has_value(), recorded);
        later.replays.best[static_cast<std::size_t>(Mode::Sprint)] = best.replay;
        press(later, audio, A);  // Continue
        ASSERT_EQ(later.scene, Scene::Play);
        ASSERT_TRUE(later.race.on());
        EXPECT_EQ(later.race.best(), first.race.best());
        EXPECT_GE(later.race.best().elapsed, later.game->elapsed);
        const std::optional<float> gap = later.race.seconds_gap(*later.game);
        if (recorded) {
            ASSERT_TRUE(gap);
            EXPECT_EQ(gap, first.race.seconds_gap(*first.game));
            EXPECT_LT(*gap, 0.0f);
        } else {
            const float now = later.game->elapsed;
            const float best_to_next = best_time_to(best, later.game->lines + 1);
            EXPECT_EQ(gap, best_to_next <= now ? std::optional<float>(now - best_to_next) : std::nullopt);
        }
        // The countdown over, the next clear brings the gap back either way.
        later.play.ready = 0.0f;
        const std::uint32_t lines = later.game->lines;
        while (later.game->lines == lines) later.update(controls_of(best.frames[i++]), audio, FASTER_DT);
        ASSERT_TRUE(later.race.seconds_gap(*later.game));
    }
}

}  // namespace
}  // namespace nyrel
