/*
 * Formats numbers into small stack buffers with snprintf, sized so that even the largest values
 * fit.
 */
#include "visual/numbers.hpp"

#include <cstdio>

namespace nyrel {

std::string clock(float seconds) {
    const float scaled = seconds * 100.0f;
    std::uint32_t centis = 0;
    // Converting a float of 2^32 or more to uint32_t is undefined, so such times are pinned to the
    // maximum.
    if (scaled >= 4294967296.0f) {
        centis = UINT32_MAX;
    } else if (scaled > 0.0f) {
        centis = static_cast<std::uint32_t>(scaled);
    }
    char text[24];
    std::snprintf(text, sizeof text, "%02u:%02u.%02u", static_cast<unsigned>(centis / 6000),
                  static_cast<unsigned>((centis / 100) % 60), static_cast<unsigned>(centis % 100));
    return text;
}

std::string six_digits(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%06u", static_cast<unsigned>(value));
    return text;
}

}  // namespace nyrel
