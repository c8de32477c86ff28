// The race against a mode's best run: the best run's replay played in step
// with the live run, one step of the rules for each frame of play, so that
// the play screen shows where the best run stood at this moment of its run
// and how far the live run is ahead of it or behind.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "game/game.hpp"
#include "game/replay.hpp"

namespace nyrel {

// What a race of a mode compares: the time to as many lines in a mode that
// records a time (Sprint), the score in a mode of a time limit (Ultra).
enum class RaceKind : std::uint8_t { None, Time, Score };

constexpr RaceKind race_kind(Mode mode) {
    const ModeRules& row = rules(mode);
    if (row.record == Record::Time) return RaceKind::Time;
    if (row.record == Record::Score && row.time_limit) return RaceKind::Score;
    return RaceKind::None;
}

struct Race {
    // The best run's recording, kept for as long as it is played.
    Recording recording;
    // Its playback; none: no race (the mode does not race, there is no best
    // run, or the player turned the race off).
    std::optional<Playback> playback;
    // The seconds of the best run's clock at which it first held n lines,
    // for n = 1, 2, ..., as its playback passed them.
    std::vector<float> best_times;
    // The live run's line count and the seconds of its clock at which it
    // reached that count; unknown for a run continued with lines from a
    // checkpoint that holds no recording of it, until its next clear.
    std::uint32_t live_lines = 0;
    std::optional<float> live_time;

    // A race of run against best, caught up to the run's clock at once;
    // no race when the mode does not race or there is no best run of it.
    // A run continued from its checkpoint finds in its own recording, when
    // it has one, the moment it reached the lines it holds.
    static Race against(const std::optional<Replay>& best, const Game& run,
                        const std::optional<Recording>& own = std::nullopt);

    bool on() const { return playback.has_value(); }
    // The best run as it stood at this moment of its run.
    const Game& best() const { return playback->game; }

    // Plays the best run on until its clock reaches the live run's (a step
    // of the rules for each frame the live run played), and notes the
    // moments at which either reached a new line count.
    void catch_up(const Game& run);

    // A Sprint's gap, in seconds, positive behind and negative ahead: the
    // live run's time at its line count minus the best run's time there.
    // While the best run has yet to reach that count, its time there is at
    // least now, so a lead grows with the clock; while the best run already
    // holds the next count, the live run is at least now minus the best's
    // time there behind, and the gap grows with the clock once that is more.
    // None while neither is known (a run continued without its recording,
    // before its next clear).
    std::optional<float> seconds_gap(const Game& run) const;
    // An Ultra's gap, in points, positive ahead: the live run's score minus
    // the best run's at this moment.
    std::int64_t points_gap(const Game& run) const;
};

}  // namespace nyrel
