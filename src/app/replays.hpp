// The replays the App knows of: those in the replays folder beside the
// progress file, for the Replays screen, and the best run of each mode,
// for the race against it.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "game/game.hpp"
#include "game/replay.hpp"

namespace nyrel {

// One file of the replays folder.
struct StoredReplay {
    std::string name;  // its name inside the folder
    Mode mode = Mode::Marathon;
    bool best = false;  // the best run of its mode, else one of the last runs
    // None: the file is damaged, cut short, of a newer format or not a
    // regular file, and is shown as not playable.
    std::optional<Replay> replay;
};

struct Replays {
    // Every file found, best runs first, then the last runs, newest first.
    std::vector<StoredReplay> stored;
    // The best run of each mode, as the race runs against it.
    std::array<std::optional<Replay>, MODE_COUNT> best{};
    // The run that ended last in this session, for the Result screen's
    // offer to watch it.
    std::optional<Replay> ended;
};

}  // namespace nyrel
