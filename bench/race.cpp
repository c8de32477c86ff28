// Benchmarks of the race against a best run: a frame of play in the App
// (App::update with a Sprint in play) without a race and with the best run's
// replay played in step, and the catch-up of a run continued from its
// checkpoint two minutes in.
#include "app/app.hpp"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <optional>

#include "placing_player.hpp"
#include "run_controls.hpp"

namespace nyrel {
namespace {

// A silent player of cues.
struct Silence : CuePlayer {
    void play(Cue) override {}
};

App in_play(Mode mode, const std::optional<Replay>& best) {
    App app;
    app.replays.best[static_cast<std::size_t>(mode)] = best;
    app.game = Game(mode, test::SEED);
    app.begin_race();
    app.enter_play();
    app.play.ready = 0.0f;
    return app;
}

// One frame of play of the scripted run, a little slower than its best, so
// that the race steps the best run's replay once a frame or twice.
void play_frames(benchmark::State& state, bool race) {
    const test::Scripted best = test::play_scripted(Mode::Sprint, 200);
    Silence audio;
    App app = in_play(Mode::Sprint, race ? std::optional<Replay>(best.replay) : std::nullopt);
    std::size_t i = 0;
    for (auto _ : state) {
        if (i == best.frames.size() || app.scene != Scene::Play) {
            state.PauseTiming();
            app = in_play(Mode::Sprint, race ? std::optional<Replay>(best.replay) : std::nullopt);
            i = 0;
            state.ResumeTiming();
        }
        app.update(test::controls_of(best.frames[i++]), audio, test::SLOWER_DT);
    }
}

void BM_PlayFrame(benchmark::State& state) { play_frames(state, false); }
BENCHMARK(BM_PlayFrame);

void BM_PlayFrameRacing(benchmark::State& state) { play_frames(state, true); }
BENCHMARK(BM_PlayFrameRacing);

// The race of a run continued from its checkpoint: the whole of the best
// run's replay up to the run's clock, at once.
void BM_CatchUpAContinuedRun(benchmark::State& state) {
    const test::Scripted best = test::play_scripted(Mode::Ultra, 200);
    Game run(Mode::Ultra, test::SEED);
    run.elapsed = best.after.back().elapsed;
    const std::optional<Replay> replay = best.replay;
    for (auto _ : state) {
        Race race = Race::against(replay, run);
        benchmark::DoNotOptimize(race.best().score);
    }
    state.counters["frames"] = static_cast<double>(best.frames.size());
}
BENCHMARK(BM_CatchUpAContinuedRun)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace nyrel

BENCHMARK_MAIN();
