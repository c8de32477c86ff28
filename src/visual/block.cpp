#include "visual/block.hpp"

#include <algorithm>

#include "visual/colour.hpp"
#include "visual/draw.hpp"
#include "visual/palette.hpp"

namespace nyrel::kit {

void block(float x, float y, float pitch, std::uint32_t tile, bool active) {
    const float left = x + 1.0f;
    const float top = y + 1.0f;
    const float side = pitch - 1.7f;
    rect(left, top, side, side, blend(tile, BLACK, active ? 0.09f : 0.24f));  // body
    rect(left, top, side, 2.0f, blend(tile, WHITE, active ? 0.56f : 0.29f));  // top light
    rect(left, top + 2.0f, 1.5f, side - 3.0f, blend(tile, WHITE, 0.15f));  // left light
    rect(left, top + side - 2.0f, side, 2.0f, blend(tile, BLACK, 0.49f));  // bottom shade
    if (pitch >= 15.0f) {
        // A shade in the bottom-right corner and a glint at the top left.
        const float shade = std::max(0.22f * pitch, 3.0f);
        tri(Vector2{left + side - 1.0f, top + side - 2.0f}, Vector2{left + side - 1.0f, top + side - shade},
            Vector2{left + side - shade, top + side - 2.0f}, blend(tile, BLACK, 0.53f));
        const float glint = pitch >= 30.0f ? 3.0f : 2.0f;
        fill(left + 4.0f, top + 4.0f, glint, glint, rgba(WHITE, active ? 150 : 79));
    }
}

}  // namespace nyrel::kit
