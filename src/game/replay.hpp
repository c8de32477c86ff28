// A recorded run: where it started (mode, seed, handling, program) and every
// frame in which it advanced, as runs of identical frames, with the marks
// that change how the frames after them play (a new stretch of play, new
// handling values). Playing the frames back through advance() from the same
// start gives the same run, bit for bit, on any machine. Pure: the file
// holding a replay is read and written by the progress store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/game.hpp"
#include "game/run.hpp"

namespace nyrel {

// The version of the replay encoding this program writes and reads.
inline constexpr std::uint32_t REPLAY_FORMAT = 1;

// What comes before the frames: what the first frame starts from.
struct ReplayStart {
    Mode mode = Mode::Marathon;
    std::uint64_t seed = 1;
    Handling handling;
    std::string program;  // the version of the program that recorded it
    bool operator==(const ReplayStart&) const = default;
};

// One entry of a recording: count identical frames in a row, a new stretch
// of play (the steering starts afresh, as on every return to play), or the
// handling values that the frames from here on play with.
enum class EntryKind : std::uint8_t { Frames, Resume, Handling };
struct ReplayEntry {
    EntryKind kind = EntryKind::Frames;
    RunFrame frame;           // Frames
    std::uint32_t count = 0;  // Frames: how many in a row, at least 1
    Handling handling;        // Handling
    bool operator==(const ReplayEntry&) const = default;
};

struct Recording {
    ReplayStart start;
    std::vector<ReplayEntry> entries;

    Recording() = default;
    Recording(Mode mode, std::uint64_t seed, const Handling& handling, std::string program);

    // A frame handed to advance(), in the order they were handed over.
    void frame(const RunFrame& frame);
    // Play goes on after a change of scene: the steering starts afresh.
    void resume();
    // The handling the frames from now on play with; nothing when it is the
    // one they already play with.
    void handling(const Handling& handling);

    // The frames recorded, and the handling the next frame plays with.
    std::uint64_t frames() const;
    const Handling& current_handling() const;
    bool operator==(const Recording&) const = default;
};

// What a finished run came to, as its replay keeps it: the numbers a
// playback must reach, and when the run ended (seconds since 1970, UTC).
struct ReplayResult {
    std::uint32_t score = 0;
    std::uint32_t lines = 0;
    std::uint32_t pieces = 0;
    float elapsed = 0.0f;
    bool won = false;
    std::int64_t ended_at = 0;
    bool operator==(const ReplayResult&) const = default;
};

// A stored replay: the recording of a run that ended, with its result.
// Its encoding (replay_file.hpp) is what the replays folder holds.
struct Replay {
    Recording recording;
    ReplayResult result;
    bool operator==(const Replay&) const = default;
};

// The numbers of a game, for its result (ended_at left at 0).
ReplayResult result_of(const Game& game);
// Whether a game's numbers are those of a result (ended_at aside).
bool same_numbers(const ReplayResult& result, const Game& game);

// A recording played frame by frame from its start.
struct Playback {
    Game game;
    Steering steering;
    Handling handling;
    std::size_t entry = 0;     // the entry of the next frame
    std::uint32_t within = 0;  // frames of that entry already played
    // The frame last played, for the display of the controls held.
    RunFrame last;

    explicit Playback(const Recording& recording);

    // Plays the next recorded frame (with the marks before it); nothing
    // once every frame has been played.
    std::optional<FrameOutcome> next(const Recording& recording);
    bool done(const Recording& recording) const;
};

// Plays a whole recording through; the game at its end.
Game play_through(const Recording& recording);

}  // namespace nyrel
