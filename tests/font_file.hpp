// A TrueType file to damage in tests: big-endian field access and the few
// lookups the cases need to find a table, a glyph's slot and the glyph of a
// character, and the damage of the crash reports.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

namespace nyrel::testing {

struct FontFile {
    std::vector<unsigned char> bytes;

    std::uint32_t u16(std::size_t at) const { return std::uint32_t{bytes.at(at)} << 8 | bytes.at(at + 1); }
    std::uint32_t u32(std::size_t at) const { return u16(at) << 16 | u16(at + 2); }
    void put16(std::size_t at, std::uint32_t value) {
        bytes.at(at) = static_cast<unsigned char>(value >> 8);
        bytes.at(at + 1) = static_cast<unsigned char>(value);
    }
    void put32(std::size_t at, std::uint32_t value) {
        put16(at, value >> 16);
        put16(at + 2, value & 0xffff);
    }

    // The directory record of a table (tag, checksum, offset, length).
    std::size_t record(const char* tag) const {
        for (std::size_t i = 0; i < u16(4); ++i) {
            const std::size_t at = 12 + 16 * i;
            if (std::equal(tag, tag + 4, bytes.begin() + static_cast<std::ptrdiff_t>(at))) return at;
        }
        ADD_FAILURE() << "no table " << tag;
        return 0;
    }
    std::size_t table(const char* tag) const { return u32(record(tag) + 8); }

    bool long_locations() const { return u16(table("head") + 50) == 1; }
    std::size_t location_at(std::uint32_t glyph) const {
        return table("loca") + glyph * (long_locations() ? 4u : 2u);
    }
    std::size_t location(std::uint32_t glyph) const {
        return long_locations() ? u32(location_at(glyph)) : u16(location_at(glyph)) * 2u;
    }
    std::size_t glyph_at(std::uint32_t glyph) const { return table("glyf") + location(glyph); }
    std::int16_t contours(std::uint32_t glyph) const { return static_cast<std::int16_t>(u16(glyph_at(glyph))); }

    // Rewrites loca with 32-bit entries, as a new table at the end of the file.
    void use_long_locations() {
        const std::uint32_t glyphs = u16(table("maxp") + 4);
        std::vector<std::size_t> locations;
        for (std::uint32_t g = 0; g <= glyphs; ++g) locations.push_back(location(g));
        while (bytes.size() % 4 != 0) bytes.push_back(0);
        const std::size_t at = bytes.size();
        bytes.resize(at + 4 * locations.size());
        for (std::size_t g = 0; g < locations.size(); ++g) put32(at + 4 * g, static_cast<std::uint32_t>(locations[g]));
        put32(record("loca") + 8, static_cast<std::uint32_t>(at));
        put32(record("loca") + 12, static_cast<std::uint32_t>(4 * locations.size()));
        put16(table("head") + 50, 1);
    }

    // The damage of the crash report: a valid directory and character map,
    // and glyph slots about 1 GiB past the end of the file.
    static FontFile locations_past_the_end(FontFile font, std::uint32_t from_glyph) {
        font.use_long_locations();
        const std::uint32_t glyphs = font.u16(font.table("maxp") + 4);
        for (std::uint32_t g = from_glyph; g <= glyphs; ++g) font.put32(font.location_at(g), 0x40000000 + 64 * g);
        return font;
    }

    // Turns a glyph into a composite whose one part is the glyph itself.
    void hold_itself(std::uint32_t glyph) {
        const std::size_t at = glyph_at(glyph);
        put16(at, 0xffff);
        put16(at + 10, 2);  // offsets as bytes, no part after this one
        put16(at + 12, glyph);
        put16(at + 14, 0);
    }

    // The Windows Unicode subtable (format 4), searched segment by segment.
    std::size_t unicode_map() const {
        const std::size_t cmap = table("cmap");
        for (std::size_t i = 0; i < u16(cmap + 2); ++i) {
            const std::size_t at = cmap + 4 + 8 * i;
            if (u16(at) == 3 && u16(at + 2) == 1) return cmap + u32(at + 4);
        }
        ADD_FAILURE() << "no Windows Unicode subtable";
        return 0;
    }
    std::uint32_t glyph_of(int codepoint) const {
        const std::size_t map = unicode_map();
        const std::size_t segments = u16(map + 6) / 2;
        const auto c = static_cast<std::uint32_t>(codepoint);
        for (std::size_t s = 0; s < segments; ++s) {
            const std::size_t end = map + 14 + 2 * s;
            const std::size_t start = end + 2 * segments + 2;
            const std::size_t delta = start + 2 * segments;
            const std::size_t range = delta + 2 * segments;
            if (c > u16(end) || c < u16(start)) continue;
            if (u16(range) == 0) return (c + u16(delta)) & 0xffff;
            return u16(range + u16(range) + 2 * (c - u16(start)));
        }
        return 0;
    }
    // The first character of the set whose glyph passes the test.
    template <class Test>
    std::uint32_t first_glyph(const std::vector<int>& set, Test test) const {
        for (const int c : set) {
            const std::uint32_t glyph = glyph_of(c);
            if (glyph != 0 && location(glyph) != location(glyph + 1) && test(glyph)) return glyph;
        }
        ADD_FAILURE() << "no such glyph in the set";
        return 0;
    }
};

inline FontFile read_font(const char* path) {
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file) << path;
    return {std::vector<unsigned char>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>())};
}

// The first subtable of a format in the character map.
inline std::optional<std::size_t> subtable_of_format(const FontFile& font, std::uint32_t format) {
    const std::size_t cmap = font.table("cmap");
    for (std::size_t i = 0; i < font.u16(cmap + 2); ++i) {
        const std::size_t at = cmap + font.u32(cmap + 4 + 8 * i + 4);
        if (font.u16(at) == format) return at;
    }
    return std::nullopt;
}

}  // namespace nyrel::testing
