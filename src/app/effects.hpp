// The feedback effects of play: the banner of a scoring lock, the flash and
// the motes of a lock burst.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "game/game.hpp"

namespace nyrel {

// One particle of a lock burst, in cells of the visible field.
struct Mote {
    float x = 0.0f;
    float y = 0.0f;
    float vx = 0.0f;
    float vy = 0.0f;
    float life = 0.0f;
    Kind kind = Kind::I;
};

// The last scoring lock and how long it stays shown.
struct Banner {
    LockEvent event;
    float left = 0.0f;
};

inline constexpr std::size_t MOTE_CAP = 128;

// The feedback effects of play.
struct Effects {
    std::optional<Banner> banner;
    float flash = 0.0f;
    std::vector<Mote> motes;  // room for MOTE_CAP reserved at creation
};

}  // namespace nyrel
