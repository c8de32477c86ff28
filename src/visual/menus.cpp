// The screens around play: home with its orbit, mode selection, guide,
// settings, and the three dialogs drawn over another screen.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <span>
#include <string>

#include "visual/art.hpp"
#include "visual/block.hpp"
#include "visual/colour.hpp"
#include "visual/draw.hpp"
#include "visual/layout.hpp"
#include "visual/lettering.hpp"
#include "visual/mode_texts.hpp"
#include "visual/numbers.hpp"
#include "visual/palette.hpp"
#include "visual/shaders.hpp"

namespace nyrel {

using namespace kit;
using namespace layout;

namespace {

// --- Home -------------------------------------------------------------------

// Menu rows by item; "Continue" is listed only while a checkpoint is stored.
constexpr auto HOME_ROWS = std::to_array<Pair>({
    {"Continue", "继续游戏"},
    {"New run", "开始游戏"},
    {"How to play", "玩法说明"},
    {"Settings", "设置"},
    {"Replays", "回放记录"},
    {"Exit to launcher", "退出游戏"},
});
// home() picks a label by the item's value, not by its row on screen, so the table must follow the
// order of the items. This check catches a missing label, but not two that changed places.
static_assert(HOME_ROWS.size() == HOME_ITEMS.size());

constexpr float ORBIT_X = 457.0f;
constexpr float ORBIT_Y = 217.0f;
// The radii grow in steps of 31, and home() computes the markers' paths from the same step: change
// one and the markers leave their circles.
constexpr std::array<float, 4> ORBIT_RADII{54.0f, 85.0f, 116.0f, 147.0f};
constexpr std::array<std::uint32_t, 3> MARKER_COLOURS{GLOW, 0x66dace, 0xbb9efb};

// The still pieces around the orbit.
struct Showpiece {
    Kind kind;
    float x;
    float y;
    float pitch;
    bool active;
};
// x and y are the origin that the cell offsets of a piece are counted from, in multiples of its
// pitch.
constexpr std::array<Showpiece, 5> SHOWPIECES{{
    {Kind::J, 518.0f, 102.0f, 22.0f, false},
    {Kind::S, 341.0f, 259.0f, 23.0f, false},
    {Kind::L, 520.0f, 266.0f, 23.0f, false},
    {Kind::Z, 370.0f, 116.0f, 20.0f, false},
    {Kind::T, 407.0f, 168.0f, 43.0f, true},
}};

constexpr std::array<Art::Key, 2> HOME_KEYS{{
    {"↑↓", "Move", "选择"},
    {"A", "Confirm", "确认"},
}};

// --- Mode selection ---------------------------------------------------------

// A number of two digits at least, as the cards and the footer count modes.
std::string two_digits(std::size_t value) {
    // The largest 64-bit value has 20 digits, so 24 bytes hold it with its NUL.
    char text[24];
    std::snprintf(text, sizeof text, "%02zu", value);
    return text;
}

// Home's records: a label and a value right-aligned under it for each mode
// that keeps a best, in the order of the mode table.
struct RecordColumn {
    float label_x;
    float value_right;
};
// home() fills these columns from left to right, each 94 wide and 102 after the last. A further
// mode that keeps a best needs an entry here: the array would grow with recorded_modes(), but an
// entry left out is zero and its label would land at x = 0.
constexpr std::array<RecordColumn, recorded_modes()> RECORD_COLUMNS{{
    {314.0f, 408.0f},
    {416.0f, 510.0f},
    {518.0f, 612.0f},
}};

constexpr std::array<Art::Key, 3> SELECT_KEYS{{
    {"↑↓", "Move", "选择"},
    {"A", "Start", "开始"},
    {"B", "Back", "返回"},
}};

// --- Guide ------------------------------------------------------------------

struct GuideRow {
    std::string_view key;
    Pair text;
};
constexpr std::array<GuideRow, 6> GUIDE_ROWS{{
    {"← →", {"Move left / right", "左右移动"}},
    {"↓", {"Soft drop", "加速下落"}},
    {"↑", {"Hard drop & lock", "直接落底锁定"}},
    {"A / B", {"Rotate clockwise / counterclockwise", "顺时针 / 逆时针旋转"}},
    {"L / R", {"Hold once per piece", "每个方块可暂存一次"}},
    {"START", {"Pause or resume", "暂停或继续"}},
}};

// The lines under the Guide's rows, which end above the footer's rule.
constexpr auto GUIDE_NOTES = std::to_array<Pair>({
    {"Fill a row to clear it. Clear four for a large bonus.", "填满一行即可消除。一次消除四行可获高额奖励。"},
    {"Rotate a T into a tight slot for a spin bonus.", "把 T 形方块旋入狭窄的凹槽可获得旋转奖励。"},
    {"Ultra gives you two minutes: score all you can before time runs out.",
     "限时冲分：两分钟内尽量得分，时间一到本局结束。"},
    {"Hold SELECT to start the run over. On the result, SELECT plays again.",
     "按住 SELECT 可重新开始本局；结算时按 SELECT 再来一局。"},
});
constexpr float GUIDE_NOTE_TOP = 341.0f;
constexpr float GUIDE_NOTE_PITCH = 25.0f;
// With four notes the last starts at 341 + 3 * 25 = 416 and, with 22 for its height, ends at 438,
// above the rule at 444. A fifth would end at 463 and stop the build.
static_assert(GUIDE_NOTE_TOP + GUIDE_NOTE_PITCH * static_cast<float>(GUIDE_NOTES.size() - 1) + 22.0f <= FOOTER_RULE,
              "the Guide's lines no longer fit above the footer");

constexpr std::array<Art::Key, 1> GUIDE_KEYS{{
    {"A / B", "Back", "返回"},
}};

// --- Settings ---------------------------------------------------------------

// Labels of the Options rows, in row order.
constexpr auto SETTING_LABELS = std::to_array<Pair>({
    {"Music", "背景音乐"},
    {"Sound effects", "操作音效"},
    {"Ghost piece", "落点影子"},
    {"Motion effects", "动态效果"},
    {"Live numbers", "实时数据"},
    {"Race best", "追赶纪录"},
});
// options() reads the label and the setting of a row with the same index, so both tables need the
// same order as well as the same length.
static_assert(SETTING_LABELS.size() == OPTION_ROWS.size());

// The rows after the switches, which open the Controls and Handling pages.
constexpr Pair CONTROLS_LINK{"Controls", "按键设置"};
constexpr Pair HANDLING_LINK{"Handling", "操作手感"};

constexpr std::array<Art::Key, 3> OPTION_KEYS{{
    {"↑↓", "Move", "选择"},
    {"A", "Toggle", "切换"},
    {"B", "Back", "返回"},
}};

// --- Handling ---------------------------------------------------------------

// How a handling row's value is shown: milliseconds, per row for soft drop
// (0 reads "INSTANT"), or a switch's ON / OFF.
enum class Unit : std::uint8_t { Milliseconds, MillisecondsPerRow, Switch };

struct HandlingRow {
    Pair label;
    Pair description;
    Unit unit;
};
// The rows of the Handling page, in row order.
constexpr auto HANDLING_LABELS = std::to_array<HandlingRow>({
    {{"Auto-repeat delay", "自动连移延迟"},
     {"How long a held direction waits before it repeats", "按住方向键后，开始连续移动前的等待时间"},
     Unit::Milliseconds},
    {{"Auto-repeat interval", "自动连移间隔"},
     {"Time between repeated moves · instant goes straight to the wall", "连续移动每一格的间隔，瞬间即直接移到墙边"},
     Unit::Milliseconds},
    {{"Soft drop", "加速下落"},
     {"Time per row while down is held · instant drops to the ghost", "按住下键时每行的下落时间，瞬间即落到影子处"},
     Unit::MillisecondsPerRow},
    {{"Charge during GET READY", "准备时蓄力"},
     {"A direction held through the countdown charges its delay; rotate and hold act on the first piece",
      "倒计时中按住方向即开始蓄力，旋转与暂存作用于第一个方块"},
     Unit::Switch},
});
// A row's label, unit and setting are joined by index alone. The unit has to suit the setting in
// the same place, because handling_value() formats by the unit without looking at the setting's
// kind.
static_assert(HANDLING_LABELS.size() == HANDLING_ROWS.size());

// The line under the Handling rows, which keep room for their descriptions
// above it.
constexpr float HANDLING_NOTE = 400.0f;
// The 56 covers what hangs below a row's top: the description starts at 38 and the slider's mark
// ends at 51. Four rows end at 105 + 3 * 70 + 56 = 371; a fifth would reach 441, past the line at
// 400.
static_assert(SETTING_TOP + SETTING_PITCH * static_cast<float>(HANDLING_ROWS.size() - 1) + 56.0f <= HANDLING_NOTE,
              "the handling rows no longer fit above the line under them");

// A level's meter on its Settings row: one cell a step, right-aligned
// before the level's number.
constexpr float METER_CELL = 6.0f;
constexpr float METER_GAP = 3.0f;
constexpr float METER_RIGHT = 540.0f;

constexpr std::array<Art::Key, 4> HANDLING_KEYS{{
    {"↑↓", "Move", "选择"},
    {"← →", "Change", "调整"},
    {"A", "Default", "默认"},
    {"B", "Back", "返回"},
}};

// --- Dialogs ----------------------------------------------------------------

struct Dialog {
    float y;
    float h;
};
constexpr Dialog PAUSE_PANEL{103.0f, 274.0f};
constexpr Dialog CONFIRM_PANEL{104.0f, 271.0f};
// The height here is for the dialog without the row to watch the run; result() takes
// RESULT_HEIGHT_WITH_WATCH otherwise. The top serves both, and watch_result() too.
constexpr Dialog RESULT_PANEL{RESULT_TOP, RESULT_HEIGHT};
// The result of a replay watched to its end: the numbers without the rows.
constexpr float WATCH_RESULT_HEIGHT = 320.0f;
constexpr std::uint32_t CONFIRM_COLOUR = 0xffb67b;

constexpr auto PAUSE_ROWS = std::to_array<Pair>({
    {"Resume", "继续"},
    {"Restart", "重新开始"},
    {"Save & main menu", "保存并返回主菜单"},
});
// Labels are matched to the App's menu choice by position, so the order here is the order of the
// choices.
static_assert(PAUSE_ROWS.size() == PAUSE_ITEMS.size());

constexpr auto CONFIRM_ROWS = std::to_array<Pair>({
    {"Keep this run", "保留当前进度"},
    {"Start new run", "开始新一局"},
});
static_assert(CONFIRM_ROWS.size() == CONFIRM_ITEMS.size());

constexpr auto RESULT_ROWS = std::to_array<Pair>({
    {"Play again", "再来一局"},
    {"Main menu", "返回主菜单"},
    {"Watch replay", "观看回放"},
});
// The table is as long as the longer of the two lists of items. result() looks a label up by the
// item's value, so the shorter list uses the same table.
static_assert(RESULT_ROWS.size() == RESULT_ITEMS_WITH_WATCH.size());

// The numbers of a finished run, two to a row.
enum class RunNumber : std::uint8_t { Pieces, PerSecond, Lines, Combo, Twists, Quads };
constexpr auto RUN_NUMBER_LABELS = std::to_array<Pair>({
    {"PIECES", "方块数"},
    {"PIECES / SEC", "每秒方块"},
    {"LINES", "消除行数"},
    {"BEST COMBO", "最高连消"},
    {"T-SPINS", "旋转奖励"},
    {"QUAD CLEARS", "四行消除"},
});
// run_summary() casts the index of a label to a RunNumber, so the labels follow the enumerators.
// The count is taken from Quads, which has to stay the last one.
static_assert(RUN_NUMBER_LABELS.size() == static_cast<std::size_t>(RunNumber::Quads) + 1);

// Where the numbers of a run sit in the result dialog: two columns, a row
// pitch, and the last row across both columns.
constexpr float NUMBERS_LEFT = 181.0f;
constexpr float NUMBERS_RIGHT = 459.0f;
constexpr float NUMBERS_GUTTER = 22.0f;
// A position on the canvas, not one below the panel's top: 208 leaves room under the two centred
// lines only while the panel stands at RESULT_TOP.
constexpr float NUMBERS_TOP = 208.0f;
constexpr float NUMBERS_PITCH = 24.0f;

}  // namespace

// Paints the whole home screen from the App's state and changes none of it. Only the orbit's
// markers depend on orbit_time, so with the same time and the same data two calls paint the same.
void Art::home(const App& app, float orbit_time) const {
    chip(in_language("VORENT ARCADE", "晶环街机"), 26.0f, 25.0f, GLOW);
    write("01 / STACK DIVISION", 26.0f, 55.0f, 13.0f, rgb(DIM));

    if (zh) {
        write("星砌方城", 24.0f, 82.0f, 56.0f, rgb(INK));
        write("NYREL STACK", 26.0f, 144.0f, 27.0f, rgb(GLOW));
    } else {
        write("NYREL", 22.0f, 67.0f, 75.0f, rgb(INK));
        write("STACK", 23.0f, 132.0f, 65.0f, rgb(GLOW));
    }

    write(in_language("Shape the light. Clear the stack.", "落下光块，消去整行。"), 27.0f, 202.0f, 18.0f, rgb(SOFT));

    // Menu rows.
    const std::span<const HomeItem> items = home_items(app.data.checkpoint.has_value());
    // The highlight compares the choice with the row on screen, while the label goes by the item.
    // When "Continue" is not listed and "New run" comes first, row 0 is highlighted by choice 0
    // but takes its label from index 1.
    for (std::size_t row = 0; row < items.size(); ++row) {
        const Pair& label = HOME_ROWS[static_cast<std::size_t>(items[row])];
        button(in_language(label.en, label.zh), 26.0f, HOME_ROW_TOP + HOME_ROW_PITCH * static_cast<float>(row), 238.0f,
               app.menu.choice == row, GLOW);
    }

    // Orbit: circles with ticks, then the markers that travel on them.
    constexpr float TAU = 2.0f * std::numbers::pi_v<float>;
    for (std::size_t i = 0; i < ORBIT_RADII.size(); ++i) {
        const float r = ORBIT_RADII[i];
        ring(ORBIT_X, ORBIT_Y, r, i == 2 ? rgba(GLOW, 63) : rgba(0x4f8899, 75));
        // Sixteen ticks stand 22.5 degrees apart. Each runs from the circle 4 units outward along
        // its own radius, so sine and cosine are computed once and used for both ends.
        for (int tick = 0; tick < 16; ++tick) {
            const float angle = static_cast<float>(tick) * TAU / 16.0f;
            const float cx = std::cos(angle);
            const float sy = std::sin(angle);
            line(ORBIT_X + r * cx, ORBIT_Y + r * sy, ORBIT_X + (r + 4.0f) * cx, ORBIT_Y + (r + 4.0f) * sy,
                 rgba(GLOW, 77));
        }
    }
    for (std::size_t i = 0; i < MARKER_COLOURS.size(); ++i) {
        const float fi = static_cast<float>(i);
        // The markers turn at 0.22, 0.25 and 0.28 radians per unit of orbit_time and start 2.2
        // radians apart, so they drift against each other. At time 0 the first stands at angle 0,
        // the point (542, 217).
        const float angle = orbit_time * (0.22f + 0.03f * fi) + 2.2f * fi;
        // Gives 85, 116 and 147: the three outer circles of ORBIT_RADII. The innermost, at 54,
        // carries no marker.
        const float r = 85.0f + 31.0f * fi;
        const float px = ORBIT_X + r * std::cos(angle);
        const float py = ORBIT_Y + r * std::sin(angle);
        rect(px - 2.0f, py - 2.0f, 4.0f, 4.0f, MARKER_COLOURS[i]);
    }

    // Still pieces.
    for (const Showpiece& piece : SHOWPIECES) {
        for (const Offset& o : cells(piece.kind, 0)) {
            block(piece.x + static_cast<float>(o.dx) * piece.pitch, piece.y + static_cast<float>(o.dy) * piece.pitch,
                  piece.pitch, tile_color(piece.kind), piece.active);
        }
    }

    // Records.
    rect(313.0f, 386.0f, 299.0f, 1.0f, EDGE);
    // Counts the columns filled, not the modes passed: a mode without a record is skipped before
    // the increment and leaves no gap. The test must agree with recorded_modes(), which sizes
    // RECORD_COLUMNS, or the index would run past its end.
    std::size_t column = 0;
    for (const ModeRules& row : MODES) {
        if (row.record == Record::None) continue;
        const Pair& label = texts(row.mode).record_label;
        write(in_language(label.en, label.zh), RECORD_COLUMNS[column].label_x, 400.0f, 14.0f, rgb(DIM));
        right(best_text(row.mode, app.data.best(row.mode)), RECORD_COLUMNS[column].value_right, 417.0f, 18.0f, rgb(INK));
        ++column;
    }

    foot(HOME_KEYS, "NYREL STACK   /   01");
}

// Draws the cards in the order of SELECT_MODES, which is also the order the choice counts in. It
// serves as the screen beneath the start-over prompt as well, hence the two sources of the
// highlight.
void Art::mode_select(const App& app) const {
    plate(in_language("Choose a mode", "选择模式"), "01  /  FLIGHT PLAN", "SELECT");

    // Under the start-over prompt the App's choice is the prompt's row, so
    // the card highlighted there is the mode about to start.
    const std::size_t highlighted = app.scene == Scene::Confirm ? select_row(app.menu.pending) : app.menu.choice;
    for (std::size_t i = 0; i < SELECT_MODES.size(); ++i) {
        const ModeTexts& card = texts(SELECT_MODES[i]);
        const bool selected = highlighted == i;
        const float y = CARD_TOP + CARD_PITCH * static_cast<float>(i);
        // The frame, the number and the tint of a card share this one colour, so an unselected
        // card falls back to EDGE in all three.
        const std::uint32_t card_colour = selected ? tile_color(card.piece) : EDGE;
        // A layer may be opaque only if each colour in it has alpha 255, which holds for these
        // calls; the text and the piece come after it. grad takes whole numbers and frame takes
        // floats, so the card's top has to be a whole number for the two to line up. The tint is
        // 14 percent of the card's colour: for an unselected card PANEL 0x102430 mixed with EDGE
        // 0x2a4351 gives 0x142835 at the top.
        opaque(shaders, [&] {
            grad(27, static_cast<int>(y), 586, static_cast<int>(CARD_HEIGHT), blend(PANEL, card_colour, 0.14f), PANEL);
            frame(27.0f, y, 586.0f, CARD_HEIGHT, card_colour);
            // Drawn after the frame, so that the bar covers the frame's left edge.
            if (selected) rect(27.0f, y, 4.0f, CARD_HEIGHT, card_colour);
        });
        write(two_digits(i + 1), 43.0f, y + 11.0f, 19.0f, rgb(card_colour));
        write(in_language(card.title.en, card.title.zh), 88.0f, y + 8.0f, 30.0f, rgb(INK));
        write(in_language(card.description.en, card.description.zh), 89.0f, y + 48.0f, 16.0f, rgb(SOFT));
        for (const Offset& o : cells(card.piece, 0)) {
            block(522.0f + 13.0f * static_cast<float>(o.dx), y + 12.0f + 13.0f * static_cast<float>(o.dy), 13.0f,
                  tile_color(card.piece), false);
        }
        // An unselected tag is SOFT and not card_colour, which would be the much darker EDGE
        // there.
        right(in_language(card.tag.en, card.tag.zh), 591.0f, y + 49.0f, 16.0f, rgb(selected ? card_colour : SOFT));
    }

    foot(SELECT_KEYS, two_digits(SELECT_MODES.size()) + " / MODES");
}

// Takes no App: the page has no choice to highlight, and what it shows depends on the language
// alone.
void Art::guide() const {
    plate(in_language("Flight manual", "玩法说明"), "02  /  FIELD GUIDE", "CONTROLS");

    const auto row_top = [](std::size_t i) { return 97.0f + 40.0f * static_cast<float>(i); };
    // All panels go into one opaque layer before any text. A layer for each row would flush the
    // batch twice a row, twelve times instead of two, and chips and text cannot go inside, since
    // their glyphs are mixed with what lies under them. The last panel ends at 97 + 5 * 40 + 34 =
    // 331, ten above the first note.
    opaque(shaders, [&] {
        for (std::size_t i = 0; i < GUIDE_ROWS.size(); ++i) rect(26.0f, row_top(i), 588.0f, 34.0f, PANEL);
    });
    for (std::size_t i = 0; i < GUIDE_ROWS.size(); ++i) {
        const GuideRow& row = GUIDE_ROWS[i];
        const float top = row_top(i);
        chip(row.key, 38.0f, top + 7.0f, GLOW);
        write(in_language(row.text.en, row.text.zh), 119.0f, top + 6.0f, 20.0f, rgb(INK));
    }

    for (std::size_t i = 0; i < GUIDE_NOTES.size(); ++i) {
        write(in_language(GUIDE_NOTES[i].en, GUIDE_NOTES[i].zh), 27.0f, GUIDE_NOTE_TOP + GUIDE_NOTE_PITCH * static_cast<float>(i),
            18.0f, rgb(SOFT));
    }

    foot(GUIDE_KEYS, "PILOT TRAINING");
}

// Draws the settings of OPTION_ROWS first, then the two links at CONTROLS_ROW and HANDLING_ROW.
// The choice counts through settings and links alike, so each of them is compared with its own row
// number.
void Art::options(const App& app) const {
    plate(in_language("Settings", "设置"), "03  /  CONSOLE", "PREFERENCES");

    const Options& options = app.data.options;
    for (std::size_t i = 0; i < OPTION_ROWS.size(); ++i) {
        const float top = SETTING_TOP + OPTION_PITCH * static_cast<float>(i);
        button(in_language(SETTING_LABELS[i].en, SETTING_LABELS[i].zh), 26.0f, top, 588.0f, app.menu.choice == i, GLOW);
        const Setting& setting = *OPTION_ROWS[i];
        if (setting.kind == SettingKind::Flag) {
            switch_state(options.*setting.flag, top);
            continue;
        }
        // A level: off, or its number beside a meter of its steps.
        const float value = setting_value(options, setting);
        // Written as a negated comparison so that NaN reads as off too, along with zero and
        // negative values.
        if (!(value > 0.0f)) {
            switch_state(false, top);
            continue;
        }
        char text[16];
        std::snprintf(text, sizeof text, "%ld", std::lround(value));
        right(text, 576.0f, top + 5.0f, 19.0f, rgb(GLOW));
        // One cell stands for one unit of the setting, so the meter is right only for a level that
        // counts in ones up to a whole maximum. In this block the name hides the function cells()
        // used for the pieces.
        const long cells = std::lround(setting.max);
        for (long cell = 0; cell < cells; ++cell) {
            // Counts back from the right end, so the meter stays right-aligned whatever its
            // length; the added gap cancels the one after the last cell. With ten cells the first
            // starts at 540 - 90 + 3 = 453 and the last at 534, ending at 540.
            const float x = METER_RIGHT - static_cast<float>(cells - cell) * (METER_CELL + METER_GAP) + METER_GAP;
            // Cells count from 0, so a value of 3 lights cells 0, 1 and 2.
            rect(x, top + 10.0f, METER_CELL, 10.0f, static_cast<float>(cell) < value ? GLOW : EDGE);
        }
    }

    // The link to the Controls page, with whether the player changed any.
    const float controls_top = SETTING_TOP + OPTION_PITCH * static_cast<float>(CONTROLS_ROW);
    button(in_language(CONTROLS_LINK.en, CONTROLS_LINK.zh), 26.0f, controls_top, 588.0f,
           app.menu.choice == CONTROLS_ROW, GLOW);
    // An empty remap means that no key was changed, so nothing has to be compared with the
    // defaults.
    if (app.data.remap.empty()) {
        right(in_language("DEFAULT", "默认"), 576.0f, controls_top + 7.0f, 16.0f, rgb(SOFT));
    } else {
        right(in_language("CUSTOM", "已自定义"), 576.0f, controls_top + 7.0f, 16.0f, rgb(GLOW));
    }

    // The link to the Handling page, with the values it holds.
    const float top = SETTING_TOP + OPTION_PITCH * static_cast<float>(HANDLING_ROW);
    button(in_language(HANDLING_LINK.en, HANDLING_LINK.zh), 26.0f, top, 588.0f, app.menu.choice == HANDLING_ROW, GLOW);
    std::string summary;
    // Only settings that hold a number are joined; a switch would say ON or OFF here with nothing
    // to tell what it belongs to. The separator goes in before each value but the first: 0.15 and
    // 0 in the first two rows read "150 ms  ·  INSTANT".
    for (std::size_t i = 0; i < HANDLING_ROWS.size(); ++i) {
        if (HANDLING_ROWS[i]->kind != SettingKind::Number) continue;
        if (!summary.empty()) summary += "  ·  ";
        summary += handling_value(i, options.*HANDLING_ROWS[i]->number);
    }
    right(summary, 576.0f, top + 7.0f, 16.0f, rgb(SOFT));

    foot(OPTION_KEYS, "SAVED TO PROFILE");
}

// Ends at 576, the same right edge as the numbers and values of the other rows, so that the column
// stays straight.
void Art::switch_state(bool on, float top) const {
    if (on) {
        right(in_language("ON", "开启"), 576.0f, top + 5.0f, 19.0f, rgb(GLOW));
    } else {
        right(in_language("OFF", "关闭"), 576.0f, top + 5.0f, 19.0f, rgb(SOFT));
    }
}

// Turns a stored value into the text for its row, for both the Handling page and the summary in
// Settings. The row picks the unit from HANDLING_LABELS and must be below its size. Values are
// held in seconds and shown in whole milliseconds: 0.15 reads "150 ms".
std::string Art::handling_value(std::size_t row, float value) const {
    if (HANDLING_LABELS[row].unit == Unit::Switch)
        return std::string(value > 0.0f ? in_language("ON", "开启") : in_language("OFF", "关闭"));
    // Comes before the conversion, so that zero reads as a word and never as "0 ms"; negative
    // values and NaN take the same way.
    if (!(value > 0.0f)) return std::string(in_language("INSTANT", "瞬间"));
    const long ms = std::lround(value * 1000.0f);
    char text[48];
    switch (HANDLING_LABELS[row].unit) {
    case Unit::Milliseconds:
        // Both formats take exactly one long, which lets the language choose between them with the
        // same argument.
        std::snprintf(text, sizeof text, zh ? "%ld 毫秒" : "%ld ms", ms);
        break;
    case Unit::MillisecondsPerRow:
        std::snprintf(text, sizeof text, zh ? "每行 %ld 毫秒" : "%ld ms / row", ms);
        break;
    // A switch has already returned above; the case is here so that each unit is named. The buffer
    // would be unset on this path, so the early return has to stay.
    case Unit::Switch: break;
    }
    return text;
}

// Each row is a button with its value, a description under it and, for a number, a slider at the
// right. A switch has no range, so its row ends after the state.
void Art::handling(const App& app) const {
    plate(in_language("Handling", "操作手感"), "03  /  CONSOLE  /  HANDLING", "TIMING");

    for (std::size_t i = 0; i < HANDLING_ROWS.size(); ++i) {
        const HandlingRow& row = HANDLING_LABELS[i];
        const Setting& setting = *HANDLING_ROWS[i];
        const bool selected = app.menu.choice == i;
        const float top = SETTING_TOP + SETTING_PITCH * static_cast<float>(i);
        button(in_language(row.label.en, row.label.zh), 26.0f, top, 588.0f, selected, GLOW);
        write(in_language(row.description.en, row.description.zh), 38.0f, top + 38.0f, 15.0f, rgb(SOFT));
        if (setting.kind == SettingKind::Flag) {
            switch_state(app.data.options.*setting.flag, top);
            continue;
        }
        const float value = app.data.options.*setting.number;
        // A value equal to the setting's initial one is plain and a changed one takes the accent.
        // The comparison is exact, so a value counts as the default only when it is the very same
        // float.
        right(handling_value(i, value), 576.0f, top + 5.0f, 19.0f, rgb(value == setting.initial ? INK : GLOW));

        // Where the value sits in its range; the zero end is the left end.
        const float low = setting.zero_end ? 0.0f : setting.min;
        // With a low end of 0, a maximum of 0.3 and a value of 0.15, f is 0.5: the bar is filled
        // for 69 units and the mark stands at 544. The clamp keeps both on the track for a stored
        // value outside the range. The division needs a maximum above the low end.
        const float f = std::clamp((value - low) / (setting.max - low), 0.0f, 1.0f);
        rect(476.0f, top + 46.0f, 138.0f, 2.0f, EDGE);
        rect(476.0f, top + 46.0f, 138.0f * f, 2.0f, selected ? GLOW : SOFT);
        // The mark is 2 wide, so it travels 136 and not 138; at f = 1 it then ends at 614, flush
        // with the track and the button above it.
        rect(476.0f + 136.0f * f, top + 43.0f, 2.0f, 8.0f, selected ? GLOW : SOFT);
    }

    write(in_language("Left and right change the highlighted value; it is saved at once.",
           "左右键调整所选数值，更改即刻保存。"),
        27.0f, HANDLING_NOTE, 17.0f, rgb(DIM));

    foot(HANDLING_KEYS, "SAVED TO PROFILE");
}

// Draws what the dialogs share: a veil over the screen, then the panel with its two headings. The
// screen beneath must be painted before this call and the dialog's own rows after it, or they
// would be hidden. The panel is 342 wide from 149, which centres it on 320. y and h should be
// whole, because the gradient drops any fraction while the frame keeps it.
void Art::modal(float y, float h, std::string_view kicker, std::string_view title, std::uint32_t accent_colour) const {
    // The veil has alpha 215, so the screen below still shows through faintly. It therefore needs
    // the ordinary mix and cannot be part of the opaque layer.
    fill(0.0f, 0.0f, 640.0f, 480.0f, rgba(0x050d15, 215));
    // The shadow (153, y + 6, 334, h) lies under the opaque panel but for
    // its bottom 6 rows: only those are painted.
    fill(153.0f, y + h, 334.0f, 6.0f, rgba(0x000000, 110));
    opaque(shaders, [&] {
        grad(149, static_cast<int>(y), 342, static_cast<int>(h), 0x1b3544, 0x10202c);
        frame(149.0f, y, 342.0f, h, blend(EDGE, accent_colour, 0.53f));
        // Last in the layer, so that the accent covers the upper edge of the frame.
        rect(149.0f, y, 342.0f, 3.0f, accent_colour);
    });
    center(kicker, 320.0f, y + 16.0f, 14.0f, rgb(accent_colour));
    center(title, 320.0f, y + 35.0f, 37.0f, rgb(INK));
}

// The rows start at 199, 238 and 277, so the last button ends at 307. That leaves the hint at 335
// and the retry bar at 358 clear of it and inside the panel, which ends at 377.
void Art::pause(const App& app) const {
    modal(PAUSE_PANEL.y, PAUSE_PANEL.h, "FLIGHT HOLD", in_language("Paused", "游戏暂停"), GLOW);
    for (std::size_t i = 0; i < PAUSE_ROWS.size(); ++i) {
        button(in_language(PAUSE_ROWS[i].en, PAUSE_ROWS[i].zh), 181.0f,
               PAUSE_ROW_TOP + PAUSE_ROW_PITCH * static_cast<float>(i), 278.0f, app.menu.choice == i, GLOW);
    }
    center(in_language("START / B to resume", "START / B 继续"), 320.0f, 335.0f, 15.0f, rgb(SOFT));

    // Select held for a retry: the bar fills toward the restart.
    if (app.play.retry > 0.0f) {
        // The clamp stops a hold longer than RETRY_HOLD from pushing the bar out of its frame. The
        // fill is inset by 1 on each side: halfway through the hold it is 138 of 276 wide.
        const float f = std::clamp(app.play.retry / RETRY_HOLD, 0.0f, 1.0f);
        frame(181.0f, 358.0f, 278.0f, 6.0f, EDGE);
        rect(182.0f, 359.0f, 276.0f * f, 4.0f, GLOW);
    }
}

// While this prompt is open the choice belongs to its two rows, 0 to keep the run and 1 to replace
// it, which is why mode_select() finds its highlight elsewhere.
void Art::confirm(const App& app) const {
    modal(CONFIRM_PANEL.y, CONFIRM_PANEL.h, "FLIGHT PLAN", in_language("Start over?", "重新开始？"), CONFIRM_COLOUR);
    center(in_language("This replaces the saved run.", "当前进度将被覆盖。"), 320.0f, 187.0f, 19.0f, rgb(INK));
    button(in_language(CONFIRM_ROWS[0].en, CONFIRM_ROWS[0].zh), 181.0f, 232.0f, 278.0f, app.menu.choice == 0, GLOW);
    button(in_language(CONFIRM_ROWS[1].en, CONFIRM_ROWS[1].zh), 181.0f, 274.0f, 278.0f, app.menu.choice == 1, GLOW);
}

namespace {
// A timed run is won by playing out its time.
bool timed_out(const Game& run) { return run.won && rules(run.mode).time_limit.has_value(); }
}  // namespace

// The timed case has to be asked first: such a run also counts as won and would otherwise read
// "Mission complete".
std::string_view Art::result_title(const Game& run) const {
    return timed_out(run) ? in_language("Time up", "时间到")
           : run.won      ? in_language("Mission complete", "挑战完成")
                          : in_language("Stack topped out", "堆叠已满");
}

// Draws the part that result() and watch_result() have in common, and returns the top of the free
// row under the numbers, 208 + 3 * 24 = 280, for the caller to fill. Only the two centred lines
// move with y; the numbers stand at NUMBERS_TOP.
float Art::run_summary(const Game& run, float y, std::uint32_t accent_colour) const {
    const bool timed = rules(run.mode).record == Record::Time;
    const std::string result_value = timed ? clock(run.elapsed) : six_digits(run.score);
    const std::string_view unit = in_language("LINES", "行");
    char text[96];
    // The unit is a string_view, which promises no NUL at its end, so its length is passed along.
    // That precision counts bytes, so the size of the UTF-8 text is the right one.
    std::snprintf(text, sizeof text, "%s   /   %u  %.*s", result_value.c_str(), static_cast<unsigned>(run.lines),
                  static_cast<int>(unit.size()), unit.data());
    center(text, 320.0f, y + 88.0f, 27.0f, rgb(accent_colour));

    const std::string_view line = timed_out(run) ? in_language("The clock ran out.", "两分钟已用完。")
                                  : run.won ? in_language("Target reached.", "已达成目标。")
                                            : in_language("No room for the next piece.", "方块已无落下空间。");
    center(line, 320.0f, y + 124.0f, 18.0f, rgb(SOFT));

    // The numbers of the run, two to a row.
    rect(NUMBERS_LEFT, NUMBERS_TOP - 8.0f, NUMBERS_RIGHT - NUMBERS_LEFT, 1.0f, EDGE);
    // A run that ended with no time on its clock shows 0.00 instead of a division by zero. Fifty
    // pieces in 40 seconds show 1.25.
    const float per_second = run.elapsed > 0.0f ? static_cast<float>(run.pieces) / run.elapsed : 0.0f;
    // The 278 units less the gutter make two columns of 128: one from 181 to 309, the other from
    // 331 to 459.
    const float column = (NUMBERS_RIGHT - NUMBERS_LEFT - NUMBERS_GUTTER) / 2.0f;
    for (std::size_t i = 0; i < RUN_NUMBER_LABELS.size(); ++i) {
        switch (static_cast<RunNumber>(i)) {
        case RunNumber::Pieces: std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(run.pieces)); break;
        case RunNumber::PerSecond: std::snprintf(text, sizeof text, "%.2f", static_cast<double>(per_second)); break;
        case RunNumber::Lines: std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(run.lines)); break;
        case RunNumber::Combo: std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(run.max_combo)); break;
        case RunNumber::Twists: std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(run.twists)); break;
        case RunNumber::Quads: std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(run.quads)); break;
        }
        // Even indices go left and odd ones right, and i / 2 is the row. BEST COMBO, index 3, thus
        // stands in the right column of the second row, at 232.
        const float left = NUMBERS_LEFT + (i % 2 == 0 ? 0.0f : column + NUMBERS_GUTTER);
        const float top = NUMBERS_TOP + NUMBERS_PITCH * static_cast<float>(i / 2);
        write(in_language(RUN_NUMBER_LABELS[i].en, RUN_NUMBER_LABELS[i].zh), left, top + 1.0f, 15.0f, rgb(SOFT));
        right(text, left + column, top, 17.0f, rgb(INK));
    }
    // Halving the count gives the rows only while it is even; with a seventh number the returned
    // row would be the one that number stands in.
    return NUMBERS_TOP + NUMBERS_PITCH * static_cast<float>(RUN_NUMBER_LABELS.size() / 2);
}

// Spans both columns, with the label at the far left and the time at the far right, so it belongs
// in the row that run_summary() returns.
void Art::run_time(const Game& run, float top) const {
    write(in_language("TIME", "用时"), NUMBERS_LEFT, top + 1.0f, 15.0f, rgb(SOFT));
    right(clock(run.elapsed), NUMBERS_RIGHT, top, 17.0f, rgb(INK));
}

// Lays the dialog out from the top: the heading, the numbers, one row that depends on the mode,
// the buttons and the keys. Whether there is a replay to offer is settled first, because the panel
// is painted before its contents and its height depends on it.
void Art::result(const App& app, std::uint32_t accent_colour) const {
    if (!app.game) return;  // the scene always holds its finished run
    const Game& run = *app.game;
    const float y = RESULT_PANEL.y;
    // With the offer to watch the run the rows close up and the panel grows.
    const std::span<const ResultItem> items = result_items(app.replays.ended.has_value());
    // The longer list is the one with the row to watch, so its length alone tells which layout
    // applies.
    const bool watchable = items.size() == RESULT_ITEMS_WITH_WATCH.size();

    const std::string_view kicker =
        app.play.is_record ? in_language("NEW PERSONAL BEST", "新的个人纪录") : mode_name(run.mode);
    modal(y, watchable ? RESULT_HEIGHT_WITH_WATCH : RESULT_PANEL.h, kicker, result_title(run), accent_colour);
    const float last = run_summary(run, y, accent_colour);

    // One row across under the numbers: the gap to the best in a Sprint or
    // an Ultra, the run's time otherwise.
    char text[96];
    // The score race is asked for before the time record; a mode that is neither falls through to
    // its plain time.
    if (race_kind(run.mode) == RaceKind::Score) {
        // A run of a time limit lasts its time: the row says by how many
        // points it beat or missed the best score.
        write(in_language("VS PERSONAL BEST", "对比个人纪录"), NUMBERS_LEFT, last + 1.0f, 15.0f, rgb(SOFT));
        // The gap is empty when there is nothing to compare with, and the row then shows two
        // dashes. The format always writes a sign, so 1200 points ahead read "+1200"; more points
        // are better, so a positive gap takes the accent.
        if (app.play.best_points_gap) {
            std::snprintf(text, sizeof text, "%+lld", static_cast<long long>(*app.play.best_points_gap));
        } else {
            std::snprintf(text, sizeof text, "--");
        }
        right(text, NUMBERS_RIGHT, last, 17.0f,
              rgb(app.play.best_points_gap && *app.play.best_points_gap > 0 ? accent_colour : INK));
    } else if (rules(run.mode).record == Record::Time) {
        write(in_language("VS PERSONAL BEST", "对比个人纪录"), NUMBERS_LEFT, last + 1.0f, 15.0f, rgb(SOFT));
        if (app.play.best_gap) {
            const std::string_view seconds = in_language("s", "秒");
            std::snprintf(text, sizeof text, "%+.2f %.*s", static_cast<double>(*app.play.best_gap),
                          static_cast<int>(seconds.size()), seconds.data());
        } else {
            std::snprintf(text, sizeof text, "--");
        }
        // Here less is better, the reverse of the score: a gap of -1.25 is a faster run and takes
        // the accent. A missing gap or one of exactly zero stays plain.
        right(text, NUMBERS_RIGHT, last, 17.0f, rgb(app.play.best_gap && *app.play.best_gap < 0.0f ? accent_colour : INK));
    } else {
        run_time(run, last);
    }

    // With the row to watch, the buttons start at 313, 349 and 385 and the last ends at 415, four
    // above the keys at 419. At the wider pitch of 40 it would end at 423 and run into them.
    const float pitch = watchable ? RESULT_ROW_PITCH_WITH_WATCH : RESULT_ROW_PITCH;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // As on the home screen, the label goes by the item's value and the highlight by the row.
        const Pair& label = RESULT_ROWS[static_cast<std::size_t>(items[i])];
        button(in_language(label.en, label.zh), 181.0f, y + RESULT_ROW_TOP + pitch * static_cast<float>(i), 278.0f,
               app.menu.choice == i, accent_colour);
    }

    const float keys = y + (watchable ? RESULT_KEYS_WITH_WATCH : RESULT_KEYS);
    center(
        in_language("A Confirm     B Main menu     SELECT Play again", "A 确认     B 返回主菜单     SELECT 再来一局"),
        320.0f, keys, 15.0f, rgb(SOFT));
    // Set 17 below the line of keys, so it moves down with it when the panel grows: to 436 in a
    // panel that ends at 454, or to 416 in one that ends at 434.
    center(in_language("Hold L / R to see the board", "按住 L / R 查看棋盘"), 320.0f, keys + 17.0f, 13.0f, rgb(DIM));
}

// Keeps the top of the result dialog, so the shared numbers fall in the same places, but has no
// buttons to choose from and takes no App. It shows the run's time whatever the mode, with no
// comparison to a best.
void Art::watch_result(const Game& run, std::uint32_t accent_colour) const {
    const float y = RESULT_PANEL.y;
    modal(y, WATCH_RESULT_HEIGHT, in_language("REPLAY", "回放"), result_title(run), accent_colour);
    // The inner call runs first: it draws the numbers and gives the row for the time, 280. The
    // line of keys follows at 41 + 320 - 32 = 329, inside a panel that ends at 361.
    run_time(run, run_summary(run, y, accent_colour));
    center(in_language("A Watch again     B Back", "A 重新观看     B 返回"), 320.0f, y + WATCH_RESULT_HEIGHT - 32.0f,
           15.0f, rgb(SOFT));
}

}  // namespace nyrel
