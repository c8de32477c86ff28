// The race against a mode's best run, played in step with the live run.
#include "app/race.hpp"

namespace nyrel {

namespace {

// The moment of its clock at which a run first held the lines it holds, from
// its own recording played through; none when the recording does not come
// to the run's lines and clock.
std::optional<float> reached_at(const Recording& own, const Game& run) {
    Playback playback(own);
    std::optional<float> at;
    std::uint32_t lines = 0;
    while (playback.next(own)) {
        if (playback.game.lines != lines) {
            lines = playback.game.lines;
            at = playback.game.elapsed;
        }
    }
    if (playback.game.lines != run.lines || playback.game.elapsed != run.elapsed) return std::nullopt;
    return at;
}

}  // namespace

Race Race::against(const std::optional<Replay>& best, const Game& run, const std::optional<Recording>& own) {
    Race race;
    if (race_kind(run.mode) == RaceKind::None || !best || best->recording.start.mode != run.mode) return race;
    race.recording = best->recording;
    race.playback.emplace(race.recording);
    race.live_lines = run.lines;
    // Both runs held no lines from the start; a count from the checkpoint
    // was reached at a moment its recording keeps, when there is one.
    if (run.lines == 0) {
        race.live_time = 0.0f;
    } else if (own && race_kind(run.mode) == RaceKind::Time) {
        race.live_time = reached_at(*own, run);
    }
    race.catch_up(run);
    return race;
}

void Race::catch_up(const Game& run) {
    if (!playback) return;
    if (run.lines != live_lines) {
        live_lines = run.lines;
        live_time = run.elapsed;
    }
    while (playback->game.elapsed < run.elapsed && playback->next(recording)) {
        while (best_times.size() < playback->game.lines) best_times.push_back(playback->game.elapsed);
    }
}

std::optional<float> Race::seconds_gap(const Game& run) const {
    const float now = run.elapsed;
    const std::size_t count = live_lines;
    std::optional<float> gap;
    if (live_time) {
        const float best_there = count == 0 ? 0.0f : count <= best_times.size() ? best_times[count - 1] : now;
        gap = *live_time - best_there;
    }
    if (best_times.size() > count) {
        const float behind = now - best_times[count];
        if (!gap || behind > *gap) gap = behind;
    }
    return gap;
}

std::int64_t Race::points_gap(const Game& run) const {
    return static_cast<std::int64_t>(run.score) - static_cast<std::int64_t>(best().score);
}

}  // namespace nyrel
