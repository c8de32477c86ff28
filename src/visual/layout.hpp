// Where the menus' rows and cards stand on the 640 x 480 canvas: the screens
// draw them here, and the window tests find them here.
#pragma once

#include <algorithm>

#include "app/menus.hpp"
#include "app/settings.hpp"
#include "app/watch.hpp"

namespace nyrel::layout {

// Every page's rows end above the rule over its footer.
inline constexpr float FOOTER_RULE = 444.0f;
// The height of a menu button.
inline constexpr float BUTTON_HEIGHT = 30.0f;

// Home's rows, which close up when they would reach the footer's rule.
inline constexpr float HOME_ROW_TOP = 238.0f;
inline constexpr float HOME_ROW_PITCH = std::min(
    37.0f, static_cast<float>(static_cast<int>((FOOTER_RULE - 8.0f - HOME_ROW_TOP - BUTTON_HEIGHT) /
                                               static_cast<float>(HOME_ITEMS.size() - 1))));
static_assert(HOME_ROW_PITCH >= BUTTON_HEIGHT + 3.0f, "the home rows no longer fit above the footer");

// The pause menu's rows.
inline constexpr float PAUSE_ROW_TOP = 199.0f;
inline constexpr float PAUSE_ROW_PITCH = 39.0f;

// The Result dialog: its panel's top and height, its rows and the lines of
// keys under them, below the panel's top. With the row to watch the run the
// rows close up and the panel grows, and "Play again" keeps its place.
inline constexpr float RESULT_TOP = 41.0f;
inline constexpr float RESULT_HEIGHT = 393.0f;
inline constexpr float RESULT_ROW_TOP = 272.0f;
inline constexpr float RESULT_ROW_PITCH = 40.0f;
inline constexpr float RESULT_KEYS = 358.0f;
inline constexpr float RESULT_HEIGHT_WITH_WATCH = 413.0f;
inline constexpr float RESULT_ROW_PITCH_WITH_WATCH = 36.0f;
inline constexpr float RESULT_KEYS_WITH_WATCH = 378.0f;
static_assert(RESULT_ROW_TOP + RESULT_ROW_PITCH * static_cast<float>(RESULT_ITEMS.size() - 1) + BUTTON_HEIGHT <=
                  RESULT_KEYS,
              "the result rows no longer fit above the line of keys");
static_assert(RESULT_ROW_TOP + RESULT_ROW_PITCH_WITH_WATCH * static_cast<float>(RESULT_ITEMS_WITH_WATCH.size() - 1) +
                  BUTTON_HEIGHT <= RESULT_KEYS_WITH_WATCH,
              "the result rows no longer fit above the line of keys");
static_assert(RESULT_TOP + RESULT_HEIGHT_WITH_WATCH <= 480.0f, "the result dialog no longer fits on the canvas");

// The mode select's cards stand one under the other and must end above the
// footer's rule.
inline constexpr float CARD_TOP = 96.0f;
inline constexpr float CARD_PITCH = 85.0f;
inline constexpr float CARD_HEIGHT = 74.0f;
static_assert(CARD_TOP + CARD_PITCH * static_cast<float>(SELECT_MODES.size() - 1) + CARD_HEIGHT <= FOOTER_RULE,
              "the mode cards no longer fit above the footer");

// The Replays list: a line of column names, then the rows on screen at
// once, which end above the footer's rule.
inline constexpr float REPLAY_HEAD = 88.0f;
inline constexpr float REPLAY_ROW_TOP = 106.0f;
inline constexpr float REPLAY_ROW_PITCH = 41.0f;
inline constexpr float REPLAY_ROW_HEIGHT = 34.0f;
static_assert(REPLAY_ROW_TOP + REPLAY_ROW_PITCH * static_cast<float>(REPLAY_ROWS_SHOWN - 1) + REPLAY_ROW_HEIGHT <=
                  FOOTER_RULE - 8.0f,
              "the replay rows no longer fit above the footer");

// The mark of a replay being watched, centred over the board in the header.
inline constexpr float REPLAY_TAG_CENTRE = 314.0f;
inline constexpr float REPLAY_TAG_TOP = 16.0f;

// The controls of a replay being watched: a column of cells in the gap
// between the board and the piece boxes, ending with the board.
inline constexpr float INPUT_X = 417.0f;
inline constexpr float INPUT_CELL = 22.0f;
inline constexpr float INPUT_PITCH = 25.0f;
inline constexpr float INPUT_TOP = 419.0f - INPUT_PITCH * 6.0f - INPUT_CELL;

// The rows of Settings and of the Handling page stand one under the other
// and must end above the footer's rule. The Settings rows close up as rows
// are added, down to the height of a row and a gap; the Handling rows keep
// room for their descriptions and the line under them.
inline constexpr float SETTING_TOP = 105.0f;
inline constexpr float SETTING_PITCH = 70.0f;
inline constexpr float ROWS_BOTTOM = FOOTER_RULE - 14.0f;
inline constexpr float OPTION_PITCH = std::min(
    SETTING_PITCH,
    static_cast<float>(static_cast<int>((ROWS_BOTTOM - SETTING_TOP - BUTTON_HEIGHT) / static_cast<float>(OPTION_MENU_COUNT - 1))));
static_assert(OPTION_PITCH >= BUTTON_HEIGHT + 8.0f, "the settings rows no longer fit above the footer");

}  // namespace nyrel::layout
