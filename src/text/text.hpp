// Text from outside the program: the one rule by which every reader of a
// JSON document (the progress file, a run's snapshot, the input mapping)
// takes its text, and the bounded read of a small file. The game rules use
// only the parse; they never touch the file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include <sys/stat.h>
#include <sys/types.h>

namespace nyrel {

// How a reader takes a key that occurs twice in one object.
enum class RepeatedKeys : std::uint8_t { refused, last_wins };

// Parses a JSON text: exactly one value, followed only by blanks (space, tab,
// carriage return, line feed). A byte-order mark, a NUL byte anywhere or any
// syntax error gives nothing, as does a repeated key when refused. A number
// past the double range reads as the largest double of its sign, so that a
// reader treats it as any other number too large for its key. Never throws.
std::optional<nlohmann::json> parse_json(std::string_view text, RepeatedKeys repeated = RepeatedKeys::refused);

// One character of a UTF-8 text: its code point and the bytes it takes. An
// ill-formed sequence (a stray continuation byte, a cut-short sequence, an
// overlong form, a UTF-16 surrogate, a value past U+10FFFF) has no code
// point (-1), and its length is that of its maximal subpart, at least 1: a
// reader that replaces each with one mark follows the Unicode practice.
struct Utf8Char {
    int codepoint = -1;
    std::size_t length = 1;
};
// The character at text[at], which must lie inside text.
Utf8Char decode_utf8(std::string_view text, std::size_t at);

// Decodes the character at text[at] and moves at past it; -1 for an
// ill-formed sequence.
int next_codepoint(std::string_view text, std::size_t& at);

// Whether bytes are well-formed UTF-8 throughout.
bool is_utf8(std::string_view bytes);

// The launcher's variables, read once at start-up and handed to the modules
// that depend on them. A field is empty when its variable is unset; values
// are the raw bytes, not necessarily UTF-8.
struct Launch {
    std::optional<std::string> pellan_lang;         // PELLAN_LANG
    std::optional<std::string> lang;                // LANG
    std::optional<std::string> save_dir;            // PELLAN_SAVE_DIR
    std::optional<std::string> data_home;           // XDG_DATA_HOME
    std::optional<std::string> home;                // HOME
    std::optional<std::string> font_dir;            // PELLAN_FONT_DIR
    std::optional<std::string> input_config;        // PELLAN_INPUT_CONFIG
    std::optional<std::string> swap_ab;             // PELLAN_SWAP_AB
    std::optional<std::string> volume_keys_device;  // PELLAN_VOLUME_KEYS_DEVICE

    // The variables of this process's environment.
    static Launch from_environment();
};

// A variable's value as the C library gives it: null when unset.
inline const char* c_value(const std::optional<std::string>& value) {
    return value ? value->c_str() : nullptr;
}

// The kernel calls by which the program reads and stores its own files. The
// defaults are the real calls; tests swap in failing, short, slow or racing
// ones. Each follows its system call's contract: -1 (or a negative count)
// and errno on failure.
struct FileCalls {
    int (*make_directory)(const char* path, mode_t mode);
    int (*open)(const char* path, int flags, mode_t mode);
    ssize_t (*write)(int fd, const void* data, size_t size);
    int (*sync)(int fd);
    int (*close)(int fd);
    int (*rename)(const char* from, const char* to);
    int (*remove)(const char* path);
    int (*link)(const char* from, const char* to);
    int (*stat)(const char* path, struct stat* info);
    int (*fstat)(int fd, struct stat* info);
    ssize_t (*read)(int fd, void* data, size_t size);

    static FileCalls real();
};

// Replaces the file at path with text in one step, so that at every instant
// path holds the old file or the new one, whole, and the new one survives a
// power cut once this returns 0: the missing directories of path are made
// (each synced into its parent), whatever stands at the temporary path (path
// with the extension "tmp") is removed (a directory there is kept aside as a
// damaged file is), a fresh file is created there exclusively, written
// whole, synced and closed, then renamed over path, and the directory is
// synced. With keep_old, what stands at path is first kept under a name of
// its own beside it (path + ".bad", else the first free of ".bad.1" to
// ".bad.9"; when all are taken the oldest kept file gives way), and keep_old
// is cleared once it has been, so that a later call never keeps the
// program's own file. 0, or the errno of the call that failed. What path
// holds after a failure depends on the call: up to the rename (the
// directories, the temporary file, keeping the old file, the rename itself)
// path holds what it held; after it (opening or syncing the directory) path
// already holds the new text, which a power cut may yet take back to the old.
int write_file_atomically(const FileCalls& calls, const std::filesystem::path& path, std::string_view text,
                          bool& keep_old);

// What a bounded read of a small file found at its path.
struct SmallFile {
    enum class Found : std::uint8_t {
        text,     // a regular file within the limit, read whole
        nothing,  // no such file (nor a directory on the way to it)
        refused,  // something is there, but not a regular file within the limit (a link to nothing too)
        failed,   // the system could not look it up or read it (permission, I/O, no memory or descriptors)
    };
    Found found = Found::nothing;
    std::string text;  // with text: the content
    int error = 0;     // with failed: the errno of the call that failed
};

// Reads the regular file at path when it holds at most limit bytes. A pipe or
// a device is never read and never waited on, also when one is swapped in
// between the lookup and the open.
SmallFile read_small_file(const std::filesystem::path& path, std::size_t limit, const FileCalls& calls);

// The whole content of the regular file at path when it holds at most limit
// bytes; nothing when it is missing, unreadable, larger, or not a regular
// file.
std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit);

}  // namespace nyrel
