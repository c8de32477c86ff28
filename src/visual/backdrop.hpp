// The background of every screen: a gradient, a faint grid, twinkling
// points in the accent, the top and bottom bars and the corner marks.
#pragma once

#include <cstdint>

#include "visual/shaders.hpp"

namespace nyrel::kit {

// At `time` seconds of motion (which sets the twinkle), in the accent
// `accent_colour`; `shaders` as for opaque().
void backdrop(float time, std::uint32_t accent_colour, const Shaders& shaders);

}  // namespace nyrel::kit
