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

// One font serves the whole string: a single Han character moves the Latin letters beside it to
// the Han font too. Without a Han font loaded, everything falls back to `latin`.
const Font& Art::font(std::string_view text) const {
    if (han && has_han(text)) return *han;
    return latin;
}

// Text that does not fit the buffer is dropped whole, not cut short. `y` is the top of the text,
// for `center` and `right` as well.
void Art::write(std::string_view text, float x, float y, float size, Color colour) const {
    if (!fits_text_buffer(text)) return;
    // A string_view need not end in a NUL, which DrawTextEx relies on; the zeroed buffer supplies
    // it after the copied bytes.
    std::array<char, TEXT_BUFFER> buffer{};
    std::memcpy(buffer.data(), text.data(), text.size());
    const Font& chosen = font(text);
    // Noted before the painting() test, so the call is recorded even when nothing is drawn.
    note_values(chosen.texture.id, x, y, size, colour.r, colour.g, colour.b, colour.a, text.size());
    note(text.data(), text.size());
    if (painting()) DrawTextEx(chosen, buffer.data(), Vector2{x, y}, size, SPACING, colour);
}

float Art::width(std::string_view text, float size) const {
    // A NUL inside the text would end the C string early, so such text counts as zero wide.
    if (text.find('\0') != std::string_view::npos) return 0.0f;
    if (fits_text_buffer(text)) {
        std::array<char, TEXT_BUFFER> buffer{};
        std::memcpy(buffer.data(), text.data(), text.size());
        return MeasureTextEx(font(text), buffer.data(), size, SPACING).x;
    }
    // Longer text is still measured, through a heap copy, although `write` draws none of it.
    const std::string copy(text);
    return MeasureTextEx(font(text), copy.c_str(), size, SPACING).x;
}

void Art::center(std::string_view text, float x, float y, float size, Color colour) const {
    write(text, x - width(text, size) / 2.0f, y, size, colour);
}

void Art::right(std::string_view text, float x, float y, float size, Color colour) const {
    write(text, x - width(text, size), y, size, colour);
}

// --- Widgets ----------------------------------------------------------------

float Art::chip(std::string_view text, float x, float y, std::uint32_t colour) const {
    const bool arrows = is_arrow_chip(text);
    // An arrow chip passes 0 because its strokes are spaced by count, not by the font.
    const float w = chip_width(text, arrows ? 0.0f : width(text, 14.0f));
    rect(x, y, w, 20.0f, blend(BLACK, colour, 0.10f));
    frame(x, y, w, 20.0f, blend(EDGE, colour, 0.29f));
    if (!arrows) {
        center(text, x + w / 2.0f, y + 2.0f, 14.0f, rgb(colour));
        return w;
    }

    std::array<const Arrow*, TEXT_BUFFER> found{};
    std::size_t arrow_count = 0;
    // next_codepoint moves `i` on; codepoints that are no arrow leave no gap, since only those
    // found are counted.
    for (std::size_t i = 0; i < text.size() && arrow_count < found.size();) {
        if (const Arrow* arrow = arrow_of(next_codepoint(text, i))) found[arrow_count++] = arrow;
    }
    // Each arrow: a shaft through its place, and a head of two strokes at its tip.
    const Color stroke = rgb(colour);
    for (std::size_t i = 0; i < arrow_count; ++i) {
        const float dx = found[i]->dx;
        const float dy = found[i]->dy;
        // Arrows stand 12 apart, centred on the chip as a group: two lie at -6 and +6 from its
        // middle, three at -12, 0 and +12.
        const float mid_x = x + w / 2.0f + (static_cast<float>(i) - static_cast<float>(arrow_count - 1) / 2.0f) * 12.0f;
        const float mid_y = y + 10.0f;
        const float tip_x = mid_x + 4.0f * dx;
        const float tip_y = mid_y + 4.0f * dy;
        line(mid_x - 4.0f * dx, mid_y - 4.0f * dy, tip_x, tip_y, stroke);
        for (const float side : {-1.0f, 1.0f}) {
            // Each stroke runs 3 back from the tip and 3 to one side: with dx 1 and dy 0 they end
            // at (tip_x - 3, tip_y - 3) and (tip_x - 3, tip_y + 3).
            line(tip_x, tip_y, tip_x - 3.0f * dx - 3.0f * side * dy, tip_y - 3.0f * dy + 3.0f * side * dx, stroke);
        }
    }
    // The width goes back to the caller because `foot` places the label after it.
    return w;
}

void Art::button(std::string_view text, float x, float y, float w, bool selected, std::uint32_t accent_colour) const {
    // A body this small is drawn in the batch of what surrounds it (see
    // kit::opaque).
    rect(x, y, w, 30.0f, selected ? blend(PANEL, accent_colour, 0.15f) : PANEL);
    frame(x, y, w, 30.0f, selected ? accent_colour : EDGE);
    // Drawn after the frame, so that the bar covers its left edge.
    if (selected) rect(x, y, 3.0f, 30.0f, accent_colour);
    write(text, x + 12.0f, y + 5.0f, 19.0f, rgb(selected ? accent_colour : INK));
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
        // With a chip 30 wide at 24 and a label 50 wide, the label starts at 60 and the next chip
        // at 124, 14 clear of the label's end.
        x += width(label, 16.0f) + 20.0f;
    }
    right(right_text, 616.0f, 457.0f, 13.0f, rgb(DIM));
}

}  // namespace nyrel
