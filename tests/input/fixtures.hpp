// What the tests of the input layer share: table indices of controls, pad
// inputs and system keys, key and pad-input lists by name, the launch of
// the mapping variables, and a stick's length.
#pragma once

#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fake_kernel.hpp"
#include "input.hpp"
#include "text/launch.hpp"

namespace nyrel::input::test {

using nyrel::testing::Event;
using nyrel::testing::FakeDevice;
using nyrel::testing::FakeGamepad;
using nyrel::testing::FakeKernel;
using nyrel::testing::FakeRaylib;

constexpr std::size_t at(Control c) { return static_cast<std::size_t>(c); }
constexpr std::size_t at(PadInput p) { return static_cast<std::size_t>(p); }
constexpr std::size_t at(SystemKey k) { return static_cast<std::size_t>(k); }

inline std::size_t key(std::string_view name) { return key_index(name).value(); }

inline std::vector<std::size_t> keys(std::initializer_list<std::string_view> names) {
    std::vector<std::size_t> out;
    for (std::string_view name : names) out.push_back(key(name));
    return out;
}

inline std::vector<std::size_t> pad_inputs(std::initializer_list<PadInput> inputs) {
    std::vector<std::size_t> out;
    for (PadInput input : inputs) out.push_back(at(input));
    return out;
}

// The launcher's two mapping variables; nullopt is an unset one.
inline Launch mapping_launch(std::optional<std::string> config, std::optional<std::string> swap) {
    Launch launch;
    launch.input_config = std::move(config);
    launch.swap_ab = std::move(swap);
    return launch;
}

// raylib's numbers (the tests do not include raylib's header).
constexpr int AXIS_LEFT_X = 0, AXIS_LEFT_Y = 1, AXIS_RIGHT_X = 2, AXIS_LEFT_TRIGGER = 4, AXIS_RIGHT_TRIGGER = 5;
constexpr int BUTTON_MIDDLE = 14;

inline float magnitude(Vec2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }

}  // namespace nyrel::input::test
