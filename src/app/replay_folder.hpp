// The replays folder beside the progress file: the best run of each mode
// that keeps a record, at a fixed name, and the last runs that ended, named
// by their end. Read once at start-up, bounded and without waiting on
// anything that is not a regular file; written through the App's writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/replays.hpp"
#include "game/game.hpp"
#include "text/files.hpp"

namespace nyrel {

// How many runs that ended the folder keeps beside the best ones.
inline constexpr std::size_t LAST_RUNS = 10;
// The most entries of the folder looked at.
inline constexpr std::size_t FOLDER_SCAN = 1000;

// The folder, beside the progress file at save_path.
std::filesystem::path replays_folder(const std::filesystem::path& save_path);
// The file of a mode's best run: "best-marathon.nyrp".
std::string best_name(Mode mode);
// The file of a run that ended at ended_at (seconds since 1970, UTC):
// "run-20261219-155200.nyrp", or with "-2", "-3" ... when a name in taken
// has it already.
std::string last_run_name(std::int64_t ended_at, const std::vector<std::string>& taken);

// What the folder holds: every best run's file (one that cannot be played
// shown as such), then the newest LAST_RUNS last runs that can be played,
// newest first. names: every name of the folder that a replay could take.
Replays read_replays(const std::filesystem::path& folder, const FileCalls& calls, std::vector<std::string>& names);

}  // namespace nyrel
