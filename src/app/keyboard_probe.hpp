// The seam through which the frame loop asks what the keyboard holds.
#pragma once

#include <array>
#include <optional>

#include "input.hpp"

namespace nyrel {

// The controls held on the keyboard as the display server knows them, asked
// of the server itself rather than taken from the window's key events;
// nothing when no exact state can be had. The entry function asks the X
// server; tests script it.
struct KeyboardProbe {
    virtual ~KeyboardProbe() = default;
    virtual std::optional<std::array<bool, input::BUTTON_COUNT>> held() = 0;
};

}  // namespace nyrel
