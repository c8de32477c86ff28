// The renderer: its arithmetic without a window, and its text and fonts in a
// hidden raylib window on a private Xvfb.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <raylib.h>

#include "font_build.hpp"
#include "font_file.hpp"
#include "placing_player.hpp"
#include "run_controls.hpp"
#include "support.hpp"
#include "visual/art.hpp"
#include "visual/canvas.hpp"
#include "visual/colour.hpp"
#include "visual/draw.hpp"
#include "visual/lettering.hpp"
#include "visual/look.hpp"
#include "visual/numbers.hpp"
#include "visual/palette.hpp"
#include "visual/shaders.hpp"

// The leak checker's switch, present only in sanitizer builds.
extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));

namespace nyrel {
namespace {

// --- Arithmetic ---------------------------------------------------------------

TEST(Blend, EndsGiveTheirColours) {
    const std::uint32_t colours[][2] = {
        {0x000000, 0xffffff}, {0xccf980, 0x102430}, {0x07121b, 0x85b9ff}, {0x123456, 0x123456}};
    for (const auto& [a, b] : colours) {
        EXPECT_EQ(blend(a, b, 0.0f), a);
        EXPECT_EQ(blend(a, b, 1.0f), b);
    }
}

TEST(Blend, HalvesRoundAwayFromZeroPerChannel) {
    // 0 + (1 - 0) * 0.5 = 0.5 -> 1 and 0 + 3 * 0.5 = 1.5 -> 2, channel by channel.
    EXPECT_EQ(blend(0x000000, 0x010301, 0.5f), 0x010201u);
    // Mixing down: 1 + (0 - 1) * 0.5 = 0.5 -> 1.
    EXPECT_EQ(blend(0x010101, 0x000000, 0.5f), 0x010101u);
    // A selected button's fill: PANEL toward GLOW by 0.15.
    EXPECT_EQ(blend(0x102430, 0xccf980, 0.15f), 0x2c443cu);
}

TEST(Clock, FormatsMinutesSecondsHundredths) {
    const struct {
        float seconds;
        const char* text;
    } cases[] = {
        {0.0f, "00:00.00"},       {59.999f, "00:59.99"},
        {83.456f, "01:23.45"},    {-1.0f, "00:00.00"},
        {std::nanf(""), "00:00.00"}, {6000.0f, "100:00.00"},
        {std::numeric_limits<float>::infinity(), "715827:52.95"},
    };
    for (const auto& c : cases) EXPECT_EQ(clock(c.seconds), c.text) << c.seconds;
}

TEST(Fit, ScalesUniformlyAndCentres) {
    const Fit wide = fit(1280.0f, 720.0f);
    EXPECT_FLOAT_EQ(wide.scale, 1.5f);
    EXPECT_FLOAT_EQ(wide.x, 160.0f);
    EXPECT_FLOAT_EQ(wide.y, 0.0f);

    const Fit exact = fit(640.0f, 480.0f);
    EXPECT_FLOAT_EQ(exact.scale, 1.0f);
    EXPECT_FLOAT_EQ(exact.x, 0.0f);
    EXPECT_FLOAT_EQ(exact.y, 0.0f);

    const Fit tall = fit(640.0f, 960.0f);
    EXPECT_FLOAT_EQ(tall.scale, 1.0f);
    EXPECT_FLOAT_EQ(tall.y, 240.0f);
}

// Which lines are drawn as quads, and the pixels of each quad: the ones a GL
// line on whole display pixels lights (a vertical line the column left of
// it, a horizontal one the row below it, the higher end left out).
TEST(LineQuad, AxisAlignedLinesOnWholePixelsOnly) {
    const Fit exact = fit(640.0f, 480.0f);
    const Fit wide = fit(1280.0f, 720.0f);  // 1.5 display pixels a canvas unit, 160 to the right
    struct Case {
        float x1, y1, x2, y2;
        Fit canvas;
        std::optional<Rectangle> quad;
    };
    const Case cases[] = {
        {6.0f, 0.0f, 6.0f, 480.0f, exact, Rectangle{5.0f, 0.0f, 1.0f, 480.0f}},
        {10.0f, 434.0f, 10.0f, 425.0f, exact, Rectangle{9.0f, 425.0f, 1.0f, 9.0f}},    // upwards
        {0.0f, 31.0f, 640.0f, 31.0f, exact, Rectangle{0.0f, 31.0f, 640.0f, 1.0f}},
        {630.0f, 11.0f, 621.0f, 11.0f, exact, Rectangle{621.0f, 11.0f, 9.0f, 1.0f}},  // leftwards
        {6.0f, 0.0f, 6.0f, 480.0f, wide, Rectangle{6.0f - 1.0f / 1.5f, 0.0f, 1.0f / 1.5f, 480.0f}},
        {0.0f, 62.0f, 640.0f, 62.0f, wide, Rectangle{0.0f, 62.0f, 640.0f, 1.0f / 1.5f}},
        {0.0f, 31.0f, 640.0f, 31.0f, wide, std::nullopt},   // 46.5 display pixels down
        {6.5f, 0.0f, 6.5f, 480.0f, exact, std::nullopt},    // between two columns
        {10.0f, 11.0f, 19.0f, 20.0f, exact, std::nullopt},  // diagonal
        {10.0f, 11.0f, 10.0f, 11.0f, exact, std::nullopt},  // no length
        {10.0f, 11.0f, 10.0f, 20.0f, Fit{0.0f, 0.0f, 0.0f}, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<Rectangle> quad = kit::line_quad(c.x1, c.y1, c.x2, c.y2, c.canvas);
        ASSERT_EQ(quad.has_value(), c.quad.has_value()) << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
        if (!quad) continue;
        EXPECT_FLOAT_EQ(quad->x, c.quad->x);
        EXPECT_FLOAT_EQ(quad->y, c.quad->y);
        EXPECT_FLOAT_EQ(quad->width, c.quad->width);
        EXPECT_FLOAT_EQ(quad->height, c.quad->height);
    }
}

TEST(TextBuffer, HoldsUpTo255Bytes) {
    EXPECT_TRUE(kit::fits_text_buffer(std::string(255, 'a')));
    EXPECT_FALSE(kit::fits_text_buffer(std::string(256, 'a')));
    // Counted in UTF-8 bytes: 85 three-byte characters are 255 bytes.
    std::string han;
    for (int i = 0; i < 85; ++i) han += "星";
    EXPECT_TRUE(kit::fits_text_buffer(han));
    EXPECT_FALSE(kit::fits_text_buffer(han + "a"));
}

TEST(Chip, ArrowChipsHaveFixedWidths) {
    // The measured text width does not matter for arrows.
    EXPECT_FLOAT_EQ(kit::chip_width("↑", 99.0f), 23.0f);
    EXPECT_FLOAT_EQ(kit::chip_width("↑↓", 99.0f), 36.0f);
    EXPECT_FLOAT_EQ(kit::chip_width("← →", 99.0f), 36.0f);
}

TEST(Chip, TextChipsAreTheTextPlus13AtLeast23) {
    EXPECT_FLOAT_EQ(kit::chip_width("A", 7.5f), 23.0f);
    EXPECT_FLOAT_EQ(kit::chip_width("START", 31.25f), 44.25f);
    EXPECT_FLOAT_EQ(kit::chip_width("A / B", 10.0f), 23.0f);
}

TEST(Preview, CentresEveryKindInItsBox) {
    const struct {
        Kind kind;
        float h;
        float x, y, pitch;
        int first, top;
    } cases[] = {
        // Hold box (442, 59), height 95: pitch 18.
        {Kind::I, 95.0f, 494.0f, 106.5f, 18.0f, 0, 1},
        {Kind::O, 95.0f, 512.0f, 97.5f, 18.0f, 1, 0},
        {Kind::T, 95.0f, 503.0f, 97.5f, 18.0f, 0, 0},
        {Kind::J, 95.0f, 503.0f, 97.5f, 18.0f, 0, 0},
        {Kind::L, 95.0f, 503.0f, 97.5f, 18.0f, 0, 0},
        {Kind::S, 95.0f, 503.0f, 97.5f, 18.0f, 0, 0},
        {Kind::Z, 95.0f, 503.0f, 97.5f, 18.0f, 0, 0},
        // First next box (442, 169), height 74: pitch 15.
        {Kind::I, 74.0f, 500.0f, 207.5f, 15.0f, 0, 1},
        {Kind::O, 74.0f, 515.0f, 200.0f, 15.0f, 1, 0},
        {Kind::T, 74.0f, 507.5f, 200.0f, 15.0f, 0, 0},
        {Kind::S, 74.0f, 507.5f, 200.0f, 15.0f, 0, 0},
    };
    for (const auto& c : cases) {
        const float y = c.h > 80.0f ? 59.0f : 169.0f;
        const Placement at = preview_placement(c.kind, 442.0f, y, c.h);
        SCOPED_TRACE(static_cast<int>(c.kind));
        EXPECT_FLOAT_EQ(at.x, c.x);
        EXPECT_FLOAT_EQ(at.y, c.y);
        EXPECT_FLOAT_EQ(at.pitch, c.pitch);
        EXPECT_EQ(at.first, c.first);
        EXPECT_EQ(at.top, c.top);
    }
}

TEST(Alpha, FlashAndMotesTruncateAndCap) {
    EXPECT_EQ(flash_alpha(0.24f), 187);
    EXPECT_EQ(flash_alpha(0.5f), 255);
    EXPECT_EQ(flash_alpha(0.0f), 0);
    EXPECT_EQ(mote_alpha(0.24f), 120);
    EXPECT_EQ(mote_alpha(0.5f), 250);
    EXPECT_EQ(mote_alpha(0.6f), 255);
    EXPECT_EQ(mote_alpha(-0.1f), 0);
}

TEST(Accent, ChangesEveryThreeLevels) {
    const std::uint32_t expected[] = {0xccf980, 0xccf980, 0xccf980, 0x72ebe2, 0x72ebe2, 0x72ebe2, 0x85b9ff, 0x85b9ff,
                                      0x85b9ff, 0xc7a6ff, 0xc7a6ff, 0xc7a6ff, 0xffb67b, 0xffb67b, 0xffb67b};
    for (std::size_t level = 1; level <= 15; ++level) EXPECT_EQ(accent(level), expected[level - 1]) << level;
}

// --- Glyph sets ---------------------------------------------------------------

bool contains(const std::vector<int>& set, int c) { return std::binary_search(set.begin(), set.end(), c); }

TEST(GlyphSets, LatinIsAsciiDotAndTimes) {
    const std::vector<int> set = latin_set();
    ASSERT_EQ(set.size(), 97u);
    for (int c = 32; c <= 126; ++c) EXPECT_EQ(set[static_cast<std::size_t>(c - 32)], c);
    EXPECT_EQ(set[95], 183);
    EXPECT_EQ(set[96], 215);
}

TEST(GlyphSets, HanSetIsSortedUniqueAndHoldsTheCommonCharacters) {
    const std::vector<int> set = han_set("预览 01 重新开始？ 预览");
    EXPECT_TRUE(std::is_sorted(set.begin(), set.end()));
    EXPECT_EQ(std::adjacent_find(set.begin(), set.end()), set.end());
    for (int c = 32; c <= 126; ++c) EXPECT_TRUE(contains(set, c)) << c;
    for (int c : {183, 215, 8592, 8593, 8594, 8595}) EXPECT_TRUE(contains(set, c)) << c;
    for (int c : {0x9884, 0x89c8, 0x91cd, 0x65b0, 0x5f00, 0x59cb, 0xff1f}) EXPECT_TRUE(contains(set, c)) << c;
    // 95 + 2 + 4 + seven distinct Han characters; the Latin middle dot and
    // arrows are added, never scanned, and nothing below U+2E80 is scanned.
    EXPECT_EQ(set.size(), 108u);
    EXPECT_EQ(han_set("·×←é ").size(), 101u);
}

TEST(GlyphSets, TheCarriedSourceHoldsEveryChineseText) {
    const std::string_view source = visual_source();
    ASSERT_GT(source.size(), 1000u);
    const std::vector<int> set = han_set(source);
    // The titles, a mixed footer text and full-width punctuation.
    for (const char* text : {"星砌方城", "晶环街机", "START / B 继续", "落下光块，消去整行。", "重新开始？",
                             "十五级逐步提速，挑战消除一百五十行。", "新的个人纪录"}) {
        EXPECT_NE(source.find(text), std::string_view::npos) << text;
        for (const int c : han_set(text)) EXPECT_TRUE(contains(set, c)) << text << " " << c;
    }
}

// --- The system font check --------------------------------------------------------

using testing::FontFile;
using testing::read_font;
using testing::subtable_of_format;

FontFile built_in_han() {
    return {std::vector<unsigned char>(embedded::han_font, embedded::han_font + embedded::han_font_size)};
}

FontFile built_in_latin() {
    return {std::vector<unsigned char>(embedded::latin_font, embedded::latin_font + embedded::latin_font_size)};
}

bool usable(const FontFile& font, const std::vector<int>& set) { return usable_font(font.bytes, set, 56); }

TEST(FontCheck, RealFontsPass) {
    const std::vector<int> han = han_set(visual_source());
    const std::vector<int> latin = latin_set();
    const std::span<const unsigned char> han_font(embedded::han_font, embedded::han_font_size);
    const std::span<const unsigned char> latin_font(embedded::latin_font, embedded::latin_font_size);
    EXPECT_TRUE(usable_font(han_font, han, 56));
    EXPECT_TRUE(usable_font(latin_font, latin, 56));
    // The Latin font lacks the Han characters, so it cannot stand in for them.
    EXPECT_FALSE(usable_font(latin_font, han, 56));
    // Debian's DejaVu faces (fonts-dejavu-core): 32-bit locations and a
    // Unicode map of format 12, which the reader prefers to format 4.
    for (const char* path : {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
                             "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"}) {
        const FontFile font = read_font(path);
        EXPECT_TRUE(font.long_locations()) << path;
        EXPECT_TRUE(subtable_of_format(font, 12)) << path;
        EXPECT_FALSE(usable(font, han)) << path << " holds no Han character";
        EXPECT_TRUE(usable(font, latin)) << path;
    }
}

// Fonts of the common CJK families carry a variation-sequence subtable, whose
// 32-bit length follows the format at +2 (the other long formats have a
// reserved half there and the length at +4).
TEST(FontCheck, AVariationSequenceSubtableIsReadWithItsOwnLayout) {
    const FontFile font = read_font(NYREL_VARIATION_FONT);
    const std::optional<std::size_t> sequences = subtable_of_format(font, 14);
    ASSERT_TRUE(sequences) << "the fixture has no format 14 subtable";
    EXPECT_TRUE(usable(font, latin_set()));
    EXPECT_TRUE(usable(font, han_set(visual_source())));

    // The same subtable claiming more bytes than cmap holds is refused.
    FontFile longer = font;
    longer.put32(*sequences + 2, longer.u32(longer.record("cmap") + 12));
    EXPECT_FALSE(usable(longer, latin_set()));
}

// Each case damages one thing that raylib's TrueType reader trusts, in the
// built-in Han font, which holds simple and composite glyphs of the Han set.
TEST(FontCheck, EachDamageThatTheReaderWouldTrustIsRefused) {
    const std::vector<int> set = han_set(visual_source());
    const FontFile clean = built_in_han();
    ASSERT_TRUE(usable(clean, set));
    ASSERT_FALSE(clean.long_locations());
    FontFile long_locations = clean;
    long_locations.use_long_locations();
    ASSERT_TRUE(usable(long_locations, set));
    const std::uint32_t glyphs = clean.u16(clean.table("maxp") + 4);
    const std::size_t glyf_length = clean.u32(clean.record("glyf") + 12);
    const std::uint32_t simple = clean.first_glyph(set, [&](std::uint32_t g) { return clean.contours(g) >= 2; });
    const std::uint32_t composite = clean.first_glyph(set, [&](std::uint32_t g) { return clean.contours(g) < 0; });
    const std::uint32_t han = clean.glyph_of(0x661f);  // 星
    ASSERT_NE(han, 0u);

    struct Case {
        const char* name;
        std::function<void(FontFile&)> damage;
    };
    const std::vector<Case> cases{
        {"long locations far past the end of the file", [&](FontFile& f) { f = FontFile::locations_past_the_end(f, han + 1); }},
        {"locations past the end of the file", [&](FontFile& f) {
             for (std::uint32_t g = han + 1; g <= glyphs; ++g) f.put16(f.location_at(g), 0xffff);
         }},
        {"a location past the end of glyf", [&](FontFile& f) {
             f.put16(f.location_at(glyphs), static_cast<std::uint32_t>(glyf_length / 2 + 1));
         }},
        {"locations falling", [&](FontFile& f) { f.put16(f.location_at(han + 1), f.u16(f.location_at(han)) - 1); }},
        {"more glyphs than locations", [&](FontFile& f) {
             f.put16(f.table("maxp") + 4, static_cast<std::uint32_t>(f.u32(f.record("loca") + 12) / 2));
         }},
        {"no glyphs", [&](FontFile& f) { f.put16(f.table("maxp") + 4, 0); }},
        {"maxp cut short", [&](FontFile& f) { f.put32(f.record("maxp") + 12, 5); }},
        {"an unknown location format", [&](FontFile& f) { f.put16(f.table("head") + 50, 2); }},
        {"long locations in a short table", [&](FontFile& f) { f.put16(f.table("head") + 50, 1); }},
        {"head cut short", [&](FontFile& f) { f.put32(f.record("head") + 12, 52); }},
        {"no long horizontal metrics", [&](FontFile& f) { f.put16(f.table("hhea") + 34, 0); }},
        {"hmtx shorter than the glyph count", [&](FontFile& f) {
             f.put32(f.record("hmtx") + 12, 4 * f.u16(f.table("hhea") + 34) - 2);
         }},
        {"hhea cut short", [&](FontFile& f) { f.put32(f.record("hhea") + 12, 35); }},
        {"ascent equal to descent", [&](FontFile& f) { f.put16(f.table("hhea") + 6, f.u16(f.table("hhea") + 4)); }},
        {"a glyph box far too wide", [&](FontFile& f) {
             f.put16(f.glyph_at(han) + 2, 0x8000);
             f.put16(f.glyph_at(han) + 6, 0x7fff);
         }},
        {"a space far too wide", [&](FontFile& f) {
             const std::uint32_t space = f.glyph_of(32);
             const std::uint32_t longs = f.u16(f.table("hhea") + 34);
             f.put16(f.table("hmtx") + 4 * std::min(space, longs - 1), 0x7fff);
         }},
        {"a glyph box turned inside out", [&](FontFile& f) {
             const std::size_t at = f.glyph_at(han);
             const std::uint32_t x0 = f.u16(at + 2);
             f.put16(at + 2, f.u16(at + 6));
             f.put16(at + 6, x0);
         }},
        {"contour ends past the slot", [&](FontFile& f) { f.put16(f.glyph_at(simple), 0x7fff); }},
        {"instructions past the slot", [&](FontFile& f) {
             f.put16(f.glyph_at(simple) + 10 + 2 * static_cast<std::size_t>(f.contours(simple)), 0xffff);
         }},
        {"contour ends falling", [&](FontFile& f) {
             f.put16(f.glyph_at(simple) + 12, f.u16(f.glyph_at(simple) + 10));
         }},
        {"more points than the slot holds", [&](FontFile& f) {
             const std::size_t last = f.glyph_at(simple) + 10 + 2 * static_cast<std::size_t>(f.contours(simple) - 1);
             f.put16(last, 0xfff0);
         }},
        {"a composite that holds itself", [&](FontFile& f) { f.put16(f.glyph_at(composite) + 12, composite); }},
        {"a simple glyph turned into a part of itself", [&](FontFile& f) { f.hold_itself(han); }},
        {"a composite part past the glyph count", [&](FontFile& f) { f.put16(f.glyph_at(composite) + 12, glyphs); }},
        {"a composite placed by matching points", [&](FontFile& f) {
             const std::size_t at = f.glyph_at(composite) + 10;
             f.put16(at, f.u16(at) & ~2u);
         }},
        {"a composite whose parts run past the slot", [&](FontFile& f) {
             // Every part says one more follows.
             std::size_t at = f.glyph_at(composite) + 10;
             const std::size_t end = f.table("glyf") + f.location(composite + 1);
             while (at + 4 <= end) {
                 const std::uint32_t flags = f.u16(at);
                 f.put16(at, flags | 32);
                 at += 4 + ((flags & 1) ? 4 : 2) + ((flags & 8) ? 2 : (flags & 64) ? 4 : (flags & 128) ? 8 : 0);
             }
         }},
        {"no glyph outlines (CFF)", [&](FontFile& f) { std::copy_n("CFF ", 4, f.bytes.begin() + static_cast<std::ptrdiff_t>(f.record("glyf"))); }},
        {"a character map subtable outside cmap", [&](FontFile& f) {
             const std::size_t cmap = f.table("cmap");
             f.put32(cmap + 4 + 4, f.u32(f.record("cmap") + 12));
         }},
        {"a character map subtable longer than cmap", [&](FontFile& f) { f.put16(f.unicode_map() + 2, 0xffff); }},
        {"more encoding records than cmap holds", [&](FontFile& f) { f.put16(f.table("cmap") + 2, 0xfff); }},
        {"the Unicode subtable in a format the reader cannot read", [&](FontFile& f) { f.put16(f.unicode_map(), 2); }},
        {"a format 4 search that leads outside cmap", [&](FontFile& f) { f.put16(f.unicode_map() + 12, 0xfffe); }},
        {"a format 4 glyph array entry outside cmap", [&](FontFile& f) {
             // The segment of 星 looks its glyph up through a far range offset.
             const std::size_t map = f.unicode_map();
             const std::size_t segments = f.u16(map + 6) / 2;
             for (std::size_t s = 0; s < segments; ++s) {
                 const std::size_t end = map + 14 + 2 * s;
                 if (f.u16(end) >= 0x661f && f.u16(end + 2 * segments + 2) <= 0x661f) {
                     f.put16(end + 6 * segments + 2, 0xfffe);
                 }
             }
         }},
        {"a table past the end of the file", [&](FontFile& f) { f.put32(f.record("glyf") + 12, static_cast<std::uint32_t>(f.bytes.size())); }},
        {"a table directory past the end of the file", [&](FontFile& f) { f.put16(4, 0xfff); }},
        {"not a font", [&](FontFile& f) { std::copy_n("wOFF", 4, f.bytes.begin()); }},
        {"cut after the directory", [&](FontFile& f) { f.bytes.resize(12 + 16 * f.u16(4)); }},
    };
    for (const Case& c : cases) {
        FontFile font = clean;
        c.damage(font);
        EXPECT_FALSE(usable(font, set)) << c.name;
    }
}

// --- A hidden window on a private X server --------------------------------------

// A launch whose only variable is PELLAN_FONT_DIR.
Launch fonts_in(const std::filesystem::path& directory) {
    Launch launch;
    launch.font_dir = directory.string();
    return launch;
}

class Window : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        xvfb_ = fork();
        if (xvfb_ == 0) {
            // The server ends with the test and keeps off its output.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        setenv("DISPLAY", (":" + number).c_str(), 1);

        SetTraceLogLevel(LOG_WARNING);
        SetConfigFlags(FLAG_WINDOW_HIDDEN);
        // The software GL driver keeps allocations of its own from the first
        // GL call to the end of the process, and unloads the code that made
        // them; the leak checker is off while the window exists.
        if (__lsan_disable != nullptr) __lsan_disable();
        InitWindow(640, 480, "visual test");
        ASSERT_TRUE(IsWindowReady());
    }

    static void TearDownTestSuite() {
        if (IsWindowReady()) CloseWindow();
        if (__lsan_enable != nullptr) __lsan_enable();
        if (xvfb_ > 0) {
            kill(xvfb_, SIGTERM);
            waitpid(xvfb_, nullptr, 0);
        }
    }

    // Draws into an offscreen canvas and counts the pixels that were touched.
    template <class Draw>
    static int painted(Draw draw) {
        const RenderTexture2D target = LoadRenderTexture(640, 64);
        BeginTextureMode(target);
        ClearBackground(Color{0, 0, 0, 0});
        draw();
        EndTextureMode();
        Image image = LoadImageFromTexture(target.texture);
        int count = 0;
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) count += GetImageColor(image, x, y).a > 0 ? 1 : 0;
        }
        UnloadImage(image);
        UnloadRenderTexture(target);
        return count;
    }

    static inline pid_t xvfb_ = -1;
};

TEST_F(Window, TextOf255BytesIsDrawnAndOf256IsNot) {
    const Art art(false, {});
    const Color ink{240, 248, 237, 255};
    EXPECT_GT(painted([&] { art.write(std::string(255, 'W'), 0.0f, 0.0f, 20.0f, ink); }), 0);
    EXPECT_EQ(painted([&] { art.write(std::string(256, 'W'), 0.0f, 0.0f, 20.0f, ink); }), 0);
    EXPECT_EQ(painted([&] { art.write(std::string(600, 'W'), 0.0f, 0.0f, 20.0f, ink); }), 0);
}

TEST_F(Window, ATextWithANulMeasuresZero) {
    const Art art(false, {});
    EXPECT_GT(art.width("AB", 20.0f), 0.0f);
    EXPECT_FLOAT_EQ(art.width(std::string_view("AB\0CD", 5), 20.0f), 0.0f);
    EXPECT_FLOAT_EQ(art.width(std::string_view("\0", 1), 20.0f), 0.0f);
    // Longer than the text buffer still measures.
    EXPECT_GT(art.width(std::string(300, 'W'), 20.0f), art.width(std::string(200, 'W'), 20.0f));
}

TEST_F(Window, ChipWidthsWithTheRealFont) {
    const Art art(false, {});
    float start = 0.0f;
    const auto chips = [&] {
        EXPECT_FLOAT_EQ(art.chip("↑", 0.0f, 0.0f, 0xa4b9c4), 23.0f);
        EXPECT_FLOAT_EQ(art.chip("↑↓", 40.0f, 0.0f, 0xa4b9c4), 36.0f);
        EXPECT_FLOAT_EQ(art.chip("← →", 80.0f, 0.0f, 0xa4b9c4), 36.0f);
        EXPECT_FLOAT_EQ(art.chip("A", 120.0f, 0.0f, 0xa4b9c4), 23.0f);
        start = art.chip("START", 160.0f, 0.0f, 0xa4b9c4);
    };
    EXPECT_GT(painted(chips), 0);
    EXPECT_FLOAT_EQ(start, art.width("START", 14.0f) + 13.0f);
    EXPECT_GT(start, 23.0f);
}

TEST_F(Window, OnlyTheChineseInterfaceLoadsAHanFont) {
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "nyrel-visual-fonts-en";
    std::filesystem::create_directories(dir);
    const Launch launch = fonts_in(dir);
    const Art english(false, launch);
    EXPECT_FALSE(english.han.has_value());
    EXPECT_EQ(&english.font("预览 01"), &english.latin);

    const Art chinese(true, launch);
    ASSERT_TRUE(chinese.han.has_value());
    // Any character at or above U+2E80 selects the Han font for the whole text.
    EXPECT_EQ(&chinese.font("预览 01"), &*chinese.han);
    EXPECT_EQ(&chinese.font("START / B 继续"), &*chinese.han);
    EXPECT_EQ(&chinese.font("15 levels · a steady climb"), &chinese.latin);
    EXPECT_EQ(&chinese.font("← →"), &chinese.latin);
    std::filesystem::remove_all(dir);
}

TEST_F(Window, TheBuiltInHanFontCoversTheWholeHanSet) {
    const Art art(true, {});
    ASSERT_TRUE(art.han.has_value());
    const std::vector<int> set = han_set(visual_source());
    // raylib keeps only the glyphs the font really has, in the order asked.
    ASSERT_EQ(art.han->glyphCount, static_cast<int>(set.size()));
    for (std::size_t i = 0; i < set.size(); ++i) EXPECT_EQ(art.han->glyphs[i].value, set[i]) << i;
    EXPECT_EQ(art.han->baseSize, 56);
    ASSERT_EQ(art.latin.glyphCount, 97);
    EXPECT_EQ(art.latin.baseSize, 56);
}

TEST_F(Window, ASystemFontThatIsNotUsableGivesWayToTheBuiltInOne) {
    const std::vector<int> set = han_set(visual_source());
    const std::filesystem::path root = std::filesystem::path(::testing::TempDir()) / "nyrel-visual-fonts";
    std::filesystem::remove_all(root);
    const std::filesystem::path empty = root / "empty";
    const std::filesystem::path directory = root / "directory";
    const std::filesystem::path garbage = root / "garbage";
    const std::filesystem::path truncated = root / "truncated";
    std::filesystem::create_directories(empty);
    std::filesystem::create_directories(directory / "PellanSans-Bold.ttf");
    std::filesystem::create_directories(garbage);
    std::ofstream(garbage / "PellanSans-Bold.ttf") << "this is not a font";
    // A real font cut after its table directory: every table lies past the end.
    std::filesystem::create_directories(truncated);
    std::ofstream(truncated / "PellanSans-Bold.ttf", std::ios::binary)
        .write(reinterpret_cast<const char*>(embedded::latin_font), 400);

    // Damaged copies of the Latin font, which raylib would otherwise load
    // with fewer glyphs than the built-in Han font: the crash report's glyph
    // locations past the end of the file, and the glyph of "A" made a part
    // of itself (the reader recurses until the stack runs out).
    FontFile cycle = built_in_latin();
    cycle.hold_itself(cycle.glyph_of('A'));
    const struct {
        std::filesystem::path dir;
        FontFile font;
    } damaged[] = {
        {root / "locations", FontFile::locations_past_the_end(built_in_latin(), 1)},
        {root / "cycle", cycle},
    };
    for (const auto& [dir, font] : damaged) {
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "PellanSans-Bold.ttf", std::ios::binary)
            .write(reinterpret_cast<const char*>(font.bytes.data()), static_cast<std::streamsize>(font.bytes.size()));
    }

    for (const auto& dir : {empty, directory, garbage, truncated, damaged[0].dir, damaged[1].dir}) {
        SCOPED_TRACE(dir.string());
        const Art art(true, fonts_in(dir));
        ASSERT_TRUE(art.han.has_value());
        EXPECT_NE(art.han->texture.id, GetFontDefault().texture.id);
        EXPECT_EQ(art.han->glyphCount, static_cast<int>(set.size()));
    }
    std::filesystem::remove_all(root);
}

TEST_F(Window, ARealSystemFontReplacesTheBuiltInHanFont) {
    // A whole face of AR PL UMing stands in for a system font: its glyphs
    // have other sizes than the built-in face's, which tells the two apart.
    // The directory is this process's own: other runs may share the machine.
    const std::filesystem::path root =
        std::filesystem::path(::testing::TempDir()) / ("nyrel-visual-system-font-" + std::to_string(getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "file");
    std::filesystem::create_directories(root / "link");
    const std::filesystem::path file = root / "file" / "PellanSans-Bold.ttf";
    const FontFile collection = read_font("/usr/share/fonts/truetype/arphic/uming.ttc");
    const std::optional<std::vector<unsigned char>> face = testing::face_of_collection(collection.bytes, 0);
    ASSERT_TRUE(face) << "no face in AR PL UMing (fonts-arphic-uming)";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(face->data()), static_cast<std::streamsize>(face->size()));
    std::filesystem::create_symlink(file, root / "link" / "PellanSans-Bold.ttf");
    const int built_in = static_cast<int>(han_set(visual_source()).size());
    const auto widths = [](const Font& font) {
        std::vector<float> out;
        for (int i = 0; i < font.glyphCount; ++i) out.push_back(font.recs[i].width);
        return out;
    };
    const std::vector<float> built_in_widths = widths(*Art(true, {}).han);

    for (const char* dir : {"file", "link"}) {
        SCOPED_TRACE(dir);
        const Art art(true, fonts_in(root / dir));
        ASSERT_TRUE(art.han.has_value());
        EXPECT_NE(art.han->texture.id, GetFontDefault().texture.id);
        // Every character of the set, drawn from the system face.
        EXPECT_EQ(art.han->glyphCount, built_in);
        EXPECT_NE(widths(*art.han), built_in_widths);
        EXPECT_EQ(art.han->baseSize, 56);
    }
    std::filesystem::remove_all(root);
}

// A frame's look: the same for the same App, and drawing a frame gives the
// look that the frame without painting gives; any change a player would see
// (a highlighted row, a number, time on a screen that moves) changes it,
// time on a still screen does not; and a frame begun without painting
// paints nothing.
TEST_F(Window, AFramesLookChangesWithWhatItPaintsOnly) {
    const Art art(false, {});
    App app;
    app.scene = Scene::Home;
    app.data.options.motion = false;
    app.time = 1.0f;
    const std::uint64_t home = art.look(app);
    EXPECT_EQ(art.look(app), home);
    EXPECT_EQ(art.draw(app), home);

    app.time = 2.5f;
    EXPECT_EQ(art.look(app), home) << "time moves nothing with motion effects off";
    app.data.options.motion = true;
    const std::uint64_t moving = art.look(app);
    EXPECT_NE(moving, home);
    app.time = 1.0f;
    EXPECT_NE(art.look(app), moving) << "with motion effects on, time moves the orbit and the background";
    app.data.options.motion = false;

    app.menu.choice = 1;
    EXPECT_NE(art.look(app), home);
    app.menu.choice = 0;
    app.data.best(Mode::Marathon).score = 1;
    EXPECT_NE(art.look(app), home) << "a text alone";
    app.data.best(Mode::Marathon).score = 0;
    EXPECT_EQ(art.look(app), home);

    const Color ink{240, 248, 237, 255};
    EXPECT_EQ(painted([&] {
                  kit::begin_look(false);
                  art.write("NYREL", 0.0f, 0.0f, 20.0f, ink);
                  kit::rect(0.0f, 0.0f, 100.0f, 30.0f, kit::INK);
                  kit::opaque(art.shaders, [] { kit::rect(0.0f, 30.0f, 100.0f, 30.0f, kit::INK); });
                  kit::end_look();
              }),
              0);
    EXPECT_GT(painted([&] { kit::rect(0.0f, 0.0f, 100.0f, 30.0f, kit::INK); }), 0) << "outside a frame, drawing paints";
}

// The play screen of an App, as a frame on the 640 x 480 canvas paints it.
Image play_screen(const Art& art, const App& app) {
    const RenderTexture2D target = LoadRenderTexture(640, 480);
    BeginTextureMode(target);
    ClearBackground(kit::rgb(kit::BLACK));
    art.stage(app);
    EndTextureMode();
    Image image = LoadImageFromTexture(target.texture);
    ImageFlipVertical(&image);  // a render texture is stored bottom row first
    UnloadRenderTexture(target);
    return image;
}

bool same_colour(Color a, std::uint32_t b, int tolerance = 0) {
    const Color c = kit::rgb(b);
    return std::abs(a.r - c.r) <= tolerance && std::abs(a.g - c.g) <= tolerance && std::abs(a.b - c.b) <= tolerance;
}

// The brightest pixel in a rectangle of an image: the heart of a glyph
// drawn there, which small text leaves nowhere quite at its colour.
Color brightest(const Image& image, int x0, int y0, int x1, int y1) {
    Color found = GetImageColor(image, x0, y0);
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const Color c = GetImageColor(image, x, y);
            if (c.r + c.g + c.b > found.r + found.g + found.b) found = c;
        }
    }
    return found;
}

int distance(Color a, std::uint32_t b) {
    const Color c = kit::rgb(b);
    return std::abs(a.r - c.r) + std::abs(a.g - c.g) + std::abs(a.b - c.b);
}

// A Sprint or an Ultra raced against a known best run, shown at a known
// moment of it: the panel under the next boxes, with the gap in the run's
// accent while the run is ahead and in ink while it is behind; without a
// best run, no panel.
TEST_F(Window, TheRacePanelShowsTheGapToTheBestRun) {
    const Art english(false, {});
    const Art chinese(true, {});
    struct Case {
        const char* name;
        Mode mode;
        bool has_best;
        float dt;
        bool ahead;
    };
    const std::vector<Case> cases{
        {"ahead", Mode::Sprint, true, 1.0f / 75.0f, true},
        {"behind", Mode::Sprint, true, test::SLOWER_DT, false},
        {"without a best run", Mode::Sprint, false, test::BEST_DT, false},
        {"an Ultra ahead", Mode::Ultra, true, 1.0f / 75.0f, true},
        {"an Ultra behind", Mode::Ultra, true, test::SLOWER_DT, false},
        {"in Chinese, behind", Mode::Sprint, true, test::SLOWER_DT, false},
    };
    for (const Case& c : cases) {
        const test::Scripted best = test::play_scripted(c.mode, 40);
        App app;
        if (c.has_best) app.replays.best[static_cast<std::size_t>(c.mode)] = best.replay;
        app.game = Game(c.mode, test::SEED);
        app.begin_race();
        app.enter_play();
        app.play.ready = 0.0f;
        app.data.options.motion = false;
        test::RecordingPlayer<CuePlayer, Cue> audio;
        // Up to a little after the live run's sixth line.
        std::size_t i = 0;
        for (; i < best.frames.size() && app.game->lines < 6; ++i) {
            app.update(test::controls_of(best.frames[i]), audio, c.dt);
        }
        ASSERT_GE(app.game->lines, 6u) << c.name;
        for (const std::size_t end = i + 6; i < end; ++i) app.update(test::controls_of(best.frames[i]), audio, c.dt);
        app.effects.banner.reset();
        EXPECT_EQ(app.race.on(), c.has_best) << c.name;
        const std::uint32_t accent = nyrel::accent(app.game->level());
        Image image = play_screen(std::string_view(c.name).starts_with("in Chinese") ? chinese : english, app);
        if (const char* dir = std::getenv("NYREL_VISUAL_SHOTS")) {
            // A PPM for a look at it (convert makes a PNG of it).
            std::filesystem::create_directories(dir);
            std::ofstream out(std::filesystem::path(dir) / ("race-" + std::to_string(&c - cases.data()) + ".ppm"),
                              std::ios::binary);
            out << "P6\n" << image.width << ' ' << image.height << "\n255\n";
            for (int y = 0; y < image.height; ++y) {
                for (int x = 0; x < image.width; ++x) {
                    const Color p = GetImageColor(image, x, y);
                    out.put(static_cast<char>(p.r)).put(static_cast<char>(p.g)).put(static_cast<char>(p.b));
                }
            }
        }
        EXPECT_TRUE(same_colour(GetImageColor(image, 320, 46), kit::EDGE)) << c.name << ": the header rule";
        // The panel's fill right of its values, and its top rule.
        EXPECT_EQ(same_colour(GetImageColor(image, 612, 420), kit::PANEL), c.has_best) << c.name;
        EXPECT_EQ(same_colour(GetImageColor(image, 500, 411), kit::EDGE), c.has_best) << c.name;
        // The gap's row: its digits in the accent while ahead, in ink while
        // behind; a ahead gap is negative, a gap behind positive.
        const Color digits = brightest(image, 520, 427, 607, 441);
        if (c.has_best) {
            EXPECT_EQ(distance(digits, accent) < distance(digits, kit::INK), c.ahead) << c.name;
            if (c.mode == Mode::Ultra) {
                EXPECT_EQ(app.race.points_gap(*app.game) > 0, c.ahead) << c.name;
            } else {
                const std::optional<float> gap = app.race.seconds_gap(*app.game);
                ASSERT_TRUE(gap) << c.name;
                EXPECT_EQ(*gap < 0.0f, c.ahead) << c.name << ": " << *gap;
            }
        } else {
            EXPECT_LT(digits.r + digits.g + digits.b, 3 * 120) << c.name << ": no text there";
        }
        UnloadImage(image);
    }
}

}  // namespace
}  // namespace nyrel
