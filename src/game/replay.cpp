// Recording the frames of a run, and playing them back.
#include "game/replay.hpp"

#include <utility>

namespace nyrel {

// Records a run as it is played and takes a game through the same frames again. Frames and marks
// share one ordered list, in which equal neighbouring frames become one entry with a count.
// Playback builds its game from the recording's start and walks that list, applying the marks it
// meets and handing the frames to advance(). Its position is just two indexes, so next() and
// done() must be given the same recording each time.
Recording::Recording(Mode mode, std::uint64_t seed, const Handling& handling, std::string program)
    : start{mode, seed, handling, std::move(program)} {}

void Recording::frame(const RunFrame& frame) {
    if (!entries.empty()) {
        ReplayEntry& last = entries.back();
        // At UINT32_MAX the count is full, so an equal frame opens a new entry instead of wrapping
        // to 0.
        if (last.kind == EntryKind::Frames && last.frame == frame && last.count < UINT32_MAX) {
            ++last.count;
            return;
        }
    }
    entries.push_back({EntryKind::Frames, frame, 1, {}});
}

void Recording::resume() {
    // Two marks in a row are one, and a recording starts afresh anyway.
    if (entries.empty() || entries.back().kind == EntryKind::Resume) return;
    entries.push_back({EntryKind::Resume, {}, 0, {}});
}

void Recording::handling(const Handling& handling) {
    if (handling == current_handling()) return;
    entries.push_back({EntryKind::Handling, {}, 0, handling});
}

std::uint64_t Recording::frames() const {
    std::uint64_t total = 0;
    for (const ReplayEntry& entry : entries) {
        if (entry.kind == EntryKind::Frames) total += entry.count;
    }
    return total;
}

const Handling& Recording::current_handling() const {
    // Searched from the back, so the latest mark wins over earlier ones and over the start.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->kind == EntryKind::Handling) return it->handling;
    }
    return start.handling;
}

ReplayResult result_of(const Game& game) {
    return {game.score, game.lines, game.pieces, game.elapsed, game.won, 0};
}

bool same_numbers(const ReplayResult& result, const Game& game) {
    ReplayResult numbers = result_of(game);
    // Copying the end time over makes the comparison below depend on the game's numbers alone.
    numbers.ended_at = result.ended_at;
    return numbers == result;
}

Playback::Playback(const Recording& recording)
    : game(recording.start.mode, recording.start.seed), handling(recording.start.handling) {}

std::optional<FrameOutcome> Playback::next(const Recording& recording) {
    while (entry < recording.entries.size()) {
        const ReplayEntry& at = recording.entries[entry];
        switch (at.kind) {
        case EntryKind::Resume:
            steering = Steering{};
            ++entry;
            continue;
        case EntryKind::Handling:
            handling = at.handling;
            ++entry;
            continue;
        case EntryKind::Frames: break;
        }
        // A played-out entry is left on the following call, so between calls `entry` may still
        // point at one whose frames are used up.
        if (within >= at.count) {
            ++entry;
            within = 0;
            continue;
        }
        ++within;
        last = at.frame;
        return advance(game, steering, at.frame, handling);
    }
    return std::nullopt;
}

bool Playback::done(const Recording& recording) const {
    for (std::size_t i = entry; i < recording.entries.size(); ++i) {
        const ReplayEntry& at = recording.entries[i];
        // Marks left at the end do not count, and the current entry counts by what is left of it.
        if (at.kind == EntryKind::Frames && (i != entry ? at.count > 0 : within < at.count)) return false;
    }
    return true;
}

Game play_through(const Recording& recording) {
    Playback playback(recording);
    while (playback.next(recording)) {
    }
    return playback.game;
}

}  // namespace nyrel
