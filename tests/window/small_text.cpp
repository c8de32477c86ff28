// The renderer's fonts drawn small, in a real GL context under a private
// Xvfb: small Chinese labels are compared with the same text rasterised
// directly at their size by FreeType (tools/assets/raster_text.py, through Pillow).
// The atlases are rasterised at 56 px; drawn at 14 px with plain bilinear
// filtering the Han strokes break up, with mipmaps and trilinear filtering
// they stay close to what FreeType draws at 14 px.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "visual/art.hpp"

namespace nyrel::testing {
namespace {

constexpr int WIDTH = 160;
constexpr int HEIGHT = 40;
constexpr float TEXT_X = 4.0f;
constexpr float TEXT_Y = 4.0f;

// An 8-bit greyscale picture: text coverage, 0 = background.
struct Grey {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    int at(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return 0;
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    }
};

// The picture seen at the scale of the strokes: a Gaussian blur of 0.7 px.
// Two rasterisers never put an edge at the same sub-pixel place (FreeType
// hints stems to whole pixels, the atlas is drawn at fractional advances),
// and an unblurred comparison would weigh that phase more than whether a
// stroke is there at all.
std::vector<double> blurred(const Grey& image) {
    constexpr int RADIUS = 3;
    constexpr double SIGMA = 0.7;
    std::vector<double> kernel;
    double total = 0.0;
    for (int i = -RADIUS; i <= RADIUS; ++i) {
        kernel.push_back(std::exp(-0.5 * i * i / (SIGMA * SIGMA)));
        total += kernel.back();
    }
    for (double& k : kernel) k /= total;
    const auto index = [&](int x, int y) {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x);
    };
    std::vector<double> rows(image.pixels.size(), 0.0);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            for (int i = -RADIUS; i <= RADIUS; ++i) rows[index(x, y)] += kernel[i + RADIUS] * image.at(x + i, y);
        }
    }
    std::vector<double> out(image.pixels.size(), 0.0);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            for (int i = -RADIUS; i <= RADIUS; ++i) {
                const int row = y + i;
                if (row >= 0 && row < image.height) out[index(x, y)] += kernel[i + RADIUS] * rows[index(x, row)];
            }
        }
    }
    return out;
}

// Mean absolute difference between a rendering and the reference, both seen
// at the scale of the strokes, at the shift of the reference (up to 4 px
// either way) that matches best: the two rasterisers place the line's origin
// a little differently.
double distance(const Grey& drawn, const Grey& reference) {
    const std::vector<double> a = blurred(drawn);
    const std::vector<double> b = blurred(reference);
    const auto at = [&](const std::vector<double>& image, int x, int y) {
        if (x < 0 || y < 0 || x >= WIDTH || y >= HEIGHT) return 0.0;
        return image[static_cast<std::size_t>(y) * WIDTH + static_cast<std::size_t>(x)];
    };
    double best = std::numeric_limits<double>::infinity();
    for (int dy = -4; dy <= 4; ++dy) {
        for (int dx = -4; dx <= 4; ++dx) {
            double sum = 0.0;
            for (int y = 0; y < HEIGHT; ++y) {
                for (int x = 0; x < WIDTH; ++x) sum += std::abs(at(a, x, y) - at(b, x + dx, y + dy));
            }
            best = std::min(best, sum / (WIDTH * HEIGHT));
        }
    }
    return best;
}

// Draws a text white on black through the renderer into an offscreen target.
Grey render(const Art& art, std::string_view text, float size) {
    const RenderTexture2D target = LoadRenderTexture(WIDTH, HEIGHT);
    BeginTextureMode(target);
    ClearBackground(Color{0, 0, 0, 255});
    art.write(text, TEXT_X, TEXT_Y, size, Color{255, 255, 255, 255});
    EndTextureMode();
    Image image = LoadImageFromTexture(target.texture);
    ImageFlipVertical(&image);
    ImageFormat(&image, PIXELFORMAT_UNCOMPRESSED_GRAYSCALE);
    Grey out{image.width, image.height, {}};
    const auto* data = static_cast<const std::uint8_t*>(image.data);
    out.pixels.assign(data, data + static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
    UnloadImage(image);
    UnloadRenderTexture(target);
    return out;
}

// Reads a binary PGM of 8-bit samples.
std::optional<Grey> read_pgm(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    Grey out;
    int depth = 0;
    if (!(in >> magic >> out.width >> out.height >> depth) || magic != "P5" || depth != 255) return std::nullopt;
    in.get();
    out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
    if (!in.read(reinterpret_cast<char*>(out.pixels.data()), static_cast<std::streamsize>(out.pixels.size()))) {
        return std::nullopt;
    }
    return out;
}

// The text as FreeType rasterises it at that size, from the same font file.
std::optional<Grey> reference(std::string_view text, float size, const std::filesystem::path& dir) {
    const std::filesystem::path out = dir / "reference.pgm";
    const std::string size_text = std::to_string(size);
    const std::string text_arg(text);
    const std::string width = std::to_string(WIDTH);
    const std::string height = std::to_string(HEIGHT);
    const std::string x = std::to_string(static_cast<int>(TEXT_X));
    const std::string y = std::to_string(static_cast<int>(TEXT_Y));
    const pid_t pid = fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        execl(NYREL_FONT_PYTHON, NYREL_FONT_PYTHON, NYREL_RASTER_TEXT, NYREL_HAN_FONT_FILE, size_text.c_str(),
              text_arg.c_str(), out.c_str(), width.c_str(), height.c_str(), x.c_str(), y.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return read_pgm(out);
}

// A GL context on a private X server for the life of the test.
class Fonts : public ::testing::Test {
protected:
    void SetUp() override {
        xvfb.emplace(640, 480);
        setenv("DISPLAY", xvfb->display().c_str(), 1);
        char pattern[] = "/tmp/nyrel-fonts-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        SetTraceLogLevel(LOG_WARNING);
        InitWindow(640, 480, "fonts");
        ASSERT_TRUE(IsWindowReady());
    }

    void TearDown() override {
        if (IsWindowReady()) CloseWindow();
        xvfb.reset();
        std::error_code ignored;
        if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }

    std::optional<Xvfb> xvfb;
    std::filesystem::path dir;
};

TEST_F(Fonts, SmallChineseLabelsStayCloseToTextRasterisedAtTheirSize) {
    Art art(true, {});
    ASSERT_TRUE(art.han.has_value());
    EXPECT_GT(art.latin.texture.mipmaps, 1);
    EXPECT_GT(art.han->texture.mipmaps, 1);

    // Labels of the play screen at the sizes they are drawn at.
    struct Label {
        std::string_view text;
        float size;
    };
    for (const Label& label : {Label{"升级进度", 14.0f}, Label{"个人纪录", 14.0f}, Label{"暂存", 15.0f}}) {
        SCOPED_TRACE(std::string(label.text) + " at " + std::to_string(label.size));
        const std::optional<Grey> freetype = reference(label.text, label.size, dir);
        ASSERT_TRUE(freetype) << "tools/assets/raster_text.py failed";
        ASSERT_EQ(freetype->width, WIDTH);
        ASSERT_EQ(freetype->height, HEIGHT);

        const Grey as_drawn = render(art, label.text, label.size);
        // The same atlas with plain bilinear filtering and no mipmap level
        // (raylib's bilinear filter on a texture it knows to have mipmaps
        // still picks a level), then back as the renderer left it.
        Texture2D single_level = art.han->texture;
        single_level.mipmaps = 1;
        SetTextureFilter(single_level, TEXTURE_FILTER_BILINEAR);
        const Grey bilinear = render(art, label.text, label.size);
        SetTextureFilter(art.han->texture, TEXTURE_FILTER_TRILINEAR);

        const double drawn_distance = distance(as_drawn, *freetype);
        const double bilinear_distance = distance(bilinear, *freetype);
        RecordProperty(std::string(label.text), std::to_string(drawn_distance) + " (bilinear " +
                                                    std::to_string(bilinear_distance) + ")");
        EXPECT_LT(drawn_distance, bilinear_distance)
            << "as drawn " << drawn_distance << ", bilinear " << bilinear_distance;
    }
}

TEST_F(Fonts, ASystemHanFontIsMipmappedToo) {
    const std::filesystem::path fonts = dir / "fonts";
    std::filesystem::create_directories(fonts);
    std::filesystem::copy_file(NYREL_HAN_FONT_FILE, fonts / "PellanSans-Bold.ttf");
    {
        Launch launch;
        launch.font_dir = fonts.string();
        Art art(true, launch);
        ASSERT_TRUE(art.han.has_value());
        EXPECT_GT(art.han->texture.mipmaps, 1);
        EXPECT_NE(art.han->texture.id, GetFontDefault().texture.id);
    }
}

}  // namespace
}  // namespace nyrel::testing
