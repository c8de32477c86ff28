// The Controls page: a row for each control of play and the menus with its
// keyboard keys and pad buttons as chips, the row that puts the defaults
// back, and the line that says what the last choice did.
#include <array>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "visual/art.hpp"
#include "visual/colour.hpp"
#include "visual/draw.hpp"
#include "visual/layout.hpp"
#include "visual/lettering.hpp"
#include "visual/palette.hpp"
#include "visual/shaders.hpp"

namespace nyrel {

using namespace kit;

namespace {

// What a control does in play, and in the menus (empty: nothing), for
// every control; the page lists those of REMAP_ROWS, the notices may name
// any.
struct ControlLabel {
    Pair play;
    Pair menu;
};
constexpr auto CONTROL_LABELS = std::to_array<ControlLabel>({
    {{"Hard drop", "直接落底"}, {"Menu up", "菜单上移"}},
    {{"Soft drop", "加速下落"}, {"Menu down", "菜单下移"}},
    {{"Move left", "向左移动"}, {"Change", "调整"}},
    {{"Move right", "向右移动"}, {"Change · open", "调整 · 进入"}},
    {{"Rotate clockwise", "顺时针旋转"}, {"Confirm", "确认"}},
    {{"Rotate counterclockwise", "逆时针旋转"}, {"Back", "返回"}},
    {{"X", "X"}, {"", ""}},
    {{"Y", "Y"}, {"", ""}},
    {{"Hold · L", "暂存 · L"}, {"", ""}},
    {{"Hold · R", "暂存 · R"}, {"", ""}},
    {{"L2", "L2"}, {"", ""}},
    {{"R2", "R2"}, {"", ""}},
    {{"Retry (hold)", "重新开始（按住）"}, {"Play again", "再来一局"}},
    {{"Pause", "暂停"}, {"Resume", "继续"}},
    {{"L3", "L3"}, {"", ""}},
    {{"R3", "R3"}, {"", ""}},
    {{"Left stick up", "左摇杆上"}, {"", ""}},
    {{"Left stick down", "左摇杆下"}, {"", ""}},
    {{"Left stick left", "左摇杆左"}, {"", ""}},
    {{"Left stick right", "左摇杆右"}, {"", ""}},
    {{"Right stick up", "右摇杆上"}, {"", ""}},
    {{"Right stick down", "右摇杆下"}, {"", ""}},
    {{"Right stick left", "右摇杆左"}, {"", ""}},
    {{"Right stick right", "右摇杆右"}, {"", ""}},
});
// This checks the count alone. The rows and the notices index the table by control number, so an
// entry out of order would compile and name the wrong control.
static_assert(CONTROL_LABELS.size() == input::CONTROL_COUNT);

// The keycap of each key of input::KEYS, in the same order.
constexpr auto KEY_CAPS = std::to_array<std::string_view>({
    "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
    "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
    "↑", "↓", "←", "→",
    "ENTER", "SPACE", "ESC", "BKSP", "TAB",
    "-", "=", "[", "]", "\\", ";", "'", "`", ",", ".", "/",
    "L SHIFT", "R SHIFT", "L CTRL", "R CTRL", "L ALT", "R ALT", "L META", "R META",
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
});
// The key numbers held in the mapping index these caps directly, so a key inserted in input::KEYS
// needs its cap inserted at the same place.
static_assert(KEY_CAPS.size() == input::KEY_COUNT);

// The label of each pad input, in pad-input order, as the pad's own face
// buttons read when A is east (the default layout); where the system swaps
// south and east, south reads A and east B.
constexpr auto PAD_CAPS = std::to_array<std::string_view>({
    "B", "A", "Y", "X", "SELECT", "MENU", "START", "L3", "R3", "L1", "R1",
    "↑", "↓", "←", "→", "L2", "R2",
});
static_assert(PAD_CAPS.size() == input::PAD_INPUT_COUNT);

// Exchanges only the label; the input number in the mapping stays as it is. `input` must be below
// input::PAD_INPUT_COUNT, since it indexes PAD_CAPS.
std::string_view pad_cap(std::size_t input, bool swapped_ab) {
    constexpr auto south = static_cast<std::size_t>(input::PadInput::south);
    constexpr auto east = static_cast<std::size_t>(input::PadInput::east);
    if (swapped_ab && input == south) return PAD_CAPS[east];
    if (swapped_ab && input == east) return PAD_CAPS[south];
    return PAD_CAPS[input];
}

// Where the page's parts sit.
constexpr float LABEL_X = 38.0f;
constexpr float MENU_RIGHT = 290.0f;
constexpr float KEYS_X = 300.0f;
// The keyboard chips have 300 to 462 and the pad chips 472 to 606; binding_chips keeps each list
// short of its end, so the columns do not run into each other.
constexpr float KEYS_END = 462.0f;
constexpr float PADS_X = 472.0f;
constexpr float PADS_END = 606.0f;
constexpr float ROW_TOP = 100.0f;
constexpr float ROW_PITCH = 26.0f;
constexpr float ROW_HEIGHT = 24.0f;
// The parts below the list follow from its length, so a new row moves them all down by 26. Ten
// rows, for example, would put the reset row at 366, the notice at 398 and the swap line at 418.
constexpr float RESET_TOP = ROW_TOP + ROW_PITCH * static_cast<float>(REMAP_ROWS.size()) + 6.0f;
constexpr float NOTICE_Y = RESET_TOP + ROW_HEIGHT + 8.0f;
constexpr float SWAP_Y = NOTICE_Y + 20.0f;
// The swap line is the lowest part and is counted even though it is drawn only at times, so a list
// grown too long stops the build instead of running into the footer.
static_assert(SWAP_Y + 16.0f <= layout::FOOTER_RULE, "the Controls page no longer fits above the footer");

// A choice that changed nothing is said in the colour of the start-over
// prompt.
constexpr std::uint32_t WARNING = 0xffb67b;

constexpr Pair RESET_LABEL{"Reset to defaults", "恢复默认按键"};

constexpr std::array<Art::Key, 3> CONTROLS_KEYS{{
    {"↑↓", "Move", "选择"},
    {"A", "New key", "更改"},
    {"B", "Back", "返回"},
}};

}  // namespace

// Draws the caps from left to right and returns the x where the next chip would start, or where
// the count of the left-over caps was written.
float Art::binding_chips(std::span<const std::string_view> caps, float x, float end, float y,
                         std::uint32_t colour) const {
    for (std::size_t i = 0; i < caps.size(); ++i) {
        const bool arrow = is_arrow_chip(caps[i]);
        // A chip with others after it must leave 26 units free, so that a count can still follow
        // it. In the keyboard column it has to end by 436, while the last chip may reach 462.
        const float w = chip_width(caps[i], arrow ? 0.0f : width(caps[i], 14.0f));
        // What does not fit is counted instead of drawn.
        if (x + w > end - (i + 1 < caps.size() ? 26.0f : 0.0f)) {
            // Built by append: GCC 12 at -O2 warns (falsely) on "+" + string.
            std::string more = "+";
            // The chip that did not fit is part of the count: of five caps with two drawn, i is 2
            // and the text is +3.
            more += std::to_string(caps.size() - i);
            write(more, x + 2.0f, y + 2.0f, 15.0f, rgb(SOFT));
            return x;
        }
        // The step comes from chip() and the fit test from chip_width(), so the two must agree on
        // a cap's width or the column's end would not hold.
        x += chip(caps[i], x, y, colour) + 5.0f;
    }
    if (caps.empty()) write("—", x + 2.0f, y + 1.0f, 15.0f, rgb(DIM));
    return x;
}

// Draws from the app without changing it. app.menu.choice lights a row, page.listening above zero
// means a press is awaited, and page.notice with page.other and page.device words the last
// outcome.
void Art::controls(const App& app) const {
    plate(in_language("Controls", "按键设置"), "03  /  CONSOLE  /  CONTROLS", "MAPPING");

    const input::Mapping& mapping = app.bindings.mapping;
    const ControlsPage& page = app.controls_page;
    const bool swapped_ab = mapping.swapped_ab;

    write(in_language("CONTROL", "操作"), LABEL_X, 86.0f, 13.0f, rgb(DIM));
    write(in_language("KEYBOARD", "键盘"), KEYS_X, 86.0f, 13.0f, rgb(DIM));
    write(in_language("PAD", "手柄"), PADS_X, 86.0f, 13.0f, rgb(DIM));

    // Must run before the row's texts are written, as its filled box would cover them.
    const auto row_box = [&](float top, bool selected) {
        opaque(shaders, [&] {
            rect(26.0f, top, 588.0f, ROW_HEIGHT, selected ? blend(PANEL, GLOW, 0.15f) : PANEL);
            frame(26.0f, top, 588.0f, ROW_HEIGHT, selected ? GLOW : EDGE);
            if (selected) rect(26.0f, top, 3.0f, ROW_HEIGHT, GLOW);
        });
    };

    // Kept outside the loop so that the rows reuse its storage. The views point into the constant
    // cap tables, so they stay valid after each clear.
    std::vector<std::string_view> caps;
    for (std::size_t row = 0; row < REMAP_ROWS.size(); ++row) {
        // `row` is the place on the page and `control` the number that indexes the labels and both
        // halves of the mapping; using one for the other shows another control's keys.
        const auto control = static_cast<std::size_t>(REMAP_ROWS[row]);
        const ControlLabel& label = CONTROL_LABELS[control];
        const bool selected = app.menu.choice == row;
        const float top = ROW_TOP + ROW_PITCH * static_cast<float>(row);
        row_box(top, selected);
        write(in_language(label.play.en, label.play.zh), LABEL_X, top + 3.0f, 16.0f, rgb(selected ? GLOW : INK));
        right(in_language(label.menu.en, label.menu.zh), MENU_RIGHT, top + 5.0f, 13.0f, rgb(DIM));

        // The prompt takes the place of both chip lists of the chosen row, which is why the loop
        // then skips them; the other rows keep their chips.
        if (selected && page.listening > 0.0f) {
            char text[96];
            const std::string_view ask = in_language("PRESS THE NEW KEY OR BUTTON", "请按下新的按键");
            // The length is passed because a string_view need not end in a zero byte. Adding 0.999
            // before the cast rounds the seconds up: 5.0 shows 5, 4.2 shows 5 and 0.3 shows 1.
            std::snprintf(text, sizeof text, "%.*s  ·  %d", static_cast<int>(ask.size()), ask.data(),
                          static_cast<int>(page.listening + 0.999f));
            write(text, KEYS_X, top + 4.0f, 15.0f, rgb(GLOW));
            continue;
        }
        caps.clear();
        for (const std::size_t key : mapping.keyboard[control]) caps.push_back(KEY_CAPS[key]);
        binding_chips(caps, KEYS_X, KEYS_END, top + 2.0f, selected ? GLOW : SOFT);
        caps.clear();
        for (const std::size_t input : mapping.gamepad[control]) caps.push_back(pad_cap(input, swapped_ab));
        binding_chips(caps, PADS_X, PADS_END, top + 2.0f, selected ? GLOW : SOFT);
    }

    // The reset row is not in REMAP_ROWS, so the loop never lights it; it has its own choice
    // number.
    const bool reset_selected = app.menu.choice == REMAP_RESET_ROW;
    row_box(RESET_TOP, reset_selected);
    write(in_language(RESET_LABEL.en, RESET_LABEL.zh), LABEL_X, RESET_TOP + 3.0f, 16.0f,
          rgb(reset_selected ? GLOW : INK));
    // The tag follows the stored remap and not the last notice, so it still tells the state after
    // the notice has changed.
    if (app.data.remap.empty()) {
        right(in_language("AS THE SYSTEM SETS THEM", "系统默认"), 602.0f, RESET_TOP + 5.0f, 13.0f, rgb(DIM));
    } else {
        right(in_language("CHANGED", "已更改"), 602.0f, RESET_TOP + 5.0f, 13.0f, rgb(GLOW));
    }

    // What the last choice did, or what the page is waiting for.
    const ControlLabel& other = CONTROL_LABELS[page.other < CONTROL_LABELS.size() ? page.other : 0];
    // An index past the table was replaced by 0 above to keep the lookup in range. The name is
    // used only by the Swapped and Refused notices.
    const std::string_view other_name = in_language(other.play.en, other.play.zh);
    const bool keys = page.device == Device::Keyboard;
    std::string line;
    // DIM is for hints; a change that was made sets SOFT.
    std::uint32_t colour = DIM;
    // Waiting comes before any notice, so the outcome of an earlier choice is hidden until the
    // wait ends.
    if (page.listening > 0.0f) {
        line = in_language("Escape, or five seconds without a press, keeps the binding as it was.",
                           "按 Esc 或五秒内不按键，则保持原来的按键。");
    } else {
        // A notice added later needs its own case, since without one the line stays empty.
        switch (page.notice) {
        case ControlsNotice::None:
            line = in_language("A, then the new key or button. A key another control had is swapped with it.",
                               "按 A 后按下新键；已被占用的键会与原操作互换。");
            break;
        case ControlsNotice::Swapped:
            // The Chinese opens its quotation mark in the first piece and closes it in the last,
            // so the pieces must be edited together.
            line = std::string(in_language("Swapped: ", "已互换：「")) + std::string(other_name) +
                   std::string(keys ? in_language(" took the old keys.", "」改用原来的按键。")
                                    : in_language(" took the old button.", "」改用原来的按键。"));
            colour = SOFT;
            break;
        case ControlsNotice::Refused:
            line = std::string(in_language("Not changed: ", "未更改：否则「")) + std::string(other_name) +
                   std::string(keys ? in_language(" would have no key left.", "」将没有任何按键。")
                                    : in_language(" would have no button left.", "」将没有任何按键。"));
            colour = WARNING;
            break;
        case ControlsNotice::Reserved:
            line = in_language("That key is kept for the system: not changed.", "该键由系统保留，未更改。");
            colour = WARNING;
            break;
        case ControlsNotice::Reset:
            line = in_language("Every control is back to its default.", "所有按键已恢复默认。");
            colour = SOFT;
            break;
        }
    }
    write(line, 27.0f, NOTICE_Y, 15.0f, rgb(colour));
    // Drawn on a line of its own, so that it stays in view whatever the notice above says.
    if (swapped_ab) {
        write(in_language("The system swaps A and B on the pad.", "手柄的 A 与 B 键已由系统对调。"), 27.0f, SWAP_Y,
              15.0f, rgb(DIM));
    }

    foot(CONTROLS_KEYS, "SAVED TO PROFILE");
}

}  // namespace nyrel
