// The progress store: language and location from the launcher's variables,
// the lenient reader of progress.json, and its saves through the atomic write
// of the text module.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "game/replay_file.hpp"
#include "game/snapshot.hpp"
#include "text/files.hpp"
#include "text/json.hpp"
#include "text/launch.hpp"
#include "text/utf8.hpp"

namespace nyrel {
namespace {

using nlohmann::json;

constexpr std::string_view FILE_NAME = "progress.json";
constexpr std::string_view DATA_DIRECTORY = "nyrel-stack";
constexpr std::string_view HOME_DATA = ".local/share";

// Further attempts at the end of the program after a failed write.
constexpr int EXIT_RETRIES = 1;

constexpr std::string_view OPTIONS_KEY = "options";
constexpr std::string_view CHECKPOINT_KEY = "checkpoint";
// The recording of the checkpoint's run, beside it: the text of its
// encoding in base64. Written only with a recorded checkpoint, so that a
// player who plays no run keeps the file as it was.
constexpr std::string_view RECORDING_KEY = "recording";

constexpr std::string_view BASE64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string to_base64(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            group = group << 8 | (k < left ? static_cast<std::uint8_t>(bytes[i + k]) : 0u);
        }
        for (std::size_t k = 0; k < 4; ++k) {
            out += k <= left ? BASE64[group >> (18 - 6 * k) & 0x3f] : '=';
        }
    }
    return out;
}

// The bytes of a base64 text in the form to_base64 writes (padded, no line
// breaks, unused bits zero); nothing for any other text.
std::optional<std::string> from_base64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::size_t pad = 0;
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=' && last && k >= 2) {
                ++pad;
                group <<= 6;
                continue;
            }
            const std::size_t value = BASE64.find(c);
            if (value == std::string_view::npos || pad != 0) return std::nullopt;
            group = group << 6 | static_cast<std::uint32_t>(value);
        }
        // The bits that padding leaves unused are zero in the written form.
        if ((pad == 1 && (group & 0xff) != 0) || (pad == 2 && (group & 0xffff) != 0)) return std::nullopt;
        for (std::size_t k = 0; k < 3 - pad; ++k) out += static_cast<char>(group >> (16 - 8 * k) & 0xff);
    }
    return out;
}

// The recording's text for the file; nothing when it outgrows the room.
std::optional<std::string> recording_text(const Recording& recording) {
    std::string text = to_base64(encode(recording));
    if (text.size() > RECORDING_ROOM) return std::nullopt;
    return text;
}

// A recording is read leniently: one that is damaged, of a newer format or
// too large is left out, and the file reads without it.
std::optional<Recording> read_recording(const json& value) {
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() > RECORDING_ROOM) return std::nullopt;
    const std::optional<std::string> bytes = from_base64(text);
    if (!bytes) return std::nullopt;
    return decode_recording(*bytes).recording;
}

// A field of the record's first format, an array read by position.
struct ArrayField {
    enum class Kind : std::uint8_t { Options, Best, Checkpoint } kind;
    Mode mode = Mode::Marathon;  // whose best, for a best
};
// The array form's positions. They are fixed: the modes added since keep
// their bests under their keys only, as the groups added since do.
constexpr std::array<ArrayField, 4> ARRAY_FORM{{
    {ArrayField::Kind::Options},
    {ArrayField::Kind::Best, Mode::Marathon},
    {ArrayField::Kind::Best, Mode::Sprint},
    {ArrayField::Kind::Checkpoint},
}};

// Whether a mode's best has a place in the array form: the bests of the
// first format are always written, those of the modes added since only once
// they hold a best, so that a player who never plays such a mode keeps the
// file of a game without it.
constexpr bool first_format_best(Mode mode) {
    return std::ranges::any_of(ARRAY_FORM, [mode](const ArrayField& field) {
        return field.kind == ArrayField::Kind::Best && field.mode == mode;
    });
}

// Puts every setting of a group back to its default.
void reset_group(Options& options, std::string_view group) {
    const Options defaults;
    for (const Setting& setting : SETTINGS) {
        if (setting.group != group) continue;
        switch (setting.kind) {
        case SettingKind::Flag: options.*setting.flag = defaults.*setting.flag; break;
        case SettingKind::Number: options.*setting.number = defaults.*setting.number; break;
        }
    }
}

// One setting's value: a switch takes a boolean; a number takes any JSON
// number, and one outside its range reads as its default. A value of another
// type reads as the setting's default too, except for the switches of the
// first file format, where it makes the file unreadable.
bool read_setting(Options& options, const Setting& setting, const json& value) {
    const Options defaults;
    switch (setting.kind) {
    case SettingKind::Flag:
        if (value.is_boolean()) {
            options.*setting.flag = value.get<bool>();
        } else if (setting.wrong_type_unreadable) {
            return false;
        } else {
            options.*setting.flag = defaults.*setting.flag;
        }
        return true;
    case SettingKind::Number: {
        if (value.is_number()) {
            float number = float_from_json(value.get<double>());
            // A range that starts at 0 offers nothing between 0 and its first
            // step: a value there reads as 0 (for the repeat interval: straight
            // to the wall), never as a step too short to count.
            if (setting.min == 0.0f && number > 0.0f && number < setting.step) number = 0.0f;
            options.*setting.number = setting_accepts(setting, number) ? number : setting.initial;
        } else if (setting.wrong_type_unreadable) {
            return false;
        } else {
            options.*setting.number = setting.initial;
        }
        return true;
    }
    }
    return false;
}

// A group's value of the wrong shape as a whole: unreadable when a value of
// the wrong type is for any of its settings, else every one of them takes
// its default.
bool read_wrong_group(Options& options, std::string_view group) {
    const bool unreadable = std::ranges::any_of(
        SETTINGS, [&](const Setting& setting) { return setting.group == group && setting.wrong_type_unreadable; });
    if (unreadable) return false;
    reset_group(options, group);
    return true;
}

// The settings of a group from its object (known keys in any order, others
// skipped) or its array form (the values in table order, missing trailing
// ones left as they are). Another value leaves the group's settings at their
// defaults, or makes the file unreadable for a group of the first format.
bool read_group(Options& options, std::string_view group, const json& value) {
    if (value.is_object()) {
        for (const auto& item : value.items()) {
            for (const Setting& setting : SETTINGS) {
                if (setting.group != group || item.key() != setting.key) continue;
                if (!read_setting(options, setting, item.value())) return false;
            }
        }
        return true;
    }
    if (value.is_array()) {
        if (value.size() > group_size(group)) return read_wrong_group(options, group);
        std::size_t index = 0;
        for (const Setting& setting : SETTINGS) {
            if (setting.group != group || index == value.size()) continue;
            if (!read_setting(options, setting, value[index++])) return false;
        }
        return true;
    }
    return read_wrong_group(options, group);
}

bool read_best_score(std::uint32_t& best, const json& value) {
    constexpr std::uint64_t MAX = std::numeric_limits<std::uint32_t>::max();
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > MAX) return false;
        best = static_cast<std::uint32_t>(number);
        return true;
    }
    // "-0" reads as a signed zero integer; it is not negative.
    if (value.is_number_integer() && value.get<std::int64_t>() == 0) {
        best = 0;
        return true;
    }
    return false;
}

bool read_best_sprint(std::optional<float>& best, const json& value) {
    if (value.is_null()) {
        best.reset();
    } else if (value.is_number_unsigned()) {
        best = static_cast<float>(value.get<std::uint64_t>());
    } else if (value.is_number_integer()) {
        best = static_cast<float>(value.get<std::int64_t>());
    } else if (value.is_number_float()) {
        best = float_from_json(value.get<double>());
    } else {
        return false;
    }
    return true;
}

bool read_checkpoint(std::optional<Game>& checkpoint, const json& value) {
    if (value.is_null()) {
        checkpoint.reset();
        return true;
    }
    checkpoint = read_snapshot(value);
    return checkpoint.has_value();
}

// A mode's best, read as the kind of record its row keeps.
bool read_best(Best& best, Mode mode, const json& value) {
    switch (rules(mode).record) {
    case Record::Score: return read_best_score(best.score, value);
    case Record::Time: return read_best_sprint(best.time, value);
    case Record::None: return true;
    }
    return true;
}

void write_best(std::string& out, const Best& best, Mode mode) {
    switch (rules(mode).record) {
    case Record::Score: out += std::to_string(best.score); break;
    case Record::Time:
        if (best.time) {
            write_float(out, *best.time);
        } else {
            out += "null";
        }
        break;
    case Record::None: break;
    }
}

bool read_array_field(Data& data, const ArrayField& field, const json& value) {
    switch (field.kind) {
    case ArrayField::Kind::Options: return read_group(data.options, OPTIONS_GROUP, value);
    case ArrayField::Kind::Best: return read_best(data.best(field.mode), field.mode, value);
    case ArrayField::Kind::Checkpoint: return read_checkpoint(data.checkpoint, value);
    }
    return false;
}

void write_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

// Whether every setting of a group holds its default.
bool group_at_defaults(const Options& options, std::string_view group) {
    const Options defaults;
    for (const Setting& setting : SETTINGS) {
        if (setting.group != group) continue;
        switch (setting.kind) {
        case SettingKind::Flag:
            if (options.*setting.flag != defaults.*setting.flag) return false;
            break;
        case SettingKind::Number:
            if (options.*setting.number != defaults.*setting.number) return false;
            break;
        }
    }
    return true;
}

// The object of a group's settings, keys in table order.
void write_group(std::string& out, const Options& options, std::string_view group) {
    out += '{';
    bool first = true;
    for (const Setting& setting : SETTINGS) {
        if (setting.group != group) continue;
        if (!first) out += ',';
        first = false;
        out += '"';
        out += setting.key;
        out += "\":";
        switch (setting.kind) {
        case SettingKind::Flag: write_bool(out, options.*setting.flag); break;
        case SettingKind::Number: write_float(out, options.*setting.number); break;
        }
    }
    out += '}';
}

// Every failure of a save is this one line on standard error.
void report_save_failure(int error) {
    std::fprintf(stderr, "Nyrel Stack: could not save progress: %s\n", std::strerror(error));
}

void report_file_failure(const StoredFile& file, int error) {
    std::fprintf(stderr, "Nyrel Stack: could not %s %s: %s\n", file.remove ? "remove" : "save",
                 file.path.filename().c_str(), std::strerror(error));
}

}  // namespace

// One thread that runs the atomic write of the progress file, so that no
// frame waits for the storage (an fsync on an SD card takes up to 200 ms).
// The frame hands it the text of a record; a record handed over while one is
// being written replaces any that still waits, so the newest one is written
// next. A failed write prints its one line and is not retried here: the
// App hands the record over again at its next save. After a failed write the
// writer knows nothing of what the file holds (a failure after the rename
// leaves the new record there, one before it the old), so the next save
// writes its record whatever it is. The lock guards only the hand-over and
// the outcome, never a write.
class ProgressWriter {
public:
    // What the App reads back: the text the file holds, when the last write
    // succeeded, and whether a record waits or is being written.
    struct State {
        std::optional<std::string> written;
        bool pending = false;
    };

    ProgressWriter(const SaveCalls& calls, std::filesystem::path path)
        : calls_(calls), path_(std::move(path)), thread_([this] { run(); }) {}

    // Writes what still waits, then ends the thread.
    ~ProgressWriter() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        work_.notify_one();
        thread_.join();
    }
    ProgressWriter(const ProgressWriter&) = delete;
    ProgressWriter& operator=(const ProgressWriter&) = delete;

    // keep_old: the file there is damaged and kept aside by the first write
    // that gets that far.
    void hand(std::string text, bool keep_old) {
        {
            const std::lock_guard lock(mutex_);
            waiting_ = std::move(text);
            keep_old_ = keep_old_ || keep_old;
        }
        work_.notify_one();
    }

    // A file beside the progress file, written (or removed) after the
    // record and the files handed before it.
    void hand(StoredFile file) {
        {
            const std::lock_guard lock(mutex_);
            files_.push_back(std::move(file));
        }
        work_.notify_one();
    }

    State state() {
        const std::lock_guard lock(mutex_);
        return State{written_, waiting_.has_value() || busy_};
    }

    // Returns once nothing waits and nothing is being written (true), or
    // at the deadline when there is one (false).
    bool wait(std::optional<std::chrono::steady_clock::time_point> deadline) {
        std::unique_lock lock(mutex_);
        const auto idle = [this] { return !waiting_ && files_.empty() && !busy_; };
        if (!deadline) {
            idle_.wait(lock, idle);
            return true;
        }
        return idle_.wait_until(lock, *deadline, idle);
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        while (true) {
            work_.wait(lock, [this] { return waiting_ || !files_.empty() || stopping_; });
            if (!waiting_ && !files_.empty()) {
                StoredFile file = std::move(files_.front());
                files_.pop_front();
                busy_ = true;
                lock.unlock();
                if (const int error = store_file(calls_, file); error != 0) report_file_failure(file, error);
                lock.lock();
                busy_ = false;
                idle_.notify_all();
                continue;
            }
            if (!waiting_) return;
            std::string text = std::move(*waiting_);
            waiting_.reset();
            busy_ = true;
            bool keep_old = keep_old_;
            lock.unlock();
            const int error = write_file_atomically(calls_, path_, text, keep_old);
            if (error != 0) report_save_failure(error);
            lock.lock();
            if (!keep_old) keep_old_ = false;
            if (error == 0) {
                written_ = std::move(text);
            } else {
                written_.reset();
            }
            busy_ = false;
            idle_.notify_all();
        }
    }

    const SaveCalls calls_;
    const std::filesystem::path path_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable idle_;
    std::optional<std::string> waiting_;
    std::deque<StoredFile> files_;
    std::optional<std::string> written_;
    bool busy_ = false;
    bool keep_old_ = false;
    bool stopping_ = false;
    std::thread thread_;  // last: started once the rest is ready
};

namespace {

// What a read of the progress file found: the record when it reads, whether
// the file is damaged (its bytes were read and refused, or it is not a
// regular file), or the error of a read that the system could not make.
struct Stored {
    std::optional<Data> data;
    bool missing = false;
    bool damaged = false;
    int error = 0;
};

Stored read_stored(const std::filesystem::path& path, const SaveCalls& calls);

// Whether a setting holds the same value in two sets of options.
bool same_setting(const Options& one, const Options& other, const Setting& setting) {
    switch (setting.kind) {
    case SettingKind::Flag: return one.*setting.flag == other.*setting.flag;
    case SettingKind::Number: return one.*setting.number == other.*setting.number;
    }
    return true;
}

// A record that could not be read at start-up and reads now, merged into
// the session's: the better of each best result; each setting the player has
// not changed since the start (from loaded), and the bindings when the
// player has not changed them, take the file's; and the file's checkpoint is
// kept unless the session holds a run of its own, which the player is then
// playing.
void keep_unseen_records(Data& live, const Options& loaded, const Remap& loaded_remap, const Data& stored,
                         bool session_run) {
    for (const ModeRules& row : MODES) live.best(row.mode) = better_best(row.mode, live.best(row.mode), stored.best(row.mode));
    for (const Setting& setting : SETTINGS) {
        if (!same_setting(live.options, loaded, setting)) continue;  // changed in this session
        switch (setting.kind) {
        case SettingKind::Flag: live.options.*setting.flag = stored.options.*setting.flag; break;
        case SettingKind::Number: live.options.*setting.number = stored.options.*setting.number; break;
        }
    }
    if (live.remap == loaded_remap) live.remap = stored.remap;
    if (!session_run) {
        live.checkpoint = stored.checkpoint;
        live.recording = stored.recording;
    }
}

}  // namespace

bool chinese_interface(const char* pellan_lang, const char* lang) {
    const char* deciding = nullptr;
    if (pellan_lang != nullptr && is_utf8(pellan_lang)) {
        deciding = pellan_lang;
    } else if (lang != nullptr && is_utf8(lang)) {
        deciding = lang;
    }
    return deciding != nullptr && std::string_view(deciding).starts_with("zh");
}

std::optional<std::filesystem::path> progress_location(const char* save_dir, const char* data_home,
                                                       const char* home) {
    if (save_dir != nullptr && *save_dir != '\0') return std::filesystem::path(save_dir) / FILE_NAME;
    // The desktop's data directory, as every XDG program reads it: only an
    // absolute path counts, anything else falls back to HOME's.
    if (data_home != nullptr && *data_home == '/') {
        return std::filesystem::path(data_home) / DATA_DIRECTORY / FILE_NAME;
    }
    // An empty HOME names no directory, as an empty PELLAN_SAVE_DIR does not:
    // it would put the progress under the launcher's working directory.
    if (home != nullptr && *home != '\0') {
        return std::filesystem::path(home) / HOME_DATA / DATA_DIRECTORY / FILE_NAME;
    }
    return std::nullopt;
}

std::optional<Data> parse_progress(std::string_view text) {
    if (!is_utf8(text)) return std::nullopt;
    const std::optional<json> document = parse_json(text);
    if (!document) return std::nullopt;
    Data data;
    if (document->is_object()) {
        for (const auto& item : document->items()) {
            if (item.key() == OPTIONS_KEY && !read_group(data.options, OPTIONS_GROUP, item.value())) return std::nullopt;
            for (const ModeRules& row : MODES) {
                if (row.record == Record::None || item.key() != row.best_key) continue;
                if (!read_best(data.best(row.mode), row.mode, item.value())) return std::nullopt;
            }
            if (item.key() == CHECKPOINT_KEY && !read_checkpoint(data.checkpoint, item.value())) return std::nullopt;
            // The groups added since have no place in the array form.
            for (const std::string_view group : LATER_GROUPS) {
                if (item.key() == group && !read_group(data.options, group, item.value())) return std::nullopt;
            }
            // Neither have the player's bindings, read leniently control by
            // control: nothing in them makes the file unreadable.
            if (item.key() == REMAP_KEY) data.remap = read_remap(item.value());
            if (item.key() == RECORDING_KEY) data.recording = read_recording(item.value());
        }
        return data;
    }
    if (document->is_array()) {
        if (document->size() > ARRAY_FORM.size()) return std::nullopt;
        for (std::size_t i = 0; i < document->size(); ++i) {
            if (!read_array_field(data, ARRAY_FORM[i], (*document)[i])) return std::nullopt;
        }
        return data;
    }
    return std::nullopt;
}

void vet(Data& data) {
    if (data.checkpoint && !data.checkpoint->is_valid()) data.checkpoint.reset();
    // A recording is kept only beside the run it recorded.
    if (data.recording && !(data.checkpoint && data.recording->start.mode == data.checkpoint->mode)) {
        data.recording.reset();
    }
    for (Best& best : data.bests) {
        if (best.time && !(std::isfinite(*best.time) && *best.time > 0.0f)) best.time.reset();
    }
}

Best better_best(Mode mode, const Best& one, const Best& other) {
    Best best = one;
    switch (rules(mode).record) {
    case Record::Score: best.score = std::max(one.score, other.score); break;
    case Record::Time:
        if (other.time && (!one.time || *other.time < *one.time)) best.time = other.time;
        break;
    case Record::None: break;
    }
    return best;
}

bool set_best(Best& best, const Game& run) {
    switch (rules(run.mode).record) {
    case Record::Score:
        if (run.score <= best.score) return false;
        best.score = run.score;
        return true;
    case Record::Time:
        if (!run.won || (best.time && run.elapsed >= *best.time)) return false;
        best.time = run.elapsed;
        return true;
    case Record::None: return false;
    }
    return false;
}

std::string serialize(const Data& data) {
    std::string out = "{\"";
    out += OPTIONS_KEY;
    out += "\":";
    write_group(out, data.options, OPTIONS_GROUP);
    // Each left out while it holds the defaults, so that a player who never
    // changes them keeps the file of a game without them.
    for (const std::string_view group : LATER_GROUPS) {
        if (group_at_defaults(data.options, group)) continue;
        out += ",\"";
        out += group;
        out += "\":";
        write_group(out, data.options, group);
    }
    // Likewise the bindings, which hold only what differs from the
    // platform's mapping.
    if (!data.remap.empty()) {
        out += ",\"";
        out += REMAP_KEY;
        out += "\":";
        write_remap(out, data.remap);
    }
    for (const ModeRules& row : MODES) {
        if (row.record == Record::None) continue;
        if (!first_format_best(row.mode) && data.best(row.mode) == Best{}) continue;
        out += ",\"";
        out += row.best_key;
        out += "\":";
        write_best(out, data.best(row.mode), row.mode);
    }
    out += ",\"";
    out += CHECKPOINT_KEY;
    out += "\":";
    if (data.checkpoint) {
        write_snapshot(out, *data.checkpoint);
    } else {
        out += "null";
    }
    if (data.checkpoint && data.recording) {
        if (const std::optional<std::string> text = recording_text(*data.recording)) {
            out += ",\"";
            out += RECORDING_KEY;
            out += "\":\"";
            out += *text;
            out += '"';
        }
    }
    out += '}';
    return out;
}

namespace {

Stored read_stored(const std::filesystem::path& path, const SaveCalls& calls) {
    SmallFile file = read_small_file(path, PROGRESS_LIMIT, calls);
    Stored stored;
    switch (file.found) {
    case SmallFile::Found::text:
        stored.data = parse_progress(file.text);
        if (stored.data) {
            vet(*stored.data);
        } else {
            stored.damaged = true;
        }
        break;
    case SmallFile::Found::nothing: stored.missing = true; break;
    case SmallFile::Found::refused: stored.damaged = true; break;
    case SmallFile::Found::failed: stored.error = file.error; break;
    }
    return stored;
}

}  // namespace

std::optional<Data> read_progress(const std::filesystem::path& path) {
    return read_stored(path, SaveCalls::real()).data;
}

App App::load(const Launch& launch, const SaveCalls& calls) {
    App app;
    app.store.save_calls = calls;
    app.zh = chinese_interface(c_value(launch.pellan_lang), c_value(launch.lang));
    app.store.save_path = progress_location(c_value(launch.save_dir), c_value(launch.data_home), c_value(launch.home));
    if (app.store.save_path) {
        Stored stored = read_stored(*app.store.save_path, calls);
        if (stored.data) app.data = std::move(*stored.data);
        app.store.damaged = stored.damaged;
        app.store.unread = stored.error != 0 || stored.missing;
        app.replays = read_replays(replays_folder(*app.store.save_path), calls, app.store.replay_names);
    }
    app.store.loaded = app.data.options;
    app.store.loaded_remap = app.data.remap;
    return app;
}

bool App::look_again(int& error) {
    error = 0;
    if (!store.unread || !store.save_path) return true;
    const Stored stored = read_stored(*store.save_path, store.save_calls);
    if (stored.error != 0) {
        error = stored.error;
        return false;
    }
    store.unread = false;
    store.damaged = stored.damaged;
    if (stored.data) {
        // A run stored by this session is the session's own run.
        const bool session_run = (game && !game->ended) || data.checkpoint.has_value();
        const Remap before = data.remap;
        keep_unseen_records(data, store.loaded, store.loaded_remap, *stored.data, session_run);
        if (data.remap != before) use_platform_mapping(bindings.platform);
        store.dirty = true;
    }
    return true;
}

void App::save(bool snapshot) {
    if (snapshot && game && !game->ended) {
        data.checkpoint = *game;
        data.recording = recording;
        store.dirty = true;
    }
    if (!store.dirty) return;
    if (!store.save_path) {
        store.dirty = false;
        return;
    }
    // The record that loading could not read is never replaced unseen.
    if (int error = 0; !look_again(error)) {
        report_save_failure(error);
        return;
    }
    std::string text = serialize(data);
    if (store.writer) {
        const ProgressWriter::State state = store.writer->state();
        if (state.pending) {
            if (text == store.handed) return;  // on its way
        } else if (state.written == text) {
            store.dirty = false;  // the file holds it, and nothing else is on its way
            return;
        }
        store.writer->hand(text, store.damaged);
        store.damaged = false;  // the writer keeps the damaged file now
        store.handed = std::move(text);
        return;
    }
    if (const int error = write_file_atomically(store.save_calls, *store.save_path, text, store.damaged); error != 0) {
        report_save_failure(error);
        return;
    }
    store.dirty = false;
}

void App::write_in_background() {
    if (store.writer || !store.save_path) return;
    try {
        store.writer = std::make_shared<ProgressWriter>(store.save_calls, *store.save_path);
    } catch (const std::system_error&) {
        // No thread to be had: the saves stay on this thread.
    }
}

bool App::save_and_wait(bool snapshot, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    const auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    };
    save(snapshot);
    // A write that failed (the record in flight was this one, or the storage
    // failed once) is tried once more, so that the final record reaches the
    // file whenever the storage allows it.
    for (int attempt = 0;; ++attempt) {
        if (!wait_for_writer(std::max(left(), std::chrono::milliseconds::zero()))) return false;
        if (!store.dirty || attempt == EXIT_RETRIES) return true;
        save(false);
    }
}

int store_file(const FileCalls& calls, StoredFile& file) {
    if (file.remove) return calls.remove(file.path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
    if (file.fresh) {
        struct stat info {};
        if (calls.stat(file.path.c_str(), &info) == 0) return EEXIST;
        if (errno != ENOENT) return errno;
    }
    return write_file_atomically(calls, file.path, file.text, file.keep_old);
}

void App::keep_file(StoredFile file) {
    if (store.writer) {
        store.writer->hand(std::move(file));
        return;
    }
    if (const int error = store_file(store.save_calls, file); error != 0) report_file_failure(file, error);
}

bool App::wait_for_writer(std::chrono::milliseconds bound) {
    if (!store.writer) return true;
    const bool bounded = bound != std::chrono::milliseconds::max();
    if (!store.writer->wait(bounded ? std::optional(std::chrono::steady_clock::now() + bound) : std::nullopt)) {
        return false;
    }
    if (store.dirty && store.writer->state().written == serialize(data)) store.dirty = false;
    return true;
}

}  // namespace nyrel
