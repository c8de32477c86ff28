// One frame of a run: the controls of play and the frame time, applied to a
// Game with the player's handling. Play, the playback of a recorded run and
// the race against a best run all advance a run through advance(), so that
// they cannot drift apart. Pure and deterministic, like the rest of the rules.
#pragma once

#include <cstdint>
#include <optional>

#include "game/game.hpp"

namespace nyrel {

// The handling of play: how long a held direction waits before it repeats,
// seconds between repeated steps (0: straight to the wall), and seconds per
// row under soft drop (0: straight down to the ghost row, unlocked).
inline constexpr float REPEAT_DELAY = 0.145f;
inline constexpr float REPEAT_INTERVAL = 0.041f;
// The shortest repeat interval but 0, and the step the Handling page moves
// the interval by; a shorter one from the file reads as 0.
inline constexpr float SHORTEST_INTERVAL = 0.001f;

struct Handling {
    float repeat_delay = REPEAT_DELAY;
    float repeat_interval = REPEAT_INTERVAL;
    float soft_drop = SOFT_DROP_INTERVAL;
    // A direction held through the countdown charges its delay, and a
    // rotation or hold pressed then is applied to the first piece.
    bool charge_ready = false;
    bool operator==(const Handling&) const = default;
};

// The controls of play, as bits of one frame's held and pressed sets.
namespace keys {
inline constexpr std::uint8_t LEFT = 1u << 0;
inline constexpr std::uint8_t RIGHT = 1u << 1;
inline constexpr std::uint8_t SOFT_DROP = 1u << 2;
inline constexpr std::uint8_t HARD_DROP = 1u << 3;
inline constexpr std::uint8_t CLOCKWISE = 1u << 4;
inline constexpr std::uint8_t COUNTER = 1u << 5;
inline constexpr std::uint8_t HOLD = 1u << 6;
inline constexpr std::uint8_t ALL = 0x7f;
}  // namespace keys

// One frame of a run as its caller hands it over: the play controls held
// and those pressed this frame, the frame time, and whether the frame falls
// in the countdown before play (where only the charge acts).
struct RunFrame {
    std::uint8_t held = 0;
    std::uint8_t pressed = 0;
    float dt = 0.0f;
    bool countdown = false;
    bool operator==(const RunFrame&) const = default;
};

// What a run carries from frame to frame besides its Game: the sideways
// direction held and its repeat timer, and, with charge_ready, the step and
// the presses the countdown keeps for the first frame of play. A run
// continued from its checkpoint starts from the default.
struct Steering {
    std::int8_t dir = 0;
    float repeat = 0.0f;
    bool charged = false;
    std::uint8_t kept = 0;
    bool operator==(const Steering&) const = default;
};

// What one frame did, for its sound and its effects.
enum class Moved : std::uint8_t { Nothing, Shifted, Held, Rotated };
struct FrameOutcome {
    Moved moved = Moved::Nothing;
    std::optional<LockEvent> lock;
};

// Advances a run by one frame. A frame of an ended game does nothing.
FrameOutcome advance(Game& game, Steering& steering, const RunFrame& frame, const Handling& handling);

// The sideways steps a held direction takes this frame: its repeat timer
// runs down by dt and is wound up by interval for each step.
int repeat_steps(float& repeat, float dt, float interval);

}  // namespace nyrel
