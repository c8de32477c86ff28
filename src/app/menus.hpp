// The scenes, each menu's items in row order, and the menus' state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "game/game.hpp"

namespace nyrel {

enum class Scene : std::uint8_t {
    Home, Select, Guide, Options, Play, Pause, Confirm, Result, Handling, Controls, Replays, Watch
};

// --- The menus: each scene's items, in row order ----------------------------

enum class HomeItem : std::uint8_t { Continue, NewRun, Guide, Settings, Replays, Exit };
// All Home items; "Continue" is listed only while a checkpoint is stored.
inline constexpr std::array<HomeItem, 6> HOME_ITEMS{HomeItem::Continue, HomeItem::NewRun,  HomeItem::Guide,
                                                    HomeItem::Settings, HomeItem::Replays, HomeItem::Exit};

// The rows of Home as they stand: without a checkpoint the list starts at
// "New run".
constexpr std::span<const HomeItem> home_items(bool can_continue) {
    static_assert(HOME_ITEMS[0] == HomeItem::Continue);
    return std::span<const HomeItem>(HOME_ITEMS).subspan(can_continue ? 0 : 1);
}

// The modes of the Select list, in row order.
inline constexpr auto SELECT_MODES = std::to_array<Mode>({Mode::Marathon, Mode::Sprint, Mode::Practice, Mode::Ultra});
static_assert(SELECT_MODES.size() == MODE_COUNT, "every mode is offered on the Select list");
// The Select row of a mode.
constexpr std::size_t select_row(Mode mode) {
    std::size_t row = 0;
    while (row + 1 < SELECT_MODES.size() && SELECT_MODES[row] != mode) ++row;
    return row;
}

enum class PauseItem : std::uint8_t { Resume, Restart, SaveAndQuit };
inline constexpr std::array<PauseItem, 3> PAUSE_ITEMS{PauseItem::Resume, PauseItem::Restart, PauseItem::SaveAndQuit};

enum class ConfirmItem : std::uint8_t { Keep, StartNew };
inline constexpr std::array<ConfirmItem, 2> CONFIRM_ITEMS{ConfirmItem::Keep, ConfirmItem::StartNew};

enum class ResultItem : std::uint8_t { PlayAgain, MainMenu, Watch };
inline constexpr std::array<ResultItem, 2> RESULT_ITEMS{ResultItem::PlayAgain, ResultItem::MainMenu};
// While the run that ended has its replay, "Watch" stands between the two,
// and "Main menu" stays the last row.
inline constexpr std::array<ResultItem, 3> RESULT_ITEMS_WITH_WATCH{ResultItem::PlayAgain, ResultItem::Watch,
                                                                   ResultItem::MainMenu};

// The rows of the Result as they stand.
constexpr std::span<const ResultItem> result_items(bool can_watch) {
    if (can_watch) return RESULT_ITEMS_WITH_WATCH;
    return RESULT_ITEMS;
}

// The menus' state: the highlighted row, what the Confirm prompt acts on,
// and the moment in which Result takes no press.
struct MenuState {
    std::size_t choice = 0;
    bool replace = false;
    Mode pending = Mode::Marathon;
    Scene back = Scene::Home;
    // Seconds left in which the Result scene, and Home entered from it, take
    // no press as a choice, so that presses meant for the last moments of
    // play neither skip the result nor end the program.
    float result_guard = 0.0f;
    // The direction held on the Handling page (-1, 0, +1) and the time to
    // its next step.
    std::int8_t number_dir = 0;
    float number_repeat = 0.0f;
    // L or R held on the Result: the dialog gives way to the finished board.
    bool peek = false;
};

}  // namespace nyrel
