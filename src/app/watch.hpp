// Watching a run again: the Replays list's scroll, the replay on screen with
// its playback, how fast it plays and whether it is paused.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/menus.hpp"
#include "app/replays.hpp"
#include "game/replay.hpp"

namespace nyrel {

// Recorded frames played each frame, slowest first.
inline constexpr std::array<std::uint8_t, 3> WATCH_SPEEDS{1, 2, 4};

// The rows of the Replays list that stand on screen at once; a longer list
// scrolls.
inline constexpr std::size_t REPLAY_ROWS_SHOWN = 8;

struct Watch {
    // The first row of the Replays list on screen.
    std::size_t top = 0;
    // The replay being watched (a copy: the list may be read again while it
    // plays) and its playback; none outside the Watch scene.
    std::optional<Replay> replay;
    std::optional<Playback> playback;
    // The index into WATCH_SPEEDS, and whether the playback stands still
    // (a then plays one frame).
    std::size_t speed = 0;
    bool paused = false;
    // Where b goes: the Replays list, or the Result of the run just ended.
    Scene back = Scene::Replays;
    // The row of that screen to come back to.
    std::size_t back_row = 0;
};

// The rows of the Replays list, as indexes into stored: mode by mode in the
// order of the mode table, each mode's best first, then its last runs as
// stored (newest first).
std::vector<std::size_t> replay_rows(const Replays& replays);

}  // namespace nyrel
