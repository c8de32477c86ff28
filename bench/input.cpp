// Benchmarks of the event-device poll over the scripted kernel: a quiet pad,
// a pad sending one packet a frame, and a device that never stops sending
// beside a quiet pad (the drain is bounded per device and poll).
#include <linux/input.h>

#include <benchmark/benchmark.h>

#include "fake_kernel.hpp"
#include "input.hpp"

namespace nyrel::input {
namespace {

using testing::FakeDevice;
using testing::FakeKernel;
using testing::FakeRaylib;

FakeDevice pad() {
    FakeDevice device;
    device.name = "Bench Pad";
    device.keys = {BTN_SOUTH, BTN_EAST, BTN_START, BTN_DPAD_UP, BTN_DPAD_DOWN, BTN_DPAD_LEFT, BTN_DPAD_RIGHT};
    for (unsigned code : {ABS_X, ABS_Y, ABS_RX, ABS_RY}) device.axes[code] = {0, -32768, 32767, 128};
    for (unsigned code : {ABS_Z, ABS_RZ}) device.axes[code] = {0, 0, 255, 0};
    return device;
}

// kind 0: quiet; 1: one packet a poll; 2: a flood on a second device.
void BM_Poll(benchmark::State& state) {
    FakeKernel kernel;
    FakeRaylib raylib;
    kernel.nodes["event0"] = pad();
    if (state.range(0) == 2) kernel.nodes["event1"] = pad();
    InputReader reader(Mapping::defaults(), kernel, raylib);
    reader.poll(0.0);
    if (state.range(0) == 2) kernel.flood("event1");
    double now = 0.0;
    int value = 0;
    for (auto _ : state) {
        if (state.range(0) == 1) {
            value = 1 - value;
            kernel.push("event0", {{EV_KEY, BTN_SOUTH, value}, {EV_ABS, ABS_X, value * 4000}, {EV_SYN, SYN_REPORT, 0}});
        }
        now += 1.0 / 60.0;
        benchmark::DoNotOptimize(reader.poll(now));
    }
}
BENCHMARK(BM_Poll)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
}  // namespace nyrel::input

BENCHMARK_MAIN();
