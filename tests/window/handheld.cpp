// The packaged handheld (aarch64) program, run on this machine under
// qemu-aarch64 with the arm64 sysroot's software GL, beside the program of
// this build: both show Home on their own Xvfb, and the screens must match.
//
// Both draw through Mesa's softpipe, whose plain C code rasterizes and
// filters alike on both processors, so the screens must be equal to the last
// bit. (llvmpipe, the default, samples textures through code of its own for
// each processor: the glyph edges of the text then differ by up to 2 of 255
// in a few thousand pixels, while every untextured shape is equal.)
//
// NYREL_HANDHELD_PROGRAM names the aarch64 nyrel-stack (tools/test.sh
// unpacks the package and sets it); without it the case is skipped.
// NYREL_AARCH64 and NYREL_AARCH64_USERLAND, when set, are handed on to the
// emulator script, and MESA_GL_VERSION_OVERRIDE to the emulated program
// alone: tools/handheld/aarch64_test.sh runs the case again in a userland
// without GLX and with desktop GL capped at 2.1, where the package must draw the
// same screen through OpenGL ES 2.0. The native program is this build's,
// which must be an OpenGL ES 2.0 build for the screens to be equal.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.hpp"

namespace nyrel::testing {
namespace {

using namespace std::chrono_literals;


// Settings that keep Home still (no music, no motion), with records so the
// record panel shows digits.
const char* const PROGRESS =
    R"({"options":{"music":false,"sound":false,"ghost":true,"motion":false},)"
    R"("best_score":48210,"best_sprint":83.45,"checkpoint":null})";

// One program on its own display, with a fresh save directory; the emulated
// one takes far longer to start and to draw.
struct Shown : Session {
    Shown(bool zh, std::vector<std::string> command, bool emulated)
        : Session({.progress = PROGRESS,
                   .language = zh ? "zh_CN.UTF-8" : "en_US.UTF-8",
                   .environment = environment(emulated),
                   .command = std::move(command),
                   .patience = emulated ? 180s : 20s}) {}

    static Environment environment(bool emulated) {
        Environment environment;
        environment.set["LIBGL_ALWAYS_SOFTWARE"] = "1";
        environment.set["GALLIUM_DRIVER"] = "softpipe";
        if (emulated) {
            for (const char* name : {"NYREL_AARCH64", "NYREL_AARCH64_USERLAND", "MESA_GL_VERSION_OVERRIDE"}) {
                if (const char* value = std::getenv(name)) environment.set[name] = value;
            }
        }
        return environment;
    }

    // Home once it stands still: two screenshots a moment apart are equal.
    std::optional<Screenshot> home(std::chrono::milliseconds timeout) {
        std::optional<Screenshot> previous;
        std::optional<Screenshot> found;
        eventually(
            [&] {
                Screenshot shot = screenshot();
                const bool still = previous && shot.canvas(320, 1) == GLOW && *previous == shot;
                previous = std::move(shot);
                if (still) found = previous;
                return still;
            },
            timeout);
        return found;
    }
};

class Handheld : public ::testing::TestWithParam<bool> {};

TEST_P(Handheld, HomeMatchesThisMachinesBuild) {
    const char* handheld = std::getenv("NYREL_HANDHELD_PROGRAM");
    if (handheld == nullptr) GTEST_SKIP() << "NYREL_HANDHELD_PROGRAM names no aarch64 program (tools/test.sh sets it)";
    ASSERT_TRUE(std::filesystem::is_regular_file(handheld)) << handheld;
    const bool zh = GetParam();

    Shown native(zh, {}, false);
    ASSERT_TRUE(native.start());
    const auto native_home = native.home(20s);
    ASSERT_TRUE(native_home) << "no home screen from " << program_path();

    Shown emulated(zh, {NYREL_AARCH64_RUN, handheld}, true);
    ASSERT_TRUE(emulated.start());
    const auto emulated_home = emulated.home(180s);
    ASSERT_TRUE(emulated_home) << "no home screen from " << handheld;

    if (const char* dir = std::getenv("NYREL_VISUAL_SHOTS")) {
        const std::string language = zh ? "zh" : "en";
        EXPECT_TRUE(native_home->save_png(std::filesystem::path(dir) / ("handheld-native-" + language + ".png")));
        EXPECT_TRUE(emulated_home->save_png(std::filesystem::path(dir) / ("handheld-aarch64-" + language + ".png")));
    }
    ASSERT_EQ(emulated_home->width, native_home->width);
    ASSERT_EQ(emulated_home->height, native_home->height);
    int differing = 0;
    int largest = 0;
    for (std::size_t i = 0; i < native_home->pixels.size(); ++i) {
        const int d = difference(native_home->pixels[i], emulated_home->pixels[i]);
        if (d > 0) ++differing;
        largest = std::max(largest, d);
    }
    // NYREL_HANDHELD_TOLERANCE allows channel differences up to that much
    // (tools/handheld/aarch64_test.sh, in Debian 11's userland, whose older
    // Mesa filters glyph textures a little differently); by default none.
    const char* tolerance = std::getenv("NYREL_HANDHELD_TOLERANCE");
    const int allowed = tolerance != nullptr ? std::atoi(tolerance) : 0;
    if (allowed == 0) {
        EXPECT_EQ(differing, 0) << "pixels differ, by up to " << largest;
    } else {
        EXPECT_LE(largest, allowed) << differing << " pixels differ";
    }

    // Both end normally when the window is closed, with the same messages.
    native.close_window();
    emulated.close_window();
    EXPECT_EQ(native.wait_exit(), 0);
    EXPECT_EQ(emulated.wait_exit(60s), 0);
    EXPECT_EQ(emulated.stderr_text(), native.stderr_text());
}

INSTANTIATE_TEST_SUITE_P(Languages, Handheld, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) { return param.param ? "Chinese" : "English"; });

}  // namespace
}  // namespace nyrel::testing
