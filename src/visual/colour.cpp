/*
 * Turns plain numbers into packed colours and byte alphas, holding strengths and levels beyond the
 * usual range to the nearest end.
 */
#include "visual/colour.hpp"

#include <algorithm>
#include <cmath>

#include "visual/palette.hpp"

namespace nyrel {

namespace {

std::uint8_t alpha_of(float value) {
    // Written as a negation so that NaN gives 0 too; casting NaN to a byte would be undefined.
    if (!(value > 0.0f)) return 0;
    if (value >= 255.0f) return 255;
    return static_cast<std::uint8_t>(value);
}

}  // namespace

std::uint32_t blend(std::uint32_t a, std::uint32_t b, float t) {
    std::uint32_t out = 0;
    for (const unsigned shift : {16u, 8u, 0u}) {
        const float from = static_cast<float>((a >> shift) & 0xff);
        const float to = static_cast<float>((b >> shift) & 0xff);
        const float mixed = std::clamp(std::round(from + (to - from) * t), 0.0f, 255.0f);
        out |= static_cast<std::uint32_t>(mixed) << shift;
    }
    return out;
}

std::uint8_t flash_alpha(float flash) { return alpha_of(flash * 780.0f); }

std::uint8_t mote_alpha(float life) { return alpha_of(life * 500.0f); }

std::uint32_t accent(std::size_t level) {
    // Three levels share a sector: 1 to 3 give 0, 4 to 6 give 1. Level 0 is caught first because
    // the unsigned subtraction would wrap.
    const std::size_t sector = level == 0 ? 0 : (level - 1) / 3;
    return kit::SECTORS[std::min(sector, kit::SECTORS.size() - 1)];
}

}  // namespace nyrel
