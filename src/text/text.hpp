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

// The whole content of the regular file at path when it holds at most limit
// bytes; nothing when it is missing, unreadable, larger, or not a regular
// file. A pipe or a device is never read and never waited on.
std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit);

}  // namespace nyrel
