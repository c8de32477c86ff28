// The texts of each mode, one row per mode: its name on the play screen, the
// caption under its progress bar, its card on the mode select, and the label
// of its record on Home.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "app/store.hpp"
#include "game/game.hpp"
#include "visual/lettering.hpp"

namespace nyrel {

struct ModeTexts {
    kit::Pair name;     // the play screen's name of the mode
    kit::Pair caption;  // under the progress bar
    // The card on the mode select: its title, one line of description, the
    // tag at its right and the piece drawn on it.
    kit::Pair title;
    kit::Pair description;
    kit::Pair tag;
    Kind piece;
    // Above the mode's best on Home; empty for a mode that keeps none.
    kit::Pair record_label;
};

// Indexed by the mode's value.
inline constexpr std::array<ModeTexts, MODE_COUNT> MODE_TEXTS{{
    {{"MARATHON", "马拉松"},
     {"NEXT LEVEL", "升级进度"},
     {"Marathon", "马拉松"},
     {"15 levels · a steady climb from calm to fast", "十五级逐步提速，挑战消除一百五十行。"},
     {"150 LINES", "150 行"},
     Kind::T,
     {"MARATHON BEST", "马拉松最高分"}},
    {{"SPRINT / 40", "四十行冲刺"},
     {"FINISH LINE", "目标进度"},
     {"40-Line Sprint", "四十行冲刺"},
     {"Fixed gravity · race your fastest time", "重力速度固定，尽快消除四十行。"},
     {"TIME TRIAL", "计时赛"},
     Kind::I,
     {"SPRINT BEST", "冲刺最快"}},
    {{"PRACTICE", "自由练习"},
     {"LOW GRAVITY", "低速重力"},
     {"Practice", "自由练习"},
     {"Slow gravity · take your time with each piece", "低速下落，练习旋转、暂存与堆叠。"},
     {"NO TARGET", "无目标"},
     Kind::S,
     {"", ""}},
    {{"ULTRA", "限时冲分"},
     {"TIME LIMIT", "限时两分钟"},
     {"Ultra", "限时冲分"},
     {"Two minutes · score as high as you can", "限时两分钟，在时间内争取最高分。"},
     {"2 MINUTES", "两分钟"},
     Kind::L,
     {"ULTRA BEST", "限时最高分"}},
}};

namespace detail {
// Every row names the mode, and a mode that keeps a best labels it on Home.
constexpr bool mode_texts_complete() {
    for (const ModeRules& row : MODES) {
        const ModeTexts& texts = MODE_TEXTS[static_cast<std::size_t>(row.mode)];
        if (texts.name.en.empty() || texts.name.zh.empty() || texts.title.en.empty()) return false;
        if ((row.record == Record::None) != texts.record_label.en.empty()) return false;
        if (texts.record_label.en.empty() != texts.record_label.zh.empty()) return false;
    }
    return true;
}
}  // namespace detail
static_assert(detail::mode_texts_complete(), "every mode has its texts, and a mode with a best its Home label");

constexpr const ModeTexts& texts(Mode mode) { return MODE_TEXTS[static_cast<std::size_t>(mode)]; }

// The number of modes that keep a best: each has its place on Home.
constexpr std::size_t recorded_modes() {
    std::size_t count = 0;
    for (const ModeRules& row : MODES) count += row.record == Record::None ? 0 : 1;
    return count;
}

// A mode's best as Home and the play screen show it: six digits of a score,
// the clock of a time or "--:--" before the first.
std::string best_text(Mode mode, const Best& best);

}  // namespace nyrel
