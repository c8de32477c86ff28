// Home, play and the result on the screens of the handhelds behind the
// port store's listings: 640 x 480, 720 x 720, 1280 x 720, 1024 x 768,
// 960 x 544 and 480 x 320. The 640 x 480 canvas is scaled uniformly to the
// largest size that fits and centred; what is left over is the backdrop's
// black. English and Chinese, motion effects off.
//
// Set NYREL_VISUAL_SHOTS to a directory to keep every screenshot as a PNG
// (home-<w>x<h>-<language>.png, play-..., result-...).
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "harness.hpp"

namespace nyrel::testing {
namespace {

using namespace std::chrono_literals;

constexpr Rgb LEVELS_4_TO_6{0x72, 0xeb, 0xe2};
constexpr Rgb BLACK{0x07, 0x12, 0x1b};
constexpr Rgb SELECTED_FILL{0x2c, 0x44, 0x3c};
constexpr Rgb WELL_TOP{0x13, 0x27, 0x35};

bool near(Rgb a, Rgb b, int tolerance) { return difference(a, b) <= tolerance; }

// A Sprint one line short of its goal: the I at the spawn fills the gap.
std::string progress() {
    std::string grid = "[";
    for (int row = 0; row < 22; ++row) {
        const char* cells = row == 21 ? "6,6,7,0,0,0,0,4,5,5" : "0,0,0,0,0,0,0,0,0,0";
        grid += std::string(row == 0 ? "[" : ",[") + cells + "]";
    }
    grid += "]";
    return R"({"options":{"music":false,"sound":false,"ghost":true,"motion":false},"best_score":90000,)"
           R"("best_sprint":85.0,"checkpoint":{"mode":"Sprint","grid":)" +
           grid +
           R"(,"active":{"kind":"I","rot":0,"x":3,"y":2},"next":["O","S","T"],"held":null,"hold_used":false,)"
           R"("lines":39,"score":15300,"elapsed":83.0,"ended":false,"won":false,)"
           R"("bag":{"seed":12345,"kinds":["I","O","T","J","L","S","Z"],"cursor":3},"fall":0.0,"lock":0.0,)"
           R"("resets":0,"lowest":2,"twisted":false,"combo":0,"chain":false}})";
}

struct Size {
    int width;
    int height;
    bool zh;
};

void PrintTo(const Size& size, std::ostream* out) {
    *out << size.width << "x" << size.height << (size.zh ? " zh" : " en");
}

class ScreenSizes : public ::testing::TestWithParam<Size> {
protected:
    std::optional<Screenshot> shot_when(const std::function<bool(const Screenshot&)>& condition,
                                        std::chrono::milliseconds timeout = 10s) {
        return testing::shot_when(*game, condition, timeout);
    }

    void keep(const Screenshot& shot, const std::string& screen) const {
        const char* dir = std::getenv("NYREL_VISUAL_SHOTS");
        if (dir == nullptr) return;
        const Size size = GetParam();
        std::filesystem::create_directories(dir);
        EXPECT_TRUE(shot.save_png(std::filesystem::path(dir) / (screen + "-" + std::to_string(size.width) + "x" +
                                                                std::to_string(size.height) + "-" +
                                                                (size.zh ? "zh" : "en") + ".png")));
    }

    // The canvas fills the screen's width or its height; the rest, on both
    // sides alike, is black.
    void expect_centred(const Screenshot& shot) const {
        const Size size = GetParam();
        const double scale = std::min(size.width / 640.0, size.height / 480.0);
        const int margin_x = static_cast<int>(std::floor((size.width - 640.0 * scale) / 2.0));
        const int margin_y = static_cast<int>(std::floor((size.height - 480.0 * scale) / 2.0));
        EXPECT_TRUE(margin_x == 0 || margin_y == 0) << "the canvas fills neither side";
        if (margin_x > 1) {
            EXPECT_EQ(shot.at(margin_x / 2, size.height / 2), BLACK) << "left of the canvas";
            EXPECT_EQ(shot.at(size.width - 1 - margin_x / 2, size.height / 2), BLACK) << "right of the canvas";
        }
        if (margin_y > 1) {
            EXPECT_EQ(shot.at(size.width / 2, margin_y / 2), BLACK) << "above the canvas";
            EXPECT_EQ(shot.at(size.width / 2, size.height - 1 - margin_y / 2), BLACK) << "below the canvas";
        }
    }

    std::optional<Session> game;
};

// Home (the highlighted row's fill), play (the board's well under the
// accent of levels 4-6) and the result of the Sprint the I finishes.
TEST_P(ScreenSizes, HomePlayAndResultFitTheScreen) {
    const Size size = GetParam();
    game.emplace(SessionSetup{.width = size.width,
                              .height = size.height,
                              .progress = progress(),
                              .language = size.zh ? "zh_CN.UTF-8" : "en_US.UTF-8"});
    ASSERT_TRUE(game->start());
    EXPECT_EQ(game->window_size(), std::make_pair(size.width, size.height)) << "the window is the screen's size";

    const auto home = shot_when([](const Screenshot& s) {
        return near(s.canvas(320, 1), GLOW, 48) && near(s.canvas(200, 262), SELECTED_FILL, 8);
    });
    ASSERT_TRUE(home) << "no Home";
    keep(*home, "home");
    expect_centred(*home);

    game->tap("space");  // Continue
    const auto play = shot_when(
        [](const Screenshot& s) {
            return near(s.canvas(320, 1), LEVELS_4_TO_6, 48) && near(s.canvas(233, 60), WELL_TOP, 8);
        },
        5s);
    ASSERT_TRUE(play) << "no play screen";
    keep(*play, "play");
    expect_centred(*play);

    game->tap("Up");  // the I fills the last line
    const auto result = shot_when([](const Screenshot& s) { return near(s.canvas(320, 42), LEVELS_4_TO_6, 8); });
    ASSERT_TRUE(result) << "no result";
    keep(*result, "result");
    expect_centred(*result);
}

INSTANTIATE_TEST_SUITE_P(
    Handhelds, ScreenSizes,
    ::testing::Values(Size{640, 480, false}, Size{720, 720, false}, Size{1280, 720, false}, Size{1024, 768, false},
                      Size{960, 544, false}, Size{480, 320, false}, Size{640, 480, true}, Size{720, 720, true},
                      Size{1280, 720, true}, Size{1024, 768, true}, Size{960, 544, true}, Size{480, 320, true}),
    [](const ::testing::TestParamInfo<Size>& param) {
        return std::to_string(param.param.width) + "x" + std::to_string(param.param.height) +
               (param.param.zh ? "Chinese" : "English");
    });

}  // namespace
}  // namespace nyrel::testing
