// A bevelled cell, the unit of the board, the piece boxes and the pieces
// drawn on the menus.
#pragma once

#include <cstdint>

namespace nyrel::kit {

// A cell of pitch `pitch` in the colour `tile` with its top-left grid corner
// at (x, y); the falling piece's cells are `active`, brighter.
void block(float x, float y, float pitch, std::uint32_t tile, bool active);

}  // namespace nyrel::kit
