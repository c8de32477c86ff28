// The numbers of a run in the App: a continued run keeps its counters, and a
// finished Sprint knows its gap to the best time it was raced against.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "fixtures.hpp"

namespace nyrel {
namespace {

using namespace test;

// --- The App: a continued run keeps them, and the Sprint's gap ---------------------

TEST(RunCounters, AContinuedRunKeepsThem) {
    Game counted(Mode::Marathon, 8);
    counted.pieces = 4000000000u;
    counted.max_combo = 7;
    counted.twists = 3;
    counted.quads = 5;
    TempDir dir;
    App app;
    app.store.save_path = dir.path / "progress.json";
    app.game = counted;
    app.scene = Scene::Play;
    app.save(true);
    std::optional<Data> stored = read_progress(*app.store.save_path);
    ASSERT_TRUE(stored && stored->checkpoint);

    App later;
    later.data = *stored;
    Recorder audio;
    later.update(Controls{A, A}, audio, 0.016f);  // Continue
    ASSERT_EQ(later.scene, Scene::Play);
    EXPECT_EQ(*later.game, counted) << "the counters went with the rest of the run";
    EXPECT_EQ(later.game->pieces, 4000000000u);
}

TEST(SprintGap, TheResultKnowsTheGapToTheBestTimeItRacedAgainst) {
    struct Case {
        const char* name;
        Mode mode;
        bool finishes;
        std::optional<float> best;
        float elapsed;
        std::optional<float> gap;
        bool record;
    };
    const std::vector<Case> cases{
        {"faster", Mode::Sprint, true, 80.0f, 78.5f, -1.5f, true},
        {"slower", Mode::Sprint, true, 80.0f, 81.25f, 1.25f, false},
        {"as fast", Mode::Sprint, true, 80.0f, 80.0f, 0.0f, false},
        {"the first finish", Mode::Sprint, true, std::nullopt, 90.0f, std::nullopt, true},
        {"topped out", Mode::Sprint, false, 80.0f, 30.0f, std::nullopt, false},
        {"a Marathon", Mode::Marathon, false, 80.0f, 30.0f, std::nullopt, false},
    };
    for (const Case& c : cases) {
        App app;
        Game game = c.finishes ? one_row_from_clear(c.mode) : doomed_run(c.mode);
        if (c.finishes) game.lines = 39;
        // The frame of the last drop adds its time before the drop.
        game.elapsed = c.elapsed - 0.015625f;
        app.game = game;
        app.enter_play();
        app.play.ready = 0.0f;
        app.data.best(Mode::Sprint).time = c.best;
        app.play.best_gap = 99.0f;  // from an earlier run
        app.play.best_points_gap = 99;
        Recorder audio;
        app.update(Controls{UP, UP}, audio, 0.015625f);
        ASSERT_EQ(app.scene, Scene::Result) << c.name;
        EXPECT_EQ(app.game->won, c.finishes) << c.name;
        EXPECT_EQ(app.play.best_gap, c.gap) << c.name;
        EXPECT_FALSE(app.play.best_points_gap) << c.name;
        EXPECT_EQ(app.play.is_record, c.record) << c.name;
    }
}

// An Ultra run ends when its two minutes are up, or by a top-out, and its
// score counts for its own best either way; the result knows by how many
// points it beat or missed the best it raced against.
TEST(UltraEnd, TimeUpOrTopOutTheScoreCountsForUltrasBest) {
    struct Case {
        const char* name;
        bool tops_out;
        std::uint32_t best;
        bool won;
        bool record;
        std::optional<std::int64_t> gap;
    };
    const std::vector<Case> cases{
        {"time up above the best", false, 1000, true, true, 4000},
        {"time up below the best", false, 9000, true, false, -4000},
        {"time up level with the best", false, 5000, true, false, 0},
        {"topped out above the best", true, 1000, false, true, 4000},
        {"the first Ultra", false, 0, true, true, std::nullopt},
    };
    for (const Case& c : cases) {
        App app;
        Game game = c.tops_out ? doomed_run(Mode::Ultra) : Game(Mode::Ultra, 3);
        game.elapsed = 119.99f;
        game.score = 5000;
        app.game = game;
        app.enter_play();
        app.play.ready = 0.0f;
        app.data.best(Mode::Ultra).score = c.best;
        app.data.best(Mode::Marathon).score = 1;
        Recorder audio;
        app.update(c.tops_out ? Controls{UP, UP} : Controls{}, audio, c.tops_out ? 0.005f : 0.05f);
        ASSERT_EQ(app.scene, Scene::Result) << c.name;
        EXPECT_EQ(app.game->won, c.won) << c.name;
        EXPECT_FLOAT_EQ(app.game->elapsed, c.won ? 120.0f : 119.995f) << c.name;
        EXPECT_EQ(app.play.is_record, c.record) << c.name;
        EXPECT_EQ(app.play.best_points_gap, c.gap) << c.name;
        EXPECT_EQ(app.data.best(Mode::Ultra).score, std::max(c.best, app.game->score)) << c.name;
        EXPECT_EQ(app.data.best(Mode::Marathon).score, 1u) << c.name;
    }
}

}  // namespace
}  // namespace nyrel
