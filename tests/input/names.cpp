// Tests of the names of controls, pad inputs and keys, and of the
// replacement of ill-formed UTF-8 in outside names.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "text/utf8.hpp"

namespace nyrel::input {
namespace {

using namespace test;

// ---- Names -----------------------------------------------------------------

TEST(Names, TablesKeepTheirIndexOrder) {
    // The cases sit mostly at the ends of runs, such as KeyA at 0 and KeyZ at 25, so an entry
    // inserted or moved shows up. Bindings and held keys are stored as these indices, and each
    // pair is checked in both directions.
    const std::pair<std::size_t, std::string_view> key_cases[] = {
        {0, "KeyA"}, {25, "KeyZ"}, {26, "Digit0"}, {35, "Digit9"}, {36, "ArrowUp"}, {39, "ArrowRight"},
        {40, "Enter"}, {42, "Escape"}, {51, "Quote"}, {52, "Backquote"}, {55, "Slash"}, {56, "ShiftLeft"},
        {63, "MetaRight"}, {64, "F1"}, {75, "F12"},
    };
    for (auto [index, name] : key_cases) {
        EXPECT_EQ(KEYS[index], name);
        EXPECT_EQ(key_index(name), index);
    }
    // Lookup is exact: neither another letter case nor a shortened name is accepted.
    EXPECT_EQ(key_index("keya"), std::nullopt);
    EXPECT_EQ(key_index("Esc"), std::nullopt);

    EXPECT_EQ(CONTROL_NAMES[at(Control::l2)], "l2");
    EXPECT_EQ(CONTROL_NAMES[at(Control::r3)], "r3");
    // The stick directions follow the buttons, from 16 for left_stick_up to 23 for
    // right_stick_right.
    EXPECT_EQ(control_index("right_stick_right"), 23u);
    EXPECT_EQ(control_index("left_stick_up"), 16u);
    EXPECT_EQ(control_index("Up"), std::nullopt);
    EXPECT_EQ(PAD_INPUT_NAMES[at(PadInput::right_shoulder)], "right_shoulder");
    EXPECT_EQ(pad_input_index("dpad_right"), 14u);
    EXPECT_EQ(pad_input_index("right_trigger"), 16u);
}

TEST(Utf8, BadSequencesAreReplacedOneMarkPerMaximalPart) {
    // E2 82 is a valid start cut short and gets one mark. C0 can never start a sequence, and ED
    // may not be followed by A0, so there each byte gets its own.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Pad", "Pad"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},             // truncated three-byte sequence
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"}, // overlong form
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF0\x9F\x8E\xAE", "\xF0\x9F\x8E\xAE"},
    };
    for (auto [in, out] : cases) {
        EXPECT_EQ(replace_bad_utf8(in), out);
        // Replacement must leave a text unchanged exactly when is_utf8() accepts it.
        EXPECT_EQ(is_utf8(in), in == out);
    }
}

}  // namespace
}  // namespace nyrel::input
