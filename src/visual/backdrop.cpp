/*
 * Paints the canvas back to front, so a later layer lies over an earlier one: gradient, grid,
 * points, bars, then corner strokes. Nothing is kept between frames: `time` moves only the points'
 * alpha, and the positions come from the loop counters.
 */
#include "visual/backdrop.hpp"

#include <array>
#include <cmath>

#include "visual/draw.hpp"
#include "visual/palette.hpp"

namespace nyrel::kit {

void backdrop(float time, std::uint32_t accent_colour, const Shaders& shaders) {
    opaque(shaders, [] { grad(0, 0, 640, 480, 0x102836, BLACK); });

    const Color grid = rgba(0x558495, 17);
    for (int i = 0; i <= 18; ++i) {
        const float x = 6.0f + 34.0f * static_cast<float>(i);
        rule(x, 0.0f, x, 480.0f, grid);
    }
    for (int i = 0; i <= 15; ++i) {
        const float y = 31.0f * static_cast<float>(i);
        rule(0.0f, y, 640.0f, y, grid);
    }

    for (int i = 0; i < 44; ++i) {
        // Multiplying and wrapping scatters the points, yet gives the same places in each frame: i
        // = 0 lands at (64, 70), i = 1 at (147, 189).
        const float x = static_cast<float>((83 * i + 43) % 599 + 21);
        const float y = static_cast<float>((119 * i + 47) % 407 + 23);
        // The sine is moved into 0..1, which keeps the alpha below between 22 and 65. Adding i
        // shifts the phase, so the points do not pulse together.
        const float pulse = std::sin(0.9f * time + static_cast<float>(i)) * 0.5f + 0.5f;
        const float w = i % 7 == 0 ? 2.0f : 1.0f;
        fill(x, y, w, 1.0f, rgba(accent_colour, static_cast<std::uint8_t>(22.0f + 43.0f * pulse)));
    }

    rect(0.0f, 0.0f, 640.0f, 3.0f, accent_colour);
    rect(0.0f, 477.0f, 640.0f, 3.0f, 0x112733);

    // Corner marks: from each corner point one stroke sideways, one vertical.
    struct Corner {
        float x, y, dx, dy;
    };
    constexpr std::array<Corner, 4> CORNERS{{
        {10.0f, 11.0f, 1.0f, 1.0f},
        {630.0f, 11.0f, -1.0f, 1.0f},
        {10.0f, 434.0f, 1.0f, -1.0f},
        {630.0f, 434.0f, -1.0f, -1.0f},
    }};
    const Color mark = rgba(accent_colour, 94);
    for (const Corner& corner : CORNERS) {
        rule(corner.x, corner.y, corner.x + 9.0f * corner.dx, corner.y, mark);
        rule(corner.x, corner.y, corner.x, corner.y + 9.0f * corner.dy, mark);
    }
}

}  // namespace nyrel::kit
