// Art's text and the widgets every screen shares: the font choice, drawing
// and measuring text, key chips, buttons, the title plate and the footer.
#include <array>
#include <cstring>
#include <string>

#include "text/utf8.hpp"
#include "visual/art.hpp"
#include "visual/colour.hpp"
#include "visual/draw.hpp"
#include "visual/lettering.hpp"
#include "visual/look.hpp"
#include "visual/palette.hpp"

namespace nyrel {

using namespace kit;

// --- Text -------------------------------------------------------------------

std::string_view Art::in_language(std::string_view en, std::string_view zh_text) const { return zh ? zh_text : en; }

const Font& Art::font(std::string_view s) const {
    if (han && has_han(s)) return *han;
    return latin;
}

void Art::write(std::string_view s, float x, float y, float size, Color colour) const {
    if (!fits_text_buffer(s)) return;
    std::array<char, TEXT_BUFFER> buffer{};
    std::memcpy(buffer.data(), s.data(), s.size());
    const Font& chosen = font(s);
    note_values(chosen.texture.id, x, y, size, colour.r, colour.g, colour.b, colour.a, s.size());
    note(s.data(), s.size());
    if (painting()) DrawTextEx(chosen, buffer.data(), Vector2{x, y}, size, SPACING, colour);
}

float Art::width(std::string_view s, float size) const {
    if (s.find('\0') != std::string_view::npos) return 0.0f;
    if (fits_text_buffer(s)) {
        std::array<char, TEXT_BUFFER> buffer{};
        std::memcpy(buffer.data(), s.data(), s.size());
        return MeasureTextEx(font(s), buffer.data(), size, SPACING).x;
    }
    const std::string copy(s);
    return MeasureTextEx(font(s), copy.c_str(), size, SPACING).x;
}

void Art::center(std::string_view s, float x, float y, float size, Color colour) const {
    write(s, x - width(s, size) / 2.0f, y, size, colour);
}

void Art::right(std::string_view s, float x, float y, float size, Color colour) const {
    write(s, x - width(s, size), y, size, colour);
}

// --- Widgets ----------------------------------------------------------------

float Art::chip(std::string_view s, float x, float y, std::uint32_t colour) const {
    const bool arrows = is_arrow_chip(s);
    const float w = chip_width(s, arrows ? 0.0f : width(s, 14.0f));
    rect(x, y, w, 20.0f, blend(BLACK, colour, 0.10f));
    frame(x, y, w, 20.0f, blend(EDGE, colour, 0.29f));
    if (!arrows) {
        center(s, x + w / 2.0f, y + 2.0f, 14.0f, rgb(colour));
        return w;
    }

    std::array<const Arrow*, TEXT_BUFFER> found{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size() && n < found.size();) {
        if (const Arrow* arrow = arrow_of(next_codepoint(s, i))) found[n++] = arrow;
    }
    const Color stroke = rgb(colour);
    for (std::size_t i = 0; i < n; ++i) {
        const float dx = found[i]->dx;
        const float dy = found[i]->dy;
        const float px = x + w / 2.0f + (static_cast<float>(i) - static_cast<float>(n - 1) / 2.0f) * 12.0f;
        const float py = y + 10.0f;
        const float tx = px + 4.0f * dx;
        const float ty = py + 4.0f * dy;
        line(px - 4.0f * dx, py - 4.0f * dy, tx, ty, stroke);
        for (const float e : {-1.0f, 1.0f}) {
            line(tx, ty, tx - 3.0f * dx - 3.0f * e * dy, ty - 3.0f * dy + 3.0f * e * dx, stroke);
        }
    }
    return w;
}

void Art::button(std::string_view s, float x, float y, float w, bool selected, std::uint32_t accent_colour) const {
    // A body this small is drawn in the batch of what surrounds it (see
    // kit::opaque).
    rect(x, y, w, 30.0f, selected ? blend(PANEL, accent_colour, 0.15f) : PANEL);
    frame(x, y, w, 30.0f, selected ? accent_colour : EDGE);
    if (selected) rect(x, y, 3.0f, 30.0f, accent_colour);
    write(s, x + 12.0f, y + 5.0f, 19.0f, rgb(selected ? accent_colour : INK));
    if (selected) right(">", x + w - 10.0f, y + 4.0f, 20.0f, rgb(accent_colour));
}

void Art::plate(std::string_view title, std::string_view kicker, std::string_view tag) const {
    write(kicker, 26.0f, 18.0f, 14.0f, rgb(GLOW));
    write(title, 26.0f, 33.0f, 39.0f, rgb(INK));
    right(tag, 614.0f, 50.0f, 14.0f, rgb(DIM));
    rect(26.0f, 81.0f, 588.0f, 1.0f, EDGE);
}

void Art::foot(std::span<const Key> pairs, std::string_view right_text) const {
    rect(24.0f, 444.0f, 592.0f, 1.0f, EDGE);
    float x = 24.0f;
    for (const Key& pair : pairs) {
        const std::string_view label = in_language(pair.en, pair.zh);
        x += chip(pair.key, x, 454.0f, SOFT);
        write(label, x + 6.0f, 455.0f, 16.0f, rgb(INK));
        x += width(label, 16.0f) + 20.0f;
    }
    right(right_text, 616.0f, 457.0f, 13.0f, rgb(DIM));
}

}  // namespace nyrel
