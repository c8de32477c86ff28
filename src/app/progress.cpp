// The progress store: language and location from the launcher's variables, the
// lenient reader of progress.json, and its atomic write through progress.tmp.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "game/snapshot.hpp"
#include "text/text.hpp"

namespace nyrel {
namespace {

using nlohmann::json;

constexpr std::string_view FILE_NAME = "progress.json";
constexpr std::string_view HOME_DIRECTORY = ".local/share/nyrel-stack";

// File order of the record's fields, also the order of its array form.
constexpr std::array<std::string_view, 4> DATA_KEYS{"options", "best_score", "best_sprint", "checkpoint"};

// One setting's value: a switch takes a boolean; a number takes any JSON
// number, and one outside its range reads as its default. Another type makes
// the file unreadable.
bool read_setting(Options& options, const Setting& setting, const json& value) {
    switch (setting.kind) {
    case SettingKind::Flag:
        if (!value.is_boolean()) return false;
        options.*setting.flag = value.get<bool>();
        return true;
    case SettingKind::Number: {
        if (!value.is_number()) return false;
        const float number = float_from_json(value.get<double>());
        options.*setting.number = setting_accepts(setting, number) ? number : setting.initial;
        return true;
    }
    }
    return false;
}

// The settings of a group from its object (known keys in any order, others
// skipped) or its array form (the values in table order, missing trailing
// ones left as they are).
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
        if (value.size() > group_size(group)) return false;
        std::size_t index = 0;
        for (const Setting& setting : SETTINGS) {
            if (setting.group != group || index == value.size()) continue;
            if (!read_setting(options, setting, value[index++])) return false;
        }
        return true;
    }
    return false;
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

bool read_field(Data& data, std::size_t index, const json& value) {
    switch (index) {
    case 0: return read_group(data.options, OPTIONS_GROUP, value);
    case 1: return read_best_score(data.best_score, value);
    case 2: return read_best_sprint(data.best_sprint, value);
    default: return read_checkpoint(data.checkpoint, value);
    }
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
bool report_save_failure(int error) {
    std::fprintf(stderr, "Nyrel Stack: could not save progress: %s\n", std::strerror(error));
    return false;
}

// Opens directory and flushes its entries to the storage device, so that a
// file created, renamed or made in it survives a power cut. A file system
// that cannot sync a directory (EINVAL) has nothing more to do.
bool sync_directory(const SaveCalls& calls, const std::filesystem::path& directory) {
    const int fd = calls.open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return report_save_failure(errno);
    const int synced = calls.sync(fd);
    const int error = errno;
    calls.close(fd);
    if (synced != 0 && error != EINVAL) return report_save_failure(error);
    return true;
}

// Creates directory and its missing parents; existing directories are fine.
// The parent of every directory made here is synced, so that the new entry
// is kept.
bool make_directories(const SaveCalls& calls, const std::filesystem::path& directory) {
    std::filesystem::path prefix;
    for (const auto& part : directory) {
        prefix /= part;
        if (part.empty() || part == prefix.root_path()) continue;
        if (calls.make_directory(prefix.c_str(), 0777) == 0) {
            const std::filesystem::path parent = prefix.parent_path();
            if (!sync_directory(calls, parent.empty() ? "." : parent)) return false;
            continue;
        }
        const int error = errno;
        if (error != EEXIST) return report_save_failure(error);
        // Something is there: a directory, or a link to one, is fine. A link
        // that leads nowhere or into a loop names its own error.
        struct stat info {};
        if (::stat(prefix.c_str(), &info) != 0) return report_save_failure(errno);
        if (!S_ISDIR(info.st_mode)) return report_save_failure(ENOTDIR);
    }
    return true;
}

// Writes the whole buffer, going on after short writes and interrupted ones.
bool write_all(const SaveCalls& calls, int fd, std::string_view bytes, int& error) {
    while (!bytes.empty()) {
        const ssize_t written = calls.write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        if (written == 0) {
            // A regular file that accepts nothing would make this loop forever.
            error = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix) {
    std::filesystem::path result = path;
    result += suffix;
    return result;
}

// Replaces the file at path with text in one step: progress.tmp is written,
// synced and closed, then renamed over it, and the directory is synced so
// that the rename survives a power cut. With keep_old, the file at path is
// first moved to progress.json.bad (replacing an older one), and keep_old is
// cleared once it has been: whatever stands at path after that is the
// program's own, even if this save fails later on. False (reported) on any
// failure.
bool write_progress(const SaveCalls& calls, const std::filesystem::path& path, std::string_view text, bool& keep_old) {
    const std::filesystem::path directory = path.parent_path();
    if (!directory.empty() && !make_directories(calls, directory)) return false;
    std::filesystem::path temporary = path;
    temporary.replace_extension("tmp");
    // Whatever is left at progress.tmp (a failed save's file, a pipe, a link
    // to another file) is removed, never opened: the save always writes a
    // fresh regular file of its own.
    if (calls.remove(temporary.c_str()) != 0 && errno != ENOENT) return report_save_failure(errno);
    const int fd =
        calls.open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return report_save_failure(errno);
    int error = 0;
    if (!write_all(calls, fd, text, error)) {
        calls.close(fd);
        return report_save_failure(error);
    }
    if (calls.sync(fd) != 0) {
        error = errno;
        calls.close(fd);
        return report_save_failure(error);
    }
    if (calls.close(fd) != 0) return report_save_failure(errno);
    // Moved, not copied: its bytes stay as they were whatever it is, and a
    // pipe or a device there is never opened. Gone already is fine.
    if (keep_old) {
        if (calls.rename(path.c_str(), with_suffix(path, ".bad").c_str()) != 0 && errno != ENOENT) {
            return report_save_failure(errno);
        }
        keep_old = false;
    }
    if (calls.rename(temporary.c_str(), path.c_str()) != 0) return report_save_failure(errno);
    return sync_directory(calls, directory.empty() ? "." : directory);
}

// Whether anything (a file, a directory, a link even if it leads nowhere)
// stands at path.
bool is_present(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

SaveCalls SaveCalls::real() {
    return SaveCalls{
        [](const char* path, mode_t mode) { return ::mkdir(path, mode); },
        [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
        [](int fd, const void* data, size_t size) { return ::write(fd, data, size); },
        [](int fd) { return ::fsync(fd); },
        [](int fd) { return ::close(fd); },
        [](const char* from, const char* to) { return ::rename(from, to); },
        [](const char* path) { return ::unlink(path); },
    };
}

bool chinese_interface(const char* pellan_lang, const char* lang) {
    const char* deciding = nullptr;
    if (pellan_lang != nullptr && is_utf8(pellan_lang)) {
        deciding = pellan_lang;
    } else if (lang != nullptr && is_utf8(lang)) {
        deciding = lang;
    }
    return deciding != nullptr && std::string_view(deciding).starts_with("zh");
}

std::optional<std::filesystem::path> progress_location(const char* save_dir, const char* home) {
    if (save_dir != nullptr && *save_dir != '\0') return std::filesystem::path(save_dir) / FILE_NAME;
    if (home != nullptr) return std::filesystem::path(home) / HOME_DIRECTORY / FILE_NAME;
    return std::nullopt;
}

std::optional<Data> parse_progress(std::string_view text) {
    if (!is_utf8(text)) return std::nullopt;
    const std::optional<json> document = parse_json(text);
    if (!document) return std::nullopt;
    Data data;
    if (document->is_object()) {
        for (const auto& item : document->items()) {
            for (std::size_t i = 0; i < DATA_KEYS.size(); ++i) {
                if (item.key() == DATA_KEYS[i] && !read_field(data, i, item.value())) return std::nullopt;
            }
            // The handling object has no place in the array form.
            if (item.key() == HANDLING_GROUP && !read_group(data.options, HANDLING_GROUP, item.value())) {
                return std::nullopt;
            }
        }
        return data;
    }
    if (document->is_array()) {
        if (document->size() > DATA_KEYS.size()) return std::nullopt;
        for (std::size_t i = 0; i < document->size(); ++i) {
            if (!read_field(data, i, (*document)[i])) return std::nullopt;
        }
        return data;
    }
    return std::nullopt;
}

void vet(Data& data) {
    if (data.checkpoint && !data.checkpoint->is_valid()) data.checkpoint.reset();
    if (data.best_sprint && !(std::isfinite(*data.best_sprint) && *data.best_sprint > 0.0f)) {
        data.best_sprint.reset();
    }
}

std::string serialize(const Data& data) {
    std::string out = "{\"options\":";
    write_group(out, data.options, OPTIONS_GROUP);
    // Left out while it holds the defaults, so that a player who never
    // changes the handling keeps the file of a game without it.
    if (!group_at_defaults(data.options, HANDLING_GROUP)) {
        out += ",\"";
        out += HANDLING_GROUP;
        out += "\":";
        write_group(out, data.options, HANDLING_GROUP);
    }
    out += ",\"best_score\":";
    out += std::to_string(data.best_score);
    out += ",\"best_sprint\":";
    if (data.best_sprint) {
        write_float(out, *data.best_sprint);
    } else {
        out += "null";
    }
    out += ",\"checkpoint\":";
    if (data.checkpoint) {
        write_snapshot(out, *data.checkpoint);
    } else {
        out += "null";
    }
    out += '}';
    return out;
}

std::optional<Data> read_progress(const std::filesystem::path& path) {
    const std::optional<std::string> text = read_small_file(path, PROGRESS_LIMIT);
    if (!text) return std::nullopt;
    std::optional<Data> data = parse_progress(*text);
    if (data) vet(*data);
    return data;
}

App App::load(const Launch& launch) {
    App app;
    app.zh = chinese_interface(c_value(launch.pellan_lang), c_value(launch.lang));
    app.store.save_path = progress_location(c_value(launch.save_dir), c_value(launch.home));
    if (app.store.save_path) {
        if (std::optional<Data> data = read_progress(*app.store.save_path)) {
            app.data = std::move(*data);
        } else {
            app.store.damaged = is_present(*app.store.save_path);
        }
    }
    return app;
}

void App::save(bool snapshot) {
    if (snapshot && game && !game->ended) {
        data.checkpoint = *game;
        store.dirty = true;
    }
    if (!store.dirty) return;
    if (!store.save_path) {
        store.dirty = false;
        return;
    }
    if (write_progress(store.save_calls, *store.save_path, serialize(data), store.damaged)) store.dirty = false;
}

}  // namespace nyrel
