// TrueType fonts made from a description, for the tests of the system font
// and the seeds of its fuzz target: glyphs given as points or as composites
// of other glyphs, a character map of format 12, and the metrics tables. The
// file holds exactly what the description says, boxes included, so a test can
// make a font whose boxes lie about its points, or whose parts nest deeper
// than any real font's. Also cuts one face out of a font collection (.ttc).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nyrel::testing {

struct GlyphPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool on = true;  // on the curve, or a control point of a curve
};

struct GlyphPart {
    std::uint16_t glyph = 0;
    std::int16_t dx = 0;
    std::int16_t dy = 0;
    // A uniform scale in 2.14 fixed point (16384 is 1.0); 0 writes none.
    std::int16_t scale = 0;
};

// A glyph: no outline (an empty slot), contours of points, or parts.
struct GlyphShape {
    std::vector<std::vector<GlyphPoint>> contours;
    std::vector<GlyphPart> parts;
    // The box written into the glyph; by default the box of its points (for
    // a composite, of its parts' boxes moved by their offsets).
    std::optional<std::array<std::int16_t, 4>> box;
    bool empty() const { return contours.empty() && parts.empty(); }
};

struct FontDescription {
    // 1024 units from descent to ascent: 56 pixels are 1024 units exactly.
    std::int32_t units_per_em = 1024;
    std::int32_t ascent = 800;
    std::int32_t descent = -224;
    std::int32_t advance = 600;
    // Glyph 0 is the missing-character glyph; leave it empty if it does not matter.
    std::vector<GlyphShape> glyphs{GlyphShape{}};
    // Characters and their glyphs; sorted by the builder.
    std::vector<std::pair<std::uint32_t, std::uint16_t>> characters;
};

namespace font_build {

inline void put8(std::vector<unsigned char>& out, std::uint32_t v) { out.push_back(static_cast<unsigned char>(v)); }
inline void put16(std::vector<unsigned char>& out, std::uint32_t v) {
    put8(out, v >> 8);
    put8(out, v & 0xff);
}
inline void put32(std::vector<unsigned char>& out, std::uint32_t v) {
    put16(out, v >> 16);
    put16(out, v & 0xffff);
}
inline void set32(std::vector<unsigned char>& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (24 - 8 * i));
}
inline std::uint32_t get16(const std::vector<unsigned char>& in, std::size_t at) {
    return std::uint32_t{in.at(at)} << 8 | in.at(at + 1);
}
inline std::uint32_t get32(const std::vector<unsigned char>& in, std::size_t at) {
    return get16(in, at) << 16 | get16(in, at + 2);
}

struct Box {
    std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool set = false;
    void take(std::int32_t x, std::int32_t y) {
        if (!set) {
            *this = {x, y, x, y, true};
            return;
        }
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    }
};

// Tables in the order of their tags, each padded to four bytes.
inline std::vector<unsigned char> assemble(std::vector<std::pair<std::string, std::vector<unsigned char>>> tables) {
    std::sort(tables.begin(), tables.end());
    std::vector<unsigned char> out;
    put32(out, 0x00010000);
    put16(out, static_cast<std::uint32_t>(tables.size()));
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    const std::size_t directory = out.size();
    out.resize(directory + 16 * tables.size());
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const auto& [tag, data] = tables[i];
        const std::size_t record = directory + 16 * i;
        std::copy(tag.begin(), tag.end(), out.begin() + static_cast<std::ptrdiff_t>(record));
        set32(out, record + 8, static_cast<std::uint32_t>(out.size()));
        set32(out, record + 12, static_cast<std::uint32_t>(data.size()));
        out.insert(out.end(), data.begin(), data.end());
        while (out.size() % 4 != 0) out.push_back(0);
    }
    return out;
}

}  // namespace font_build

// The font file of a description: cmap (one Windows Unicode subtable of
// format 12, one group a character), glyf and loca (32-bit locations), head,
// hhea, hmtx (one advance a glyph) and maxp.
inline std::vector<unsigned char> build_font(FontDescription font) {
    using namespace font_build;
    std::vector<unsigned char> glyf;
    std::vector<std::uint32_t> locations;
    std::vector<Box> boxes;
    for (const GlyphShape& glyph : font.glyphs) {
        locations.push_back(static_cast<std::uint32_t>(glyf.size()));
        Box box;
        std::vector<unsigned char> body;
        if (!glyph.parts.empty()) {
            for (std::size_t i = 0; i < glyph.parts.size(); ++i) {
                const GlyphPart& part = glyph.parts[i];
                // Offsets as 16-bit x and y values, a scale when there is
                // one; another part follows.
                put16(body, 1 | 2 | (part.scale != 0 ? 8 : 0) | (i + 1 < glyph.parts.size() ? 32 : 0));
                put16(body, part.glyph);
                put16(body, static_cast<std::uint16_t>(part.dx));
                put16(body, static_cast<std::uint16_t>(part.dy));
                if (part.scale != 0) put16(body, static_cast<std::uint16_t>(part.scale));
                if (part.glyph < boxes.size() && boxes[part.glyph].set) {
                    const Box& b = boxes[part.glyph];
                    const auto scaled = [&](std::int32_t v) {
                        return part.scale == 0 ? v : v * part.scale / 16384;
                    };
                    box.take(scaled(b.x0) + part.dx, scaled(b.y0) + part.dy);
                    box.take(scaled(b.x1) + part.dx, scaled(b.y1) + part.dy);
                }
            }
        } else if (!glyph.contours.empty()) {
            std::size_t end = 0;
            for (const auto& contour : glyph.contours) {
                end += contour.size();
                put16(body, static_cast<std::uint32_t>(end - 1));
            }
            put16(body, 0);  // no instructions
            std::vector<GlyphPoint> points;
            for (const auto& contour : glyph.contours) points.insert(points.end(), contour.begin(), contour.end());
            // Every coordinate as a 16-bit delta: the reader keeps each sum in
            // 16 bits, so any step between two coordinates can be written.
            for (const GlyphPoint& p : points) put8(body, p.on ? 1 : 0);
            std::int32_t last = 0;
            for (const GlyphPoint& p : points) {
                put16(body, static_cast<std::uint32_t>(p.x - last) & 0xffff);
                last = p.x;
            }
            last = 0;
            for (const GlyphPoint& p : points) {
                put16(body, static_cast<std::uint32_t>(p.y - last) & 0xffff);
                last = p.y;
            }
            for (const GlyphPoint& p : points) box.take(p.x, p.y);
        }
        if (glyph.box) box = {(*glyph.box)[0], (*glyph.box)[1], (*glyph.box)[2], (*glyph.box)[3], true};
        boxes.push_back(box);
        if (!glyph.empty()) {
            const std::int32_t contours = glyph.parts.empty() ? static_cast<std::int32_t>(glyph.contours.size()) : -1;
            put16(glyf, static_cast<std::uint32_t>(contours) & 0xffff);
            for (const std::int32_t v : {box.x0, box.y0, box.x1, box.y1}) put16(glyf, static_cast<std::uint32_t>(v) & 0xffff);
            glyf.insert(glyf.end(), body.begin(), body.end());
            while (glyf.size() % 2 != 0) glyf.push_back(0);
        }
    }
    locations.push_back(static_cast<std::uint32_t>(glyf.size()));
    std::vector<unsigned char> loca;
    for (const std::uint32_t location : locations) put32(loca, location);

    std::sort(font.characters.begin(), font.characters.end());
    std::vector<unsigned char> cmap;
    put16(cmap, 0);
    put16(cmap, 1);
    put16(cmap, 3);
    put16(cmap, 10);
    put32(cmap, 12);
    put16(cmap, 12);
    put16(cmap, 0);
    put32(cmap, static_cast<std::uint32_t>(16 + 12 * font.characters.size()));
    put32(cmap, 0);
    put32(cmap, static_cast<std::uint32_t>(font.characters.size()));
    for (const auto& [codepoint, glyph] : font.characters) {
        put32(cmap, codepoint);
        put32(cmap, codepoint);
        put32(cmap, glyph);
    }

    const auto glyph_count = static_cast<std::uint32_t>(font.glyphs.size());
    std::vector<unsigned char> head;
    put32(head, 0x00010000);
    put32(head, 0x00010000);
    put32(head, 0);            // checksum adjustment
    put32(head, 0x5F0F3CF5);   // magic
    put16(head, 0);            // flags
    put16(head, static_cast<std::uint32_t>(font.units_per_em));
    head.resize(head.size() + 16, 0);  // created, modified
    for (int i = 0; i < 4; ++i) put16(head, 0);  // font box
    put16(head, 0);   // style
    put16(head, 8);   // smallest readable size
    put16(head, 2);   // direction hint
    put16(head, 1);   // 32-bit locations
    put16(head, 0);   // glyph data format

    std::vector<unsigned char> hhea;
    put32(hhea, 0x00010000);
    put16(hhea, static_cast<std::uint32_t>(font.ascent) & 0xffff);
    put16(hhea, static_cast<std::uint32_t>(font.descent) & 0xffff);
    hhea.resize(hhea.size() + 26, 0);
    put16(hhea, glyph_count);

    std::vector<unsigned char> hmtx;
    for (std::uint32_t g = 0; g < glyph_count; ++g) {
        put16(hmtx, static_cast<std::uint32_t>(font.advance));
        put16(hmtx, 0);
    }

    std::vector<unsigned char> maxp;
    put32(maxp, 0x00005000);
    put16(maxp, glyph_count);

    return assemble({{"cmap", cmap}, {"glyf", glyf}, {"head", head}, {"hhea", hhea},
                     {"hmtx", hmtx}, {"loca", loca}, {"maxp", maxp}});
}

// Face `index` of a font collection as a font file of its own (the tables
// the face names, copied), or nothing when the data is no collection or has
// no such face.
inline std::optional<std::vector<unsigned char>> face_of_collection(const std::vector<unsigned char>& ttc,
                                                                   std::uint32_t index) {
    using namespace font_build;
    if (ttc.size() < 12 || get32(ttc, 0) != 0x74746366 || index >= get32(ttc, 8)) return std::nullopt;  // "ttcf"
    const std::size_t face = get32(ttc, 12 + 4 * index);
    std::vector<std::pair<std::string, std::vector<unsigned char>>> tables;
    for (std::size_t i = 0; i < get16(ttc, face + 4); ++i) {
        const std::size_t record = face + 12 + 16 * i;
        const std::size_t offset = get32(ttc, record + 8);
        const std::size_t length = get32(ttc, record + 12);
        if (offset + length > ttc.size()) return std::nullopt;
        tables.emplace_back(std::string(ttc.begin() + static_cast<std::ptrdiff_t>(record),
                                        ttc.begin() + static_cast<std::ptrdiff_t>(record + 4)),
                            std::vector<unsigned char>(ttc.begin() + static_cast<std::ptrdiff_t>(offset),
                                                       ttc.begin() + static_cast<std::ptrdiff_t>(offset + length)));
    }
    return assemble(std::move(tables));
}

// The kinds of font that a platform could hand the game, each mapping every
// character of `set` and all but one of them made to keep raylib busy or to
// make it read past its buffers: the inputs of the font check's tests and
// of its fuzz target's seeds.
namespace fonts {

inline std::vector<GlyphPoint> square(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
    return {{x0, y0, true}, {x0, y1, true}, {x1, y1, true}, {x1, y0, true}};
}

// Every character drawn as one plain square: a font the check lets through.
inline FontDescription plain(const std::vector<int>& set) {
    FontDescription font;
    font.glyphs.push_back({{square(100, 0, 500, 700)}, {}, {}});
    for (const int c : set) font.characters.emplace_back(static_cast<std::uint32_t>(c), std::uint16_t{1});
    return font;
}

inline void map(FontDescription& font, std::uint32_t codepoint, std::uint16_t glyph) {
    for (auto& [c, g] : font.characters) {
        if (c == codepoint) g = glyph;
    }
}

// 'A' as a tree of composites `depth` deep, `parts` parts a level, over an
// empty glyph: a few hundred bytes that the reader expands parts^depth times.
inline FontDescription deep_composites(const std::vector<int>& set, int depth = 8, int parts = 16) {
    FontDescription font = plain(set);
    font.glyphs.push_back({});  // the empty leaf
    for (int level = 1; level <= depth; ++level) {
        GlyphShape composite;
        const auto below = static_cast<std::uint16_t>(font.glyphs.size() - 1);
        composite.parts.assign(static_cast<std::size_t>(parts), GlyphPart{below, 0, 0});
        composite.box = std::array<std::int16_t, 4>{0, 0, 500, 700};
        font.glyphs.push_back(composite);
    }
    map(font, 'A', static_cast<std::uint16_t>(font.glyphs.size() - 1));
    return font;
}

// One composite of `parts` parts, the glyph of every character: empty parts,
// or parts of one point each, whose outlines the reader copies into a new
// buffer once for every part, the points so far included.
inline FontDescription wide_composite(const std::vector<int>& set, int parts = 65000, bool one_point = false) {
    FontDescription font = plain(set);
    font.glyphs.push_back({});
    if (one_point) font.glyphs.back().contours = {{{250, 350, true}}};
    GlyphShape composite;
    composite.parts.assign(static_cast<std::size_t>(parts), GlyphPart{2, 0, 0});
    composite.box = std::array<std::int16_t, 4>{0, 0, 500, 700};
    font.glyphs.push_back(composite);
    for (auto& character : font.characters) character.second = 3;
    return font;
}

// A contour of `points` control points at the two ends of the coordinate
// range: every curve between them runs across the whole range and back.
inline std::vector<GlyphPoint> far_contour(int points) {
    std::vector<GlyphPoint> contour;
    for (int i = 0; i < points; ++i) {
        const std::int32_t v = i % 2 == 0 ? -32768 : 32767;
        contour.push_back({v, v, false});
    }
    return contour;
}

// 'A' as `points` control points at the two ends of the coordinate range,
// in a glyph whose box is one unit square, in a font of 16 units per em
// (3.5 pixels a unit): the reader cuts each curve, tens of thousands of
// pixels long, into hundreds of lines.
inline FontDescription far_points(const std::vector<int>& set, int points = 16000) {
    FontDescription font = plain(set);
    font.units_per_em = 16;
    font.ascent = 13;
    font.descent = -3;
    font.advance = 10;
    font.glyphs[1] = {{square(2, 0, 8, 11)}, {}, {}};
    font.glyphs.push_back({{far_contour(points)}, {}, std::array<std::int16_t, 4>{0, 0, 1, 1}});
    map(font, 'A', 2);
    return font;
}

// Ascent minus descent of one unit (56 pixels a unit), and every glyph one
// unit square by its box while its points lie at the ends of the coordinate
// range.
inline FontDescription flat_metrics(const std::vector<int>& set) {
    FontDescription font = plain(set);
    font.ascent = 1;
    font.descent = 0;
    font.advance = 1;
    font.glyphs[1] = {{far_contour(64)}, {}, std::array<std::int16_t, 4>{0, 0, 1, 1}};
    return font;
}

// 'A' with a contour of one control point before a plain square: the reader
// takes the point after it from past its buffer.
inline FontDescription lone_control_point(const std::vector<int>& set) {
    FontDescription font = plain(set);
    font.glyphs.push_back({{{{300, 300, false}}, square(100, 0, 500, 700)}, {}, {}});
    map(font, 'A', 2);
    return font;
}

// Every character drawn as one zigzag of `points` points across the whole
// glyph box, the outline the reader spends the most on per point.
inline FontDescription zigzag(const std::vector<int>& set, int points) {
    FontDescription font = plain(set);
    std::vector<GlyphPoint> contour;
    // Nearly twice the em each way: the largest box the check allows.
    for (int i = 0; i < points; ++i) {
        const std::int32_t x = 50 + static_cast<std::int32_t>(1900LL * i / std::max(1, points - 1));
        contour.push_back({x, i % 2 == 0 ? -150 : 1800, true});
    }
    font.glyphs[1] = {{contour}, {}, {}};
    return font;
}

}  // namespace fonts

}  // namespace nyrel::testing
