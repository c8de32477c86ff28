// The sound cues the App sends out, and the seam they leave it through.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nyrel {

// Sound effect slots, in the order of the sound bank.
enum class Cue : std::uint8_t {
    MenuMove, MenuConfirm, Shift, Rotate, Hold, Lock, Clear, BigClear, LevelUp, Win, TopOut,
};
inline constexpr std::size_t CUE_COUNT = 11;

// Where the App sends its cues; the sound bank implements it, tests record.
struct CuePlayer {
    virtual ~CuePlayer() = default;
    virtual void play(Cue cue) = 0;
};

}  // namespace nyrel
