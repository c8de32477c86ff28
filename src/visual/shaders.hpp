// The renderer's own shaders, and the opaque layers drawn with them.
#pragma once

#include <optional>

#include <raylib.h>

namespace nyrel::kit {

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

}  // namespace nyrel::kit
