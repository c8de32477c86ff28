// What recording a run costs beside the run's own frame, and how large a
// replay is. The frames are those of two minutes of Marathon as a player
// at a human pace hands them over (each choice held for a few frames) on a
// 60 Hz display whose clock jitters by up to 0.4 ms, through the frame
// clock.
#include "app/app.hpp"
#include "app/frame_loop.hpp"
#include "app/scripted_player.hpp"
#include "game/replay_file.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace nyrel {
namespace {

constexpr Mode MODE = Mode::Marathon;
constexpr std::uint64_t SEED = 77;
// Frames a choice of the player is held for: a tap lasts four frames.
constexpr int PACE = 4;

struct Played {
    std::vector<RunFrame> frames;  // every frame handed to advance()
    std::vector<std::pair<Controls, float>> input;  // every update of the App
    Recording recording;
};

// Plays seconds of a run in the App, as a player and a display would.
Played play(double seconds) {
    Played played;
    App app;
    test::Recorder audio;
    test::ScriptedPlayer player;
    player.careful = 0;
    player.rng = 3;
    app.start_run(MODE, SEED);
    FrameClock clock;
    std::uint64_t rng = 9;
    double now = 0.0, noise_before = 0.0;
    Controls controls;
    int held = 0;
    while (app.scene == Scene::Play && now < seconds) {
        rng = rng * 6364136223846793005ULL + 1442695040888963407ULL;
        const double noise = (static_cast<double>((rng >> 33) % 9) - 4.0) * 0.0001;
        const float dt = clock.next(1.0 / 60.0 + noise - noise_before);
        noise_before = noise;
        now += dt;
        if (held == 0) {
            controls = player.next(app);
            held = PACE;
        } else {
            controls.pressed = 0;
        }
        --held;
        app.update(controls, audio, dt);
        played.input.emplace_back(controls, dt);
    }
    played.recording = *app.recording;
    for (const ReplayEntry& entry : played.recording.entries) {
        for (std::uint32_t i = 0; entry.kind == EntryKind::Frames && i < entry.count; ++i) {
            played.frames.push_back(entry.frame);
        }
    }
    return played;
}

const Played& two_minutes() {
    static const Played played = play(120.0);
    return played;
}

// The rules' own frame: advance() over the frames of the run.
void BM_AdvanceFrame(benchmark::State& state) {
    const Played& played = two_minutes();
    Game game(MODE, SEED);
    Steering steering;
    const Handling handling;
    std::size_t at = 0;
    for (auto _ : state) {
        if (at == played.frames.size()) {
            at = 0;
            game = Game(MODE, SEED);
            steering = Steering{};
        }
        benchmark::DoNotOptimize(advance(game, steering, played.frames[at++], handling));
    }
}
BENCHMARK(BM_AdvanceFrame);

// What the App adds to each frame of play to record it: the check of the
// handling and the frame added to the recording.
void BM_RecordFrame(benchmark::State& state) {
    const Played& played = two_minutes();
    Recording recording(MODE, SEED, Handling{}, "0.1");
    Handling current;
    const Handling handling;
    std::size_t at = 0;
    for (auto _ : state) {
        if (at == played.frames.size()) {
            at = 0;
            recording = Recording(MODE, SEED, Handling{}, "0.1");
        }
        if (handling != current) {
            recording.handling(handling);
            current = handling;
        }
        recording.frame(played.frames[at++]);
        benchmark::DoNotOptimize(recording.entries.data());
    }
}
BENCHMARK(BM_RecordFrame);

// The App's whole frame of play, recorded (range 1) or not (range 0).
void BM_AppFrame(benchmark::State& state) {
    const Played& played = two_minutes();
    test::Recorder audio;
    const auto fresh = [&] {
        App app;
        app.start_run(MODE, SEED);
        if (state.range(0) == 0) app.recording.reset();
        return app;
    };
    App app = fresh();
    std::size_t at = 0;
    for (auto _ : state) {
        if (at == played.input.size()) {
            state.PauseTiming();
            at = 0;
            app = fresh();
            state.ResumeTiming();
        }
        const auto& [controls, dt] = played.input[at++];
        app.update(controls, audio, dt);
        audio.cues.clear();
    }
}
BENCHMARK(BM_AppFrame)->Arg(0)->Arg(1);

// The replay file of the two-minute run, and the checkpoint's text of a
// run four times as long, as every checkpoint save builds it.
void BM_ReplaySize(benchmark::State& state) {
    const Played& played = two_minutes();
    Replay replay{played.recording, {}};
    std::string bytes;
    for (auto _ : state) {
        bytes = encode(replay);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
    state.counters["frames"] = static_cast<double>(played.frames.size());
    state.counters["entries"] = static_cast<double>(played.recording.entries.size());
}
BENCHMARK(BM_ReplaySize);

void BM_CheckpointSave(benchmark::State& state) {
    static const Played long_run = play(480.0);
    Data data;
    data.checkpoint = Game(MODE, SEED);
    data.recording = long_run.recording;
    std::string text;
    for (auto _ : state) {
        text = serialize(data);
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(text.size());
    state.counters["minutes"] = static_cast<double>(long_run.frames.size()) / 3600.0;
}
BENCHMARK(BM_CheckpointSave);

}  // namespace
}  // namespace nyrel

BENCHMARK_MAIN();
