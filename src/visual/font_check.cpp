// The check a system font passes before raylib sees it. raylib reads
// TrueType files with stb_truetype, which trusts every count and offset in
// the data: a damaged font makes it read past the end of the buffer, recurse
// without end or allocate without bound. The check walks exactly what that
// reader walks for the characters the game loads, with every read bounded:
// the table directory, head, hhea, maxp, hmtx, the character map and the
// subtable the reader picks (looked up for every character, the same way),
// loca, and each glyph those characters use, composite parts included.
//
// Reading inside the data is not enough: a few kilobytes of composites
// shared many times over, or points far outside their glyph's box, keep the
// reader busy for minutes and take gigabytes. So the check also counts the
// work the reader will do, glyph by glyph as the reader expands it and once
// for every character it rasterises, and refuses a font whose total is far
// beyond what real Han faces need. And a font is used only when it maps every
// character asked for: a text in the Han font is drawn wholly in it, so a
// gap would show as a missing letter, and a font that maps none of them
// hands raylib an empty glyph list it cannot build an atlas from.
//
// The reader never looks at kern or GPOS for what raylib loads (raylib asks
// for shapes, boxes and advances only), so those tables are not walked.
// Fonts with CFF outlines are refused: their reader parses the CFF data as if
// it were 512 MiB long, and nothing short of running a Type 2 charstring
// interpreter could show it stays inside the file.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "visual/font_check.hpp"

namespace nyrel {
namespace {

// Big-endian reads inside one extent of the data. A read that does not lie
// wholly inside marks the reader bad and gives 0; the caller checks bad once
// it has done its reads, as the font reader would have done them.
class Bytes {
public:
    Bytes(std::span<const unsigned char> data, std::uint64_t begin, std::uint64_t end)
        : data_(data), begin_(begin), end_(end) {}

    std::uint32_t u8(std::uint64_t at) { return inside(at, 1) ? data_[at] : 0u; }
    std::uint32_t u16(std::uint64_t at) {
        return inside(at, 2) ? (std::uint32_t{data_[at]} << 8 | data_[at + 1]) : 0u;
    }
    std::uint32_t u32(std::uint64_t at) {
        return inside(at, 4) ? (u16(at) << 16 | u16(at + 2)) : 0u;
    }
    std::int32_t s16(std::uint64_t at) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(u16(at))); }
    bool inside(std::uint64_t at, std::uint64_t count) {
        if (at < begin_ || at > end_ || count > end_ - at) bad = true;
        return !bad;
    }

    bool bad = false;

private:
    std::span<const unsigned char> data_;
    std::uint64_t begin_;
    std::uint64_t end_;
};

struct Table {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t end() const { return offset + length; }
};

constexpr std::uint32_t tag(const char (&name)[5]) {
    return std::uint32_t{static_cast<unsigned char>(name[0])} << 24 |
           std::uint32_t{static_cast<unsigned char>(name[1])} << 16 |
           std::uint32_t{static_cast<unsigned char>(name[2])} << 8 | static_cast<unsigned char>(name[3]);
}

// A composite glyph nests at most this deep (real fonts use one or two
// levels), and no glyph, its parts expanded, has more points than this: the
// reader copies every part's outline into its parent, so sharing parts could
// otherwise multiply a small file into gigabytes.
constexpr int MAX_DEPTH = 8;
constexpr std::uint64_t MAX_POINTS = 1u << 16;
// No glyph box may be wider or taller than this many times the pixel height
// the font is loaded at: raylib allocates each glyph's bitmap from its box.
constexpr float MAX_BOX = 2.0f;
// Points may lie outside their glyph's box by this part of the pixel height.
constexpr std::int32_t BOX_MARGIN = 4;
// The em square at the load size lies between a quarter of the pixel height
// and twice it: the reader scales by ascent minus descent, and a font whose
// em is far off that is either damaged or made to blow its glyphs up.
constexpr float MIN_EM = 0.25f;
constexpr float MAX_EM = 2.0f;
// The units per em that a TrueType font may declare.
constexpr std::uint32_t MIN_UNITS_PER_EM = 16;
constexpr std::uint32_t MAX_UNITS_PER_EM = 16384;
// The work of loading the characters is budgeted at FONT_WORK_PER_CHARACTER
// steps a character on the whole. Real Han faces need far less for the
// game's characters: about 130 a character for AR PL UMing, 95 for
// WenQuanYi Micro Hei and the built-in face. At the budget, the outline that
// costs the reader most per step (every character a zigzag across the whole
// box) draws the first frame in about twice the built-in font's start.

class FontCheck {
public:
    FontCheck(std::span<const unsigned char> data) : data_(data), file_(data, 0, data.size()) {}

    bool run(std::span<const int> codepoints, int pixel_height) {
        if (codepoints.empty() || !directory() || !metrics(pixel_height) || !character_map()) return false;
        std::vector<std::uint32_t> glyphs;
        for (const int codepoint : codepoints) {
            const std::int64_t glyph = lookup(codepoint);
            // A read outside the character map, or a character the font
            // lacks (raylib leaves out the characters of glyph 0).
            if (glyph <= 0) return false;
            glyphs.push_back(static_cast<std::uint32_t>(glyph));
        }
        if (!locations()) return false;
        state_.assign(glyph_count_, Unseen);
        shapes_.assign(glyph_count_, Shape{});
        // Every character is rasterised on its own, so a glyph's work counts
        // once for each character that maps to it.
        std::uint64_t work = 0;
        const std::uint64_t budget = FONT_WORK_PER_CHARACTER * glyphs.size();
        for (const std::uint32_t glyph : glyphs) {
            if (glyph >= glyph_count_ || !glyph_ok(glyph) || !box_ok(glyph) || !advance_ok(glyph)) return false;
            if (!inside_box(glyph)) return false;
            work = saturated_sum(work, shapes_[glyph].work);
            if (work > budget) return false;
        }
        return true;
    }

private:
    bool directory() {
        if (data_.size() < 12) return false;
        const std::uint32_t version = file_.u32(0);
        if (version != 0x00010000 && version != tag("true")) return false;
        const std::uint64_t count = file_.u16(4);
        if (!file_.inside(12, 16 * count)) return false;
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t record = 12 + 16 * i;
            if (!file_.inside(file_.u32(record + 8), file_.u32(record + 12))) return false;
        }
        // The reader takes the first record of each tag.
        const auto find = [&](std::uint32_t wanted, Table& out) {
            for (std::uint64_t i = 0; i < count; ++i) {
                const std::uint64_t record = 12 + 16 * i;
                if (file_.u32(record) == wanted) {
                    out = Table{file_.u32(record + 8), file_.u32(record + 12)};
                    return true;
                }
            }
            return false;
        };
        return find(tag("cmap"), cmap_) && find(tag("head"), head_) && find(tag("hhea"), hhea_) &&
               find(tag("hmtx"), hmtx_) && find(tag("maxp"), maxp_) && find(tag("glyf"), glyf_) &&
               find(tag("loca"), loca_) && !file_.bad;
    }

    bool metrics(int pixel_height) {
        if (head_.length < 54 || hhea_.length < 36 || maxp_.length < 6) return false;
        const std::uint32_t units_per_em = file_.u16(head_.offset + 18);
        if (units_per_em < MIN_UNITS_PER_EM || units_per_em > MAX_UNITS_PER_EM) return false;
        long_format_ = file_.u16(head_.offset + 50);
        if (long_format_ > 1) return false;  // no glyph outline could be found
        glyph_count_ = file_.u16(maxp_.offset + 4);
        if (glyph_count_ == 0) return false;

        // Advances: the reader takes glyph g's from the long metric g, or the
        // last long metric for the glyphs past them.
        long_metrics_ = file_.u16(hhea_.offset + 34);
        if (long_metrics_ == 0) return false;
        const std::uint64_t longs = std::min<std::uint64_t>(long_metrics_, glyph_count_);
        if (hmtx_.length < 4 * longs + 2 * (glyph_count_ - longs)) return false;

        // The scale for the pixel height: the size over ascent minus descent.
        const std::int32_t height = file_.s16(hhea_.offset + 4) - file_.s16(hhea_.offset + 6);
        if (height <= 0) return false;
        scale_ = static_cast<float>(pixel_height) / static_cast<float>(height);
        max_box_ = MAX_BOX * static_cast<float>(pixel_height);
        margin_ = (height + BOX_MARGIN - 1) / BOX_MARGIN;
        const float em = static_cast<float>(units_per_em) * scale_;
        if (em < MIN_EM * static_cast<float>(pixel_height) || em > MAX_EM * static_cast<float>(pixel_height)) {
            return false;
        }
        return !file_.bad;
    }

    // The subtable lengths of every encoding record, and the subtable the
    // reader uses: the last record for Unicode (platform 0, any encoding, or
    // Windows with encoding 1 or 10).
    bool character_map() {
        Bytes cmap(data_, cmap_.offset, cmap_.end());
        const std::uint64_t records = cmap.u16(cmap_.offset + 2);
        if (!cmap.inside(cmap_.offset + 4, 8 * records)) return false;
        map_ = 0;
        for (std::uint64_t i = 0; i < records; ++i) {
            const std::uint64_t record = cmap_.offset + 4 + 8 * i;
            const std::uint64_t at = cmap_.offset + cmap.u32(record + 4);
            const std::uint32_t format = cmap.u16(at);
            // Formats 8 and up keep a 32-bit length after a reserved half;
            // format 14 (variation sequences) keeps it right after the format.
            std::uint64_t length = 0;
            if (format == 14) {
                length = cmap.u32(at + 2);
            } else if (format >= 8) {
                length = cmap.u32(at + 4);
            } else {
                length = cmap.u16(at + 2);
            }
            if (cmap.bad || !cmap.inside(at, length)) return false;
            const std::uint32_t platform = cmap.u16(record);
            const std::uint32_t encoding = cmap.u16(record + 2);
            if (platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10))) map_ = at;
        }
        if (map_ == 0) return false;
        const std::uint32_t format = cmap.u16(map_);
        return !cmap.bad && (format == 0 || format == 4 || format == 6 || format == 12 || format == 13);
    }

    // The glyph index the reader finds for a character, with the reader's
    // own arithmetic; -1 when one of its reads falls outside the map.
    std::int64_t lookup(int codepoint) {
        Bytes cmap(data_, cmap_.offset, cmap_.end());
        const std::uint64_t map = map_;
        const std::uint32_t format = cmap.u16(map);
        std::int64_t glyph = 0;
        if (format == 0) {
            const std::int64_t bytes = cmap.u16(map + 2);
            if (codepoint < bytes - 6) glyph = cmap.u8(map + 6 + static_cast<std::uint64_t>(codepoint));
        } else if (format == 6) {
            const std::uint32_t first = cmap.u16(map + 6);
            const std::uint32_t count = cmap.u16(map + 8);
            const auto c = static_cast<std::uint32_t>(codepoint);
            if (c >= first && c < first + count) glyph = cmap.u16(map + 10 + std::uint64_t{c - first} * 2);
        } else if (format == 4) {
            glyph = lookup_segments(cmap, codepoint);
        } else {  // 12 or 13
            const std::uint32_t groups = cmap.u32(map + 12);
            std::int32_t low = 0;
            std::int32_t high = static_cast<std::int32_t>(groups);
            while (low < high && !cmap.bad) {
                const std::int32_t mid = low + ((high - low) >> 1);
                const std::uint64_t group = map + 16 + static_cast<std::uint64_t>(mid) * 12;
                const std::uint32_t start = cmap.u32(group);
                const std::uint32_t end = cmap.u32(group + 4);
                const auto c = static_cast<std::uint32_t>(codepoint);
                if (c < start) {
                    high = mid;
                } else if (c > end) {
                    low = mid + 1;
                } else {
                    const std::uint32_t first = cmap.u32(group + 8);
                    const std::uint32_t found = format == 12 ? first + c - start : first;
                    glyph = static_cast<std::int32_t>(found);  // the reader returns an int
                    break;
                }
            }
        }
        return cmap.bad ? -1 : std::max<std::int64_t>(glyph, 0);
    }

    // Format 4: the reader's binary search steered by the subtable's own
    // search fields, which need not agree with its segment count.
    std::int64_t lookup_segments(Bytes& cmap, int codepoint) {
        const std::uint64_t map = map_;
        const std::uint32_t segments = cmap.u16(map + 6) >> 1;
        std::uint32_t range = cmap.u16(map + 8) >> 1;
        std::uint32_t selector = cmap.u16(map + 10);
        const std::uint32_t shift = cmap.u16(map + 12) >> 1;
        const std::uint64_t ends = map + 14;
        std::uint64_t search = ends;
        if (codepoint > 0xffff) return 0;
        if (static_cast<std::uint32_t>(codepoint) >= cmap.u16(search + shift * 2)) search += shift * 2;
        search -= 2;
        while (selector != 0 && !cmap.bad) {
            range >>= 1;
            const std::uint32_t end = cmap.u16(search + range * 2);
            if (static_cast<std::uint32_t>(codepoint) > end) search += range * 2;
            --selector;
        }
        search += 2;
        const std::uint64_t item = static_cast<std::uint16_t>((search - ends) >> 1);
        const std::uint32_t start = cmap.u16(map + 14 + segments * 2 + 2 + 2 * item);
        const std::uint32_t last = cmap.u16(ends + 2 * item);
        const auto c = static_cast<std::uint32_t>(codepoint);
        if (c < start || c > last) return 0;
        const std::uint32_t offset = cmap.u16(map + 14 + segments * 6 + 2 + 2 * item);
        if (offset == 0) {
            return static_cast<std::uint16_t>(c + static_cast<std::uint32_t>(cmap.s16(map + 14 + segments * 4 + 2 + 2 * item)));
        }
        return cmap.u16(offset + std::uint64_t{c - start} * 2 + map + 14 + segments * 6 + 2 + 2 * item);
    }

    // Every location lies inside glyf and none comes before the one ahead.
    bool locations() {
        const std::uint64_t entries = std::uint64_t{glyph_count_} + 1;
        const std::uint64_t size = long_format_ ? 4 : 2;
        if (loca_.length < entries * size) return false;
        starts_.resize(entries);
        std::uint64_t previous = 0;
        for (std::uint64_t i = 0; i < entries; ++i) {
            const std::uint64_t at = loca_.offset + i * size;
            const std::uint64_t location = long_format_ ? file_.u32(at) : std::uint64_t{file_.u16(at)} * 2;
            if (location < previous || location > glyf_.length) return false;
            starts_[i] = location;
            previous = location;
        }
        return !file_.bad;
    }

    enum State : std::uint8_t { Unseen, Visiting, Done };

    // What the reader makes of one glyph, its parts expanded: how many
    // points it hands on, the box around them (in font units, as the reader
    // rounds them), how deep its parts nest and the work of building it.
    struct Shape {
        std::uint64_t points = 0;
        std::uint64_t work = 1;
        int height = 0;
        std::int64_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;  // empty when x1 < x0
        bool empty() const { return x1 < x0; }
        void take(std::int64_t x, std::int64_t y) {
            if (empty()) {
                x0 = x1 = x;
                y0 = y1 = y;
                return;
            }
            x0 = std::min(x0, x);
            x1 = std::max(x1, x);
            y0 = std::min(y0, y);
            y1 = std::max(y1, y);
        }
    };

    static std::uint64_t saturated_sum(std::uint64_t a, std::uint64_t b) {
        return b > UINT64_MAX - a ? UINT64_MAX : a + b;
    }

    // One glyph's outline inside its slot of glyf, and each part of a
    // composite; every glyph is walked once and its shape kept.
    // depth: how many composites above hold the glyph as a part. A glyph
    // reached deeper than MAX_DEPTH is refused before its slot is read, so
    // that a long chain of composites never recurses further than that.
    bool glyph_ok(std::uint32_t glyph, int depth = 0) {
        if (depth > MAX_DEPTH) return false;
        if (state_[glyph] == Done) return true;
        if (state_[glyph] == Visiting) return false;  // a part that holds itself
        state_[glyph] = Visiting;
        const std::uint64_t begin = glyf_.offset + starts_[glyph];
        const std::uint64_t end = glyf_.offset + starts_[glyph + 1];
        bool ok = true;
        if (begin != end) {  // an empty slot has no outline at all
            Bytes slot(data_, begin, end);
            const std::int32_t contours = slot.s16(begin);
            if (slot.s16(begin + 2) > slot.s16(begin + 6) || slot.s16(begin + 4) > slot.s16(begin + 8)) ok = false;
            if (contours > 0) {
                ok = ok && simple_ok(slot, begin, static_cast<std::uint32_t>(contours), glyph);
            } else if (contours < 0) {
                ok = ok && composite_ok(slot, begin, glyph, depth);
            }
            ok = ok && !slot.bad;
        }
        state_[glyph] = Done;
        return ok;
    }

    bool simple_ok(Bytes& slot, std::uint64_t begin, std::uint32_t contours, std::uint32_t glyph) {
        // Contour ends rise strictly; the last one sets the point count.
        std::vector<std::uint32_t> ends(contours);
        for (std::uint32_t c = 0; c < contours; ++c) {
            ends[c] = slot.u16(begin + 10 + 2 * std::uint64_t{c});
            if (c > 0 && ends[c] <= ends[c - 1]) return false;
        }
        const std::uint64_t instructions = slot.u16(begin + 10 + 2 * std::uint64_t{contours});
        std::uint64_t at = begin + 12 + 2 * std::uint64_t{contours} + instructions;
        const std::uint64_t points = std::uint64_t{ends[contours - 1]} + 1;
        if (slot.bad || points > MAX_POINTS) return false;

        // Flags with their repeat counts, then the x and the y coordinates,
        // each one or two bytes or none by its flag.
        std::vector<std::uint8_t> flags(points);
        std::uint32_t flag = 0, repeat = 0;
        for (std::uint64_t i = 0; i < points; ++i) {
            if (repeat == 0) {
                flag = slot.u8(at++);
                if (flag & 8) repeat = slot.u8(at++);
            } else {
                --repeat;
            }
            flags[i] = static_cast<std::uint8_t>(flag);
        }
        std::uint64_t x_at = at;
        for (const std::uint8_t f : flags) at += (f & 2) ? 1 : (f & 16) ? 0 : 2;
        std::uint64_t y_at = at;

        // A contour that starts off the curve needs a second point: with one
        // only, the reader takes the point after it from past its buffer.
        std::uint32_t first = 0;
        for (std::uint32_t c = 0; c < contours; ++c) {
            if (!(flags[first] & 1) && ends[c] == first) return false;
            first = ends[c] + 1;
        }

        // The points as the reader decodes them: deltas summed, each sum
        // kept as a 16-bit value. A curve lies inside the box of its points.
        // Every read lies inside the slot, the last y coordinate's too.
        Shape& shape = shapes_[glyph];
        std::int32_t x = 0, y = 0;
        for (const std::uint8_t f : flags) {
            x = step(slot, x_at, x, f & 2, f & 16);
            y = step(slot, y_at, y, f & 4, f & 32);
            shape.take(static_cast<std::int16_t>(x), static_cast<std::int16_t>(y));
        }
        // The reader sets aside room for two more points a contour.
        shape.points = points + 2 * std::uint64_t{contours};
        shape.work = shape.points;
        return !slot.bad;
    }

    // One coordinate of a simple glyph: a byte and its sign flag, the same as
    // the last point, or a signed 16-bit delta.
    static std::int32_t step(Bytes& slot, std::uint64_t& at, std::int32_t value, bool short_form, bool same_or_positive) {
        if (short_form) {
            const auto delta = static_cast<std::int32_t>(slot.u8(at++));
            return static_cast<std::int16_t>(value + (same_or_positive ? delta : -delta));
        }
        if (same_or_positive) return value;
        const std::int32_t delta = slot.s16(at);
        at += 2;
        return static_cast<std::int16_t>(value + delta);
    }

    bool composite_ok(Bytes& slot, std::uint64_t begin, std::uint32_t glyph, int depth) {
        std::uint64_t at = begin + 10;
        Shape shape;
        for (bool more = true; more;) {
            const std::uint32_t flags = slot.u16(at);
            const std::uint32_t part = slot.u16(at + 2);
            at += 4;
            // Parts placed by matching points are not handled by the reader.
            if (!(flags & 2)) return false;
            // The offsets, signed bytes or signed 16-bit values, and the
            // matrix, 2.14 fixed point, in the reader's order.
            float dx = 0.0f, dy = 0.0f;
            if (flags & 1) {
                dx = static_cast<float>(slot.s16(at));
                dy = static_cast<float>(slot.s16(at + 2));
                at += 4;
            } else {
                dx = static_cast<float>(static_cast<std::int8_t>(slot.u8(at)));
                dy = static_cast<float>(static_cast<std::int8_t>(slot.u8(at + 1)));
                at += 2;
            }
            float a = 1.0f, b = 0.0f, c = 0.0f, d = 1.0f;
            const auto fixed = [&](std::uint64_t where) { return static_cast<float>(slot.s16(where)) / 16384.0f; };
            if (flags & 8) {
                a = d = fixed(at);
                at += 2;
            } else if (flags & 64) {
                a = fixed(at);
                d = fixed(at + 2);
                at += 4;
            } else if (flags & 128) {
                a = fixed(at);
                b = fixed(at + 2);
                c = fixed(at + 4);
                d = fixed(at + 6);
                at += 8;
            }
            if (slot.bad) return false;  // the part's record runs past the slot
            if (part >= glyph_count_ || !glyph_ok(part, depth + 1)) return false;
            const Shape& piece = shapes_[part];
            shape.height = std::max(shape.height, piece.height + 1);
            // The reader builds the part, then copies the points it has so
            // far and the part's into a new buffer.
            shape.work = saturated_sum(shape.work, piece.work);
            if (piece.points > 0) {
                shape.points += piece.points;
                shape.work = saturated_sum(shape.work, shape.points);
                // The part's box moved by the reader's transform (the offset
                // scaled by the length of each matrix column); a linear map
                // takes a box inside the box of its moved corners.
                const double m = std::sqrt(double{a} * a + double{b} * b);
                const double n = std::sqrt(double{c} * c + double{d} * d);
                for (const std::int64_t px : {piece.x0, piece.x1}) {
                    for (const std::int64_t py : {piece.y0, piece.y1}) {
                        const auto x_of = static_cast<double>(px);
                        const auto y_of = static_cast<double>(py);
                        const double x = a * x_of + c * y_of + dx * m;
                        const double y = b * x_of + d * y_of + dy * n;
                        shape.take(static_cast<std::int64_t>(std::floor(x)), static_cast<std::int64_t>(std::floor(y)));
                        shape.take(static_cast<std::int64_t>(std::ceil(x)), static_cast<std::int64_t>(std::ceil(y)));
                    }
                }
            }
            if (shape.points > MAX_POINTS || shape.height > MAX_DEPTH) return false;
            more = (flags & 32) != 0;
        }
        shapes_[glyph] = shape;
        return true;
    }

    // The points of a glyph that raylib rasterises lie inside the glyph's
    // box: the reader sizes the bitmap by the box but cuts every curve into
    // lines at its own size, so a point far outside costs work and memory
    // without bound. Real fonts are not exact about their boxes (AR PL UMing
    // has points up to 7 % of its em outside), so the box is taken a quarter
    // of the pixel height wider on each side, which is also room enough for
    // the rounding of scaled composite parts.
    bool inside_box(std::uint32_t glyph) {
        const Shape& shape = shapes_[glyph];
        if (shape.empty()) return true;
        const std::uint64_t begin = glyf_.offset + starts_[glyph];
        const std::int64_t room = margin_;
        return shape.x0 + room >= file_.s16(begin + 2) && shape.y0 + room >= file_.s16(begin + 4) &&
               shape.x1 - room <= file_.s16(begin + 6) && shape.y1 - room <= file_.s16(begin + 8);
    }

    std::uint64_t slot_end(std::uint32_t glyph) const { return glyf_.offset + starts_[glyph + 1]; }

    // The bitmap raylib allocates for the glyph: its box at the load scale.
    bool box_ok(std::uint32_t glyph) {
        const std::uint64_t begin = glyf_.offset + starts_[glyph];
        if (begin == slot_end(glyph)) return true;
        const float x0 = static_cast<float>(file_.s16(begin + 2)) * scale_;
        const float y0 = static_cast<float>(file_.s16(begin + 4)) * scale_;
        const float x1 = static_cast<float>(file_.s16(begin + 6)) * scale_;
        const float y1 = static_cast<float>(file_.s16(begin + 8)) * scale_;
        return std::ceil(x1) - std::floor(x0) <= max_box_ && std::ceil(-y0) - std::floor(-y1) <= max_box_;
    }

    // raylib draws a space (U+0020, U+3000) as a blank bitmap as wide as its
    // advance, so no advance may be wider than a glyph box either.
    bool advance_ok(std::uint32_t glyph) {
        const std::uint64_t long_metric = std::min<std::uint64_t>(glyph, long_metrics_ - 1);
        const float advance = static_cast<float>(file_.s16(hmtx_.offset + 4 * long_metric)) * scale_;
        return !file_.bad && advance <= max_box_;
    }

    std::span<const unsigned char> data_;
    Bytes file_;
    Table cmap_, head_, hhea_, hmtx_, maxp_, glyf_, loca_;
    std::uint32_t long_format_ = 0;
    std::uint32_t glyph_count_ = 0;
    std::uint64_t long_metrics_ = 0;
    std::uint64_t map_ = 0;
    float scale_ = 0.0f;
    float max_box_ = 0.0f;
    std::int64_t margin_ = 0;  // in font units
    std::vector<std::uint64_t> starts_;
    std::vector<State> state_;
    std::vector<Shape> shapes_;
};

}  // namespace

bool usable_font(std::span<const unsigned char> data, std::span<const int> codepoints, int pixel_height) {
    return FontCheck(data).run(codepoints, pixel_height);
}

}  // namespace nyrel
