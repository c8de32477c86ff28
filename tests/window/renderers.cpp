// Two builds of the program for different renderers (desktop OpenGL and
// OpenGL ES 2.0) draw the same screens pixel for pixel. The program under
// test is compared with the one NYREL_COMPARE_PROGRAM names; without that
// variable there is no second build to compare with and the cases are
// skipped.
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.hpp"

namespace nyrel::testing {
namespace {

using namespace std::chrono_literals;

// A Marathon run whose board is filled up to row 4, with the records set and
// motion effects off, so that nothing moves on the screens below: every
// drawing primitive shows (gradients, outlines, lines, rings, the bevelled
// blocks of every kind and both fonts). Continued, its T locks where it
// stands and the next piece finds no room: the run ends, the same way in
// every build and at every speed.
std::string progress() {
    const std::string patterns[] = {"1234567120", "3456712340", "5671234560", "7123456710"};
    std::vector<std::string> bottom;
    for (std::size_t i = 0; i < 18; ++i) bottom.push_back(patterns[i % 4]);
    const std::size_t first = 22 - bottom.size();  // grid row of the stack's top
    std::string grid = "[";
    for (std::size_t row = 0; row < 22; ++row) {
        const std::string cells = row >= first ? bottom[row - first] : std::string(10, '0');
        grid += row == 0 ? "[" : ",[";
        for (std::size_t col = 0; col < cells.size(); ++col) grid += std::string(col == 0 ? "" : ",") + cells[col];
        grid += "]";
    }
    grid += "]";
    return R"({"options":{"music":false,"sound":false,"ghost":true,"motion":false},"best_score":90000,)"
           R"("best_sprint":83.45,"checkpoint":{"mode":"Marathon","grid":)" +
           grid +
           R"(,"active":{"kind":"T","rot":0,"x":3,"y":2},"next":["I","O","S"],"held":"L","hold_used":false,)"
           R"("lines":3,"score":1200,"elapsed":187.5,"ended":false,"won":false,)"
           R"("bag":{"seed":12345,"kinds":["I","O","T","J","L","S","Z"],"cursor":3},)"
           R"("fall":0.0,"lock":0.0,"resets":0,"lowest":2,"twisted":false,"combo":0,"chain":false}})";
}

// The keys that lead from one screen to the next, from Home on start, and
// for a screen that comes some time after its keys, what shows it has come.
struct Step {
    const char* name;
    std::vector<std::string> keys;
    bool (*until)(const Screenshot&) = nullptr;
    // A part of the canvas that depends on the frame times, left out of the
    // comparison: left, top, right, bottom.
    std::optional<std::array<double, 4>> timed{};
};

// The result dialog's top bar in the run's accent (level 1's).
bool result_dialog(const Screenshot& shot) { return shot.canvas(320, 42) == Rgb{0xcc, 0xf9, 0x80}; }

const std::vector<Step> STEPS = {
    {"home", {}},
    {"guide", {"Down", "Down", "space"}},
    {"home again", {"BackSpace"}},
    {"settings", {"Down", "Down", "Down", "space"}},
    {"home once more", {"BackSpace"}},
    {"mode selection", {"Down", "space"}},
    {"confirm over the mode selection", {"Down", "space"}},
    {"mode selection after keeping the run", {"space"}},
    {"home with the run kept", {"BackSpace"}},
    // The run's time on the result: how long the last piece took to lock
    // depends on the frames the machine gave it, to a frame's length.
    {"result of the run, over its board", {"space"}, result_dialog, std::array<double, 4>{330.0, 276.0, 462.0, 300.0}},
};

// A screenshot once the screen has settled: two in a row, a frame apart, alike.
Screenshot settled(Program& game) {
    Screenshot last = game.screenshot();
    for (int i = 0; i < 50; ++i) {
        game.wait_frames(2);
        Screenshot next = game.screenshot();
        if (next == last) return next;
        last = std::move(next);
    }
    return last;
}

struct Display {
    const char* name;
    int width;
    int height;
    const char* lang;
};

// The screens of every step, as one build draws them.
std::vector<Screenshot> screens(const std::filesystem::path& program, const Display& display) {
    Session game({.width = display.width,
                  .height = display.height,
                  .progress = progress(),
                  .language = display.lang,
                  .command = {program.string()}});
    std::vector<Screenshot> shots;
    if (!game.start()) return shots;
    for (const Step& step : STEPS) {
        for (const std::string& key : step.keys) game.tap(key);
        if (step.until != nullptr) eventually([&] { return step.until(game.screenshot()); });
        shots.push_back(settled(game));
    }
    return shots;
}

// The pixels that differ, outside the canvas part `timed` (if any).
std::size_t differing_pixels(const Screenshot& a, const Screenshot& b,
                             const std::optional<std::array<double, 4>>& timed) {
    if (a.width != b.width || a.height != b.height) return a.pixels.size();
    const double scale = std::min(a.width / 640.0, a.height / 480.0);
    const double ox = (a.width - 640.0 * scale) / 2.0;
    const double oy = (a.height - 480.0 * scale) / 2.0;
    std::size_t count = 0;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            if (timed) {
                const double cx = (x + 0.5 - ox) / scale;
                const double cy = (y + 0.5 - oy) / scale;
                const auto [left, top, right, bottom] = *timed;
                if (cx >= left && cx < right && cy >= top && cy < bottom) continue;
            }
            count += a.at(x, y) == b.at(x, y) ? 0 : 1;
        }
    }
    return count;
}

void PrintTo(const Display& display, std::ostream* out) { *out << display.name; }

class Renderers : public ::testing::TestWithParam<Display> {};

TEST_P(Renderers, DrawEveryScreenAlike) {
    const char* other = std::getenv("NYREL_COMPARE_PROGRAM");
    if (other == nullptr) GTEST_SKIP() << "NYREL_COMPARE_PROGRAM names no second build";
    const std::vector<Screenshot> ours = screens(program_path(), GetParam());
    const std::vector<Screenshot> theirs = screens(other, GetParam());
    ASSERT_EQ(ours.size(), STEPS.size()) << "the program under test did not start";
    ASSERT_EQ(theirs.size(), STEPS.size()) << other << " did not start";
    for (std::size_t i = 0; i < STEPS.size(); ++i) {
        // Every step shows a screen of its own, so the keys were taken.
        if (i > 0) {
            EXPECT_FALSE(ours[i] == ours[i - 1]) << STEPS[i].name << " looks like the step before";
        }
        EXPECT_EQ(differing_pixels(ours[i], theirs[i], STEPS[i].timed), 0u) << STEPS[i].name << " is drawn otherwise";
        const char* dir = std::getenv("NYREL_VISUAL_SHOTS");
        if (dir != nullptr && !(ours[i] == theirs[i])) {
            const std::string name = std::string(GetParam().name) + "-" + std::to_string(i);
            ours[i].save_png(std::filesystem::path(dir) / (name + "-ours.png"));
            theirs[i].save_png(std::filesystem::path(dir) / (name + "-theirs.png"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Displays, Renderers,
                         ::testing::Values(Display{"English1280x720", 1280, 720, "en_US.UTF-8"},
                                           Display{"Chinese1280x720", 1280, 720, "zh_CN.UTF-8"},
                                           Display{"English640x480", 640, 480, "en_US.UTF-8"}),
                         [](const ::testing::TestParamInfo<Display>& display) { return display.param.name; });

}  // namespace
}  // namespace nyrel::testing
