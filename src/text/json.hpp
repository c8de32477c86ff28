// The one rule by which every reader of a JSON document (the progress file,
// a run's snapshot, the input mapping) takes its text. The game rules use
// only this parse; they never touch the file system.
#pragma once

#include <cstdint>
#include <optional>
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

}  // namespace nyrel
