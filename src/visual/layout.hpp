// Where the menus' rows and cards stand on the 640 x 480 canvas: the screens
// draw them here, and the window tests find them here.
#pragma once

#include <algorithm>

#include "app/menus.hpp"
#include "app/settings.hpp"

namespace nyrel::layout {

// Every page's rows end above the rule over its footer.
inline constexpr float FOOTER_RULE = 444.0f;
// The height of a menu button.
inline constexpr float BUTTON_HEIGHT = 30.0f;

// Home's rows.
inline constexpr float HOME_ROW_TOP = 238.0f;
inline constexpr float HOME_ROW_PITCH = 37.0f;

// The pause menu's rows.
inline constexpr float PAUSE_ROW_TOP = 199.0f;
inline constexpr float PAUSE_ROW_PITCH = 39.0f;

// The mode select's cards stand one under the other and must end above the
// footer's rule.
inline constexpr float CARD_TOP = 96.0f;
inline constexpr float CARD_PITCH = 85.0f;
inline constexpr float CARD_HEIGHT = 74.0f;
static_assert(CARD_TOP + CARD_PITCH * static_cast<float>(SELECT_MODES.size() - 1) + CARD_HEIGHT <= FOOTER_RULE,
              "the mode cards no longer fit above the footer");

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
