// Benchmarks of the game rules: a seeded random player (locks per second) and
// the snapshot written and read back.
#include "game/game.hpp"
#include "game/snapshot.hpp"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

namespace nyrel {
namespace {

// Shifts, turns, holds, gravity steps with uneven frame times and hard drops,
// chosen at random; a run that ends is replaced by a new one.
void BM_RandomPlayer(benchmark::State& state) {
    std::mt19937_64 rng(42);
    Game game(Mode::Marathon, rng());
    std::int64_t locks = 0;
    for (auto _ : state) {
        const std::uint64_t roll = rng();
        std::optional<LockEvent> event;
        switch (roll % 16) {
            case 0: case 1: case 2: game.shift(-1); break;
            case 3: case 4: case 5: game.shift(1); break;
            case 6: case 7: game.rotate(true); break;
            case 8: game.rotate(false); break;
            case 9: game.hold(); break;
            case 10: event = game.hard_drop(); break;
            default: {
                const float dt = static_cast<float>((roll >> 8) % 60 + 1) / 1000.0f;
                event = game.step((roll >> 20) % 4 == 0, (roll >> 24) % 10 == 0, dt);
                break;
            }
        }
        if (event) ++locks;
        benchmark::DoNotOptimize(event);
        if (game.ended) game = Game(Mode::Marathon, rng());
    }
    state.counters["locks"] = benchmark::Counter(static_cast<double>(locks), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RandomPlayer);

// A run in the middle of play: a partly filled grid, a held piece, timers.
Game mid_run() {
    Game game(Mode::Marathon, 0x123456789ABCDEFULL);
    std::mt19937_64 rng(7);
    for (int piece = 0; piece < 12; ++piece) {
        for (int move = 0; move < 6; ++move) {
            if (rng() % 2) game.shift(rng() % 2 ? 1 : -1);
            if (rng() % 3 == 0) game.rotate(true);
        }
        game.step(false, false, 0.3f);
        game.hard_drop();
    }
    game.hold();
    game.step(false, false, 0.0137f);
    return game;
}

void BM_SnapshotWrite(benchmark::State& state) {
    const Game game = mid_run();
    std::string out;
    for (auto _ : state) {
        out.clear();
        write_snapshot(out, game);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_SnapshotWrite);

void BM_SnapshotRead(benchmark::State& state) {
    const std::string text = snapshot(mid_run());
    for (auto _ : state) {
        auto game = read_snapshot(std::string_view(text));
        benchmark::DoNotOptimize(game);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SnapshotRead);

void BM_SnapshotWriteRead(benchmark::State& state) {
    const Game game = mid_run();
    std::string out;
    for (auto _ : state) {
        out.clear();
        write_snapshot(out, game);
        auto read = read_snapshot(std::string_view(out));
        benchmark::DoNotOptimize(read);
    }
}
BENCHMARK(BM_SnapshotWriteRead);

}  // namespace
}  // namespace nyrel

BENCHMARK_MAIN();
