// Internal to the renderer: the palette, the board geometry, the arithmetic
// of colours, times and the canvas fit, and the thin wrappers over raylib's
// drawing calls that every screen uses. Knows nothing of Art or the App.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <raylib.h>

#include "game/game.hpp"

// raylib names its own colours as macros; the palette below has a BLACK of
// its own and a plain WHITE for the light mixes.
#undef BLACK
#undef WHITE

namespace nyrel {

// --- Pure arithmetic of the drawing kit, reachable without a window -------

// Mixes two 0xRRGGBB colours channel by channel; t = 0 gives a, 1 gives b.
// Each channel rounds to the nearest integer, halves away from zero.
std::uint32_t blend(std::uint32_t a, std::uint32_t b, float t);

// minutes:seconds.hundredths, e.g. 01:23.45; negative and NaN read 00:00.00.
std::string clock(float seconds);

// How the logical canvas sits on a display of sw x sh pixels.
struct Fit {
    float scale = 1.0f;
    float x = 0.0f;
    float y = 0.0f;
};
Fit fit(float sw, float sh);

// A text is drawn only when it fits the 256-byte text buffer with its NUL.
bool fits_text_buffer(std::string_view s);

// Width of a key chip for s, given the width of s at size 14.
float chip_width(std::string_view s, float text_width);

// Alpha of the cleared-row bars for a flash strength, and of a mote.
std::uint8_t flash_alpha(float flash);
std::uint8_t mote_alpha(float life);

// The accent of a run at a level (1..15).
std::uint32_t accent(std::size_t level);

}  // namespace nyrel

namespace nyrel::kit {

// Palette, 0xRRGGBB.
inline constexpr std::uint32_t GLOW = 0xccf980;   // default accent
inline constexpr std::uint32_t INK = 0xf0f8ed;    // main text
inline constexpr std::uint32_t SOFT = 0xa4b9c4;   // secondary text, footer chips
inline constexpr std::uint32_t DIM = 0x8aa1b2;    // minor labels, tags
inline constexpr std::uint32_t EDGE = 0x2a4351;   // rules, unselected borders
inline constexpr std::uint32_t PANEL = 0x102430;  // panel and button fill
inline constexpr std::uint32_t BLACK = 0x07121b;  // canvas clear colour
inline constexpr std::uint32_t WHITE = 0xffffff;

// Piece colours, indexed by kind value minus one: I O T J L S Z.
inline constexpr std::array<std::uint32_t, 7> TILE{
    0x66dace, 0xf6ca69, 0xbb9efb, 0x7c9df7, 0xffa075, 0xc7ed83, 0xf481a6,
};

// Level accents, one per three levels.
inline constexpr std::array<std::uint32_t, 5> SECTORS{
    0xccf980, 0x72ebe2, 0x85b9ff, 0xc7a6ff, 0xffb67b,
};

// Board geometry: left edge, top of the first visible row, cell pitch.
inline constexpr float BX = 224.0f;
inline constexpr float BY = 59.0f;
inline constexpr float CELL = 18.0f;

inline constexpr float SPACING = 0.42f;  // letter spacing of every text

constexpr std::uint32_t tile_color(Kind kind) {
    return TILE[static_cast<std::size_t>(kind) - 1];
}

constexpr Color rgba(std::uint32_t v, std::uint8_t a) {
    return Color{static_cast<unsigned char>((v >> 16) & 0xff), static_cast<unsigned char>((v >> 8) & 0xff),
                 static_cast<unsigned char>(v & 0xff), a};
}
constexpr Color rgb(std::uint32_t v) { return rgba(v, 255); }

// One text in both languages.
struct Pair {
    std::string_view en;
    std::string_view zh;
};

// The first character that selects the Han font.
inline constexpr int FIRST_HAN = 0x2e80;
// Whether a text holds a character that selects the Han font.
bool has_han(std::string_view s);

// raylib's text calls take a NUL-terminated copy of this many bytes at most.
inline constexpr std::size_t TEXT_BUFFER = 256;

// The four arrow characters a chip draws as strokes, with their directions.
struct Arrow {
    int codepoint;
    float dx;
    float dy;
};
// The arrow a character stands for, or null.
const Arrow* arrow_of(int codepoint);
// Whether a chip's text holds an arrow, and so is drawn as strokes.
bool is_arrow_chip(std::string_view s);

// What a frame paints, in brief: every drawing call of the kit and every
// text adds its arguments to a hash of the frame, so that two frames that
// paint the same have the same look. A frame begun without painting only
// adds them up, without a GL call: the renderer so tells a screen that
// changed from one that did not, without drawing it.
void begin_look(bool paint);
std::uint64_t end_look();
// Whether the frame begun paints; drawing calls outside a frame paint.
bool painting();
// Adds bytes to the look of the frame begun.
void note(const void* data, std::size_t size);
template <class... Values>
void note_values(const Values&... values) {
    (note(&values, sizeof values), ...);
}

// Primitive wrappers: each is one raylib call (none in a frame that does
// not paint), and adds its arguments to the frame's look.
void box_(float x, float y, float w, float h, std::uint32_t v);
void fill(float x, float y, float w, float h, Color c);
void frame(float x, float y, float w, float h, std::uint32_t v);
void line(float x1, float y1, float x2, float y2, Color c);
// A horizontal or vertical line, drawn as the quad `line_quad` gives where
// it gives one (the same pixels in the batch of the shapes and text around
// it), else as `line`. Only for strokes drawn among shapes: between GL
// lines, a quad would split their draw call instead of joining one.
void rule(float x1, float y1, float x2, float y2, Color c);

// The quad (in canvas units) of the display pixels that the GL lights for a
// line from (x1, y1) to (x2, y2) on the canvas placed by `canvas`, where the
// line is horizontal or vertical and both its ends fall on whole display
// pixels: a vertical line at display x lights the column left of x, a
// horizontal one at display y the row below y, from its lower end to its
// higher one, the higher end's pixel left out. Nothing for any other line
// (and for a line of no length), whose pixels follow the GL's line rules.
std::optional<Rectangle> line_quad(float x1, float y1, float x2, float y2, Fit canvas);
void grad(int x, int y, int w, int h, std::uint32_t top, std::uint32_t bottom);
void ring(float cx, float cy, float r, Color c);
void tri(Vector2 a, Vector2 b, Vector2 c, std::uint32_t v);

// The renderer's own shaders, each present when the GL driver took it.
//
// `flat` hands on the vertex colour. raylib's own shader multiplies it by a
// white texel of its shapes texture, which gives the same colour for one
// texture read a pixel; the untextured opaque layers are drawn with this one.
//
// `base` takes the place of raylib's own shader for every other drawing where
// that one computes at too low a precision. raylib's OpenGL ES 2.0 shaders
// are mediump, which a GPU may evaluate in 16-bit floats: vertices then land
// up to a sixth of a pixel off on a display 640 pixels wide, and glyphs are
// sampled a fraction of a texel off, so that an edge on a pixel centre falls
// on the other side of it and text is shaded otherwise than with desktop GL.
// `base`, and on OpenGL ES the vertex stage of `flat`, compute in highp (the
// fragment stage too where the GPU offers it), and both builds draw the same
// pixels. Desktop GL needs no `base`: its shaders have no lower precision.
struct Shaders {
    std::optional<Shader> flat;
    std::optional<Shader> base;
};
Shaders load_shaders();
void unload_shaders(const Shaders& shaders);

// The canvas of one frame is drawn between these: the base shader, when
// there is one, is the one in use outside the opaque layers.
void begin_shading(const Shaders& shaders);
void end_shading(const Shaders& shaders);

// Paints an opaque layer: what `paint` draws replaces the pixels under it
// instead of being mixed with them. Only for untextured drawings whose every
// colour has alpha 255, where the mix gives the very same pixels; the
// rasterizer then neither reads back what lies beneath nor keeps the work it
// covers, and runs the flat shader when there is one. The batch is flushed
// before and after, so the painting order stays as written. Those two
// flushes, with their buffer uploads and program switches, cost a GPU's
// driver more than the layer saves it: only the large bodies (the
// background, the board, the dialog panels, the mode cards) are opaque
// layers; the small ones (buttons, statistic panels, piece boxes) are drawn
// in the batch of what surrounds them, which gives the same pixels (an
// opaque colour mixed over anything is itself).
void begin_opaque(const Shaders& shaders);
void end_opaque(const Shaders& shaders);
template <class Paint>
void opaque(const Shaders& shaders, Paint&& paint) {
    begin_opaque(shaders);
    paint();
    end_opaque(shaders);
}

// A bevelled cell of pitch s with its top-left grid corner at (x, y).
void block(float x, float y, float s, std::uint32_t k, bool active);

// The background of every screen; `shaders` as for opaque().
void backdrop(float t, std::uint32_t accent, const Shaders& shaders);

// A number with at least six digits, zero-padded.
std::string six_digits(std::uint32_t value);

}  // namespace nyrel::kit
