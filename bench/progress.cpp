// Benchmarks of the progress store: one save of a record with a run in
// progress through the real kernel calls (write, sync, rename, directory
// sync) into a directory on the file system that NYREL_BENCH_DIR names (the
// working directory by default), and the load of that file.
#include "app/app.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace nyrel {
namespace {

// A fresh directory for the files of one benchmark, removed afterwards.
struct BenchDir {
    std::filesystem::path path;
    BenchDir() {
        const char* base = std::getenv("NYREL_BENCH_DIR");
        std::string pattern = (std::filesystem::path(base != nullptr ? base : ".") / "nyrel-bench-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~BenchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

App app_in_play(const std::filesystem::path& directory) {
    App app;
    app.store.save_path = directory / "progress.json";
    app.data.best(Mode::Marathon).score = 149802;
    app.data.best(Mode::Sprint).time = 83.45f;
    app.game = Game(Mode::Marathon, 0x9e3779b97f4a7c15u);
    for (int i = 0; i < 8; ++i) {
        app.game->shift(static_cast<std::int8_t>(i % 3 - 1));
        app.game->hard_drop();
    }
    return app;
}

// What the six-second checkpoint of play costs the frame that makes it.
void BM_CheckpointSave(benchmark::State& state) {
    const BenchDir dir;
    App app = app_in_play(dir.path);
    for (auto _ : state) {
        app.save(true);
        if (app.store.dirty) state.SkipWithError("the save failed");
    }
}
BENCHMARK(BM_CheckpointSave)->Unit(benchmark::kMicrosecond);

void BM_Load(benchmark::State& state) {
    const BenchDir dir;
    App app = app_in_play(dir.path);
    app.save(true);
    for (auto _ : state) {
        auto data = read_progress(*app.store.save_path);
        benchmark::DoNotOptimize(data);
    }
}
BENCHMARK(BM_Load)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace nyrel

BENCHMARK_MAIN();
