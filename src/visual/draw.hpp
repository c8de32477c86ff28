// The drawing primitives every screen uses: each is one raylib call (none in
// a frame that does not paint), and adds its arguments to the frame's look.
#pragma once

#include <cstdint>
#include <optional>

#include <raylib.h>

#include "visual/canvas.hpp"

namespace nyrel::kit {

// A rectangle in one opaque 0xRRGGBB colour.
void rect(float x, float y, float w, float h, std::uint32_t colour);
// A rectangle in a colour with its alpha.
void fill(float x, float y, float w, float h, Color colour);
// The one-unit outline of a rectangle.
void frame(float x, float y, float w, float h, std::uint32_t colour);
void line(float x1, float y1, float x2, float y2, Color colour);
// A horizontal or vertical line, drawn as the quad `line_quad` gives where
// it gives one (the same pixels in the batch of the shapes and text around
// it), else as `line`. Only for strokes drawn among shapes: between GL
// lines, a quad would split their draw call instead of joining one.
void rule(float x1, float y1, float x2, float y2, Color colour);

// The quad (in canvas units) of the display pixels that the GL lights for a
// line from (x1, y1) to (x2, y2) on the canvas placed by `canvas`, where the
// line is horizontal or vertical and both its ends fall on whole display
// pixels: a vertical line at display x lights the column left of x, a
// horizontal one at display y the row below y, from its lower end to its
// higher one, the higher end's pixel left out. Nothing for any other line
// (and for a line of no length), whose pixels follow the GL's line rules.
std::optional<Rectangle> line_quad(float x1, float y1, float x2, float y2, Fit canvas);
// A vertical gradient from `top` to `bottom`.
void grad(int x, int y, int w, int h, std::uint32_t top, std::uint32_t bottom);
void ring(float cx, float cy, float radius, Color colour);
void tri(Vector2 a, Vector2 b, Vector2 c, std::uint32_t colour);

}  // namespace nyrel::kit
