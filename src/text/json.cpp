// The JSON text rule of the readers.
#include "text/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

namespace nyrel {
namespace {

using json = nlohmann::json;

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_number_char(char c) { return is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// Whether token is exactly one JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view token) {
    std::size_t at = 0;
    auto digits = [&] {
        const std::size_t start = at;
        while (at < token.size() && is_digit(token[at])) ++at;
        return at - start;
    };
    if (at < token.size() && token[at] == '-') ++at;
    if (at < token.size() && token[at] == '0') {
        ++at;
    } else if (digits() == 0) {
        return false;
    }
    if (at < token.size() && token[at] == '.') {
        ++at;
        if (digits() == 0) return false;
    }
    if (at < token.size() && (token[at] == 'e' || token[at] == 'E')) {
        ++at;
        if (at < token.size() && (token[at] == '+' || token[at] == '-')) ++at;
        if (digits() == 0) return false;
    }
    return at == token.size();
}

// The power of ten of the leading digit of a JSON number that is not zero,
// saturated far beyond the double range.
long decimal_magnitude(std::string_view token) {
    constexpr long FAR = 100000;
    std::size_t at = token.starts_with('-') ? 1 : 0;
    long magnitude = 0;
    std::size_t integer_digits = 0;
    bool leading = true;
    for (; at < token.size() && is_digit(token[at]); ++at) {
        if (leading && token[at] == '0') continue;
        leading = false;
        ++integer_digits;
    }
    if (integer_digits > 0) {
        magnitude = static_cast<long>(std::min<std::size_t>(integer_digits, FAR)) - 1;
    } else if (at < token.size() && token[at] == '.') {
        magnitude = -1;
        for (++at; at < token.size() && token[at] == '0'; ++at) magnitude = std::max(magnitude - 1, -FAR);
    }
    while (at < token.size() && token[at] != 'e' && token[at] != 'E') ++at;
    if (at == token.size()) return magnitude;
    ++at;
    const bool negative = token[at] == '-';
    if (token[at] == '+' || token[at] == '-') ++at;
    long exponent = 0;
    for (; at < token.size(); ++at) exponent = std::min(exponent * 10 + (token[at] - '0'), FAR);
    return std::clamp(magnitude + (negative ? -exponent : exponent), -FAR, FAR);
}

// Whether a JSON number is too large in magnitude for a double (one too
// small reads as zero or a subnormal, which the library takes as it is).
bool past_double_range(std::string_view number) {
    double value = 0.0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
    return result.ec == std::errc::result_out_of_range && decimal_magnitude(number) > 0;
}

// The JSON library refuses a number past the double range as a syntax error,
// which would make the whole document unreadable. Gives the text with every
// such number replaced by the largest double of its sign, or nothing when the
// text has none. Strings are skipped; text that is not a number is left for
// the parser to refuse.
std::optional<std::string> with_numbers_in_range(std::string_view text) {
    constexpr std::string_view LARGEST = "1.7976931348623157e308";
    std::optional<std::string> changed;
    std::size_t copied = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (c == '"') {
            for (++at; at < text.size() && text[at] != '"'; ++at) {
                if (text[at] == '\\') ++at;
            }
            ++at;
            continue;
        }
        if (c != '-' && !is_digit(c)) {
            ++at;
            continue;
        }
        const std::size_t start = at;
        while (at < text.size() && is_number_char(text[at])) ++at;
        const std::string_view token = text.substr(start, at - start);
        // Without an exponent, 308 digits stay below the largest double: the
        // numbers of a usual document are passed over at once.
        const bool may_be_past = token.find_first_of("eE") != std::string_view::npos || token.size() > 308;
        if (!may_be_past || !is_json_number(token) || !past_double_range(token)) continue;
        if (!changed) changed.emplace();
        changed->append(text.substr(copied, start - copied));
        if (token.starts_with('-')) changed->push_back('-');
        changed->append(LARGEST);
        copied = at;
    }
    if (changed) changed->append(text.substr(copied));
    return changed;
}

std::optional<json> parse_checked(std::string_view text, RepeatedKeys repeated) {
    // Keys seen so far in each object that is still open, innermost last.
    std::vector<std::set<std::string>> open_objects;
    bool twice = false;
    const json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start: open_objects.emplace_back(); break;
            case json::parse_event_t::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            case json::parse_event_t::key:
                if (!open_objects.empty() && parsed.is_string() &&
                    !open_objects.back().insert(parsed.get<std::string>()).second) {
                    twice = true;
                }
                break;
            default: break;
        }
        return true;
    };
    json value = json::parse(text.begin(), text.end(), repeated == RepeatedKeys::refused ? watch : nullptr, false);
    if (value.is_discarded() || twice) return std::nullopt;
    return value;
}

}  // namespace

std::optional<json> parse_json(std::string_view text, RepeatedKeys repeated) {
    // The JSON library skips a byte-order mark before the value and ends the
    // text at a NUL byte, so that anything after one would go unseen.
    if (text.starts_with(BYTE_ORDER_MARK) || text.find('\0') != std::string_view::npos) return std::nullopt;
    try {
        if (const std::optional<std::string> in_range = with_numbers_in_range(text)) {
            return parse_checked(*in_range, repeated);
        }
        return parse_checked(text, repeated);
    } catch (...) {
        // The parse reports errors as a discarded value; this only keeps an
        // allocation failure from leaving the module.
        return std::nullopt;
    }
}

}  // namespace nyrel
