// Tests of the two documents the program carries: the default mapping and
// the reserved keys.
#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace nyrel::input {
namespace {

using namespace test;

// ---- The carried documents ---------------------------------------------------

Mapping table_defaults() {
    Mapping m;
    const auto bind = [&](Control c, std::initializer_list<std::string_view> k, std::initializer_list<PadInput> p) {
        // keys() takes the value of each key_index() lookup, so a misspelt name here throws
        // instead of shortening the expected list.
        m.keyboard[at(c)] = keys(k);
        // A control at or past BUTTON_COUNT has its pad list dropped here without notice, so a pad
        // input passed for a stick direction would never be compared.
        if (at(c) < BUTTON_COUNT) m.gamepad[at(c)] = pad_inputs(p);
    };
    bind(Control::up, {"ArrowUp", "KeyW"}, {PadInput::dpad_up});
    bind(Control::down, {"ArrowDown", "KeyS"}, {PadInput::dpad_down});
    bind(Control::left, {"ArrowLeft", "KeyA"}, {PadInput::dpad_left});
    bind(Control::right, {"ArrowRight", "KeyD"}, {PadInput::dpad_right});
    // The lists are vectors and compare in order: the same three keys in another order would not
    // be equal.
    bind(Control::a, {"Space", "Enter", "KeyK"}, {PadInput::east});
    bind(Control::b, {"Backspace", "KeyJ"}, {PadInput::south});
    bind(Control::x, {"KeyI"}, {PadInput::north});
    bind(Control::y, {"KeyU"}, {PadInput::west});
    bind(Control::l1, {"KeyQ"}, {PadInput::left_shoulder});
    bind(Control::r1, {"KeyE"}, {PadInput::right_shoulder});
    bind(Control::l2, {"KeyZ"}, {PadInput::left_trigger});
    bind(Control::r2, {"KeyC"}, {PadInput::right_trigger});
    bind(Control::select, {"KeyO"}, {PadInput::back});
    bind(Control::start, {"KeyP"}, {PadInput::start});
    bind(Control::l3, {}, {PadInput::left_stick});
    bind(Control::r3, {}, {PadInput::right_stick});
    // Only up and down of the right stick get keys. Controls without a bind call, such as the left
    // stick directions, keep what a fresh Mapping holds.
    bind(Control::right_stick_up, {"KeyR"}, {});
    bind(Control::right_stick_down, {"KeyF"}, {});
    // The worked numbers in the evaluation tests rest on these two dead zones.
    m.left_deadzone = 0.2f;
    m.right_deadzone = 0.18f;
    m.custom = false;
    return m;
}

TEST(CarriedDocuments, DefaultMappingIsTheTableAndReservedHoldsTwentyTwoKeys) {
    EXPECT_EQ(Mapping::defaults(), table_defaults());
    // Escape and Tab, twelve function keys and eight modifiers make 22 bits. Comparing whole sets
    // also fails on a key that is reserved but not listed here.
    std::bitset<128> expected;
    for (std::string_view name : {"Escape", "Tab", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10",
                                  "F11", "F12", "ShiftLeft", "ShiftRight", "ControlLeft", "ControlRight", "AltLeft",
                                  "AltRight", "MetaLeft", "MetaRight"}) {
        expected.set(key(name));
    }
    EXPECT_EQ(reserved_keys(), expected);
}

TEST(CarriedDocuments, BrokenDocumentsNameWhatIsWrong) {
    // Text that is not one complete JSON value is reported by the document's name alone; a section
    // that is absent or not an object adds its own name. The keyboard is checked first, so "[1,
    // 2]", which is valid JSON, is reported as lacking it.
    const std::pair<std::string_view, std::string_view> defaults[] = {
        {"{", "spec/default.json"},
        {"", "spec/default.json"},
        {R"({"keyboard":{},"gamepad":{}} x)", "spec/default.json"},
        {R"({"gamepad":{}})", "spec/default.json keyboard"},
        {R"({"keyboard":[],"gamepad":{}})", "spec/default.json keyboard"},
        {"[1, 2]", "spec/default.json keyboard"},
        {R"({"keyboard":{}})", "spec/default.json gamepad"},
        {R"({"keyboard":{},"gamepad":"south"})", "spec/default.json gamepad"},
    };
    for (auto [document, message] : defaults) {
        EXPECT_EQ(build_default_mapping(document, reserved_keys()).error, message) << document;
    }
    // One unknown entry fails the whole list, even after a good one such as "Escape"; the lists of
    // a mapping skip such entries instead.
    const std::pair<std::string_view, std::string_view> reserved[] = {
        {"[", "spec/reserved.json"},
        {R"({"version":1})", "spec/reserved.json keys"},
        {R"({"keys":"Escape"})", "spec/reserved.json keys"},
        {R"({"keys":["Escape","Esc"]})", "a reserved key in KEYS"},
        {R"({"keys":[42]})", "a reserved key in KEYS"},
    };
    for (auto [document, message] : reserved) EXPECT_EQ(build_reserved_keys(document).error, message) << document;
}

TEST(CarriedDocuments, SoundDocumentsBuildWithTheSameRulesAsAFile) {
    // The second KeyL is a duplicate, Tab is reserved and "nothing" is no pad input, so each is
    // dropped and one entry remains per list. There is no earlier mapping to fall back on: a
    // control with a malformed or absent list ends up empty. Mapping::parse would keep the default
    // list there.
    const DefaultMapping built = build_default_mapping(
        R"({"keyboard":{"a":["KeyL","KeyL","Tab"],"b":"KeyJ"},"gamepad":{"a":["east","nothing"]},
            "sticks":{"left":{"deadzone":0.3}}})",
        reserved_keys());
    EXPECT_TRUE(built.error.empty());
    EXPECT_EQ(built.mapping.keyboard[at(Control::a)], keys({"KeyL"}));
    EXPECT_TRUE(built.mapping.keyboard[at(Control::b)].empty());  // no array: empty
    EXPECT_EQ(built.mapping.gamepad[at(Control::a)], pad_inputs({PadInput::east}));
    EXPECT_TRUE(built.mapping.gamepad[at(Control::up)].empty());
    EXPECT_EQ(built.mapping.left_deadzone, 0.3f);
    // The document gives no right stick, so its dead zone takes the built-in value.
    EXPECT_EQ(built.mapping.right_deadzone, 0.18f);
    EXPECT_FALSE(built.mapping.custom);

    const ReservedKeys keys_built = build_reserved_keys(R"({"version":1,"keys":["Tab","F3"]})");
    EXPECT_TRUE(keys_built.error.empty());
    // A count of 2 together with both bits below rules out any further key.
    EXPECT_EQ(keys_built.keys.count(), 2u);
    EXPECT_TRUE(keys_built.keys[key("Tab")] && keys_built.keys[key("F3")]);
}

TEST(CarriedDocumentsDeathTest, AFaultInCarriedDataStopsWithItsMessage) {
    // This style runs the test binary afresh for the child process, so the death test does not
    // depend on threads alive at the fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern is matched against standard error: the message must come first there and end its
    // line at once.
    EXPECT_DEATH(stop_program("spec/default.json keyboard"), "^spec/default.json keyboard\n");
}

}  // namespace
}  // namespace nyrel::input
