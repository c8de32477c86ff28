/*
 * Notes a call's arguments before asking painting(), so the look is gathered whether or not the
 * frame paints. A new primitive must keep that order. Only `rule` depends on the display's size:
 * it passes the placement from `fit` to `line_quad` and falls back to a GL line when no quad comes
 * back.
 */
#include "visual/draw.hpp"

#include <algorithm>
#include <cmath>

#include "visual/look.hpp"
#include "visual/palette.hpp"

namespace nyrel::kit {

void rect(float x, float y, float w, float h, std::uint32_t colour) {
    note_values(Call::Rect, x, y, w, h, colour);
    if (painting()) DrawRectangleRec(Rectangle{x, y, w, h}, rgb(colour));
}

void fill(float x, float y, float w, float h, Color colour) {
    note_values(Call::Fill, x, y, w, h, colour.r, colour.g, colour.b, colour.a);
    if (painting()) DrawRectangleRec(Rectangle{x, y, w, h}, colour);
}

void frame(float x, float y, float w, float h, std::uint32_t colour) {
    note_values(Call::Frame, x, y, w, h, colour);
    if (painting()) DrawRectangleLinesEx(Rectangle{x, y, w, h}, 1.0f, rgb(colour));
}

std::optional<Rectangle> line_quad(float x1, float y1, float x2, float y2, Fit canvas) {
    // An infinity equals its own rounding, so it has to be ruled out separately.
    const auto whole = [](float value) { return std::isfinite(value) && value == std::round(value); };
    const bool on_pixels = whole(canvas.x + x1 * canvas.scale) && whole(canvas.y + y1 * canvas.scale) &&
                           whole(canvas.x + x2 * canvas.scale) && whole(canvas.y + y2 * canvas.scale);
    // The negated test also turns away a NaN scale, and it must come before the division below. At
    // scale 1.5 an end at x = 101 falls on 151.5, so there is no quad.
    if (!on_pixels || !(canvas.scale > 0.0f)) return std::nullopt;
    const float pixel = 1.0f / canvas.scale;
    // At scale 2, a line from (10, 5) to (10, 20) gives x 9.5, width 0.5, y 5, height 15: display
    // column 19, rows 10 to 39.
    if (x1 == x2 && y1 != y2) return Rectangle{x1 - pixel, std::min(y1, y2), pixel, std::abs(y2 - y1)};
    if (y1 == y2 && x1 != x2) return Rectangle{std::min(x1, x2), y1, std::abs(x2 - x1), pixel};
    return std::nullopt;
}

void line(float x1, float y1, float x2, float y2, Color colour) {
    note_values(Call::Line, x1, y1, x2, y2, colour.r, colour.g, colour.b, colour.a);
    if (painting()) DrawLineV(Vector2{x1, y1}, Vector2{x2, y2}, colour);
}

// The same pixels as `line`, noted in the look as a line. As a quad from
// the shapes' white texels it joins the draw call of the shapes and text
// around it, where raylib draws GL lines as a draw call of their own.
void rule(float x1, float y1, float x2, float y2, Color colour) {
    note_values(Call::Line, x1, y1, x2, y2, colour.r, colour.g, colour.b, colour.a);
    if (!painting()) return;
    // The quad matches the line's pixels only while the frame is drawn with this same placement.
    const Fit canvas = fit(static_cast<float>(GetScreenWidth()), static_cast<float>(GetScreenHeight()));
    if (const std::optional<Rectangle> quad = line_quad(x1, y1, x2, y2, canvas)) {
        DrawRectangleRec(*quad, colour);
    } else {
        DrawLineV(Vector2{x1, y1}, Vector2{x2, y2}, colour);
    }
}

void grad(int x, int y, int w, int h, std::uint32_t top, std::uint32_t bottom) {
    note_values(Call::Grad, x, y, w, h, top, bottom);
    if (painting()) DrawRectangleGradientV(x, y, w, h, rgb(top), rgb(bottom));
}

void ring(float cx, float cy, float radius, Color colour) {
    note_values(Call::Ring, cx, cy, radius, colour.r, colour.g, colour.b, colour.a);
    if (painting()) DrawCircleLinesV(Vector2{cx, cy}, radius, colour);
}

// raylib wants the corners counterclockwise as seen on the screen; in the other order the triangle
// is culled.
void tri(Vector2 a, Vector2 b, Vector2 c, std::uint32_t colour) {
    note_values(Call::Tri, a.x, a.y, b.x, b.y, c.x, c.y, colour);
    if (painting()) DrawTriangle(a, b, c, rgb(colour));
}

}  // namespace nyrel::kit
