// The play screen: board, ghost, falling piece, clear flash and particles,
// statistic panels, banner, hold and next boxes, footer and GET READY.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "visual/art.hpp"
#include "visual/block.hpp"
#include "visual/colour.hpp"
#include "visual/draw.hpp"
#include "visual/lettering.hpp"
#include "visual/mode_texts.hpp"
#include "visual/numbers.hpp"
#include "visual/palette.hpp"
#include "visual/shaders.hpp"

namespace nyrel {

using namespace kit;

namespace {

constexpr std::uint32_t SURROUND = 0x0a1923;
constexpr std::uint32_t WELL_TOP = 0x132735;
constexpr std::uint32_t WELL_BOTTOM = 0x08151e;
constexpr std::uint32_t GRID_LINE = 0x1b2d39;
// Rows on screen. The grid stores its hidden rows first, so grid row r is drawn at visible row r -
// HIDDEN.
constexpr int VISIBLE = H - HIDDEN;
// The retry gauge: a tall bar between the board and the next boxes.
constexpr float RETRY_GAUGE_X = 421.0f;
constexpr float RETRY_GAUGE_W = 8.0f;

// Banner phrases; the first rule that holds for the lock names it.
enum class Phrase { LevelUp, Twist, Quad, Chain, Line };
// Indexed by the value of Phrase in banner_or_best, so the rows must keep the order of the enum.
constexpr std::array<Pair, 5> PHRASES{{
    {"LEVEL UP", "难度提升"},
    {"T-SPIN", "旋转奖励"},
    {"QUAD CLEAR", "四行消除"},
    {"CHAIN CLEAR", "连续消除"},
    {"LINE CLEAR", "消行得分"},
}};

// The order of the tests is the priority: a four-line clear that also reaches a new level reads
// LEVEL UP, and a chain of quads still reads QUAD CLEAR. Line is the fallback.
Phrase phrase_of(const LockEvent& event) {
    if (event.new_level) return Phrase::LevelUp;
    if (event.twist) return Phrase::Twist;
    if (event.count == 4) return Phrase::Quad;
    if (event.combo >= 2) return Phrase::Chain;
    return Phrase::Line;
}

// Footer of the play screen.
constexpr std::array<Art::Key, 4> PLAY_KEYS{{
    {"↑", "Drop", "落底"},
    {"A / B", "Rotate", "旋转"},
    {"L / R", "Hold", "暂存"},
    {"START", "Pause", "暂停"},
}};

// The live numbers under the left-hand panels, in row order.
enum class LiveNumber : std::uint8_t { Time, PerSecond, Pieces };
// live_numbers turns the row index into a LiveNumber, so labels and enum must share one order; the
// first assertion below checks only that their sizes agree.
constexpr auto LIVE_LABELS = std::to_array<Pair>({
    {"TIME", "用时"},
    {"PIECES / SEC", "每秒方块"},
    {"PIECES", "方块数"},
});
constexpr float LIVE_TOP = 395.0f;
constexpr float LIVE_PITCH = 14.0f;
static_assert(LIVE_LABELS.size() == static_cast<std::size_t>(LiveNumber::Pieces) + 1);
// Three rows end at 395 + 14 * 3 + 3 = 440, so a fourth would trip this check.
static_assert(LIVE_TOP + LIVE_PITCH * static_cast<float>(LIVE_LABELS.size()) + 3.0f <= 444.0f,
              "the live numbers no longer fit above the footer");

// The race panel under the next boxes: the best run's lines or score, then
// the gap to it, in rows like the live numbers'.
constexpr auto RACE_LABELS = std::to_array<Pair>({
    {"RACE BEST", "追赶纪录"},
    {"GAP", "差距"},
});
constexpr float RACE_TOP = 411.0f;
static_assert(RACE_TOP + LIVE_PITCH * static_cast<float>(RACE_LABELS.size()) + 3.0f <= 444.0f,
              "the race panel no longer fits above the footer");

// The seconds a timed run has left.
float time_left(const Game& run) {
    // A run past its limit reads 0 instead of a negative time. A mode without a limit also gives
    // 0, so callers test time_limit before they use the result.
    const std::optional<float> limit = rules(run.mode).time_limit;
    return limit ? std::max(*limit - run.elapsed, 0.0f) : 0.0f;
}

// Colour of a settled grid value; nothing for an empty or foreign value.
std::optional<std::uint32_t> cell_colour(std::uint8_t value) {
    // The range check must come before the lookup: 0 would wrap the index below the start of TILE.
    // Value 1 takes TILE[0].
    if (value < 1 || value > KIND_COUNT) return std::nullopt;
    return TILE[value - 1];
}

// Board geometry: the left edge, the top of the first visible row, the
// cell pitch.
constexpr float BOARD_LEFT = 224.0f;
constexpr float BOARD_TOP = 59.0f;
constexpr float CELL = 18.0f;

// Row 0 starts at 59 and row 19 at 59 + 18 * 19 = 401, so the last row ends at 419, the foot of
// the 360-pixel well.
float row_top(int visible_row) { return BOARD_TOP + CELL * static_cast<float>(visible_row); }
float column_left(int column) { return BOARD_LEFT + CELL * static_cast<float>(column); }

// --- The board, in painting order --------------------------------------------

// The surround, the well, its frame and its grid: all opaque.
void well(const Shaders& shaders, std::uint32_t accent_colour) {
    // Painted from back to front: the grid lines come last because the gradient would cover them.
    // The frame sits 4 pixels outside the well, 220 to 408 around 224 to 404.
    opaque(shaders, [&] {
        rect(214.0f, 55.0f, 200.0f, 368.0f, SURROUND);
        grad(224, 59, 180, 360, WELL_TOP, WELL_BOTTOM);
        frame(220.0f, 55.0f, 188.0f, 368.0f, blend(EDGE, accent_colour, 0.36f));
        for (int column = 1; column <= 9; ++column) rect(column_left(column), 59.0f, 1.0f, 360.0f, GRID_LINE);
        for (int row = 1; row <= 19; ++row) rect(224.0f, row_top(row), 180.0f, 1.0f, GRID_LINE);
    });
}

// Tick marks every five rows beside the well, and the settled cells.
void stack(const Game& run, std::uint32_t accent_colour) {
    for (int row = 0; row < VISIBLE; ++row) {
        // Rows 0, 5, 10 and 15 get a tick on both sides, in the strip of surround left outside the
        // frame.
        if (row % 5 == 0) {
            rect(215.0f, row_top(row), 4.0f, 1.0f, accent_colour);
            rect(409.0f, row_top(row), 4.0f, 1.0f, accent_colour);
        }
        for (int column = 0; column < W; ++column) {
            const std::uint8_t value =
                run.grid[static_cast<std::size_t>(row + HIDDEN)][static_cast<std::size_t>(column)];
            if (const auto tile = cell_colour(value)) block(column_left(column), row_top(row), CELL, *tile, false);
        }
    }
}

// The ghost (when the player keeps it) and the falling piece, while the run
// goes on; cells in the hidden rows are skipped.
void falling_piece(const Game& run, bool show_ghost, std::uint32_t accent_colour) {
    if (run.ended) return;
    const Piece ghost = run.ghost();
    // A piece already on its landing row has its ghost at the same height, so the outline is left
    // out there.
    if (show_ghost && ghost.y != run.active.y) {
        const std::uint32_t outline = blend(EDGE, tile_color(ghost.kind), 0.62f);
        for (const Cell& cell : ghost.cells()) {
            if (cell.row < HIDDEN) continue;
            const float left = column_left(cell.col);
            const float top = row_top(cell.row - HIDDEN);
            // Inset by 2 pixels and 15 wide in an 18-pixel cell, so the outline stays clear of the
            // grid line at the cell's left and top edges.
            fill(left + 2.0f, top + 2.0f, 15.0f, 15.0f, rgba(accent_colour, 24));
            frame(left + 2.0f, top + 2.0f, 15.0f, 15.0f, outline);
        }
    }
    // Drawn after the ghost, so the piece covers the outline wherever the two overlap.
    for (const Cell& cell : run.active.cells()) {
        if (cell.row < HIDDEN) continue;
        block(column_left(cell.col), row_top(cell.row - HIDDEN), CELL, tile_color(run.active.kind), true);
    }
}

// The clear flash: a bar through the middle of each visible cleared row.
void clear_flash(const Effects& effects, std::uint32_t accent_colour) {
    // The banner is tested first because the event is read through it. A lock that cleared nothing
    // has no rows to flash.
    if (!(effects.banner && effects.banner->event.count > 0 && effects.flash > 0.0f)) return;
    const LockEvent& event = effects.banner->event;
    const Color bar = rgba(accent_colour, flash_alpha(effects.flash));
    // The smaller of the two bounds keeps the loop inside the rows array whatever the count says.
    for (std::size_t i = 0; i < std::min<std::size_t>(event.count, event.rows.size()); ++i) {
        const std::size_t row = event.rows[i];
        // Event rows count from the top of the whole grid. A hidden one must be skipped before the
        // subtraction below, or its bar would land above the board.
        if (row < static_cast<std::size_t>(HIDDEN)) continue;
        fill(224.0f, row_top(static_cast<int>(row) - HIDDEN) + 8.0f, 180.0f, 2.0f, bar);
    }
}

// The motes of a lock, those inside the visible field.
void motes(const Effects& effects) {
    for (const Mote& mote : effects.motes) {
        // Mote positions are in cells from the visible field's top left corner. Stated as a
        // negated range, the test also drops a NaN position, for which every comparison is false.
        if (!(mote.x >= 0.0f && mote.x < 10.0f && mote.y >= 0.0f && mote.y < 20.0f)) continue;
        fill(BOARD_LEFT + CELL * mote.x, BOARD_TOP + CELL * mote.y, 3.0f, 3.0f,
             rgba(tile_color(mote.kind), mote_alpha(mote.life)));
    }
}

// The retry gauge beside the board, filling from the bottom while select is
// held for a retry.
void retry_gauge(float held, std::uint32_t accent_colour) {
    // The clamp keeps the bar inside its frame when select is held longer than RETRY_HOLD.
    const float filled = std::clamp(held / RETRY_HOLD, 0.0f, 1.0f);
    frame(RETRY_GAUGE_X, BOARD_TOP, RETRY_GAUGE_W, 360.0f, EDGE);
    // The top edge moves while the bottom stays at 418. Half filled, the bar starts at 59 + 1 +
    // 179 = 239 and is 179 high. The 358 is the frame's 360 less a pixel at each end.
    rect(RETRY_GAUGE_X + 1.0f, BOARD_TOP + 1.0f + 358.0f * (1.0f - filled), RETRY_GAUGE_W - 2.0f, 358.0f * filled,
         accent_colour);
}

}  // namespace

// Centres the piece by the bounding box of its cells in rotation 0, not by its origin, so pieces
// of different widths all sit in the middle. The box's first column and top row are returned too:
// preview subtracts them from each offset to place the cells.
Placement preview_placement(Kind kind, float x, float y, float h) {
    const auto& offsets = cells(kind, 0);
    int first = offsets[0].dx, last = offsets[0].dx, top = offsets[0].dy, bottom = offsets[0].dy;
    for (const Offset& o : offsets) {
        first = std::min<int>(first, o.dx);
        last = std::max<int>(last, o.dx);
        top = std::min<int>(top, o.dy);
        bottom = std::max<int>(bottom, o.dy);
    }
    // The hold box, 95 high, gets the large cells; the next boxes, 74 high, get the small ones.
    const float pitch = h > 80.0f ? 18.0f : 15.0f;
    const float px = x + 88.0f - static_cast<float>(last - first + 1) * pitch / 2.0f;
    // The top 23 pixels are kept for the label and 5 are left at the bottom. In the hold box a
    // piece two rows tall starts at y + 23 + (95 - 28 - 36) / 2 = y + 38.5.
    const float py = y + 23.0f + (h - 28.0f - static_cast<float>(bottom - top + 1) * pitch) / 2.0f;
    return Placement{px, py, pitch, first, top};
}

void Art::live_numbers(const Game& run) const {
    opaque(shaders, [&] {
        rect(24.0f, LIVE_TOP, 164.0f, LIVE_PITCH * static_cast<float>(LIVE_LABELS.size()) + 3.0f, PANEL);
        rect(24.0f, LIVE_TOP, 164.0f, 1.0f, EDGE);
    });
    // Before any time has passed the rate reads 0.00, which avoids a division by zero.
    const float per_second = run.elapsed > 0.0f ? static_cast<float>(run.pieces) / run.elapsed : 0.0f;
    char value[32];
    for (std::size_t i = 0; i < LIVE_LABELS.size(); ++i) {
        switch (static_cast<LiveNumber>(i)) {
        case LiveNumber::Time: std::snprintf(value, sizeof value, "%s", clock(run.elapsed).c_str()); break;
        case LiveNumber::PerSecond: std::snprintf(value, sizeof value, "%.2f", static_cast<double>(per_second)); break;
        case LiveNumber::Pieces: std::snprintf(value, sizeof value, "%u", static_cast<unsigned>(run.pieces)); break;
        }
        const float top = LIVE_TOP + 2.0f + LIVE_PITCH * static_cast<float>(i);
        write(in_language(LIVE_LABELS[i].en, LIVE_LABELS[i].zh), 34.0f, top, 13.0f, rgb(SOFT));
        right(value, 178.0f, top, 13.0f, rgb(INK));
    }
}

// The switch fills two texts, the best run's standing and the gap to it, and decides whether the
// player is ahead; the loop then draws them beside RACE_LABELS in the same order.
void Art::race(const Race& race, const Game& run, std::uint32_t accent_colour) const {
    opaque(shaders, [&] {
        rect(442.0f, RACE_TOP, 174.0f, LIVE_PITCH * static_cast<float>(RACE_LABELS.size()) + 3.0f, PANEL);
        rect(442.0f, RACE_TOP, 174.0f, 1.0f, EDGE);
    });
    const Game& best = race.best();
    char where[32];
    char gap[32];
    bool ahead = false;
    switch (race_kind(run.mode)) {
    case RaceKind::Time: {
        const std::optional<std::uint32_t> target = goal(run.mode);
        std::snprintf(where, sizeof where, "%u / %u", static_cast<unsigned>(best.lines),
                      static_cast<unsigned>(target.value_or(0)));
        // There may be no gap to give; the row then shows dashes and ahead stays false.
        const std::optional<float> seconds = race.seconds_gap(run);
        if (seconds) {
            const std::string_view unit = in_language("s", "秒");
            // A string_view need not end in a null, so its length is passed as the precision. The
            // plus flag shows the sign either way: a gap of -1.25 reads "-1.25 s".
            std::snprintf(gap, sizeof gap, "%+.2f %.*s", static_cast<double>(*seconds), static_cast<int>(unit.size()),
                          unit.data());
            // The signs run opposite ways: fewer seconds than the best is a lead here, while in a
            // score race a lead is more points.
            ahead = *seconds < 0.0f;
        } else {
            std::snprintf(gap, sizeof gap, "--");
        }
        break;
    }
    case RaceKind::Score: {
        std::snprintf(where, sizeof where, "%s", six_digits(best.score).c_str());
        const std::int64_t points = race.points_gap(run);
        std::snprintf(gap, sizeof gap, "%+lld", static_cast<long long>(points));
        ahead = points > 0;
        break;
    }
    case RaceKind::None: return;
    }
    const std::array<const char*, 2> values{where, gap};
    for (std::size_t i = 0; i < RACE_LABELS.size(); ++i) {
        const float top = RACE_TOP + 2.0f + LIVE_PITCH * static_cast<float>(i);
        write(in_language(RACE_LABELS[i].en, RACE_LABELS[i].zh), 452.0f, top, 13.0f, rgb(SOFT));
        // Only the gap row turns to the accent, and only while ahead; a level or trailing run
        // keeps the main text colour.
        right(values[i], 606.0f, top, 13.0f, rgb(i == 1 && ahead ? accent_colour : INK));
    }
}

std::string_view Art::mode_name(Mode mode) const {
    const Pair& name = texts(mode).name;
    return in_language(name.en, name.zh);
}

// Each panel is 57 high and statistics() stacks them 68 apart, at 59, 127 and 195, which leaves 11
// pixels between them.
void Art::statistic(std::string_view title, std::string_view value, float x, float y, float w,
               std::uint32_t value_colour) const {
    rect(x, y, w, 57.0f, PANEL);  // small bodies: no opaque layer (kit::opaque)
    rect(x, y, w, 1.0f, EDGE);
    write(title, x + 10.0f, y + 4.0f, 14.0f, rgb(SOFT));
    write(value, x + 10.0f, y + 21.0f, 29.0f, rgb(value_colour));
}

void Art::preview(std::string_view label, std::optional<Kind> kind, float x, float y, float h,
                  std::uint32_t label_colour) const {
    rect(x, y, 174.0f, h, PANEL);
    frame(x, y, 174.0f, h, EDGE);
    write(label, x + 10.0f, y + 6.0f, 15.0f, rgb(label_colour));
    // An empty box gets a dash and returns here, since the code below dereferences kind.
    if (!kind) {
        center("-", x + 89.0f, y + 35.0f, 29.0f, rgb(DIM));
        return;
    }
    const Placement at = preview_placement(*kind, x, y, h);
    for (const Offset& o : cells(*kind, 0)) {
        block(at.x + static_cast<float>(o.dx - at.first) * at.pitch, at.y + static_cast<float>(o.dy - at.top) * at.pitch,
              at.pitch, tile_color(*kind), false);
    }
}

// Paints from back to front, and the order matters at the end: GET READY comes last because its
// veil must darken the board and the pieces already drawn.
void Art::playfield(const App& app, const Game& run, std::uint32_t accent_colour) const {
    play_header(run.mode, accent_colour);
    board(app, run, accent_colour);
    statistics(run, accent_colour);
    banner_or_best(app, run, accent_colour);
    if (app.data.options.live_numbers) live_numbers(run);
    piece_boxes(run, accent_colour);
    // The race against the best run, when there is one to race.
    if (app.data.options.race_best && app.race.on()) race(app.race, run, accent_colour);

    // The footer; while select is held for a retry, it says so on the right
    // and the gauge beside the board fills.
    const bool retrying = app.play.retry > 0.0f && app.scene == Scene::Play;
    foot(PLAY_KEYS, retrying ? in_language("HOLD TO RETRY", "按住重新开始") : "");
    // Shares its condition with the footer note, so the gauge and the words appear and vanish
    // together.
    if (retrying) retry_gauge(app.play.retry, accent_colour);

    // GET READY while the countdown runs in play.
    if (app.play.ready > 0.0f && app.scene == Scene::Play) get_ready(accent_colour);
}

void Art::play_header(Mode mode, std::uint32_t accent_colour) const {
    write(in_language("NYREL STACK", "星砌方城"), 24.0f, 15.0f, 24.0f, rgb(INK));
    right(mode_name(mode), 616.0f, 18.0f, 20.0f, rgb(accent_colour));
    rect(24.0f, 46.0f, 592.0f, 1.0f, EDGE);
}

// Later layers cover earlier ones: the falling piece goes over the stack, the flash over both, and
// the motes over everything.
void Art::board(const App& app, const Game& run, std::uint32_t accent_colour) const {
    well(shaders, accent_colour);
    stack(run, accent_colour);
    falling_piece(run, app.data.options.ghost, accent_colour);
    clear_flash(app.effects, accent_colour);
    motes(app.effects);
}

// The second panel and the progress bar test the rules in the same order, climbing first and then
// a time limit, so the two describe the same thing. Change one chain and the other must follow.
void Art::statistics(const Game& run, std::uint32_t accent_colour) const {
    const ModeRules& mode_rules = rules(run.mode);
    const std::optional<std::uint32_t> target = mode_rules.goal;

    statistic(in_language("SCORE", "得分"), six_digits(run.score), 24.0f, 59.0f, 164.0f, accent_colour);
    char value[48];
    if (mode_rules.climbs) {
        std::snprintf(value, sizeof value, "%02zu / 15", run.level());
        statistic(in_language("LEVEL", "等级"), value, 24.0f, 127.0f, 164.0f, accent_colour);
    } else if (mode_rules.time_limit) {
        statistic(in_language("TIME LEFT", "剩余时间"), clock(time_left(run)), 24.0f, 127.0f, 164.0f, accent_colour);
    } else {
        statistic(in_language("TIME", "用时"), clock(run.elapsed), 24.0f, 127.0f, 164.0f, accent_colour);
    }
    // With a goal of 40 the panel reads "37 / 40"; without one, just "37".
    if (target) {
        std::snprintf(value, sizeof value, "%u / %u", static_cast<unsigned>(run.lines), static_cast<unsigned>(*target));
    } else {
        std::snprintf(value, sizeof value, "%u", static_cast<unsigned>(run.lines));
    }
    statistic(in_language("LINES", "行数"), value, 24.0f, 195.0f, 164.0f, accent_colour);

    // The progress bar and its caption.
    float progress = 0.0f;
    if (mode_rules.climbs) {
        // A won run shows a full bar whatever progress its last level reports.
        progress = run.won ? 1.0f : run.level_progress();
    } else if (mode_rules.time_limit) {
        progress = time_left(run) / *mode_rules.time_limit;  // the time left drains away
    } else if (target && *target > 0) {
        // The test for a goal above zero guards this division. At 30 of 40 lines the bar is 0.75 *
        // 160 = 120 pixels long.
        progress = static_cast<float>(run.lines) / static_cast<float>(*target);
    }
    // One clear can take several lines and overshoot the goal: 42 of 40 gives 1.05, which would
    // push the bar out of its frame.
    progress = std::clamp(progress, 0.0f, 1.0f);
    frame(24.0f, 270.0f, 164.0f, 8.0f, EDGE);
    rect(26.0f, 272.0f, 160.0f * progress, 4.0f, accent_colour);
    const Pair& caption = texts(run.mode).caption;
    write(in_language(caption.en, caption.zh), 24.0f, 284.0f, 14.0f, rgb(SOFT));
}

// The banner and the personal best share one place at y 327, so the best shows only while there is
// no banner. A mode that keeps no record leaves the place blank between banners.
void Art::banner_or_best(const App& app, const Game& run, std::uint32_t accent_colour) const {
    if (app.effects.banner) {
        const LockEvent& event = app.effects.banner->event;
        const Pair& phrase = PHRASES[static_cast<std::size_t>(phrase_of(event))];
        rect(24.0f, 327.0f, 164.0f, 64.0f, blend(PANEL, accent_colour, 0.12f));
        rect(24.0f, 327.0f, 3.0f, 64.0f, accent_colour);
        write(in_language(phrase.en, phrase.zh), 34.0f, 332.0f, 20.0f, rgb(accent_colour));
        char points[24];
        std::snprintf(points, sizeof points, "+%u", static_cast<unsigned>(event.points));
        write(points, 34.0f, 358.0f, 24.0f, rgb(INK));
    } else if (rules(run.mode).record != Record::None) {
        statistic(in_language("PERSONAL BEST", "个人纪录"), best_text(run.mode, app.data.best(run.mode)), 24.0f, 327.0f,
                  164.0f, SOFT);
    }
}

void Art::piece_boxes(const Game& run, std::uint32_t accent_colour) const {
    // The label dims once the hold is used, which tells the player that the box is locked for now.
    preview(in_language("HOLD", "暂存"), run.held, 442.0f, 59.0f, 95.0f, run.hold_used ? DIM : accent_colour);
    // The first entry is not read, because that label depends on the language. With three entries
    // here, run.next must not grow past three pieces without more labels.
    constexpr std::array<std::string_view, 3> NEXT_LABELS{"", "02", "03"};
    for (std::size_t i = 0; i < run.next.size(); ++i) {
        const std::string_view label = i == 0 ? in_language("NEXT 01", "预览 01") : NEXT_LABELS[i];
        // Boxes start at 169, 251 and 333; the third ends at 407, just above the race panel at
        // 411.
        preview(label, run.next[i], 442.0f, 169.0f + 82.0f * static_cast<float>(i), 74.0f,
                i == 0 ? accent_colour : DIM);
    }
}

void Art::get_ready(std::uint32_t accent_colour) const {
    // The veil covers exactly the well and is translucent, so the board stays visible beneath it
    // during the countdown.
    fill(224.0f, 59.0f, 180.0f, 360.0f, rgba(BLACK, 100));
    rect(235.0f, 209.0f, 158.0f, 50.0f, BLACK);
    frame(235.0f, 209.0f, 158.0f, 50.0f, accent_colour);
    center(in_language("GET READY", "准备"), 314.0f, 218.0f, 27.0f, rgb(accent_colour));
}

}  // namespace nyrel
