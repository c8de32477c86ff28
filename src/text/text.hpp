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

#include <nlohmann/json.hpp>

namespace nyrel {

// How a reader takes a key that occurs twice in one object.
enum class RepeatedKeys : std::uint8_t { refused, last_wins };

// Parses a JSON text: exactly one value, followed only by blanks (space, tab,
// carriage return, line feed). A byte-order mark, a NUL byte anywhere or any
// syntax error gives nothing, as does a repeated key when refused. A number
// past the double range reads as the largest double of its sign, so that a
// reader treats it as any other number too large for its key. Never throws.
std::optional<nlohmann::json> parse_json(std::string_view text, RepeatedKeys repeated = RepeatedKeys::refused);

// Whether bytes are well-formed UTF-8: no overlong forms, no UTF-16
// surrogates, nothing past U+10FFFF.
bool is_utf8(std::string_view bytes);

// The whole content of the regular file at path when it holds at most limit
// bytes; nothing when it is missing, unreadable, larger, or not a regular
// file. A pipe or a device is never read and never waited on.
std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit);

}  // namespace nyrel
