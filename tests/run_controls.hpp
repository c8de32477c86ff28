// The App's controls of a frame of a run: the keys a recorded run holds and
// presses, as the App reads them from the pad, for the tests that play a
// recorded run through App::update.
#pragma once

#include <cstdint>

#include "app/controls.hpp"
#include "game/run.hpp"

namespace nyrel::test {

// The controls of a run frame, as the App reads them.
inline Controls controls_of(const RunFrame& frame) {
    const auto control_set = [](std::uint8_t bits) {
        using namespace controls;
        std::uint32_t set = 0;
        if ((bits & keys::LEFT) != 0) set |= LEFT;
        if ((bits & keys::RIGHT) != 0) set |= RIGHT;
        if ((bits & keys::SOFT_DROP) != 0) set |= DOWN;
        if ((bits & keys::HARD_DROP) != 0) set |= UP;
        if ((bits & keys::CLOCKWISE) != 0) set |= A;
        if ((bits & keys::COUNTER) != 0) set |= B;
        if ((bits & keys::HOLD) != 0) set |= L1;
        return set;
    };
    return Controls{control_set(frame.held), control_set(frame.pressed)};
}

}  // namespace nyrel::test
