// The font atlases' mipmaps are built on the CPU; drawn small, the text must
// come out exactly as with the mipmaps the GL driver builds itself, in a
// real GL context under a private Xvfb.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "visual/art.hpp"

namespace nyrel::testing {
namespace {

class AtlasMipmaps : public ::testing::Test {
protected:
    void SetUp() override {
        xvfb.emplace(640, 480);
        setenv("DISPLAY", xvfb->display().c_str(), 1);
        SetTraceLogLevel(LOG_WARNING);
        InitWindow(640, 480, "atlas mipmaps");
        ASSERT_TRUE(IsWindowReady());
    }
    void TearDown() override {
        if (IsWindowReady()) CloseWindow();
        xvfb.reset();
    }
    std::optional<Xvfb> xvfb;
};

// The RGBA pixels of the text drawn at each size, one line per size, on an
// offscreen canvas.
std::vector<std::uint8_t> drawn(const Font& font, std::string_view text) {
    const RenderTexture2D target = LoadRenderTexture(640, 240);
    BeginTextureMode(target);
    ClearBackground(Color{7, 18, 27, 255});
    float y = 2.0f;
    for (const float size : {4.0f, 7.0f, 13.0f, 14.5f, 20.0f, 33.0f, 56.0f, 75.0f}) {
        DrawTextEx(font, std::string(text).c_str(), Vector2{3.25f, y}, size, 1.0f, Color{240, 248, 237, 255});
        y += size + 2.0f;
    }
    EndTextureMode();
    Image image = LoadImageFromTexture(target.texture);
    const auto* data = static_cast<const std::uint8_t*>(image.data);
    std::vector<std::uint8_t> pixels(data, data + static_cast<std::size_t>(image.width) * image.height * 4);
    UnloadImage(image);
    UnloadRenderTexture(target);
    return pixels;
}

// The atlas of a font carried in the program, made again as raylib's own
// loader makes it (56 px, 4 px around each glyph), uploaded as it is and
// mipmapped by the GL driver. Built from the image, since OpenGL ES 2.0
// cannot read a gray-alpha texture back.
Texture2D driver_mipmapped(const unsigned char* bytes, std::size_t size, const std::vector<int>& set) {
    int count = 0;
    GlyphInfo* glyphs = LoadFontData(bytes, static_cast<int>(size), 56, set.data(), static_cast<int>(set.size()),
                                     FONT_DEFAULT, &count);
    Rectangle* recs = nullptr;
    Image atlas = GenImageFontAtlas(glyphs, &recs, count, 56, 4, 0);
    Texture2D texture = LoadTextureFromImage(atlas);
    UnloadImage(atlas);
    MemFree(recs);
    UnloadFontData(glyphs, count);
    GenTextureMipmaps(&texture);
    SetTextureFilter(texture, TEXTURE_FILTER_TRILINEAR);
    return texture;
}

TEST_F(AtlasMipmaps, TextDrawsAsWithTheDriversOwnMipmaps) {
    const Art art(true, {});
    ASSERT_TRUE(art.han.has_value());
    const struct {
        const char* name;
        const Font& font;
        const unsigned char* bytes;
        std::size_t size;
        std::vector<int> set;
        std::string_view text;
    } cases[] = {
        {"Latin", art.latin, embedded::latin_font, embedded::latin_font_size, latin_set(), "Marathon 40-LINE SPRINT 01:23.45 \xC2\xB7 \xC3\x97"},
        {"Han", *art.han, embedded::han_font, embedded::han_font_size, han_set(visual_source()), "\xE6\x98\x9F\xE7\xA0\x8C\xE6\x96\xB9\xE5\x9F\x8E \xE5\x8D\x87\xE7\xBA\xA7\xE8\xBF\x9B\xE5\xBA\xA6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_GT(c.font.texture.mipmaps, 1);
        Font by_driver = c.font;
        by_driver.texture = driver_mipmapped(c.bytes, c.size, c.set);
        ASSERT_EQ(by_driver.texture.mipmaps, c.font.texture.mipmaps);
        const std::vector<std::uint8_t> ours = drawn(c.font, c.text);
        const std::vector<std::uint8_t> theirs = drawn(by_driver, c.text);
        UnloadTexture(by_driver.texture);
        ASSERT_EQ(ours.size(), theirs.size());
        std::size_t differing = 0;
        for (std::size_t i = 0; i < ours.size(); ++i) differing += ours[i] != theirs[i] ? 1 : 0;
        EXPECT_EQ(differing, 0u) << "of " << ours.size() << " channel values";
    }
}

}  // namespace
}  // namespace nyrel::testing
