// The player's settings: their values, and one row each that the menu, the
// store and the renderer read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "game/game.hpp"
#include "game/run.hpp"

namespace nyrel {

// The loudest level of the music and of the sound effects, and the quietest
// but off.
inline constexpr float LOUDEST = 10.0f;
inline constexpr float QUIETEST = 1.0f;

struct Options {
    bool music = true;
    bool sound = true;
    bool ghost = true;
    bool motion = true;
    float repeat_delay = REPEAT_DELAY;
    float repeat_interval = REPEAT_INTERVAL;
    float soft_drop = SOFT_DROP_INTERVAL;
    // The levels of the music and the effects while their switches are on.
    float music_volume = LOUDEST;
    float sound_volume = LOUDEST;
    // The run's time, pieces per second and pieces beside the board in play.
    bool live_numbers = false;
    // A direction held through GET READY charges its delay, and a rotation
    // or hold pressed then is applied to the first piece.
    bool charge_ready = false;
    // In a mode that races (a Sprint, an Ultra), where the mode's best run
    // stood at this moment of its run, beside the board.
    bool race_best = true;
    bool operator==(const Options&) const = default;
};

// The handling values of the options, as the rules take them.
constexpr Handling handling_of(const Options& options) {
    return {options.repeat_delay, options.repeat_interval, options.soft_drop, options.charge_ready};
}

// --- The settings: one row each, read by the menu, the store and the renderer

// A setting is a switch, or a number moved by a step within a range.
enum class SettingKind : std::uint8_t { Flag, Number };

// The page that lists a setting as one of its rows.
enum class Page : std::uint8_t { None, Options, Handling };

struct Setting {
    std::string_view key;    // its key inside its group's object in progress.json
    std::string_view group;  // the object of progress.json that holds it
    SettingKind kind = SettingKind::Flag;
    bool Options::*flag = nullptr;     // a Flag's field
    float Options::*number = nullptr;  // a Number's field
    // A Number's range (both ends included), the step a press moves it by,
    // and the value it takes when missing or out of range in the file.
    float min = 0.0f;
    float max = 0.0f;
    float step = 0.0f;
    float initial = 0.0f;
    // The range also has an end at 0, one press below min: soft drop's
    // "instant".
    bool zero_end = false;
    // How a value of the wrong type in the file reads: as this setting's
    // default alone (every setting added to the game), or as a file that
    // cannot be read at all (the four switches of the first file format).
    bool wrong_type_unreadable = false;
    Page page = Page::None;
    // A Number that is the level of a switch: its row reads 0 while the
    // switch is off, one press below the level's low end turns the switch
    // off, and one above 0 turns it on again at that low end. The file keeps
    // the switch as it always did, and the level beside it.
    bool Options::*level_of = nullptr;
};

// The group of the four switches, always written.
inline constexpr std::string_view OPTIONS_GROUP = "options";
// The groups added since, each written only when one of its settings is not
// at its default, so that a player who never changes them keeps the file of
// a game without them: the levels of the music and the effects, what the
// play screen shows, the handling of play, and the race against a best. A
// setting added later joins a group of its own, so that a group written
// before keeps its text.
inline constexpr std::string_view VOLUME_GROUP = "levels";
inline constexpr std::string_view DISPLAY_GROUP = "display";
inline constexpr std::string_view HANDLING_GROUP = "handling";
inline constexpr std::string_view RACE_GROUP = "race";
inline constexpr std::array<std::string_view, 4> LATER_GROUPS{VOLUME_GROUP, DISPLAY_GROUP, HANDLING_GROUP, RACE_GROUP};

// Every setting, in file order within its group and in the order of the page
// that lists it (the Options group's order is also its array form's). The
// four switches of the first file format make a file with a value of the
// wrong type unreadable, as they always have; every later setting falls back
// to its own default alone.
inline constexpr auto SETTINGS = std::to_array<Setting>({
    {.key = "music",
     .group = OPTIONS_GROUP,
     .kind = SettingKind::Flag,
     .flag = &Options::music,
     .wrong_type_unreadable = true},
    {.key = "music",
     .group = VOLUME_GROUP,
     .kind = SettingKind::Number,
     .number = &Options::music_volume,
     .min = QUIETEST,
     .max = LOUDEST,
     .step = 1.0f,
     .initial = LOUDEST,
     .page = Page::Options,
     .level_of = &Options::music},
    {.key = "sound",
     .group = OPTIONS_GROUP,
     .kind = SettingKind::Flag,
     .flag = &Options::sound,
     .wrong_type_unreadable = true},
    {.key = "sound",
     .group = VOLUME_GROUP,
     .kind = SettingKind::Number,
     .number = &Options::sound_volume,
     .min = QUIETEST,
     .max = LOUDEST,
     .step = 1.0f,
     .initial = LOUDEST,
     .page = Page::Options,
     .level_of = &Options::sound},
    {.key = "ghost",
     .group = OPTIONS_GROUP,
     .kind = SettingKind::Flag,
     .flag = &Options::ghost,
     .wrong_type_unreadable = true,
     .page = Page::Options},
    {.key = "motion",
     .group = OPTIONS_GROUP,
     .kind = SettingKind::Flag,
     .flag = &Options::motion,
     .wrong_type_unreadable = true,
     .page = Page::Options},
    {.key = "live_numbers",
     .group = DISPLAY_GROUP,
     .kind = SettingKind::Flag,
     .flag = &Options::live_numbers,
     .page = Page::Options},
    {.key = "best", .group = RACE_GROUP, .kind = SettingKind::Flag, .flag = &Options::race_best, .page = Page::Options},
    {.key = "repeat_delay",
     .group = HANDLING_GROUP,
     .kind = SettingKind::Number,
     .number = &Options::repeat_delay,
     .min = 0.05f,
     .max = 0.3f,
     .step = 0.005f,
     .initial = REPEAT_DELAY,
     .page = Page::Handling},
    {.key = "repeat_interval",
     .group = HANDLING_GROUP,
     .kind = SettingKind::Number,
     .number = &Options::repeat_interval,
     .min = 0.0f,
     .max = 0.1f,
     .step = SHORTEST_INTERVAL,
     .initial = REPEAT_INTERVAL,
     .page = Page::Handling},
    {.key = "soft_drop",
     .group = HANDLING_GROUP,
     .kind = SettingKind::Number,
     .number = &Options::soft_drop,
     .min = 0.002f,
     .max = SOFT_DROP_INTERVAL,
     .step = 0.002f,
     .initial = SOFT_DROP_INTERVAL,
     .zero_end = true,
     .page = Page::Handling},
    {.key = "charge_ready",
     .group = HANDLING_GROUP,
     .kind = SettingKind::Flag,
     .flag = &Options::charge_ready,
     .page = Page::Handling},
});

// The number of settings of a group.
constexpr std::size_t group_size(std::string_view group) {
    std::size_t count = 0;
    for (const Setting& setting : SETTINGS) count += setting.group == group ? 1 : 0;
    return count;
}

// The number of rows of a page.
constexpr std::size_t page_size(Page page) {
    std::size_t count = 0;
    for (const Setting& setting : SETTINGS) count += setting.page == page ? 1 : 0;
    return count;
}

// The rows of a page, in table order.
template <std::size_t COUNT>
constexpr std::array<const Setting*, COUNT> page_rows(Page page) {
    std::array<const Setting*, COUNT> rows{};
    std::size_t next = 0;
    for (const Setting& setting : SETTINGS) {
        if (setting.page == page) rows[next++] = &setting;
    }
    return rows;
}

// The setting rows of the Options menu. The menu lists two more rows after
// them, "Controls" and "Handling", which open their pages.
inline constexpr std::size_t OPTION_COUNT = page_size(Page::Options);
inline constexpr std::array<const Setting*, OPTION_COUNT> OPTION_ROWS = page_rows<OPTION_COUNT>(Page::Options);
inline constexpr std::size_t CONTROLS_ROW = OPTION_COUNT;
inline constexpr std::size_t HANDLING_ROW = OPTION_COUNT + 1;
inline constexpr std::size_t OPTION_MENU_COUNT = OPTION_COUNT + 2;

// The rows of the Handling page.
inline constexpr std::size_t HANDLING_COUNT = page_size(Page::Handling);
inline constexpr std::array<const Setting*, HANDLING_COUNT> HANDLING_ROWS = page_rows<HANDLING_COUNT>(Page::Handling);

// The value a number setting's row shows: 0 for a level whose switch is off.
float setting_value(const Options& options, const Setting& setting);
// A setting changed by one press: a switch flips; a number moves by one
// step toward direction (-1 or +1), held within its range.
void change_setting(Options& options, const Setting& setting, int direction);
// Whether value is one a number setting can take: within its range, or 0
// when the range has its zero end.
bool setting_accepts(const Setting& setting, float value);

}  // namespace nyrel
