// The progress store: the stored record with one best per mode, the App's
// side of the store, and the pure steps of reading and writing the file.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/remap.hpp"
#include "app/settings.hpp"
#include "game/game.hpp"
#include "game/replay.hpp"
#include "text/files.hpp"

namespace nyrel {

// A mode's personal best: the highest score of a mode that records one, the
// fastest winning time of a mode that records a time. The mode's row says
// which of the two it keeps; the other stays at its default.
struct Best {
    std::uint32_t score = 0;
    std::optional<float> time;
    bool operator==(const Best&) const = default;
};

// The stored progress record.
struct Data {
    Options options;
    // One best per mode, indexed by the mode's value.
    std::array<Best, MODE_COUNT> bests{};
    std::optional<Game> checkpoint;
    // Everything the checkpoint's run was given up to its state, when it
    // was recorded: stored and dropped with the checkpoint.
    std::optional<Recording> recording;
    // The player's own bindings over the platform's mapping.
    Remap remap;
    bool operator==(const Data&) const = default;

    Best& best(Mode mode) { return bests[static_cast<std::size_t>(mode)]; }
    const Best& best(Mode mode) const { return bests[static_cast<std::size_t>(mode)]; }
};

// The kernel calls of a progress save and of the progress file's reads.
using SaveCalls = FileCalls;

// The thread that writes the progress file for the App (progress.cpp).
class ProgressWriter;

// The longest the end of the program waits for the progress file, within a
// launcher's usual grace before it kills the game.
inline constexpr std::chrono::milliseconds EXIT_WAIT{1500};

// A file the store writes beside the progress file (a replay), or removes:
// written once, with the atomic write of the progress file, on the writer's
// thread when there is one. A write that fails is reported once on stderr
// and not tried again; the progress file is never touched by it.
struct StoredFile {
    std::filesystem::path path;
    std::string text;
    // Only where nothing stands yet: a file found there is never replaced.
    bool fresh = false;
    // What stands there is kept beside it (path + ".bad"), for a file that
    // could not be read.
    bool keep_old = false;
    // Removes the file instead (a last run that gave way to a newer one).
    bool remove = false;
};
// Runs one such job through calls; 0 or the errno of the call that failed.
int store_file(const FileCalls& calls, StoredFile& file);

// The progress store's side of the App: where the file lives and whether
// it must be written.
struct Store {
    std::optional<std::filesystem::path> save_path;
    bool dirty = false;
    // The file at save_path was there but could not be read (damaged, too
    // large, not a regular file); the first save keeps it as
    // progress.json.bad before replacing it.
    bool damaged = false;
    // Nothing was read from save_path at start-up: no file was there (a card
    // mounted late, a sync tool yet to write it), or the system could not
    // read it (permission, I/O, no memory or descriptors), which is no fault
    // of its bytes. It is looked at again before a save would replace it and
    // before a new run is chosen; a record found then is merged into the
    // session's (see App::look_again), and while it still cannot be read no
    // save replaces it.
    bool unread = false;
    // The settings and bindings the session started with, to tell those the
    // player has changed since from those a record read later may set.
    Options loaded;
    Remap loaded_remap;
    SaveCalls save_calls = SaveCalls::real();
    // With a writer, saves are written on its thread: a save hands the
    // record's text over and returns. Without one (the tests' Apps), a save
    // writes the file before it returns.
    std::shared_ptr<ProgressWriter> writer;
    // The text last handed to the writer.
    std::string handed;
    // The names of the replays folder that a replay could take, as read at
    // start-up and handed to the writer since.
    std::vector<std::string> replay_names;
};

// --- Progress store: the pure steps, callable from bytes ---------------------

// The most bytes of the checkpoint's recording the file keeps, as its text
// (base64 of its encoding): quick play (110 pieces a minute) takes about
// 2,400 a minute, so a Marathon of 150 lines played in 15 minutes about
// 35,000 and this room an hour and a half. A
// recording that grows beyond it is left out of the file: the run goes on
// and is still recorded, but a run continued from that checkpoint after a
// restart is not.
inline constexpr std::size_t RECORDING_ROOM = 229376;
// Files larger than this are not read at all: the record, with room for
// the checkpoint's recording.
inline constexpr std::size_t PROGRESS_LIMIT = 32768 + RECORDING_ROOM;

// The language decision from the raw values of PELLAN_LANG and LANG (null when
// unset).
bool chinese_interface(const char* pellan_lang, const char* lang);
// The progress file's path from the raw values of PELLAN_SAVE_DIR,
// XDG_DATA_HOME and HOME, in this order (null when unset); nothing when none
// gives a location.
std::optional<std::filesystem::path> progress_location(const char* save_dir, const char* data_home,
                                                       const char* home);
// Reads a progress text by the lenient rules; nothing when it is not UTF-8,
// not well formed, or holds a duplicate key or a value of the wrong type.
// Not vetted.
std::optional<Data> parse_progress(std::string_view text);
// Drops a checkpoint that cannot be a state of play and a best time that is
// not a finite positive number.
void vet(Data& data);

// The better of two bests of a mode, as the mode's kind of record ranks them.
Best better_best(Mode mode, const Best& one, const Best& other);
// Makes a finished run its mode's best when it beats it; true when it did.
bool set_best(Best& best, const Game& run);
// The compact file text, keys in file order.
std::string serialize(const Data& data);
// The progress file at path, read, parsed and vetted; nothing when it is
// missing, too large, unreadable or damaged.
std::optional<Data> read_progress(const std::filesystem::path& path);

}  // namespace nyrel
