// Game rules of Nyrel Stack: piece kinds and shapes, the board and the run
// record, the shuffle bag, gravity and locking, scoring, and the JSON snapshot
// of a run. Pure and deterministic: no raylib, no file system, no clock except
// clock_seed(), no global state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nyrel {

// Board: 10 columns, 22 rows (row 0 at the top), the top 2 rows hidden.
inline constexpr int W = 10;
inline constexpr int H = 22;
inline constexpr int HIDDEN = 2;

enum class Kind : std::uint8_t { I = 1, O = 2, T = 3, J = 4, L = 5, S = 6, Z = 7 };
inline constexpr std::size_t KIND_COUNT = 7;

enum class Mode : std::uint8_t { Marathon = 0, Sprint = 1, Practice = 2, Ultra = 3 };
// The number of modes: every table with a row per mode has this size and is
// indexed by the mode's value.
inline constexpr std::size_t MODE_COUNT = 4;

// Which personal best a finished run of a mode can set.
enum class Record : std::uint8_t { None, Score, Time };

// What differs from mode to mode. The renderer keeps the texts of a mode in
// its one texts row, in a table sized by MODE_COUNT.
struct ModeRules {
    Mode mode;
    std::string_view name;  // the mode's name in a snapshot
    Record record;          // the personal best a finished run can set
    // The progress file's key of the mode's best; empty when it keeps none.
    std::string_view best_key;
    // Seconds of play after which the run ends; none: no time limit.
    std::optional<float> time_limit;
    std::optional<std::uint32_t> goal;  // lines that win the run; none: no target
    // Gravity, the lock delay and the point multiplier follow the level, and
    // a lock that reaches a new level says so. Otherwise the pace is fixed
    // at the two values below and every lock scores at multiplier 1.
    bool climbs;
    float gravity;     // seconds per row, when the mode does not climb
    float lock_delay;  // seconds, when the mode does not climb
};

// Seconds per gravity row of a climbing mode, by level 1..15.
inline constexpr std::array<float, 15> LEVEL_GRAVITY{
    0.88f, 0.73f, 0.61f, 0.51f, 0.42f, 0.35f, 0.29f, 0.235f,
    0.19f, 0.15f, 0.115f, 0.088f, 0.067f, 0.051f, 0.04f,
};
// The lock delay of a climbing mode: from 0.56 s at level 1, 0.014 s less
// for each level above, never below 0.36 s.
inline constexpr float LEVEL_LOCK_DELAY = 0.56f;
inline constexpr float LEVEL_LOCK_DELAY_STEP = 0.014f;
inline constexpr float LEVEL_LOCK_DELAY_FLOOR = 0.36f;

inline constexpr std::array<ModeRules, MODE_COUNT> MODES{{
    {Mode::Marathon, "Marathon", Record::Score, "best_score", std::nullopt, 150, true, 0.0f, 0.0f},
    {Mode::Sprint, "Sprint", Record::Time, "best_sprint", std::nullopt, 40, false, 0.75f, 0.56f},
    {Mode::Practice, "Practice", Record::None, "", std::nullopt, std::nullopt, false, 1.35f, 0.8f},
    // Two minutes for the highest score, at the first level's pace for good.
    {Mode::Ultra, "Ultra", Record::Score, "best_ultra", 120.0f, std::nullopt, false, LEVEL_GRAVITY[0], LEVEL_LOCK_DELAY},
}};

// Whether a value is a mode. The switch names every mode and has no default,
// so a mode added to the enum does not compile until it is named here (an
// unnamed enumerator is an error in every build, not only with warnings as
// errors); the check below then asks for MODE_COUNT and its row in MODES.
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch"
constexpr bool is_mode(Mode mode) {
    switch (mode) {
        case Mode::Marathon:
        case Mode::Sprint:
        case Mode::Practice:
        case Mode::Ultra: return true;
    }
    return false;
}
#pragma GCC diagnostic pop

namespace detail {
constexpr bool modes_in_order() {
    for (std::size_t value = 0; value <= UINT8_MAX; ++value) {
        const auto mode = static_cast<Mode>(value);
        if (is_mode(mode) != (value < MODE_COUNT)) return false;
        if (value < MODE_COUNT && (MODES[value].mode != mode || MODES[value].name.empty())) return false;
        // A mode that keeps a best names its own key in the file, and only such a mode.
        if (value < MODE_COUNT && (MODES[value].record == Record::None) != MODES[value].best_key.empty()) {
            return false;
        }
        // A time limit leaves some time to play.
        if (value < MODE_COUNT && MODES[value].time_limit && !(*MODES[value].time_limit > 0.0f)) return false;
        for (std::size_t other = 0; value < MODE_COUNT && other < value; ++other) {
            if (!MODES[value].best_key.empty() && MODES[other].best_key == MODES[value].best_key) return false;
        }
    }
    return true;
}
}  // namespace detail
static_assert(detail::modes_in_order(), "every mode has its row in MODES, at its own value, and each best its own key");

constexpr const ModeRules& rules(Mode mode) { return MODES[static_cast<std::size_t>(mode)]; }

// The mode's line target: 150, 40, or nothing for Practice and Ultra.
constexpr std::optional<std::uint32_t> goal(Mode mode) { return rules(mode).goal; }

// Seconds per row under soft drop unless the player sets another interval,
// or the mode's own gravity when that is faster.
inline constexpr float SOFT_DROP_INTERVAL = 0.036f;

// The lock delay resets a piece resting on the stack can spend on shifts and
// turns before the timer runs on.
inline constexpr std::uint8_t MAX_RESETS = 12;

namespace detail {
constexpr float longest_gravity() {
    float longest = 0.0f;
    for (const ModeRules& row : MODES) {
        const float interval = row.climbs ? LEVEL_GRAVITY[0] : row.gravity;
        longest = interval > longest ? interval : longest;
    }
    return longest;
}
constexpr float longest_lock_delay() {
    float longest = 0.0f;
    for (const ModeRules& row : MODES) {
        const float delay = row.climbs ? LEVEL_LOCK_DELAY : row.lock_delay;
        longest = delay > longest ? delay : longest;
    }
    return longest;
}
}  // namespace detail

// The gravity timer of a run never exceeds the longest row interval of any
// mode; a stored run with more cannot be a state of play.
inline constexpr float MAX_FALL = detail::longest_gravity();
// The lock timer a stored run may hold: a second, above the longest lock
// delay of any mode.
inline constexpr float MAX_LOCK = 1.0f;
static_assert(MAX_LOCK >= detail::longest_lock_delay());

// A cell offset inside a piece's box; dx grows to the right, dy downward.
struct Offset {
    std::int8_t dx = 0;
    std::int8_t dy = 0;
    bool operator==(const Offset&) const = default;
};

// A board cell; rows may be negative (above the grid) while placing a piece.
struct Cell {
    std::int8_t col = 0;
    std::int8_t row = 0;
    bool operator==(const Cell&) const = default;
};

// The four offsets of a kind in an orientation 0..3, in table order.
const std::array<Offset, 4>& cells(Kind kind, std::uint8_t rot);

// The five (dx, dy) offsets a turn of kind from orientation from to the
// adjacent orientation to tries, in order; the first is always (0, 0).
const std::array<Offset, 5>& kick_tests(Kind kind, std::uint8_t from, std::uint8_t to);

struct Piece {
    Kind kind = Kind::I;
    std::uint8_t rot = 0;
    std::int8_t x = 0;
    std::int8_t y = 0;

    // The four board cells, in the order of cells(kind, rot).
    std::array<Cell, 4> cells() const;
    bool operator==(const Piece&) const = default;
};

using Grid = std::array<std::array<std::uint8_t, W>, H>;

// Seven-kind shuffle bag driven by xorshift64*.
struct Bag {
    std::uint64_t seed = 1;
    std::array<Kind, 7> kinds{Kind::I, Kind::O, Kind::T, Kind::J, Kind::L, Kind::S, Kind::Z};
    std::size_t cursor = 7;

    Bag() = default;
    explicit Bag(std::uint64_t seed);

    Kind draw();
    std::uint64_t next64();
    bool operator==(const Bag&) const = default;
};

// A seed from the wall clock, for every new run.
std::uint64_t clock_seed();

// What one lock did.
struct LockEvent {
    std::array<std::size_t, 4> rows{};  // cleared grid rows, bottom-most first; 0 past count
    std::size_t count = 0;
    std::array<Cell, 4> cells{};  // the locked piece's cells, in Piece::cells() order
    Kind kind = Kind::I;
    std::uint32_t combo = 0;
    std::uint32_t points = 0;
    bool twist = false;
    bool new_level = false;
    bool operator==(const LockEvent&) const = default;
};

// One run. Fields in snapshot order.
struct Game {
    Mode mode = Mode::Marathon;
    Grid grid{};
    Piece active{};
    std::array<Kind, 3> next{Kind::I, Kind::I, Kind::I};
    std::optional<Kind> held;
    bool hold_used = false;
    std::uint32_t lines = 0;
    std::uint32_t score = 0;
    float elapsed = 0.0f;
    bool ended = false;
    bool won = false;
    Bag bag{};
    float fall = 0.0f;
    float lock = 0.0f;
    std::uint8_t resets = 0;
    std::int8_t lowest = 2;
    bool twisted = false;
    std::uint32_t combo = 0;
    bool chain = false;
    // What the run has done so far, for its result: pieces locked, the
    // longest unbroken series of clearing locks, T-spin locks and four-row
    // clears. Each saturates.
    std::uint32_t pieces = 0;
    std::uint32_t max_combo = 0;
    std::uint32_t twists = 0;
    std::uint32_t quads = 0;

    Game() = default;  // for readers that fill the record field by field
    Game(Mode mode, std::uint64_t seed);

    // Board and movement.
    bool fits(const Piece& piece) const;
    void spawn(Kind kind);
    void spawn_next();
    bool shift(std::int8_t dx);
    bool rotate(bool clockwise);
    Piece ghost() const;
    bool hold();

    // Gravity, locking and line clears. soft_interval is the player's
    // soft-drop pace in seconds per row; 0 (or less) moves the piece
    // straight to its ghost row without locking it.
    std::optional<LockEvent> step(bool soft, bool nudge, float dt, float soft_interval = SOFT_DROP_INTERVAL);
    // Runs the run's clock by dt. In a mode with a time limit, a frame that
    // reaches the limit is the run's last: the clock stops at the limit and
    // the run ends, won. True while the run goes on.
    bool run_clock(float dt);
    // Whether a frame of dt seconds reaches the mode's time limit.
    bool out_of_time(float dt) const;
    std::optional<LockEvent> hard_drop();
    LockEvent lock_piece();

    // Scoring and levels.
    std::size_t level() const;
    float level_progress() const;
    bool is_twist() const;
    std::uint32_t award(std::size_t count, bool twist);

    // Whether a loaded snapshot can be a real state of play.
    bool is_valid() const;

    bool operator==(const Game&) const = default;
};

// --- Snapshot ---------------------------------------------------------------
// (its JSON form, shared with the progress store: game/snapshot.hpp)

std::string snapshot(const Game& game);

// Reads a snapshot from a JSON text by itself (the text rule of parse_json,
// a repeated key refused); nothing on any error.
std::optional<Game> read_snapshot(std::string_view text);
// The text form for the string types that a JSON value also converts from.
std::optional<Game> read_snapshot(const char* text);
std::optional<Game> read_snapshot(const std::string& text);

}  // namespace nyrel
