// The JSON text rule of the readers and the bounded read of a small file.
#include "text/text.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <set>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

FileCalls FileCalls::real() {
    return FileCalls{
        [](const char* path, mode_t mode) { return ::mkdir(path, mode); },
        [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
        [](int fd, const void* data, size_t size) { return ::write(fd, data, size); },
        [](int fd) { return ::fsync(fd); },
        [](int fd) { return ::close(fd); },
        [](const char* from, const char* to) { return ::rename(from, to); },
        [](const char* path) { return ::unlink(path); },
        [](const char* from, const char* to) { return ::link(from, to); },
        [](const char* path, struct stat* info) { return ::stat(path, info); },
        [](int fd, struct stat* info) { return ::fstat(fd, info); },
        [](int fd, void* data, size_t size) { return ::read(fd, data, size); },
    };
}

SmallFile read_small_file(const std::filesystem::path& path, std::size_t limit, const FileCalls& calls) {
    using Found = SmallFile::Found;
    const auto failed = [&path](int error) {
        // No file, or a file where a directory of the path should be: nothing
        // stands at the path, unless it is a link that leads nowhere. A link
        // loop stands there too, and neither is a file.
        if (error == ENOENT || error == ENOTDIR) {
            struct stat link {};
            return SmallFile{::lstat(path.c_str(), &link) == 0 ? Found::refused : Found::nothing, {}, 0};
        }
        if (error == ELOOP || error == EOVERFLOW) return SmallFile{Found::refused, {}, 0};
        return SmallFile{Found::failed, {}, error};
    };
    const SmallFile refused{Found::refused, {}, 0};
    // Looked up before it is opened: opening a device may do something of its own.
    struct stat info {};
    if (calls.stat(path.c_str(), &info) != 0) return failed(errno);
    if (!S_ISREG(info.st_mode)) return refused;
    // Not blocking and checked again once open, for a file replaced by a pipe
    // in between.
    const int fd = calls.open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) return failed(errno);
    const auto closing = [&](SmallFile result) {
        calls.close(fd);
        return result;
    };
    if (calls.fstat(fd, &info) != 0) return closing(failed(errno));
    if (!S_ISREG(info.st_mode)) return closing(refused);
    if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > limit) return closing(refused);
    SmallFile file{Found::text, {}, 0};
    file.text.reserve(static_cast<std::size_t>(info.st_size));
    // One byte past the limit tells a file that grew since the lookup.
    std::array<char, 4096> buffer{};
    while (file.text.size() <= limit) {
        const std::size_t room = std::min(buffer.size(), limit + 1 - file.text.size());
        const ssize_t got = calls.read(fd, buffer.data(), room);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return closing(failed(errno));
        if (got == 0) break;
        file.text.append(buffer.data(), static_cast<std::size_t>(got));
    }
    if (file.text.size() > limit) return closing(refused);
    return closing(std::move(file));
}

std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit) {
    SmallFile file = read_small_file(path, limit, FileCalls::real());
    if (file.found != SmallFile::Found::text) return std::nullopt;
    return std::move(file.text);
}

Utf8Char decode_utf8(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(at);
    if (lead < 0x80) return {static_cast<int>(lead), 1};
    std::size_t length = 0;
    int value = 0;
    // The second byte's range rules out overlong forms (after E0 and F0),
    // surrogates (after ED) and values past U+10FFFF (after F4).
    unsigned low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = static_cast<int>(lead & 0x1Fu);
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = static_cast<int>(lead & 0x0Fu);
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = static_cast<int>(lead & 0x07u);
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {};
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (at + k >= text.size()) return {-1, k};
        const unsigned next = byte(at + k);
        const unsigned lo = k == 1 ? low : 0x80;
        const unsigned hi = k == 1 ? high : 0xBF;
        if (next < lo || next > hi) return {-1, k};
        value = (value << 6) | static_cast<int>(next & 0x3Fu);
    }
    return {value, length};
}

int next_codepoint(std::string_view text, std::size_t& at) {
    const Utf8Char character = decode_utf8(text, at);
    at += character.length;
    return character.codepoint;
}

bool is_utf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        if (next_codepoint(bytes, at) < 0) return false;
    }
    return true;
}

Launch Launch::from_environment() {
    const auto variable = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
    Launch launch;
    launch.pellan_lang = variable("PELLAN_LANG");
    launch.lang = variable("LANG");
    launch.save_dir = variable("PELLAN_SAVE_DIR");
    launch.data_home = variable("XDG_DATA_HOME");
    launch.home = variable("HOME");
    launch.font_dir = variable("PELLAN_FONT_DIR");
    launch.input_config = variable("PELLAN_INPUT_CONFIG");
    launch.swap_ab = variable("PELLAN_SWAP_AB");
    launch.volume_keys_device = variable("PELLAN_VOLUME_KEYS_DEVICE");
    return launch;
}

}  // namespace nyrel
