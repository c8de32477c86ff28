// The replays folder: its names, its bounded read at start-up, and the
// App's keeping of a run that ended.
#include "app/replay_folder.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>
#include <system_error>
#include <utility>

#include "app/app.hpp"
#include "game/replay_file.hpp"

namespace nyrel {
namespace {

// Names, reads and prunes the replay files kept beside the progress file. A file's name alone says
// whether it is a best or a last run, and for a last run also where it sorts, so the functions
// that build names and those that read them back must agree. read_replays fills the list and the
// set of taken names; App::keep_replay later updates both in memory and hands the file work to
// keep_file. Both sort the list before they count last runs against LAST_RUNS.
constexpr std::string_view FOLDER = "replays";
constexpr std::string_view EXTENSION = ".nyrp";
constexpr std::string_view BEST_PREFIX = "best-";
constexpr std::string_view RUN_PREFIX = "run-";
constexpr std::size_t STAMP_SIZE = 15;  // 20261219-155200

// Where a last run's name sorts: its end, then its counter.
struct RunOrder {
    // The stamp is fixed in width with the largest unit first, so comparing it as text compares
    // times.
    std::string stamp;
    // A name without a counter is the first of its second, so it reads as 1 and sorts before "-2".
    // Comparing numbers also puts "-10" after "-9", which comparing text would not.
    std::uint32_t counter = 1;
    auto operator<=>(const RunOrder&) const = default;
};

// A last run's name read back: "run-" stamp ["-" counter] ".nyrp".
std::optional<RunOrder> run_order(std::string_view name) {
    if (!name.starts_with(RUN_PREFIX) || !name.ends_with(EXTENSION)) return std::nullopt;
    // The prefix ends in '-' and the extension starts with '.', so the two cannot overlap and both
    // cuts stay inside the name.
    name.remove_prefix(RUN_PREFIX.size());
    name.remove_suffix(EXTENSION.size());
    if (name.size() < STAMP_SIZE) return std::nullopt;
    RunOrder order{std::string(name.substr(0, STAMP_SIZE))};
    name.remove_prefix(STAMP_SIZE);
    if (name.empty()) return order;
    if (name.front() != '-') return std::nullopt;
    name.remove_prefix(1);
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), order.counter);
    // The counter must fill the rest of the name: a lone "-", "-2x" and a number too large for 32
    // bits are all turned down.
    if (error != std::errc{} || end != name.data() + name.size()) return std::nullopt;
    return order;
}

// The mode whose best run a name holds.
std::optional<Mode> best_mode(std::string_view name) {
    for (const ModeRules& row : MODES) {
        // Names are compared with what best_name builds, so renaming a mode in its rules makes its
        // existing best file go unrecognised.
        if (row.record != Record::None && name == best_name(row.mode)) return row.mode;
    }
    return std::nullopt;
}

std::optional<Replay> read_replay(const std::filesystem::path& path, const FileCalls& calls) {
    const SmallFile file = read_small_file(path, REPLAY_FILE_LIMIT, calls);
    if (file.found != SmallFile::Found::text) return std::nullopt;
    return decode_replay(file.text).replay;
}

// Bests first, in mode order; then the last runs, newest first.
void sort_stored(std::vector<StoredReplay>& stored) {
    std::ranges::stable_sort(stored, [](const StoredReplay& one, const StoredReplay& other) {
        if (one.best != other.best) return one.best;
        if (one.best) return one.mode < other.mode;
        // The comparison is reversed to put the newest first; in one second, the run with the
        // higher counter leads.
        return run_order(one.name) > run_order(other.name);
    });
}

}  // namespace

std::filesystem::path replays_folder(const std::filesystem::path& save_path) {
    return save_path.parent_path() / FOLDER;
}

std::string best_name(Mode mode) {
    std::string name(BEST_PREFIX);
    // std::tolower needs a value in the range of unsigned char, and a plain char may be negative.
    for (const char c : rules(mode).name) name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    name += EXTENSION;
    return name;
}

std::string last_run_name(std::int64_t ended_at, const std::vector<std::string>& taken) {
    const auto seconds = static_cast<std::time_t>(ended_at);
    std::tm utc{};
    char stamp[32] = "00000000-000000";
    // If the time cannot be split into a date, the stamp of zeros stays. It has the same length,
    // so run_order still reads it, and it sorts as older than any real date.
    if (gmtime_r(&seconds, &utc) != nullptr) std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    const std::string base = std::string(RUN_PREFIX) + stamp;
    std::string name = base + std::string(EXTENSION);
    // When taken holds the plain name and "-2", the counter moves on to 3 and that name is
    // returned.
    for (std::uint32_t counter = 2; std::ranges::find(taken, name) != taken.end(); ++counter) {
        name = base + "-" + std::to_string(counter) + std::string(EXTENSION);
    }
    return name;
}

Replays read_replays(const std::filesystem::path& folder, const FileCalls& calls, std::vector<std::string>& names) {
    Replays replays;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    std::size_t looked = 0;
    // The limit counts entries looked at, whether or not they are replays. A folder that cannot be
    // opened skips the loop, and an error midway ends it with what was gathered so far.
    for (; !error && entries != std::filesystem::directory_iterator() && looked < FOLDER_SCAN;
         entries.increment(error), ++looked) {
        const std::string name = entries->path().filename().string();
        const std::optional<Mode> best = best_mode(name);
        if (!best && !run_order(name)) continue;
        // The name is noted before the file is read, so a run that cannot be decoded still keeps
        // its name from being given out again.
        names.push_back(name);
        std::optional<Replay> replay = read_replay(entries->path(), calls);
        if (best) {
            // A best of another mode under this mode's name is none of its.
            if (replay && replay->recording.start.mode != *best) replay.reset();
            // This has to copy, because the next line moves the same replay into the list.
            if (replay) replays.best[static_cast<std::size_t>(*best)] = replay;
            replays.stored.push_back({name, *best, true, std::move(replay)});
        } else if (replay) {
            replays.stored.push_back({name, replay->recording.start.mode, false, std::move(replay)});
        }
    }
    sort_stored(replays.stored);
    // The newest last runs only: the older ones give way as new runs end.
    std::size_t lasts = 0;
    // Counting works only on the sorted list. Runs beyond the limit leave the list alone: their
    // files stay in the folder and their names stay in names.
    std::erase_if(replays.stored, [&](const StoredReplay& stored) { return !stored.best && ++lasts > LAST_RUNS; });
    return replays;
}

void App::keep_replay(const Replay& replay, bool record) {
    // Set before the early returns, so the run can be watched even when nothing is saved.
    replays.ended = replay;
    if (!store.save_path) return;
    const std::filesystem::path folder = replays_folder(*store.save_path);
    const std::string bytes = encode(replay);
    if (bytes.size() > REPLAY_FILE_LIMIT) return;  // no reader would take it
    const Mode mode = replay.recording.start.mode;
    if (record && rules(mode).record != Record::None) {
        const std::string name = best_name(mode);
        const auto old = std::ranges::find_if(replays.stored, [&](const StoredReplay& s) { return s.name == name; });
        // A best file that could not be read (damaged, of a newer format)
        // is kept beside the new one, never replaced unseen.
        const bool unread = old != replays.stored.end() && !old->replay;
        // Erasing invalidates old, which is why unread is worked out first.
        if (old != replays.stored.end()) replays.stored.erase(old);
        keep_file({folder / name, bytes, false, unread, false});
        replays.stored.push_back({name, mode, true, replay});
        replays.best[static_cast<std::size_t>(mode)] = replay;
        if (std::ranges::find(store.replay_names, name) == store.replay_names.end()) store.replay_names.push_back(name);
    }
    const std::string name = last_run_name(replay.result.ended_at, store.replay_names);
    store.replay_names.push_back(name);
    // Marked fresh, so a file that appeared under this name since start-up is not replaced.
    keep_file({folder / name, bytes, true, false, false});
    replays.stored.push_back({name, mode, false, replay});
    sort_stored(replays.stored);
    std::size_t lasts = 0;
    for (auto it = replays.stored.begin(); it != replays.stored.end();) {
        // Bests are skipped without being counted. With LAST_RUNS at 10, the eleventh last run,
        // which is the oldest, falls through to removal.
        if (it->best || ++lasts <= LAST_RUNS) {
            ++it;
            continue;
        }
        // The removal job and the freeing of the name both read it->name, so they must come before
        // the erase.
        keep_file({folder / it->name, {}, false, false, true});
        std::erase(store.replay_names, it->name);
        it = replays.stored.erase(it);
    }
}

}  // namespace nyrel
