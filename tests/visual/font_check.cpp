// The system font check on whole fonts: real Han faces are taken, fonts that
// lack a character are not, and each kind of font that keeps raylib busy for
// minutes or makes it read past its buffers is refused, every bound of the
// check tried at its edge and one step past it.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "font_build.hpp"
#include "font_file.hpp"
#include "visual/art.hpp"

namespace nyrel {
namespace {

using testing::build_font;
using testing::face_of_collection;
using testing::FontDescription;
using testing::FontFile;
using testing::GlyphPart;
using testing::GlyphPoint;
using testing::GlyphShape;
using testing::read_font;
namespace fonts = testing::fonts;

constexpr int SIZE = 56;
constexpr char UMING[] = "/usr/share/fonts/truetype/arphic/uming.ttc";
constexpr char MICROHEI[] = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
constexpr char DEJAVU_BOLD[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

const std::vector<int>& han() {
    static const std::vector<int> set = han_set(visual_source());
    return set;
}

bool usable(const std::vector<unsigned char>& bytes, const std::vector<int>& set = han()) {
    return usable_font(bytes, set, SIZE);
}
bool usable(const FontDescription& font) { return usable(build_font(font)); }

std::vector<unsigned char> read_bytes(const char* path) {
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file) << path << " is missing (tools/deps/setup.sh installs it)";
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(FontCheckWhole, RealHanFacesAreTaken) {
    EXPECT_TRUE(usable(std::vector<unsigned char>(embedded::han_font, embedded::han_font + embedded::han_font_size)));
    // Whole faces of Debian's Han fonts (fonts-arphic-uming, fonts-wqy-microhei),
    // cut out of their collections as a platform would install them.
    for (const char* collection : {UMING, MICROHEI}) {
        const std::vector<unsigned char> ttc = read_bytes(collection);
        for (const std::uint32_t face : {0u, 1u}) {
            const std::optional<std::vector<unsigned char>> font = face_of_collection(ttc, face);
            ASSERT_TRUE(font) << collection << " face " << face;
            EXPECT_LE(font->size(), MAX_FONT_FILE) << collection;
            EXPECT_TRUE(usable(*font)) << collection << " face " << face;
        }
    }
    // A font made here with every character as a plain square, the base of
    // the cases below.
    EXPECT_TRUE(usable(fonts::plain(han())));
}

TEST(FontCheckWhole, AFontIsTakenOnlyWhenItMapsEveryCharacter) {
    const std::vector<unsigned char> latin(embedded::latin_font, embedded::latin_font + embedded::latin_font_size);
    const std::vector<unsigned char> dejavu = read_bytes(DEJAVU_BOLD);
    // Both hold every Latin character and none of the Han ones.
    EXPECT_TRUE(usable(latin, latin_set()));
    EXPECT_TRUE(usable(dejavu, latin_set()));
    EXPECT_FALSE(usable(latin));
    EXPECT_FALSE(usable(dejavu));

    // The plain font without one character: the first and the last of the
    // set, the space, a full-width mark and a Han character of the title.
    for (const int missing : {han().front(), han().back(), 32, 0x3002, 0x661f}) {
        FontDescription font = fonts::plain(han());
        std::erase_if(font.characters, [&](const auto& c) { return c.first == static_cast<std::uint32_t>(missing); });
        ASSERT_EQ(font.characters.size(), han().size() - 1) << missing;
        EXPECT_FALSE(usable(font)) << "without U+" << std::hex << missing;
    }
    // A character mapped to the missing-character glyph is missing too.
    FontDescription notdef = fonts::plain(han());
    fonts::map(notdef, 'B', 0);
    EXPECT_FALSE(usable(notdef));
    // Nothing asked for is nothing to load: raylib would then load 95
    // characters of its own choosing.
    EXPECT_FALSE(usable_font(build_font(fonts::plain(han())), {}, SIZE));
}

// DejaVu Sans Bold with the top bit of its format 12 group count set: the
// reader takes the count as negative and finds no character at all, and
// raylib, handed no glyph, builds its atlas from records past the list.
TEST(FontCheckWhole, AFontThatMapsNoCharacterIsRefused) {
    FontFile font{read_bytes(DEJAVU_BOLD)};
    const std::optional<std::size_t> groups = testing::subtable_of_format(font, 12);
    ASSERT_TRUE(groups);
    ASSERT_TRUE(usable(font.bytes, latin_set()));
    font.put32(*groups + 12, font.u32(*groups + 12) ^ 0x80000000u);
    EXPECT_FALSE(usable(font.bytes, latin_set()));
    EXPECT_FALSE(usable(font.bytes));
}

// The fonts of the reports: each loaded for minutes to hours, took gigabytes
// or read past a buffer before it was refused.
TEST(FontCheckWhole, FontsThatKeepTheReaderBusyOrReadPastItsBuffersAreRefused) {
    const struct {
        const char* name;
        FontDescription font;
    } cases[] = {
        {"a composite tree 8 deep, 16 parts a level", fonts::deep_composites(han())},
        {"a chain of 30,000 one-part composites", fonts::deep_composites(han(), 30000, 1)},
        {"one composite of 65,000 empty parts for every character", fonts::wide_composite(han())},
        {"one composite of 65,000 parts of one point for every character", fonts::wide_composite(han(), 65000, true)},
        {"16,000 control points at the ends of the range in a one-unit box", fonts::far_points(han())},
        {"ascent minus descent of one unit, points far outside the boxes", fonts::flat_metrics(han())},
        {"a contour of one control point", fonts::lone_control_point(han())},
    };
    for (const auto& c : cases) EXPECT_FALSE(usable(c.font)) << c.name;
}

// The plain font scaled to another em: the square, the metrics and the
// advance keep their proportions.
FontDescription plain_at(std::int32_t units_per_em) {
    FontDescription font = fonts::plain(han());
    const auto at = [&](std::int32_t thousandths) { return units_per_em * thousandths / 1000; };
    font.units_per_em = units_per_em;
    font.ascent = at(800);
    font.descent = at(800) - units_per_em;
    font.advance = at(600);
    font.glyphs[1] = {{fonts::square(at(100), 0, at(500), at(700))}, {}, {}};
    return font;
}

// 'A' as its own glyph of one contour, with the given box (by default the
// box of its points).
FontDescription with_a(std::vector<GlyphPoint> contour, std::optional<std::array<std::int16_t, 4>> box = {}) {
    FontDescription font = fonts::plain(han());
    font.glyphs.push_back({{std::move(contour)}, {}, box});
    fonts::map(font, 'A', 2);
    return font;
}

// 'A' as a composite of two parts, one contour of `first` points and one of
// `second`.
FontDescription two_parts_of(int first, int second) {
    FontDescription font = fonts::plain(han());
    for (const int points : {first, second}) {
        std::vector<GlyphPoint> contour;
        for (int i = 0; i < points; ++i) contour.push_back(fonts::square(100, 0, 500, 700)[static_cast<std::size_t>(i % 4)]);
        font.glyphs.push_back({{contour}, {}, {}});
    }
    GlyphShape composite;
    composite.parts = {{2, 0, 0}, {3, 0, 0}};
    font.glyphs.push_back(composite);
    fonts::map(font, 'A', 4);
    return font;
}

// 'A' as a composite of one part, the plain square, scaled by scale (2.14
// fixed point), with the given box (by default the box of the scaled part).
FontDescription scaled_a(std::int16_t scale, std::optional<std::array<std::int16_t, 4>> box = {}) {
    FontDescription font = fonts::plain(han());
    GlyphShape composite;
    composite.parts = {{1, 0, 0, scale}};
    composite.box = box;
    font.glyphs.push_back(composite);
    fonts::map(font, 'A', 2);
    return font;
}

// What the reader does with composites, counted as it does it: a scaled part
// lies where its scale puts it, so a box that holds only the unscaled part
// is a box the points overrun; every later part copies the points of the
// earlier ones again, which the budget counts; and a box whose corners are
// swapped is no box.
TEST(FontCheckWhole, CompositesAreCheckedAsTheReaderBuildsThem) {
    // The square (100, 0)-(500, 700) at 1.5: up to 1050 units high, past the
    // unscaled box by more than the 256 units a point may stray.
    EXPECT_TRUE(usable(scaled_a(24576)));
    EXPECT_FALSE(usable(scaled_a(24576, {{100, 0, 500, 700}})));
    EXPECT_TRUE(usable(scaled_a(8192, {{100, 0, 500, 700}})));  // at 0.5 it lies inside

    // Parts of one point (three to the reader) for every character: their
    // own work is three steps a part, their copies 3 + 6 + ... + 3n, so 20
    // parts fit the 1,000 steps of a character and 25 do not.
    EXPECT_TRUE(usable(fonts::wide_composite(han(), 20, true)));
    EXPECT_FALSE(usable(fonts::wide_composite(han(), 25, true)));

    EXPECT_TRUE(usable(with_a(fonts::square(100, 0, 500, 700), {{100, 0, 500, 700}})));
    EXPECT_TRUE(usable(with_a(fonts::square(100, 0, 100, 700), {{100, 0, 100, 700}})));  // flat is a box
    // Narrow glyphs, whose points lie within the room around a swapped box.
    EXPECT_TRUE(usable(with_a(fonts::square(300, 0, 310, 700), {{300, 0, 310, 700}})));
    EXPECT_FALSE(usable(with_a(fonts::square(300, 0, 310, 700), {{310, 0, 300, 700}})));
    EXPECT_TRUE(usable(with_a(fonts::square(100, 300, 500, 310), {{100, 300, 500, 310}})));
    EXPECT_FALSE(usable(with_a(fonts::square(100, 300, 500, 310), {{100, 310, 500, 300}})));
}

// Only the two location formats are read: a font that reads with long
// locations is refused when its format says 2, or anything else.
TEST(FontCheckWhole, OnlyTheTwoLocationFormatsAreRead) {
    FontFile font{build_font(fonts::plain(han()))};
    font.use_long_locations();
    ASSERT_TRUE(usable(font.bytes));
    for (const std::uint32_t format : {2u, 3u, 0xffffu}) {
        FontFile other = font;
        other.put16(other.table("head") + 50, format);
        EXPECT_FALSE(usable(other.bytes)) << format;
    }
}

// Each bound of the check at its edge, where the font is taken, and one unit
// past it, where it is refused. The plain font has ascent minus descent of
// 1024 units, so 1024 units are 56 pixels and a glyph's box may be 256 units
// short of its points on each side.
TEST(FontCheckWhole, EveryBoundHoldsAtItsEdge) {
    using Change = std::function<void(FontFile&)>;
    const auto bytes = [](const FontDescription& d) { return FontFile{build_font(d)}; };
    const auto changed = [](FontFile f, const Change& change) {
        change(f);
        return f;
    };
    const FontFile plain = bytes(fonts::plain(han()));
    const std::size_t file_size = plain.bytes.size();
    const auto table_length = [](const FontFile& f, const char* tag) { return f.u32(f.record(tag) + 12); };
    const auto set_length = [](const char* tag, std::uint32_t length) {
        return [=](FontFile& f) { f.put32(f.record(tag) + 12, length); };
    };
    const auto units_per_em = [](std::uint32_t units) {
        return [=](FontFile& f) { f.put16(f.table("head") + 18, units); };
    };
    const std::uint32_t maxp_end = static_cast<std::uint32_t>(file_size - plain.table("maxp"));
    const std::uint32_t cmap_subtable = plain.table("cmap") + 12;
    const std::uint32_t subtable_length = plain.u32(cmap_subtable + 4);
    // A composite 'A' of one part: the square.
    FontDescription composite_a = fonts::plain(han());
    GlyphShape one_part;
    one_part.parts = {{1, 0, 0}};
    composite_a.glyphs.push_back(one_part);
    fonts::map(composite_a, 'A', 2);
    const FontFile composite = bytes(composite_a);

    // The font with 'A' drawn by a copy of its glyph 1 with one part or one
    // point more: one step of work more than the font has.
    const int budget = static_cast<int>(FONT_WORK_PER_CHARACTER);
    const auto one_more = [](FontDescription font, auto extra) {
        GlyphShape copy = font.glyphs.back();
        if constexpr (std::is_same_v<decltype(extra), GlyphPart>) {
            copy.parts.push_back(extra);
        } else {
            copy.contours[0].push_back(extra);
        }
        font.glyphs.push_back(copy);
        fonts::map(font, 'A', static_cast<std::uint16_t>(font.glyphs.size() - 1));
        return font;
    };
    const struct {
        const char* bound;
        FontFile edge;
        FontFile past;
    } cases[] = {
        {"the last table ends at the end of the file", changed(plain, set_length("maxp", maxp_end)),
         changed(plain, set_length("maxp", maxp_end + 1))},
        {"head holds 54 bytes", changed(plain, set_length("head", 54)), changed(plain, set_length("head", 53))},
        {"hhea holds 36 bytes", changed(plain, set_length("hhea", 36)), changed(plain, set_length("hhea", 35))},
        {"maxp holds 6 bytes", changed(plain, set_length("maxp", 6)), changed(plain, set_length("maxp", 5))},
        {"hmtx holds a metric for every glyph", plain, changed(plain, set_length("hmtx", table_length(plain, "hmtx") - 1))},
        {"loca holds a location past the last glyph", plain, changed(plain, set_length("loca", table_length(plain, "loca") - 1))},
        {"the last glyph ends at the end of glyf", plain, changed(plain, set_length("glyf", table_length(plain, "glyf") - 1))},
        {"the character map subtable ends at the end of cmap", plain,
         changed(plain, [&](FontFile& f) { f.put32(cmap_subtable + 4, subtable_length + 1); })},
        {"a simple glyph's coordinates end at the end of its slot", plain,
         changed(plain, [](FontFile& f) { f.put32(f.location_at(2), f.u32(f.location_at(2)) - 1); })},
        {"a composite's parts end at the end of its slot", composite,
         changed(composite, [](FontFile& f) { f.put32(f.location_at(3), f.u32(f.location_at(3)) - 1); })},
        {"a glyph box 112 pixels wide", bytes(with_a(fonts::square(0, 0, 2048, 700))),
         bytes(with_a(fonts::square(0, 0, 2049, 700)))},
        {"a glyph box 112 pixels high", bytes(with_a(fonts::square(0, -1024, 500, 1024))),
         bytes(with_a(fonts::square(0, -1024, 500, 1025)))},
        {"an advance of 112 pixels", changed(plain, [](FontFile& f) { f.put16(f.table("hmtx") + 4, 2048); }),
         changed(plain, [](FontFile& f) { f.put16(f.table("hmtx") + 4, 2049); })},
        {"points 256 units left of the box", bytes(with_a(fonts::square(100, 0, 500, 700), {{356, 0, 500, 700}})),
         bytes(with_a(fonts::square(100, 0, 500, 700), {{357, 0, 500, 700}}))},
        {"points 256 units below the box", bytes(with_a(fonts::square(100, 0, 500, 700), {{100, 256, 500, 700}})),
         bytes(with_a(fonts::square(100, 0, 500, 700), {{100, 257, 500, 700}}))},
        {"points 256 units right of the box", bytes(with_a(fonts::square(100, 0, 500, 700), {{100, 0, 244, 700}})),
         bytes(with_a(fonts::square(100, 0, 500, 700), {{100, 0, 243, 700}}))},
        {"points 256 units above the box", bytes(with_a(fonts::square(100, 0, 500, 700), {{100, 0, 500, 444}})),
         bytes(with_a(fonts::square(100, 0, 500, 700), {{100, 0, 500, 443}}))},
        {"an em of a quarter of the pixel height", changed(plain, units_per_em(256)), changed(plain, units_per_em(255))},
        {"an em of twice the pixel height", changed(plain, units_per_em(2048)), changed(plain, units_per_em(2049))},
        {"16 units per em", bytes(plain_at(16)), changed(bytes(plain_at(16)), units_per_em(15))},
        {"16384 units per em", bytes(plain_at(16384)), changed(bytes(plain_at(16384)), units_per_em(16385))},
        {"composites nested 8 deep", bytes(fonts::deep_composites(han(), 8, 1)), bytes(fonts::deep_composites(han(), 9, 1))},
        // Each contour of n points is n + 2 points to the reader.
        {"a glyph of 65,536 points with its parts", bytes(two_parts_of(32766, 32766)),
         bytes(two_parts_of(32766, 32767))},
        // One composite for every character, each part one step of work;
        // past the edge, one character's composite has one part more.
        {"work of the budget", bytes(fonts::wide_composite(han(), budget - 1)),
         bytes(one_more(fonts::wide_composite(han(), budget - 1), GlyphPart{2, 0, 0}))},
        // A contour of n points costs n + 2 steps, the room set aside for it.
        {"points of the budget", bytes(fonts::zigzag(han(), budget - 2)),
         bytes(one_more(fonts::zigzag(han(), budget - 2), GlyphPoint{1000, 0, true}))},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(usable(c.edge.bytes)) << c.bound << ": the edge is refused";
        EXPECT_FALSE(usable(c.past.bytes)) << c.bound << ": one past the edge is taken";
    }
}

}  // namespace
}  // namespace nyrel
