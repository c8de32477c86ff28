// The run record and the player's direct actions on the active piece (the fit
// test, spawning, shifting, turning with kicks, the ghost and hold), then
// gravity, the lock delay, hard drop, locking and line clears.
#include "game/game.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace nyrel {
namespace {

constexpr std::int8_t SPAWN_X = 3;
constexpr std::int8_t SPAWN_Y = 2;
constexpr std::uint32_t SOFT_DROP_POINTS = 1;
constexpr std::uint32_t HARD_DROP_POINTS = 2;

// Rows 0 and 1: a piece that locks entirely there without clearing a row
// locks out.
constexpr std::int8_t LOCK_OUT_BELOW = HIDDEN;

using Kicks = std::array<Offset, 5>;

// Kick offsets by the turn they serve, each list tried in order; test 1 is
// always (0, 0). dy grows downward, so a negative dy lifts the piece.
struct KickRow {
    std::uint8_t from;
    std::uint8_t to;
    Kicks tests;
};

constexpr std::array<KickRow, 8> JLSTZ_KICKS{{
    {0, 1, {{{0, 0}, {-1, 0}, {-1, -1}, {0, +2}, {-1, +2}}}},
    {1, 0, {{{0, 0}, {+1, 0}, {+1, +1}, {0, -2}, {+1, -2}}}},
    {1, 2, {{{0, 0}, {+1, 0}, {+1, +1}, {0, -2}, {+1, -2}}}},
    {2, 1, {{{0, 0}, {-1, 0}, {-1, -1}, {0, +2}, {-1, +2}}}},
    {2, 3, {{{0, 0}, {+1, 0}, {+1, -1}, {0, +2}, {+1, +2}}}},
    {3, 2, {{{0, 0}, {-1, 0}, {-1, +1}, {0, -2}, {-1, -2}}}},
    {3, 0, {{{0, 0}, {-1, 0}, {-1, +1}, {0, -2}, {-1, -2}}}},
    {0, 3, {{{0, 0}, {+1, 0}, {+1, -1}, {0, +2}, {+1, +2}}}},
}};

constexpr std::array<KickRow, 8> I_KICKS{{
    {0, 1, {{{0, 0}, {-2, 0}, {+1, 0}, {-2, +1}, {+1, -2}}}},
    {1, 0, {{{0, 0}, {+2, 0}, {-1, 0}, {+2, -1}, {-1, +2}}}},
    {1, 2, {{{0, 0}, {-1, 0}, {+2, 0}, {-1, -2}, {+2, +1}}}},
    {2, 1, {{{0, 0}, {+1, 0}, {-2, 0}, {+1, +2}, {-2, -1}}}},
    {2, 3, {{{0, 0}, {+2, 0}, {-1, 0}, {+2, -1}, {-1, +2}}}},
    {3, 2, {{{0, 0}, {-2, 0}, {+1, 0}, {-2, +1}, {+1, -2}}}},
    {3, 0, {{{0, 0}, {+1, 0}, {-2, 0}, {+1, +2}, {-2, -1}}}},
    {0, 3, {{{0, 0}, {-1, 0}, {+2, 0}, {-1, -2}, {+2, +1}}}},
}};

// Every turn has exactly one row; the tables are searched, not indexed, so
// they read in the order above.
constexpr const Kicks& kicks_for(Kind kind, std::uint8_t from, std::uint8_t to) {
    const auto& table = kind == Kind::I ? I_KICKS : JLSTZ_KICKS;
    for (const auto& row : table) {
        if (row.from == from && row.to == to) return row.tests;
    }
    return table[0].tests;  // unreachable: from and to are adjacent orientations
}

Piece moved(const Piece& piece, int dx, int dy) {
    Piece out = piece;
    out.x = static_cast<std::int8_t>(piece.x + dx);
    out.y = static_cast<std::int8_t>(piece.y + dy);
    return out;
}

// A piece is grounded when it does not fit one row lower.
bool grounded(const Game& game) { return !game.fits(moved(game.active, 0, 1)); }

// Landing bookkeeping after a successful action. A new lowest row restores
// the whole lock delay; otherwise a shift or turn of a piece that was resting
// spends one of its resets, and a move down spends nothing.
enum class Action { ShiftOrTurn, MoveDown };

void land(Game& game, Action action, bool was_grounded) {
    if (game.active.y > game.lowest) {
        game.lowest = game.active.y;
        game.resets = 0;
        game.lock = 0.0f;
    } else if (action == Action::ShiftOrTurn && game.resets < MAX_RESETS && was_grounded) {
        game.resets += 1;
        game.lock = 0.0f;
    }
}

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
    const std::uint32_t sum = a + b;
    return sum < a ? UINT32_MAX : sum;
}

// Seconds per row: the mode's gravity, or under soft drop the soft-drop
// interval when that is faster.
float gravity_interval(const Game& game, bool soft, float soft_interval) {
    const ModeRules& mode = rules(game.mode);
    const float normal = mode.climbs ? LEVEL_GRAVITY[game.level() - 1] : mode.gravity;
    return soft ? std::min(soft_interval, normal) : normal;
}

// Single precision, one rounding per operation.
float lock_delay(const Game& game) {
    const ModeRules& mode = rules(game.mode);
    if (!mode.climbs) return mode.lock_delay;
    const float steps = static_cast<float>(game.level() - 1);
    const float product = LEVEL_LOCK_DELAY_STEP * steps;
    const float delay = LEVEL_LOCK_DELAY - product;
    return std::max(delay, LEVEL_LOCK_DELAY_FLOOR);
}

// One row down: clears twisted and takes a new lowest row into account.
void move_down(Game& game) {
    game.active.y = static_cast<std::int8_t>(game.active.y + 1);
    game.twisted = false;
    land(game, Action::MoveDown, false);
}

}  // namespace

const std::array<Offset, 5>& kick_tests(Kind kind, std::uint8_t from, std::uint8_t to) {
    return kicks_for(kind, from & 3u, to & 3u);
}

Game::Game(Mode mode_value, std::uint64_t seed) : mode(mode_value), bag(seed) {
    const Kind first = bag.draw();
    for (auto& kind : next) kind = bag.draw();
    active = Piece{first, 0, SPAWN_X, SPAWN_Y};
}

bool Game::fits(const Piece& piece) const {
    for (const auto [col, row] : piece.cells()) {
        if (static_cast<std::uint8_t>(col) >= W) return false;
        if (row >= H) return false;
        if (row >= 0 && grid[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)] != 0) {
            return false;
        }
    }
    return true;
}

void Game::spawn(Kind kind) {
    if (ended) return;
    active = Piece{kind, 0, SPAWN_X, SPAWN_Y};
    resets = 0;
    fall = 0.0f;
    lock = 0.0f;
    lowest = SPAWN_Y;
    twisted = false;
    ended = !fits(active);
}

void Game::spawn_next() {
    if (ended) return;
    const Kind kind = next[0];
    next[0] = next[1];
    next[1] = next[2];
    next[2] = bag.draw();
    spawn(kind);
}

bool Game::shift(std::int8_t dx) {
    if (ended) return false;
    const Piece target = moved(active, dx, 0);
    if (!fits(target)) return false;
    const bool was_grounded = grounded(*this);
    active = target;
    twisted = false;
    land(*this, Action::ShiftOrTurn, was_grounded);
    return true;
}

bool Game::rotate(bool clockwise) {
    if (ended || active.kind == Kind::O) return false;
    const std::uint8_t from = active.rot & 3u;
    const auto to = static_cast<std::uint8_t>(clockwise ? (from + 1) % 4 : (from + 3) % 4);
    const bool was_grounded = grounded(*this);
    for (const auto [dx, dy] : kicks_for(active.kind, from, to)) {
        Piece candidate = moved(active, dx, dy);
        candidate.rot = to;
        if (fits(candidate)) {
            active = candidate;
            twisted = true;
            land(*this, Action::ShiftOrTurn, was_grounded);
            return true;
        }
    }
    return false;
}

Piece Game::ghost() const {
    Piece pose = active;
    for (Piece below = moved(pose, 0, 1); fits(below); below = moved(pose, 0, 1)) {
        pose = below;
    }
    return pose;
}

bool Game::hold() {
    if (hold_used || ended) return false;
    const std::optional<Kind> previous = held;
    held = active.kind;
    if (previous) {
        spawn(*previous);
    } else {
        spawn_next();
    }
    hold_used = true;
    return true;
}

bool Game::out_of_time(float dt) const {
    const std::optional<float> limit = rules(mode).time_limit;
    return limit && elapsed + dt >= *limit;
}

bool Game::run_clock(float dt) {
    if (ended) return false;
    if (out_of_time(dt)) {
        // The clock stops at the limit itself, so every finished run of the
        // mode lasts the same, and the time played out wins the run.
        elapsed = *rules(mode).time_limit;
        ended = true;
        won = true;
        return false;
    }
    elapsed += dt;
    return true;
}

std::optional<LockEvent> Game::step(bool soft, bool nudge, float dt, float soft_interval) {
    if (!run_clock(dt)) return std::nullopt;
    // Not above 0 (NaN included): the instant soft drop.
    const bool instant = soft && !(soft_interval > 0.0f);
    const float interval = gravity_interval(*this, soft, instant ? 0.0f : soft_interval);

    if (nudge) {
        if (!grounded(*this)) {
            move_down(*this);
            score = saturating_add(score, SOFT_DROP_POINTS);
        }
        fall = 0.0f;
    }

    // The instant soft drop lands the piece row by row, each row scored as a
    // soft-drop row; its lock delay starts on the next frame, as after any
    // landing during the fall.
    if (instant && !grounded(*this)) {
        while (!grounded(*this)) {
            move_down(*this);
            score = saturating_add(score, SOFT_DROP_POINTS);
        }
        fall = 0.0f;
        return std::nullopt;
    }

    if (grounded(*this)) {
        fall = 0.0f;
        lock += dt;
        if (lock >= lock_delay(*this)) return lock_piece();
        return std::nullopt;
    }

    fall += dt;
    while (fall >= interval) {
        fall -= interval;
        if (grounded(*this)) {
            fall = 0.0f;
            return std::nullopt;
        }
        move_down(*this);
        if (soft) score = saturating_add(score, SOFT_DROP_POINTS);
    }
    return std::nullopt;
}

std::optional<LockEvent> Game::hard_drop() {
    if (ended) return std::nullopt;
    const Piece target = ghost();
    const auto distance = static_cast<std::uint32_t>(target.y - active.y);
    active = target;
    score = saturating_add(score, HARD_DROP_POINTS * distance);
    if (distance > 0) twisted = false;
    return lock_piece();
}

LockEvent Game::lock_piece() {
    LockEvent event;
    event.cells = active.cells();
    event.kind = active.kind;
    if (ended) {
        // An ended run changes nothing: the event only describes the piece.
        event.combo = combo;
        return event;
    }

    event.twist = is_twist();

    for (const auto [col, row] : event.cells) {
        if (row >= 0 && row < H && static_cast<std::uint8_t>(col) < W) {
            grid[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)] =
                static_cast<std::uint8_t>(active.kind);
        }
    }

    // One pass from the bottom: surviving rows slide down to the write row,
    // full rows are listed bottom-most first, empty rows fill the top.
    std::size_t write = H;
    for (std::size_t r = H; r-- > 0;) {
        const bool full = std::all_of(grid[r].begin(), grid[r].end(),
                                      [](std::uint8_t cell) { return cell != 0; });
        if (full) {
            // A piece fills at most four rows; a fifth full row can only come
            // from a record that is_valid() rejects, and is cleared unlisted.
            if (event.count < event.rows.size()) event.rows[event.count++] = r;
        } else {
            --write;
            if (write != r) grid[write] = grid[r];
        }
    }
    for (std::size_t r = 0; r < write; ++r) grid[r].fill(0);

    const std::size_t level_before = level();
    event.points = award(event.count, event.twist);
    event.combo = combo;
    score = saturating_add(score, event.points);
    lines = saturating_add(lines, static_cast<std::uint32_t>(event.count));
    hold_used = false;
    pieces = saturating_add(pieces, 1);
    max_combo = std::max(max_combo, combo);
    if (event.twist) twists = saturating_add(twists, 1);
    if (event.count == 4) quads = saturating_add(quads, 1);

    const std::optional<std::uint32_t> target = goal(mode);
    won = target && lines >= *target;
    if (won) {
        ended = true;
    } else if (event.count == 0 &&
               std::all_of(event.cells.begin(), event.cells.end(),
                           [](Cell cell) { return cell.row < LOCK_OUT_BELOW; })) {
        ended = true;
    } else {
        spawn_next();
    }

    event.new_level = rules(mode).climbs && level() != level_before;
    return event;
}

}  // namespace nyrel
