// The JSON snapshot of a run: the compact writer, the lenient reader with its
// array forms, the consistency test, and the JSON helpers the progress store
// shares.
#include "game/snapshot.hpp"

#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "text/json.hpp"

namespace nyrel {
namespace {

using json = nlohmann::json;

constexpr std::array<std::string_view, KIND_COUNT> KIND_NAMES{"I", "O", "T", "J", "L", "S", "Z"};

// The poses play can reach: x from -2 (an upright I against the left wall)
// to 8, y from 20 (a flat piece on the floor) up to -5. Kicks lift a piece
// above the grid while the rows beneath its tests block them: an I can be
// carried to y -5, the other turning kinds to -4 (the search in the game
// tests finds these over every board and plays each highest pose on a real
// one). A checkpoint taken at any moment of play passes.
constexpr std::int8_t MIN_X = -2, MAX_X = 8;
constexpr std::int8_t MIN_Y = -5, MAX_Y = 20;

// --- writing ---------------------------------------------------------------

std::string_view kind_name(Kind kind) {
    const auto value = static_cast<std::size_t>(kind);
    return value >= 1 && value <= KIND_COUNT ? KIND_NAMES[value - 1] : std::string_view{"?"};
}

template <typename Integer>
void write_integer(std::string& out, Integer value) {
    char buffer[24];
    const auto result = std::to_chars(std::begin(buffer), std::end(buffer), value);
    out.append(buffer, result.ptr);
}

void write_string(std::string& out, std::string_view text) {
    out += '"';
    out += text;
    out += '"';
}

void write_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

void write_key(std::string& out, std::string_view key) {
    write_string(out, key);
    out += ':';
}

void write_piece(std::string& out, const Piece& piece) {
    out += '{';
    write_key(out, "kind");
    write_string(out, kind_name(piece.kind));
    out += ',';
    write_key(out, "rot");
    write_integer(out, static_cast<unsigned>(piece.rot));
    out += ',';
    write_key(out, "x");
    write_integer(out, static_cast<int>(piece.x));
    out += ',';
    write_key(out, "y");
    write_integer(out, static_cast<int>(piece.y));
    out += '}';
}

template <std::size_t N>
void write_kinds(std::string& out, const std::array<Kind, N>& kinds) {
    out += '[';
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0) out += ',';
        write_string(out, kind_name(kinds[i]));
    }
    out += ']';
}

void write_bag(std::string& out, const Bag& bag) {
    out += '{';
    write_key(out, "seed");
    write_integer(out, bag.seed);
    out += ',';
    write_key(out, "kinds");
    write_kinds(out, bag.kinds);
    out += ',';
    write_key(out, "cursor");
    write_integer(out, static_cast<std::uint64_t>(bag.cursor));
    out += '}';
}

void write_grid(std::string& out, const Grid& grid) {
    out += '[';
    for (std::size_t r = 0; r < grid.size(); ++r) {
        if (r > 0) out += ',';
        out += '[';
        for (std::size_t c = 0; c < grid[r].size(); ++c) {
            if (c > 0) out += ',';
            write_integer(out, static_cast<unsigned>(grid[r][c]));
        }
        out += ']';
    }
    out += ']';
}

// --- reading ---------------------------------------------------------------

std::optional<std::int64_t> integer_in(const json& value, std::int64_t low, std::int64_t high) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(high)) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number < low || number > high) return std::nullopt;
        return number;
    }
    return std::nullopt;
}

template <typename Unsigned>
bool read_unsigned(const json& value, Unsigned& out) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > std::numeric_limits<Unsigned>::max()) return false;
        out = static_cast<Unsigned>(number);
        return true;
    }
    // Only a literal with a minus sign arrives signed; "-0" is one of them.
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number < 0 || static_cast<std::uint64_t>(number) > std::numeric_limits<Unsigned>::max()) {
            return false;
        }
        out = static_cast<Unsigned>(number);
        return true;
    }
    return false;
}

bool read_int8(const json& value, std::int8_t& out) {
    const auto number = integer_in(value, INT8_MIN, INT8_MAX);
    if (!number) return false;
    out = static_cast<std::int8_t>(*number);
    return true;
}

bool read_bool(const json& value, bool& out) {
    if (!value.is_boolean()) return false;
    out = value.get<bool>();
    return true;
}

// Any JSON number, rounded to single precision; a value beyond the float
// range does not fit the field.
bool read_float(const json& value, float& out) {
    if (!value.is_number()) return false;
    const float number = float_from_json(value.get<double>());
    if (std::isinf(number)) return false;
    out = number;
    return true;
}

template <typename Enum, std::size_t N>
bool read_name(const json& value, const std::array<std::string_view, N>& names, std::size_t first,
               Enum& out) {
    if (!value.is_string()) return false;
    const auto* text = value.get_ptr<const std::string*>();
    for (std::size_t i = 0; i < N; ++i) {
        if (*text == names[i]) {
            out = static_cast<Enum>(i + first);
            return true;
        }
    }
    return false;
}

bool read_kind(const json& value, Kind& out) { return read_name(value, KIND_NAMES, 1, out); }
bool read_mode(const json& value, Mode& out) {
    if (!value.is_string()) return false;
    const auto* text = value.get_ptr<const std::string*>();
    for (const ModeRules& row : MODES) {
        if (*text == row.name) {
            out = row.mode;
            return true;
        }
    }
    return false;
}

template <std::size_t N>
bool read_kinds(const json& value, std::array<Kind, N>& out) {
    if (!value.is_array() || value.size() != N) return false;
    for (std::size_t i = 0; i < N; ++i) {
        if (!read_kind(value[i], out[i])) return false;
    }
    return true;
}

bool read_grid(const json& value, Grid& out) {
    if (!value.is_array() || value.size() != out.size()) return false;
    for (std::size_t r = 0; r < out.size(); ++r) {
        const json& row = value[r];
        if (!row.is_array() || row.size() != out[r].size()) return false;
        for (std::size_t c = 0; c < out[r].size(); ++c) {
            if (!read_unsigned(row[c], out[r][c])) return false;
        }
    }
    return true;
}

// One field of a record: its key, whether it may be missing, and how its
// value is read into the record.
template <typename Record>
struct Field {
    std::string_view key;
    bool optional;
    bool (*read)(const json&, Record&);
};

// The number of values the array form of a record needs at least: optional
// fields at the end may be left off (a run saved before they existed).
template <typename Record, std::size_t N>
constexpr std::size_t required_values(const std::array<Field<Record>, N>& fields) {
    std::size_t count = N;
    while (count > 0 && fields[count - 1].optional) --count;
    return count;
}

// Reads a record from its object form (keys in any order, unknown keys
// skipped, every required key present) or its array form (the values in
// field order, one per field; optional fields at the end may be missing).
template <typename Record, std::size_t N>
bool read_record(const json& value, const std::array<Field<Record>, N>& fields, Record& out) {
    if (value.is_array()) {
        if (value.size() > N || value.size() < required_values(fields)) return false;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (!fields[i].read(value[i], out)) return false;
        }
        return true;
    }
    if (!value.is_object()) return false;
    std::array<bool, N> seen{};
    for (const auto& [key, item] : value.items()) {
        for (std::size_t i = 0; i < N; ++i) {
            if (fields[i].key != key) continue;
            if (!fields[i].read(item, out)) return false;
            seen[i] = true;
            break;
        }
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (!seen[i] && !fields[i].optional) return false;
    }
    return true;
}

constexpr std::array<Field<Piece>, 4> PIECE_FIELDS{{
    {"kind", false, [](const json& v, Piece& p) { return read_kind(v, p.kind); }},
    {"rot", false, [](const json& v, Piece& p) { return read_unsigned(v, p.rot); }},
    {"x", false, [](const json& v, Piece& p) { return read_int8(v, p.x); }},
    {"y", false, [](const json& v, Piece& p) { return read_int8(v, p.y); }},
}};

bool read_cursor(const json& value, std::size_t& out) {
    std::uint64_t cursor = 0;
    if (!read_unsigned(value, cursor)) return false;
    out = static_cast<std::size_t>(cursor);
    return true;
}

constexpr std::array<Field<Bag>, 3> BAG_FIELDS{{
    {"seed", false, [](const json& v, Bag& b) { return read_unsigned(v, b.seed); }},
    {"kinds", false, [](const json& v, Bag& b) { return read_kinds(v, b.kinds); }},
    {"cursor", false, [](const json& v, Bag& b) { return read_cursor(v, b.cursor); }},
}};

bool read_held(const json& value, std::optional<Kind>& out) {
    if (value.is_null()) {
        out.reset();
        return true;
    }
    Kind kind{};
    if (!read_kind(value, kind)) return false;
    out = kind;
    return true;
}

// The run's counters came later: a snapshot without them reads with zeros.
constexpr std::array<Field<Game>, 23> GAME_FIELDS{{
    {"mode", false, [](const json& v, Game& g) { return read_mode(v, g.mode); }},
    {"grid", false, [](const json& v, Game& g) { return read_grid(v, g.grid); }},
    {"active", false, [](const json& v, Game& g) { return read_record(v, PIECE_FIELDS, g.active); }},
    {"next", false, [](const json& v, Game& g) { return read_kinds(v, g.next); }},
    {"held", true, [](const json& v, Game& g) { return read_held(v, g.held); }},
    {"hold_used", false, [](const json& v, Game& g) { return read_bool(v, g.hold_used); }},
    {"lines", false, [](const json& v, Game& g) { return read_unsigned(v, g.lines); }},
    {"score", false, [](const json& v, Game& g) { return read_unsigned(v, g.score); }},
    {"elapsed", false, [](const json& v, Game& g) { return read_float(v, g.elapsed); }},
    {"ended", false, [](const json& v, Game& g) { return read_bool(v, g.ended); }},
    {"won", false, [](const json& v, Game& g) { return read_bool(v, g.won); }},
    {"bag", false, [](const json& v, Game& g) { return read_record(v, BAG_FIELDS, g.bag); }},
    {"fall", false, [](const json& v, Game& g) { return read_float(v, g.fall); }},
    {"lock", false, [](const json& v, Game& g) { return read_float(v, g.lock); }},
    {"resets", false, [](const json& v, Game& g) { return read_unsigned(v, g.resets); }},
    {"lowest", false, [](const json& v, Game& g) { return read_int8(v, g.lowest); }},
    {"twisted", false, [](const json& v, Game& g) { return read_bool(v, g.twisted); }},
    {"combo", false, [](const json& v, Game& g) { return read_unsigned(v, g.combo); }},
    {"chain", false, [](const json& v, Game& g) { return read_bool(v, g.chain); }},
    {"pieces", true, [](const json& v, Game& g) { return read_unsigned(v, g.pieces); }},
    {"max_combo", true, [](const json& v, Game& g) { return read_unsigned(v, g.max_combo); }},
    {"twists", true, [](const json& v, Game& g) { return read_unsigned(v, g.twists); }},
    {"quads", true, [](const json& v, Game& g) { return read_unsigned(v, g.quads); }},
}};

}  // namespace

namespace {

// Whether the shortest decimal text of value reads as exactly number.
bool shortest_text_reads_as(float value, double number) {
    std::array<char, 32> buffer{};
    const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    double parsed = 0.0;
    const auto read = std::from_chars(buffer.data(), written.ptr, parsed);
    return read.ec == std::errc{} && parsed == number;
}

}  // namespace

float float_from_json(double number) {
    constexpr double FLOAT_MAX = std::numeric_limits<float>::max();
    constexpr double OVERFLOW = 0x1.ffffffp127;  // half a unit past the largest float
    constexpr float INFINITE = std::numeric_limits<float>::infinity();
    const double magnitude = std::fabs(number);
    if (magnitude >= OVERFLOW) return number > 0.0 ? INFINITE : -INFINITE;
    if (magnitude > FLOAT_MAX) return static_cast<float>(std::copysign(FLOAT_MAX, number));
    float rounded = static_cast<float>(number);
    // The text went to double first. When that double lies exactly halfway
    // between two floats, rounding it again breaks the tie to even, which may
    // not be the float the text was written from (7.038531e-26 is one such
    // text). Take the neighbour whose shortest text gives this very double.
    if (static_cast<double>(rounded) != number) {
        const float other = std::nextafter(rounded, number > static_cast<double>(rounded) ? INFINITE : -INFINITE);
        const double halfway = (static_cast<double>(rounded) + static_cast<double>(other)) / 2;
        if (halfway == number && !shortest_text_reads_as(rounded, number) && shortest_text_reads_as(other, number)) {
            rounded = other;
        }
    }
    return rounded;
}

void write_float(std::string& out, float value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[32];
    const auto result = std::to_chars(std::begin(buffer), std::end(buffer), value);
    const std::string_view digits(buffer, static_cast<std::size_t>(result.ptr - buffer));
    out += digits;
    if (digits.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void write_snapshot(std::string& out, const Game& game) {
    out += '{';
    write_key(out, "mode");
    write_string(out, rules(game.mode).name);
    out += ',';
    write_key(out, "grid");
    write_grid(out, game.grid);
    out += ',';
    write_key(out, "active");
    write_piece(out, game.active);
    out += ',';
    write_key(out, "next");
    write_kinds(out, game.next);
    out += ',';
    write_key(out, "held");
    if (game.held) {
        write_string(out, kind_name(*game.held));
    } else {
        out += "null";
    }
    out += ',';
    write_key(out, "hold_used");
    write_bool(out, game.hold_used);
    out += ',';
    write_key(out, "lines");
    write_integer(out, game.lines);
    out += ',';
    write_key(out, "score");
    write_integer(out, game.score);
    out += ',';
    write_key(out, "elapsed");
    write_float(out, game.elapsed);
    out += ',';
    write_key(out, "ended");
    write_bool(out, game.ended);
    out += ',';
    write_key(out, "won");
    write_bool(out, game.won);
    out += ',';
    write_key(out, "bag");
    write_bag(out, game.bag);
    out += ',';
    write_key(out, "fall");
    write_float(out, game.fall);
    out += ',';
    write_key(out, "lock");
    write_float(out, game.lock);
    out += ',';
    write_key(out, "resets");
    write_integer(out, static_cast<unsigned>(game.resets));
    out += ',';
    write_key(out, "lowest");
    write_integer(out, static_cast<int>(game.lowest));
    out += ',';
    write_key(out, "twisted");
    write_bool(out, game.twisted);
    out += ',';
    write_key(out, "combo");
    write_integer(out, game.combo);
    out += ',';
    write_key(out, "chain");
    write_bool(out, game.chain);
    out += ',';
    write_key(out, "pieces");
    write_integer(out, game.pieces);
    out += ',';
    write_key(out, "max_combo");
    write_integer(out, game.max_combo);
    out += ',';
    write_key(out, "twists");
    write_integer(out, game.twists);
    out += ',';
    write_key(out, "quads");
    write_integer(out, game.quads);
    out += '}';
}

std::string snapshot(const Game& game) {
    std::string out;
    write_snapshot(out, game);
    return out;
}

std::optional<Game> read_snapshot(const nlohmann::json& value) {
    Game game;
    if (!read_record(value, GAME_FIELDS, game)) return std::nullopt;
    return game;
}

std::optional<Game> read_snapshot(std::string_view text) {
    const std::optional<nlohmann::json> value = parse_json(text);
    if (!value) return std::nullopt;
    return read_snapshot(*value);
}

std::optional<Game> read_snapshot(const char* text) { return read_snapshot(std::string_view(text)); }

std::optional<Game> read_snapshot(const std::string& text) {
    return read_snapshot(std::string_view(text));
}

bool Game::is_valid() const {
    // Rule 1 also makes sure the active kind is one of the seven, so that no
    // later rule looks up a shape with an unchecked value.
    const auto kind_value = static_cast<std::size_t>(active.kind);
    if (active.rot > 3 || kind_value < 1 || kind_value > KIND_COUNT) return false;
    if (ended || won) return false;
    if (active.x < MIN_X || active.x > MAX_X || active.y < MIN_Y || active.y > MAX_Y) return false;
    if (bag.cursor > bag.kinds.size() || bag.seed == 0) return false;

    std::array<bool, KIND_COUNT + 1> present{};
    for (const Kind kind : bag.kinds) {
        const auto value = static_cast<std::size_t>(kind);
        if (value < 1 || value > KIND_COUNT) return false;
        present[value] = true;
    }
    for (std::size_t value = 1; value <= KIND_COUNT; ++value) {
        if (!present[value]) return false;
    }

    for (const auto& row : grid) {
        bool has_empty = false;
        for (const std::uint8_t cell : row) {
            if (cell > KIND_COUNT) return false;
            if (cell == 0) has_empty = true;
        }
        if (!has_empty) return false;
    }

    if (!(fall >= 0.0f && fall <= MAX_FALL)) return false;
    if (!(lock >= 0.0f && lock <= MAX_LOCK)) return false;
    if (resets > MAX_RESETS) return false;
    if (!std::isfinite(elapsed) || elapsed < 0.0f) return false;

    const std::optional<std::uint32_t> target = goal(mode);
    if (target && lines >= *target) return false;
    // A run whose time is up has ended.
    if (const std::optional<float> limit = rules(mode).time_limit; limit && !(elapsed < *limit)) return false;

    return fits(active);
}

}  // namespace nyrel
