/*
 * The smaller axis ratio lets the whole canvas fit: 1280 x 720 gives scale 1.5, x 160 and y 0.
 */
#include "visual/canvas.hpp"

#include <algorithm>

namespace nyrel {

namespace {

constexpr float CANVAS_W = 640.0f;
constexpr float CANVAS_H = 480.0f;

}  // namespace

Fit fit(float width, float height) {
    const float scale = std::min(width / CANVAS_W, height / CANVAS_H);
    return Fit{scale, (width - CANVAS_W * scale) / 2.0f, (height - CANVAS_H * scale) / 2.0f};
}

}  // namespace nyrel
