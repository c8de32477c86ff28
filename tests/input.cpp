// The input layer without hardware: names, the carried documents, the mapping
// configuration, the evaluation, raylib polling behind a scripted raylib, and
// the event-device reader behind a scripted kernel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "fake_kernel.hpp"
#include "input.hpp"
#include "text/text.hpp"

namespace nyrel::input {
namespace {

using testing::Event;
using testing::FakeDevice;
using testing::FakeGamepad;
using testing::FakeKernel;
using testing::FakeRaylib;

// Turns an enumerator into the index used for the binding lists, the held flags and the name
// tables. This only works while the enumerators stand in the same order as the tables, which the
// Names test samples.
constexpr std::size_t at(Control c) { return static_cast<std::size_t>(c); }
constexpr std::size_t at(PadInput p) { return static_cast<std::size_t>(p); }
constexpr std::size_t at(SystemKey k) { return static_cast<std::size_t>(k); }

// An unknown name makes value() throw, so a misspelt key in an expectation fails its test instead
// of comparing against some other key.
std::size_t key(std::string_view name) { return key_index(name).value(); }

// Keeps the order and any duplicates of the names given. Binding lists are compared as vectors, so
// an expectation has to list keys in the order the mapping is meant to hold them.
std::vector<std::size_t> keys(std::initializer_list<std::string_view> names) {
    std::vector<std::size_t> out;
    for (std::string_view name : names) out.push_back(key(name));
    return out;
}

// The gamepad counterpart of keys(): the enumerators become the indices that a control's pad list
// stores, again in the order given.
std::vector<std::size_t> pad_inputs(std::initializer_list<PadInput> inputs) {
    std::vector<std::size_t> out;
    for (PadInput input : inputs) out.push_back(at(input));
    return out;
}

// The launcher's two mapping variables; nullopt is an unset one.
Launch mapping_launch(std::optional<std::string> config, std::optional<std::string> swap) {
    // Only the two mapping fields are filled in; the rest of Launch keeps its defaults. An unset
    // variable and one set to some text therefore reach Mapping::load as different values.
    Launch launch;
    launch.input_config = std::move(config);
    launch.swap_ab = std::move(swap);
    return launch;
}

// Length of a stick vector, used to check that a diagonal push does not exceed full deflection.
float magnitude(Vec2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }

// ---- Names -----------------------------------------------------------------

TEST(Names, TablesKeepTheirIndexOrder) {
    // Samples the borders of the runs in the key table: letters 0 to 25, digits 26 to 35, arrows
    // 36 to 39, function keys 64 to 75. An entry inserted or removed in the middle shifts a later
    // border and shows up here.
    const std::pair<std::size_t, std::string_view> key_cases[] = {
        {0, "KeyA"}, {25, "KeyZ"}, {26, "Digit0"}, {35, "Digit9"}, {36, "ArrowUp"}, {39, "ArrowRight"},
        {40, "Enter"}, {42, "Escape"}, {51, "Quote"}, {52, "Backquote"}, {55, "Slash"}, {56, "ShiftLeft"},
        {63, "MetaRight"}, {64, "F1"}, {75, "F12"},
    };
    // Checks both directions, index to name and name to index, since held keys are stored by index
    // while the documents spell names.
    for (auto [index, name] : key_cases) {
        EXPECT_EQ(KEYS[index], name);
        EXPECT_EQ(key_index(name), index);
    }
    // Lookup is exact: another letter case or a shortened name gives no index rather than a near
    // match.
    EXPECT_EQ(key_index("keya"), std::nullopt);
    EXPECT_EQ(key_index("Esc"), std::nullopt);

    // Ties the enum order to the name table; at() depends on the two agreeing.
    EXPECT_EQ(CONTROL_NAMES[at(Control::l2)], "l2");
    EXPECT_EQ(CONTROL_NAMES[at(Control::r3)], "r3");
    // The stick directions follow the buttons in the control order, from 16 for left_stick_up to
    // 23 for right_stick_right. Code that treats an index below BUTTON_COUNT as a button relies on
    // this.
    EXPECT_EQ(control_index("right_stick_right"), 23u);
    EXPECT_EQ(control_index("left_stick_up"), 16u);
    EXPECT_EQ(control_index("Up"), std::nullopt);
    EXPECT_EQ(PAD_INPUT_NAMES[at(PadInput::right_shoulder)], "right_shoulder");
    // The digital pad inputs come before the triggers, so an array of PAD_BUTTON_COUNT flags can
    // be indexed with a button's own enumerator.
    EXPECT_EQ(pad_input_index("dpad_right"), 14u);
    EXPECT_EQ(pad_input_index("right_trigger"), 16u);
}

TEST(Utf8, BadSequencesAreReplacedOneMarkPerMaximalPart) {
    // A replacement mark is the three bytes EF BF BD. E2 82 is a valid beginning that stops short,
    // so it earns one mark. C0 cannot begin a sequence and AF cannot stand alone, so they earn
    // two; A0 may not follow ED, so the surrogate's three bytes earn one each.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Pad", "Pad"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},             // truncated three-byte sequence
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"}, // overlong form
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF0\x9F\x8E\xAE", "\xF0\x9F\x8E\xAE"},
    };
    // Ties the two functions together: a text counts as UTF-8 exactly when the replacement leaves
    // it unchanged.
    for (auto [in, out] : cases) {
        EXPECT_EQ(replace_bad_utf8(in), out);
        EXPECT_EQ(is_utf8(in), in == out);
    }
}

// ---- The carried documents ---------------------------------------------------

Mapping table_defaults() {
    // Spells the default mapping out by hand, so that it can be compared with what the program
    // builds from its carried document. A change to the default bindings has to be made here too.
    Mapping m;
    const auto bind = [&](Control c, std::initializer_list<std::string_view> k, std::initializer_list<PadInput> p) {
        // Keyboard lists exist for buttons and stick directions alike, but pad lists only for
        // buttons. The bound below keeps a stick direction, whose index lies past the buttons,
        // from writing into the gamepad lists; its pad argument is simply dropped.
        m.keyboard[at(c)] = keys(k);
        if (at(c) < BUTTON_COUNT) m.gamepad[at(c)] = pad_inputs(p);
    };
    bind(Control::up, {"ArrowUp", "KeyW"}, {PadInput::dpad_up});
    bind(Control::down, {"ArrowDown", "KeyS"}, {PadInput::dpad_down});
    bind(Control::left, {"ArrowLeft", "KeyA"}, {PadInput::dpad_left});
    bind(Control::right, {"ArrowRight", "KeyD"}, {PadInput::dpad_right});
    // Button a sits on the east pad button and b on south, x on north and y on west. The swap
    // setting exchanges the first two, which the MappingLoad tests rely on.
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
    // Among the stick directions only these two have default keys. The others stay empty, and
    // tests that need them bind their own keys first.
    bind(Control::right_stick_up, {"KeyR"}, {});
    bind(Control::right_stick_down, {"KeyF"}, {});
    // The deadzones differ on purpose of the tests further down: a deflection of 0.19 is movement
    // on the right stick but rest on the left one.
    m.left_deadzone = 0.2f;
    m.right_deadzone = 0.18f;
    // The flag separates the built-in mapping from one that came from a named configuration, even
    // where their bindings are identical.
    m.custom = false;
    return m;
}

TEST(CarriedDocuments, DefaultMappingIsTheTableAndReservedHoldsTwentyTwoKeys) {
    EXPECT_EQ(Mapping::defaults(), table_defaults());
    // The set has 128 places for 76 keys. Comparing it whole also proves that no place beyond the
    // listed keys is set.
    std::bitset<128> expected;
    // Escape and Tab, twelve function keys and eight modifiers make the twenty-two.
    for (std::string_view name : {"Escape", "Tab", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10",
                                  "F11", "F12", "ShiftLeft", "ShiftRight", "ControlLeft", "ControlRight", "AltLeft",
                                  "AltRight", "MetaLeft", "MetaRight"}) {
        expected.set(key(name));
    }
    EXPECT_EQ(reserved_keys(), expected);
}

TEST(CarriedDocuments, BrokenDocumentsNameWhatIsWrong) {
    // Text that does not parse is reported by the document's name alone; text that parses but
    // lacks a section as an object adds that section's name. The keyboard section is checked
    // before the gamepad one, which is why an array at the top is reported as a missing keyboard.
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
        // Building returns the message instead of ending the program, so the faults can be checked
        // in a plain loop.
        EXPECT_EQ(build_default_mapping(document, reserved_keys()).error, message) << document;
    }
    // The reserved list is stricter than a binding list: an unknown name or a value that is not a
    // string is an error here, while a binding list would just skip it.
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
    // For control a, the repeated KeyL collapses, Tab is dropped as reserved, and KeyL alone
    // remains; on the pad side the unknown name is dropped and east remains.
    const DefaultMapping built = build_default_mapping(
        R"({"keyboard":{"a":["KeyL","KeyL","Tab"],"b":"KeyJ"},"gamepad":{"a":["east","nothing"]},
            "sticks":{"left":{"deadzone":0.3}}})",
        reserved_keys());
    EXPECT_TRUE(built.error.empty());
    EXPECT_EQ(built.mapping.keyboard[at(Control::a)], keys({"KeyL"}));
    EXPECT_TRUE(built.mapping.keyboard[at(Control::b)].empty());  // no array: empty
    EXPECT_EQ(built.mapping.gamepad[at(Control::a)], pad_inputs({PadInput::east}));
    // A control the document does not mention ends up with no binding. Here there is no other
    // mapping to fall back on, unlike in a user's file, where the default list would stay.
    EXPECT_TRUE(built.mapping.gamepad[at(Control::up)].empty());
    EXPECT_EQ(built.mapping.left_deadzone, 0.3f);
    // The document gives no right stick section, so the built-in 0.18 stands, while the left value
    // is taken from the text.
    EXPECT_EQ(built.mapping.right_deadzone, 0.18f);
    EXPECT_FALSE(built.mapping.custom);

    // Other members such as the version do not disturb the key list, and the count shows that
    // nothing besides the two named keys is set.
    const ReservedKeys keys_built = build_reserved_keys(R"({"version":1,"keys":["Tab","F3"]})");
    EXPECT_TRUE(keys_built.error.empty());
    EXPECT_EQ(keys_built.keys.count(), 2u);
    EXPECT_TRUE(keys_built.keys[key("Tab")] && keys_built.keys[key("F3")]);
}

TEST(CarriedDocumentsDeathTest, AFaultInCarriedDataStopsWithItsMessage) {
    // In this style the death test starts the test binary afresh for the child process instead of
    // continuing from a bare fork, which is the dependable choice if other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The expression is anchored at both ends: the message has to be the first thing on standard
    // error and be followed by a line break. The process also has to end with a failure, or the
    // assertion does not hold.
    EXPECT_DEATH(stop_program("spec/default.json keyboard"), "^spec/default.json keyboard\n");
}

// ---- Configuration files -----------------------------------------------------

struct ParseCase {
    // A C string ends at its first null byte, so texts that contain one cannot be written here;
    // TextRuleOfTheJsonReaders uses std::string for them.
    const char* text;
    // Turns the defaults into the expected mapping; null: the text is refused.
    std::function<void(Mapping&)> expect;
};

TEST(MappingParse, EachFaultFallsBackAsFarAsItReaches) {
    // These helpers return the edit that leads from the defaults to the expected mapping. The
    // inner function captures by value because it is stored in the case table and runs after the
    // helper has returned.
    const auto keyboard = [](Control c, std::vector<std::size_t> list) {
        return [c, list](Mapping& m) { m.keyboard[at(c)] = list; };
    };
    const auto gamepad = [](Control c, std::vector<std::size_t> list) {
        return [c, list](Mapping& m) { m.gamepad[at(c)] = list; };
    };
    // Unchanged means the bindings and deadzones of the defaults. The loop still sets the custom
    // flag, so such a text is accepted, not refused.
    const auto unchanged = [](Mapping&) {};
    const auto left_deadzone = [](float d) { return [d](Mapping& m) { m.left_deadzone = d; }; };
    const auto right_deadzone = [](float d) { return [d](Mapping& m) { m.right_deadzone = d; }; };

    // The version has to be the integer 1; 1.0 and 1e0 are refused with the whole text. In a list,
    // reserved keys are dropped, and a list of nothing but reserved keys leaves the default,
    // whereas unknown names or an empty list leave the control unbound. Deadzones are clamped to 0
    // through 0.9, so 1 becomes 0.9 and -0.5 becomes 0.
    const ParseCase cases[] = {
        // The whole text is refused.
        {"", nullptr},
        {"not json", nullptr},
        {R"({"version":1)", nullptr},
        {R"({"version":1} x)", nullptr},
        {R"({"version":1} {})", nullptr},
        {R"([{"version":1}])", nullptr},
        {R"({})", nullptr},
        {R"({"version":2})", nullptr},
        {R"({"version":1.0})", nullptr},
        {R"({"version":1e0})", nullptr},
        {R"({"version":"1"})", nullptr},
        {R"({"version":-1})", nullptr},
        {R"({"version":true})", nullptr},
        {R"({"version":null,"keyboard":{"a":["KeyL"]}})", nullptr},
        {"{\"version\":1,\"keyboard\":{\"a\":[\"Key\xFF\"]}}", nullptr},
        // Accepted: only JSON whitespace may follow; other top-level keys are ignored.
        {"{\"version\":1} \t\r\n", unchanged},
        {R"({"version":1,"theme":"dark","Keyboard":{"a":["KeyL"]}})", unchanged},
        // Keyboard lists.
        {R"({"version":1,"keyboard":{"a":["Escape"]}})", unchanged},
        {R"({"version":1,"keyboard":{"a":["Escape","Escape"]}})", unchanged},
        {R"({"version":1,"keyboard":{"a":["Escape","KeyL"]}})", keyboard(Control::a, keys({"KeyL"}))},
        {R"({"version":1,"keyboard":{"a":["Tab","KeyL","F5","ShiftLeft"]}})", keyboard(Control::a, keys({"KeyL"}))},
        {R"({"version":1,"keyboard":{"a":["Nope"]}})", keyboard(Control::a, {})},
        {R"({"version":1,"keyboard":{"a":["keyl"]}})", keyboard(Control::a, {})},
        {R"({"version":1,"keyboard":{"a":[]}})", keyboard(Control::a, {})},
        {R"({"version":1,"keyboard":{"a":["KeyL","KeyL",5,"KeyM"]}})", keyboard(Control::a, keys({"KeyL", "KeyM"}))},
        {R"({"version":1,"keyboard":{"a":"KeyL"}})", unchanged},
        {R"({"version":1,"keyboard":{"A":["KeyL"]}})", unchanged},
        {R"({"version":1,"keyboard":["KeyL"]})", unchanged},
        {R"({"version":1,"keyboard":{"left_stick_up":["KeyT"]}})", keyboard(Control::left_stick_up, keys({"KeyT"}))},
        // Gamepad lists.
        {R"({"version":1,"gamepad":{"a":[]}})", gamepad(Control::a, {})},
        {R"({"version":1,"gamepad":{"a":["south","south","bogus",3,"right_trigger"]}})",
         gamepad(Control::a, pad_inputs({PadInput::south, PadInput::right_trigger}))},
        {R"({"version":1,"gamepad":{"left_stick_up":["south"]}})", unchanged},
        {R"({"version":1,"gamepad":{"a":"south"}})", unchanged},
        {R"({"version":1,"gamepad":null})", unchanged},
        // Deadzones.
        {R"({"version":1,"sticks":{"left":{"deadzone":1}}})", left_deadzone(0.9f)},
        {R"({"version":1,"sticks":{"left":{"deadzone":-0.5}}})", left_deadzone(0.0f)},
        {R"({"version":1,"sticks":{"left":{"deadzone":0}}})", left_deadzone(0.0f)},
        {R"({"version":1,"sticks":{"right":{"deadzone":0.35}}})", right_deadzone(0.35f)},
        {R"({"version":1,"sticks":{"right":{"deadzone":1e30}}})", right_deadzone(0.9f)},
        {R"({"version":1,"sticks":{"left":{"deadzone":"0.5"}}})", unchanged},
        {R"({"version":1,"sticks":{"left":0.5}})", unchanged},
        {R"({"version":1,"sticks":[{"deadzone":0.5}]})", unchanged},
        // Sections fall back one by one.
        {R"({"version":1,"keyboard":{"a":["KeyL"]},"gamepad":[],"sticks":{"left":{"deadzone":0.5}}})",
         [](Mapping& m) {
             // The gamepad section in this text is an array and therefore keeps its defaults, yet
             // the sections on both sides of it still take effect.
             m.keyboard[at(Control::a)] = keys({"KeyL"});
             m.left_deadzone = 0.5f;
         }},
    };
    for (const ParseCase& c : cases) {
        const std::optional<Mapping> parsed = Mapping::parse(c.text);
        // An empty std::function converts to false, which is how the table marks a refused text.
        // The check has to come before c.expect is called, as calling an empty function throws.
        if (!c.expect) {
            EXPECT_FALSE(parsed.has_value()) << c.text;
            continue;
        }
        // Each case starts again from fresh defaults, so an edit made for one text cannot leak
        // into the next expectation.
        Mapping expected = Mapping::defaults();
        expected.custom = true;
        c.expect(expected);
        // This has to be an assertion that stops the test: the line after it dereferences the
        // optional.
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(*parsed, expected) << c.text;
    }
}

// Gives each test a scratch directory of its own for configuration files, which the tests then
// name through the launch variables.
class MappingLoad : public ::testing::Test {
protected:
    void SetUp() override {
        // The process number and the test name both go into the path, so tests running side by
        // side in several processes do not write to or delete each other's files.
        directory_ = std::filesystem::temp_directory_path() /
                     ("nyrel-input-" + std::to_string(::getpid()) + "-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(directory_);
    }
    // remove_all deletes a symbolic link itself and does not follow it, so a link to a device
    // leaves the device alone.
    void TearDown() override { std::filesystem::remove_all(directory_); }

    // Returns the full path for use as the configuration variable. The temporary stream is
    // destroyed at the end of its statement, which flushes and closes the file before the path is
    // handed out. Binary mode keeps the bytes as given, including bad UTF-8.
    std::string write(const std::string& name, std::string_view text) {
        const std::filesystem::path path = directory_ / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    std::filesystem::path directory_;
};

TEST_F(MappingLoad, SwapAppliesOnlyToTheDefaultsAndOnlyForTheTextOne) {
    const Mapping defaults = Mapping::defaults();
    // The swap exchanges the pad buttons of a and b and touches nothing else; the comparison of
    // whole mappings would show a changed keyboard list or deadzone.
    Mapping swapped = defaults;
    swapped.gamepad[at(Control::a)] = pad_inputs({PadInput::south});
    swapped.gamepad[at(Control::b)] = pad_inputs({PadInput::east});

    // The variable is matched as text, not read as a number: "11" and "1 " do not turn the swap
    // on, and a byte that is not UTF-8 is harmless. A null pointer in the table stands for an
    // unset variable.
    const std::pair<const char*, const Mapping*> cases[] = {
        {nullptr, &defaults}, {"1", &swapped}, {"0", &defaults}, {"11", &defaults},
        {"1 ", &defaults},    {"", &defaults}, {"\xFF", &defaults},
    };
    for (auto [swap, expected] : cases) {
        const Launch launch = mapping_launch(std::nullopt, swap ? std::optional<std::string>(swap) : std::nullopt);
        EXPECT_EQ(Mapping::load(launch), *expected) << (swap ? swap : "(unset)");
    }
    // An empty configuration variable names no file, so the swap still applies.
    EXPECT_EQ(Mapping::load(mapping_launch("", "1")), swapped);
}

TEST_F(MappingLoad, UnusableFilesGiveTheDefaultsMarkedCustomWithoutTheSwap) {
    // Naming a file is enough to set the custom flag, even if the file is missing, is a directory
    // or is refused. The bindings are then the defaults, but the mapping differs from the built-in
    // one.
    Mapping custom_defaults = Mapping::defaults();
    custom_defaults.custom = true;
    Mapping with_l = custom_defaults;
    with_l.keyboard[at(Control::a)] = keys({"KeyL"});

    // The Latin-1 file holds sound JSON followed by one byte that is not UTF-8, and that byte
    // spoils the whole file. The last file is good and shows that the loop would notice a loaded
    // binding.
    const std::pair<std::string, const Mapping*> cases[] = {
        {(directory_ / "missing.json").string(), &custom_defaults},
        {directory_.string(), &custom_defaults},
        {write("latin1.json", "{\"version\":1,\"keyboard\":{\"a\":[\"KeyL\"]}} \xE9"), &custom_defaults},
        {write("two.json", R"({"version":2,"keyboard":{"a":["KeyL"]}})"), &custom_defaults},
        {write("good.json", R"({"version":1,"keyboard":{"a":["KeyL"]}})"), &with_l},
    };
    for (const auto& [path, expected] : cases) {
        // The swap is requested in each case and has to be ignored, since a configuration file was
        // named; a swapped a or b would make the mappings differ.
        EXPECT_EQ(Mapping::load(mapping_launch(path, "1")), *expected) << path;
    }
}

// Only a regular file of at most 1 MiB is read; anything else gives the
// defaults at once, without blocking on a pipe or reading a device.
TEST_F(MappingLoad, OnlyARegularFileOfAtMostOneMebibyteIsRead) {
    Mapping custom_defaults = Mapping::defaults();
    custom_defaults.custom = true;
    Mapping with_l = custom_defaults;
    with_l.keyboard[at(Control::a)] = keys({"KeyL"});
    const std::string good = R"({"version":1,"keyboard":{"a":["KeyL"]}})";
    // Pads with spaces, which JSON allows after the value, so that size is the one thing that
    // changes. The size asked for must not be smaller than the text, or the unsigned subtraction
    // would wrap around.
    const auto padded = [&](std::size_t size) { return good + std::string(size - good.size(), ' '); };
    const std::string fifo = (directory_ / "fifo").string();
    // Nobody opens the writing end, so a plain blocking open for reading would wait here for good.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::symlink("/dev/zero", (directory_ / "zero.json").c_str());

    // The limit is inclusive: 1048576 bytes are read and 1048577 are not. The link's own name
    // looks like an ordinary file, so the check has to concern what the link leads to.
    const std::pair<std::string, const Mapping*> cases[] = {
        {write("limit.json", padded(std::size_t{1} << 20)), &with_l},
        {write("large.json", padded((std::size_t{1} << 20) + 1)), &custom_defaults},
        {fifo, &custom_defaults},
        {"/dev/zero", &custom_defaults},
        {"/dev/urandom", &custom_defaults},
        {(directory_ / "zero.json").string(), &custom_defaults},
    };
    // A blocked open or an endless read would never return: the alarm ends
    // the test instead.
    ::alarm(30);
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(Mapping::load(mapping_launch(path, std::nullopt)), *expected) << path;
    }
    ::alarm(0);
}

// The configuration follows the text rule of every JSON reader of the
// program, and a number past the double range is only too large.
TEST(MappingParse, TextRuleOfTheJsonReaders) {
    using namespace std::string_literals;
    Mapping with_l = Mapping::defaults();
    with_l.custom = true;
    with_l.keyboard[at(Control::a)] = keys({"KeyL"});
    Mapping wide = with_l;
    // A number too large for a double is still a number and is clamped like any other: 1e400 gives
    // 0.9 and -1e400 gives 0.
    wide.left_deadzone = 0.9f;
    Mapping narrow = with_l;
    narrow.right_deadzone = 0.0f;
    // The closing brace is left off so that the cases can append further members before closing
    // the object.
    const std::string good = R"({"version":1,"keyboard":{"a":["KeyL"]})";
    // Null bytes count as text after the value and are refused, with or without something behind
    // them, and so is a byte order mark in front. The escaped null inside a string is fine, as is
    // an unused number beyond the double range.
    const std::pair<std::string, const Mapping*> cases[] = {
        {good + "}", &with_l},
        {good + "}" + '\0' + "junk", nullptr},
        {good + "}" + '\0', nullptr},
        {"\xEF\xBB\xBF" + good + "}", nullptr},
        {good + R"(,"note":"a\u0000b"})", &with_l},
        {good + R"(,"volume":1e999})", &with_l},
        {good + R"(,"sticks":{"left":{"deadzone":1e400}}})", &wide},
        {good + R"(,"sticks":{"right":{"deadzone":-1e400}}})", &narrow},
    };
    for (const auto& [text, expected] : cases) {
        const std::optional<Mapping> parsed = Mapping::parse(text);
        if (expected == nullptr) {
            // PrintToString escapes null and unprintable bytes, which would otherwise cut or
            // garble the failure message.
            EXPECT_FALSE(parsed.has_value()) << ::testing::PrintToString(text);
        } else {
            // Compares the optional itself with the mapping. An empty optional is simply unequal,
            // so a refused text fails here without a dereference.
            EXPECT_EQ(parsed, *expected) << ::testing::PrintToString(text);
        }
    }
}

// ---- Evaluation ----------------------------------------------------------------

RawInput pads(std::initializer_list<PadState> states) {
    // Builds an input with these pads, in this order, and no held keys. The order matters when two
    // pads push a stick equally far.
    RawInput raw;
    raw.pads = states;
    return raw;
}

// Sets just the left stick; y grows downwards, so a negative y means up.
PadState stick_pad(float x, float y) {
    PadState pad;
    pad.left_x = x;
    pad.left_y = y;
    return pad;
}

TEST(Evaluate, NothingHeldGivesAnEmptyState) {
    // The state for no pads and the one for a connected but idle pad have to be the same, so
    // plugging in a controller does not by itself change the controls.
    EXPECT_EQ(evaluate(Mapping::defaults(), RawInput{}), ControlState{});
    EXPECT_EQ(evaluate(Mapping::defaults(), pads({PadState{}})), ControlState{});
}

TEST(Evaluate, TriggerLevelHoldsItsControlFromHalfWay) {
    const Mapping mapping = Mapping::defaults();
    // The threshold includes its own value: 0.5 holds l2, while 0.49 leaves r2 released. The level
    // is passed on either way and is not cut to zero below the threshold.
    PadState pad;
    pad.left_trigger = 0.5f;
    pad.right_trigger = 0.49f;
    const ControlState state = evaluate(mapping, pads({pad}));
    EXPECT_TRUE(state.held[at(Control::l2)]);
    EXPECT_FALSE(state.held[at(Control::r2)]);
    EXPECT_EQ(state.l2_level, 0.5f);
    EXPECT_EQ(state.r2_level, 0.49f);

    // A held key counts as level 1 and the greater level wins.
    RawInput both = pads({pad});
    // KeyC is bound to r2 by default. Its level of 1 is set against the pad's 0.49 and the larger
    // one is reported.
    both.held_keys.set(key("KeyC"));
    EXPECT_EQ(evaluate(mapping, both).r2_level, 1.0f);
}

TEST(Evaluate, ControlsTakeKeysAndPadButtonsAlike) {
    Mapping mapping = Mapping::defaults();
    // Both lists of x are emptied, so that KeyI and the north button, which are its default
    // bindings, must have no effect below.
    mapping.keyboard[at(Control::x)].clear();
    mapping.gamepad[at(Control::x)].clear();
    RawInput raw;
    raw.held_keys.set(key("KeyK"));  // a
    raw.held_keys.set(key("KeyI"));  // x, now unbound
    PadState pad;
    pad.buttons[at(PadInput::south)] = true;  // b
    pad.buttons[at(PadInput::north)] = true;  // x, now unbound
    raw.pads = {pad};
    const ControlState state = evaluate(mapping, raw);
    std::array<bool, BUTTON_COUNT> expected{};
    expected[at(Control::a)] = true;
    expected[at(Control::b)] = true;
    // Comparing the whole array also proves that the two unbound inputs did not hold some other
    // control.
    EXPECT_EQ(state.held, expected);
}

TEST(Evaluate, RadialDeadzoneKeepsDirectionAndRescalesMagnitude) {
    // The length of the push is rescaled, not each axis on its own: the deadzone is subtracted,
    // the rest is divided by what lies beyond it, and the direction stays.
    const Mapping mapping = Mapping::defaults();  // left 0.2, right 0.18
    struct Case {
        float x, y;
        Vec2 stick;
    };
    // A push of (1, 1) is about 1.41 long. It is limited to length 1, which gives 0.7071 on each
    // axis.
    const Case cases[] = {
        {0.2f, 0.0f, {0.0f, 0.0f}},           // on the deadzone edge
        {0.0f, -0.2f, {0.0f, 0.0f}},
        {0.6f, 0.0f, {0.5f, 0.0f}},           // (0.6 - 0.2) / 0.8
        {-1.0f, 0.0f, {-1.0f, 0.0f}},         // full deflection
        {1.0f, 1.0f, {0.70710677f, 0.70710677f}},
    };
    for (const Case& c : cases) {
        const ControlState state = evaluate(mapping, pads({stick_pad(c.x, c.y)}));
        // The raw stick keeps the reading from before the deadzone, even where the processed one
        // is zero.
        EXPECT_EQ(state.left_stick_raw, (Vec2{c.x, c.y}));
        EXPECT_NEAR(state.left_stick.x, c.stick.x, 1e-6f) << c.x << "," << c.y;
        EXPECT_NEAR(state.left_stick.y, c.stick.y, 1e-6f) << c.x << "," << c.y;
    }
    EXPECT_NEAR(magnitude(evaluate(mapping, pads({stick_pad(1.0f, 1.0f)})).left_stick), 1.0f, 1e-6f);
    // Just past the edge the output starts slightly above zero, so there is no jump where the
    // deadzone ends.
    EXPECT_GT(evaluate(mapping, pads({stick_pad(0.2001f, 0.0f)})).left_stick.x, 0.0f);

    // The right stick has its own deadzone.
    PadState right;
    // 0.19 lies between the two deadzones, 0.18 and 0.2. It therefore moves the right stick and
    // not the left, which would fail if one value served both.
    right.right_x = 0.19f;
    EXPECT_GT(evaluate(mapping, pads({right})).right_stick.x, 0.0f);
    EXPECT_EQ(evaluate(mapping, pads({stick_pad(0.19f, 0.0f)})).left_stick.x, 0.0f);
}

TEST(Evaluate, StickKeysOverrideThePadUnlessTheyCancel) {
    Mapping mapping = Mapping::defaults();
    // Most stick directions have no default key, so the test binds its own for left, right and
    // down.
    mapping.keyboard[at(Control::left_stick_left)] = keys({"KeyJ"});
    mapping.keyboard[at(Control::left_stick_right)] = keys({"KeyL"});
    mapping.keyboard[at(Control::left_stick_down)] = keys({"KeyM"});

    // Left and right held together add up to zero. The keys then count as no direction and the
    // pad's 0.6 comes through, rescaled to (0.6 - 0.2) / 0.8 = 0.5.
    RawInput raw = pads({stick_pad(0.6f, 0.0f)});
    raw.held_keys.set(key("KeyJ"));
    raw.held_keys.set(key("KeyL"));
    ControlState state = evaluate(mapping, raw);
    EXPECT_EQ(state.left_stick_raw, (Vec2{0.6f, 0.0f}));  // cancelled: the pad counts
    EXPECT_NEAR(state.left_stick.x, 0.5f, 1e-6f);

    // With left released, right and down remain, and the keys replace the pad on both axes.
    // Neither the deadzone nor the limit on length applies to them, so the diagonal stays (1, 1).
    raw.held_keys.reset(key("KeyJ"));
    raw.held_keys.set(key("KeyM"));
    state = evaluate(mapping, raw);
    EXPECT_EQ(state.left_stick_raw, (Vec2{1.0f, 1.0f}));  // not normalised
    EXPECT_EQ(state.left_stick, (Vec2{1.0f, 1.0f}));

    RawInput right;
    right.held_keys.set(key("KeyR"));  // right_stick_up
    // Up is the negative y direction, for keys as for pads.
    EXPECT_EQ(evaluate(mapping, right).right_stick, (Vec2{0.0f, -1.0f}));
}

TEST(Evaluate, PadsMergeByLargerMagnitudeEarlierOnATie) {
    const Mapping mapping = Mapping::defaults();
    // Both pads push by 0.6, so the earlier one in the list decides. In the next line the second
    // pad pushes by 0.7 and wins.
    EXPECT_EQ(evaluate(mapping, pads({stick_pad(-0.6f, 0.0f), stick_pad(0.6f, 0.0f)})).left_stick_raw.x, -0.6f);
    EXPECT_EQ(evaluate(mapping, pads({stick_pad(-0.6f, 0.0f), stick_pad(0.7f, 0.0f)})).left_stick_raw.x, 0.7f);
    PadState start;
    start.buttons[at(PadInput::start)] = true;
    PadState trigger;
    trigger.right_trigger = 0.8f;
    // Buttons and triggers are merged too: start comes from the first pad and the trigger level
    // from the second, within one state.
    const ControlState state = evaluate(mapping, pads({start, trigger}));
    EXPECT_TRUE(state.held[at(Control::start)]);
    EXPECT_EQ(state.r2_level, 0.8f);
}

// ---- raylib polling --------------------------------------------------------------

// raylib's numbers (the tests do not include raylib's header).
constexpr int AXIS_LEFT_X = 0, AXIS_LEFT_Y = 1, AXIS_RIGHT_X = 2, AXIS_LEFT_TRIGGER = 4, AXIS_RIGHT_TRIGGER = 5;
// The same number that EachButtonReadsItsPadInput pairs with the guide input.
constexpr int BUTTON_MIDDLE = 14;

// Fixture for read_gamepads and read_keyboard with a scripted raylib whose slots, axes and keys
// the tests set directly.
class RaylibPolling : public ::testing::Test {
protected:
    // The trigger latches live for the process: a poll with every slot
    // empty clears them.
    void SetUp() override {
        FakeRaylib empty;
        read_gamepads(empty);
    }
    FakeRaylib raylib;
};

TEST_F(RaylibPolling, TriggerReadsZeroAsReleasedUntilItFirstMoves) {
    raylib.slots[0] = FakeGamepad{};
    // Each call is a poll of its own and can set the latch, so the order and number of calls in
    // this test are part of what it checks.
    const auto left = [&] { return read_gamepads(raylib).at(0).state.left_trigger; };
    EXPECT_EQ(left(), 0.0f);  // 0 before any movement
    // A reading other than zero is what sets the latch. From then on the axis is taken as running
    // from -1 to 1 and mapped to (value + 1) / 2: -1 gives 0, 0 gives 0.5, and 1.5 would give 1.25
    // and is limited to 1.
    raylib.slots[0]->axes[AXIS_LEFT_TRIGGER] = -1.0f;
    EXPECT_EQ(left(), 0.0f);
    raylib.slots[0]->axes[AXIS_LEFT_TRIGGER] = 0.0f;
    EXPECT_EQ(left(), 0.5f);  // latched: now half-way
    raylib.slots[0]->axes[AXIS_LEFT_TRIGGER] = 1.5f;
    EXPECT_EQ(left(), 1.0f);
    // The right trigger of the same slot has its own latch.
    raylib.slots[0]->axes[AXIS_RIGHT_TRIGGER] = 0.0f;
    // This axis has read zero ever since the pad appeared, so it still counts as released although
    // the left one is already latched.
    EXPECT_EQ(read_gamepads(raylib).at(0).state.right_trigger, 0.0f);

    // Unplugged: the latches clear, so the replugged pad starts unlatched.
    raylib.slots[0].reset();
    // The poll in this line does the clearing: the latch goes only when the slot is seen empty.
    // Without a poll between unplugging and replugging, the new pad would inherit the old latch.
    EXPECT_TRUE(read_gamepads(raylib).empty());
    raylib.slots[0] = FakeGamepad{};
    EXPECT_EQ(left(), 0.0f);
}

TEST_F(RaylibPolling, LatchedTriggerHoldsItsControlPastHalfWay) {
    raylib.slots[0] = FakeGamepad{};
    raylib.slots[0]->axes[AXIS_LEFT_TRIGGER] = -1.0f;
    FakeKernel kernel;
    // The scripted kernel has no event devices, so the reader falls back to raylib's gamepads. The
    // reader works on these very objects, so later changes to raylib reach it.
    InputReader reader(Mapping::defaults(), kernel, raylib);
    // This first poll is needed for the latch: it sees -1 and sets it. Only because of that does
    // the zero in the next poll mean half-way, a level of 0.5, which is just enough to hold l2.
    EXPECT_FALSE(reader.poll(0.0).merged.held[at(Control::l2)]);
    raylib.slots[0]->axes[AXIS_LEFT_TRIGGER] = 0.0f;
    EXPECT_TRUE(reader.poll(0.1).merged.held[at(Control::l2)]);
}

TEST_F(RaylibPolling, SlotsAreNamedAndSticksClamped) {
    // A pad without a name of its own is named after its slot, counted from one, so slot 1 becomes
    // Gamepad 2. Empty slots before it give no entry, and readings beyond the range are cut to -1
    // and 1.
    raylib.slots[1] = FakeGamepad{};
    raylib.slots[1]->axes[AXIS_LEFT_X] = 1.2f;
    raylib.slots[1]->axes[AXIS_LEFT_Y] = -1.05f;
    raylib.slots[1]->axes[AXIS_RIGHT_X] = 0.25f;
    std::vector<NamedPad> result = read_gamepads(raylib);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].name, "Gamepad 2");
    EXPECT_EQ(result[0].state.left_x, 1.0f);
    EXPECT_EQ(result[0].state.left_y, -1.0f);
    EXPECT_EQ(result[0].state.right_x, 0.25f);

    // A name with a bad byte is repaired before it is passed on, so the names in the result are
    // valid UTF-8.
    raylib.slots[1]->name = "Pad \xFF";
    raylib.slots[3] = FakeGamepad{"", {}, {}};
    result = read_gamepads(raylib);
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0].name, "Pad \xEF\xBF\xBD");
    EXPECT_EQ(result[1].name, "");
}

TEST_F(RaylibPolling, EachButtonReadsItsPadInput) {
    // The numbers are raylib's own button numbers. A changed pairing would move a control to
    // another physical button without any other sign.
    const std::pair<int, PadInput> table[] = {
        {7, PadInput::south},          {6, PadInput::east},           {8, PadInput::west},
        {5, PadInput::north},          {13, PadInput::back},          {14, PadInput::guide},
        {15, PadInput::start},         {16, PadInput::left_stick},    {17, PadInput::right_stick},
        {9, PadInput::left_shoulder},  {11, PadInput::right_shoulder}, {1, PadInput::dpad_up},
        {3, PadInput::dpad_down},      {4, PadInput::dpad_left},      {2, PadInput::dpad_right},
    };
    for (auto [button, input] : table) {
        // A fresh pad in each round leaves one button down, and the whole array is compared, so a
        // button that sets a second flag is caught as well.
        raylib.slots[0] = FakeGamepad{};
        raylib.slots[0]->buttons = {button};
        std::array<bool, PAD_BUTTON_COUNT> expected{};
        expected[at(input)] = true;
        EXPECT_EQ(read_gamepads(raylib).at(0).state.buttons, expected) << button;
    }
    // The digital trigger buttons are not read.
    raylib.slots[0]->buttons = {10, 12};
    // Compares the whole state, so these two buttons may change neither a flag nor a trigger
    // level; trigger levels from raylib come from the axes.
    EXPECT_EQ(read_gamepads(raylib).at(0).state, PadState{});
}

TEST_F(RaylibPolling, KeyboardReadsEachKeyAtItsIndex) {
    // Pairs raylib's key numbers with the names from the key table. The names go through key(), so
    // the test follows the table's index order instead of repeating it.
    const std::pair<int, std::string_view> table[] = {
        {65, "KeyA"},   {90, "KeyZ"},       {48, "Digit0"},     {57, "Digit9"},       {265, "ArrowUp"},
        {264, "ArrowDown"}, {263, "ArrowLeft"}, {262, "ArrowRight"}, {257, "Enter"},   {32, "Space"},
        {256, "Escape"}, {259, "Backspace"}, {258, "Tab"},      {45, "Minus"},        {61, "Equal"},
        {91, "BracketLeft"}, {93, "BracketRight"}, {92, "Backslash"}, {59, "Semicolon"}, {39, "Quote"},
        {96, "Backquote"}, {44, "Comma"},  {46, "Period"},      {47, "Slash"},        {340, "ShiftLeft"},
        {344, "ShiftRight"}, {341, "ControlLeft"}, {345, "ControlRight"}, {342, "AltLeft"}, {346, "AltRight"},
        {343, "MetaLeft"}, {347, "MetaRight"}, {290, "F1"},     {301, "F12"},
    };
    for (auto [raylib_key, name] : table) {
        raylib.keys = {raylib_key};
        std::bitset<128> expected;
        // One key is down, so exactly one bit may be set; the comparison covers all 128 places.
        expected.set(key(name));
        EXPECT_EQ(read_keyboard(raylib), expected) << name;
    }
    // Every one of the 76 keys has its own raylib key.
    for (int k = 0; k < 400; ++k) raylib.keys.insert(k);
    // The range reaches past 347, the highest number used above. With every number in it held, a
    // table entry without a raylib key would leave the count short of 76.
    EXPECT_EQ(read_keyboard(raylib).count(), KEY_COUNT);
}

// ---- Source choice ---------------------------------------------------------------

FakeDevice gamepad_device(std::string name = "Handheld Pad") {
    // A complete controller in the usual layout: sticks on X/Y and RX/RY, triggers on Z/RZ, and a
    // direction pad present both as buttons and as a hat.
    FakeDevice device;
    device.name = std::move(name);
    device.keys = {BTN_SOUTH, BTN_EAST, BTN_NORTH, BTN_WEST, BTN_TL, BTN_TR, BTN_TL2, BTN_TR2, BTN_SELECT,
                   BTN_START, BTN_MODE, BTN_THUMBL, BTN_THUMBR, BTN_DPAD_UP, BTN_DPAD_DOWN, BTN_DPAD_LEFT,
                   BTN_DPAD_RIGHT};
    // An axis is given as value, minimum, maximum and flat. The sticks rest at zero in the middle
    // of their range.
    for (unsigned code : {ABS_X, ABS_Y, ABS_RX, ABS_RY}) device.axes[code] = {0, -32768, 32767, 128};
    // The triggers rest at the bottom of their range. That matters, because the reading at open
    // decides whether Z and RZ count as triggers.
    for (unsigned code : {ABS_Z, ABS_RZ}) device.axes[code] = {0, 0, 255, 0};
    for (unsigned code : {ABS_HAT0X, ABS_HAT0Y}) device.axes[code] = {0, -1, 1, 0};
    return device;
}

// A device with keys and no axes. Whether the reader keeps it, and whether as a gamepad, follows
// from the codes alone.
FakeDevice key_device(std::set<unsigned> codes, std::string name = "Keys") {
    FakeDevice device;
    device.name = std::move(name);
    device.keys = std::move(codes);
    return device;
}

// Fixture for the whole reader on a scripted kernel and a scripted raylib. Time is passed to
// poll() by the test, so nothing here waits for a real clock.
class Reader : public ::testing::Test {
protected:
    void SetUp() override {
        // The trigger latches belong to the process and not to a reader, so one left over from an
        // earlier test has to be cleared here as well.
        FakeRaylib empty;
        read_gamepads(empty);
    }

    // The order of these members matters: the reader uses the kernel and raylib and closes its
    // devices through the kernel when destroyed, so both have to be built before it and outlive
    // it.
    FakeKernel kernel;
    FakeRaylib raylib;
    InputReader reader{Mapping::defaults(), kernel, raylib};
};

TEST_F(Reader, WithoutAnyGamepadTheKeyboardIsRead) {
    // With no gamepad from either source the keyboard is active, and with nothing held the frame
    // is empty.
    InputFrame frame = reader.poll(0.0);
    EXPECT_TRUE(frame.keyboard_active);
    EXPECT_TRUE(frame.gamepads.empty());
    EXPECT_EQ(frame.merged, ControlState{});
    EXPECT_EQ(frame.pressed, (std::array<bool, BUTTON_COUNT>{}));
    EXPECT_FALSE(frame.guide_held);

    raylib.keys = {32};  // Space: a
    frame = reader.poll(0.1);
    EXPECT_TRUE(frame.merged.held[at(Control::a)]);
    // The frame carries the controls three times: merged, from the keyboard alone and from
    // gamepads alone, so a caller can tell where a control came from.
    EXPECT_TRUE(frame.keyboard_only.held[at(Control::a)]);
    EXPECT_FALSE(frame.gamepad_only.held[at(Control::a)]);
    EXPECT_FALSE(frame.pressed[at(Control::a)]);  // only event devices give presses
}

TEST_F(Reader, RaylibGamepadSilencesTheKeyboard) {
    raylib.keys = {32};
    // Two pads in slots 0 and 2 while Space is down. The pads have to hide the key completely, and
    // their names appear in slot order.
    raylib.slots[0] = FakeGamepad{};
    raylib.slots[0]->buttons = {BUTTON_MIDDLE};
    raylib.slots[2] = FakeGamepad{std::string("Stick"), {}, {}};
    raylib.slots[2]->axes[AXIS_LEFT_X] = -0.9f;
    const InputFrame frame = reader.poll(0.0);
    EXPECT_FALSE(frame.keyboard_active);
    EXPECT_EQ(frame.gamepads, (std::vector<std::string>{"Gamepad 1", "Stick"}));
    EXPECT_FALSE(frame.merged.held[at(Control::a)]);
    EXPECT_EQ(frame.keyboard_only, ControlState{});
    EXPECT_EQ(frame.merged.left_stick_raw.x, -0.9f);
    // With the keyboard silenced the merged state has a single source, so the two have to be
    // identical.
    EXPECT_EQ(frame.gamepad_only, frame.merged);
    EXPECT_TRUE(frame.guide_held);
    // The keyboard is not polled at all, which is more than having its result ignored.
    EXPECT_EQ(raylib.key_reads, 0);
}

TEST_F(Reader, EventGamepadSilencesRaylibGamepadsAndTheKeyboard) {
    // The event gamepad is idle, whereas the raylib pad holds a button and Space is down. Being
    // present is enough to take over, so the merged state stays empty.
    kernel.nodes["event0"] = gamepad_device("Built-in Pad");
    raylib.keys = {32};
    raylib.slots[0] = FakeGamepad{std::string("USB Pad"), {7}, {}};
    const InputFrame frame = reader.poll(0.0);
    EXPECT_FALSE(frame.keyboard_active);
    EXPECT_EQ(frame.gamepads, (std::vector<std::string>{"Built-in Pad"}));
    EXPECT_EQ(frame.merged, ControlState{});
    // raylib is not asked for gamepads either. Otherwise the same controller, visible through both
    // paths, could count twice.
    EXPECT_EQ(raylib.gamepad_reads, 0);
    EXPECT_EQ(raylib.key_reads, 0);
}

TEST_F(Reader, KeyOnlyEventDevicesLeaveTheOtherSourcesOn) {
    // A power key does not make a gamepad. The device is kept for its system key, while the raylib
    // pad goes on working and its button 7, south, holds b.
    kernel.nodes["event0"] = key_device({KEY_POWER});
    raylib.slots[0] = FakeGamepad{std::string("USB Pad"), {7}, {}};
    const InputFrame frame = reader.poll(0.0);
    ASSERT_EQ(reader.devices.size(), 1u);
    EXPECT_EQ(frame.gamepads, (std::vector<std::string>{"USB Pad"}));
    EXPECT_TRUE(frame.merged.held[at(Control::b)]);
}

// ---- Event devices ----------------------------------------------------------------

TEST_F(Reader, OnlyGamepadsAndSystemKeyDevicesAreKept) {
    struct Case {
        const char* file;
        std::set<unsigned> keys;
        bool kept, gamepad;
    };
    // A single system key or a single button from the gamepad range is enough to be kept. The
    // devices with KEY_A are rejected even though one also has system keys and another a gamepad
    // button. Joystick, mouse and trigger-happy buttons lie outside the accepted codes.
    const Case cases[] = {
        {"event00", {KEY_A, KEY_VOLUMEUP, KEY_VOLUMEDOWN, KEY_POWER}, false, false},  // a keyboard
        {"event01", {KEY_POWER}, true, false},
        {"event02", {KEY_VOLUMEDOWN}, true, false},
        {"event03", {BTN_C}, true, true},
        {"event04", {BTN_Z}, true, true},
        {"event05", {BTN_DPAD_RIGHT}, true, true},
        {"event06", {BTN_THUMBR, KEY_A}, false, false},
        {"event07", {BTN_JOYSTICK, BTN_THUMB}, false, false},  // below the gamepad range
        {"event08", {BTN_LEFT, BTN_RIGHT}, false, false},      // a mouse
        {"event09", {BTN_TRIGGER_HAPPY1}, false, false},
        {"event10", {}, false, false},
    };
    // The file names have two digits each, so the byte order of the scan equals the order of the
    // table and the paths can be compared as lists further down.
    for (const Case& c : cases) kernel.nodes[c.file] = key_device(c.keys, c.file);
    reader.poll(0.0);
    std::vector<std::string> kept;
    for (const Case& c : cases) {
        if (!c.kept) continue;
        kept.push_back(FakeKernel::path_of(c.file));
        // Looks the device up by its file descriptor, which links the kernel's view of the node to
        // the reader's own entry.
        const int fd = kernel.fd_of(c.file);
        const auto device = std::find_if(reader.devices.begin(), reader.devices.end(),
                                         [&](const EventDevice& d) { return d.fd == fd; });
        // Stops the test if the device is missing, as the next line dereferences the iterator.
        ASSERT_NE(device, reader.devices.end()) << c.file;
        EXPECT_EQ(device->is_gamepad, c.gamepad) << c.file;
    }
    std::vector<std::string> paths;
    for (const EventDevice& device : reader.devices) paths.push_back(device.path);
    EXPECT_EQ(paths, kept);
    // Every rejected device was opened once and closed at once.
    EXPECT_EQ(kernel.open_fds().size(), kept.size());
    // What was opened and not kept has to be closed already; a descriptor left open for a rejected
    // keyboard would show up in both counts.
    EXPECT_EQ(kernel.closed.size(), std::size(cases) - kept.size());
}

TEST_F(Reader, ScanOpensEventNodesInByteOrderAndSkipsFailures) {
    // Names are sorted as bytes and not as numbers, so event10 comes before event2. Three kinds of
    // failure are mixed in: event3 cannot be opened, event4 opens but its keys cannot be read, and
    // event6 gives no name.
    kernel.nodes["event2"] = gamepad_device("two");
    kernel.nodes["event10"] = gamepad_device("ten");
    kernel.nodes["event3"] = gamepad_device("three");
    kernel.nodes["event3"].open_fails = true;
    kernel.nodes["event4"] = gamepad_device("four");
    kernel.nodes["event4"].key_bits_fail = true;
    kernel.nodes["event5"] = gamepad_device("\xFF" "five");
    kernel.nodes["event6"] = gamepad_device("six");
    kernel.nodes["event6"].name_fails = true;
    kernel.nodes["event7"] = gamepad_device(std::string(300, 'n'));
    kernel.nodes["js0"] = gamepad_device("joystick node");
    kernel.nodes["mouse0"] = gamepad_device("mouse node");
    kernel.nodes["even"] = gamepad_device("short name");
    kernel.nodes["event\xFF"] = gamepad_device("bad file name");

    const InputFrame frame = reader.poll(0.0);
    // An unreadable name does not cost the device its place; it is kept with an empty one. A bad
    // byte in a name is replaced, and 300 characters are cut to 255.
    EXPECT_EQ(frame.gamepads,
              (std::vector<std::string>{"ten", "two", "\xEF\xBF\xBD" "five", "", std::string(255, 'n')}));
    EXPECT_EQ(reader.devices.at(0).path, "/dev/input/event10");
    // Nodes whose file names do not begin with event are not even opened.
    EXPECT_EQ(kernel.opens.count("/dev/input/js0"), 0u);
    // The odd file name is repaired before the path is built. The path opened is therefore not the
    // node's real one, and the pad behind it does not appear among the names.
    EXPECT_EQ(kernel.opens.count("/dev/input/event\xEF\xBF\xBD"), 1u);
    EXPECT_EQ(kernel.opens.at("/dev/input/event3"), 1);
    EXPECT_EQ(kernel.open_fds().size(), 5u);  // the failed identification was closed
}

TEST_F(Reader, PressAndReleaseBetweenPollsShowsAsPressedOnly) {
    kernel.nodes["event0"] = gamepad_device();
    // Opens the device first, so that the events pushed afterwards are read as changes and not as
    // part of the state at open.
    reader.poll(0.0);
    // East maps to a and south to b; both go down and up again within one poll. The left trigger
    // button goes down and stays down.
    kernel.push("event0", {{EV_KEY, BTN_EAST, 1}, {EV_SYN, SYN_REPORT, 0}, {EV_KEY, BTN_EAST, 0},
                           {EV_KEY, BTN_SOUTH, 1}, {EV_KEY, BTN_SOUTH, 0}, {EV_KEY, BTN_TL2, 1}});
    InputFrame frame = reader.poll(0.1);
    // A press is recorded when its event is read, whereas held reflects the state after the whole
    // queue. This is what keeps a quick tap from getting lost between two frames.
    EXPECT_TRUE(frame.pressed[at(Control::a)]);
    EXPECT_TRUE(frame.pressed[at(Control::b)]);
    EXPECT_TRUE(frame.pressed[at(Control::l2)]);
    EXPECT_FALSE(frame.merged.held[at(Control::a)]);
    EXPECT_FALSE(frame.merged.held[at(Control::b)]);
    EXPECT_TRUE(frame.merged.held[at(Control::l2)]);  // BTN_TL2 is a digital trigger at 1
    EXPECT_EQ(frame.merged.l2_level, 1.0f);

    // Presses belong to the poll that read them and are gone in the next one; the button that is
    // still down stays held.
    frame = reader.poll(0.2);
    EXPECT_EQ(frame.pressed, (std::array<bool, BUTTON_COUNT>{}));
    EXPECT_TRUE(frame.merged.held[at(Control::l2)]);

    // Calls read_devices directly to look at the pad inputs before the mapping turns them into
    // controls. The lambda runs at once and keeps the push next to the read it belongs to.
    const DeviceReport report = [&] {
        kernel.push("event0", {{EV_KEY, BTN_SOUTH, 1}, {EV_KEY, BTN_SOUTH, 0}});
        return reader.read_devices(0.3);
    }();
    EXPECT_TRUE(report.edges.buttons[at(PadInput::south)]);
    EXPECT_FALSE(report.pads.at(0).buttons[at(PadInput::south)]);
}

TEST_F(Reader, KeyHeldAtOpenRecordsNoEdgeAndRepeatsNeverDo) {
    kernel.nodes["event0"] = gamepad_device();
    // A button already down when the device is opened counts as held, but not as pressed, because
    // no change was seen.
    kernel.nodes["event0"].held = {BTN_EAST};
    InputFrame frame = reader.poll(0.0);
    EXPECT_TRUE(frame.merged.held[at(Control::a)]);
    EXPECT_FALSE(frame.pressed[at(Control::a)]);

    // Value 1 for a button already known to be down changes nothing, and value 2 is the kernel's
    // automatic repeat. Neither makes a press.
    kernel.push("event0", {{EV_KEY, BTN_EAST, 1}, {EV_KEY, BTN_EAST, 2}, {EV_KEY, BTN_EAST, 2}});
    frame = reader.poll(0.1);
    EXPECT_FALSE(frame.pressed[at(Control::a)]);
    EXPECT_TRUE(frame.merged.held[at(Control::a)]);

    // After a release the next 1 is a real change again, so a release and press within a single
    // poll still give a fresh press.
    kernel.push("event0", {{EV_KEY, BTN_EAST, 0}, {EV_KEY, BTN_EAST, 1}});
    EXPECT_TRUE(reader.poll(0.2).pressed[at(Control::a)]);

    // A repeat of a key never seen going down neither holds nor presses it.
    kernel.push("event0", {{EV_KEY, BTN_NORTH, 2}, {EV_KEY, BTN_NORTH, 2}});
    frame = reader.poll(0.3);
    EXPECT_FALSE(frame.pressed[at(Control::x)]);
    EXPECT_FALSE(frame.merged.held[at(Control::x)]);
}

TEST_F(Reader, KeyStateUnreadableAtOpenStartsAllReleased) {
    kernel.nodes["event0"] = gamepad_device();
    kernel.nodes["event0"].held = {BTN_EAST};
    // If the key state cannot be read, the buttons start as released. East is therefore not held
    // at first, and the event that follows counts as its press.
    kernel.nodes["event0"].key_state_fails = true;
    EXPECT_FALSE(reader.poll(0.0).merged.held[at(Control::a)]);
    kernel.push("event0", {{EV_KEY, BTN_EAST, 1}});
    EXPECT_TRUE(reader.poll(0.1).pressed[at(Control::a)]);
}

TEST_F(Reader, HatEdgesFollowChangesOfDirection) {
    kernel.nodes["event0"] = gamepad_device();
    reader.poll(0.0);
    // Pushes the events and reads them at once, so the returned report holds just the edges that
    // this step caused. The pad state carries over from step to step.
    const auto step = [&](std::initializer_list<Event> events) {
        kernel.push("event0", events);
        return reader.read_devices(0.1);
    };
    // Builds the complete flag array with just these inputs set, so a comparison also rules out
    // extra ones.
    const auto only = [](std::initializer_list<PadInput> inputs) {
        std::array<bool, PAD_BUTTON_COUNT> flags{};
        for (PadInput input : inputs) flags[at(input)] = true;
        return flags;
    };

    DeviceReport report = step({{EV_ABS, ABS_HAT0X, -1}});
    EXPECT_EQ(report.edges.buttons, only({PadInput::dpad_left}));
    EXPECT_EQ(report.pads.at(0).buttons, only({PadInput::dpad_left}));

    // Going from -1 to 1 without passing zero releases left and presses right in one event; left
    // must not stay held.
    report = step({{EV_ABS, ABS_HAT0X, 1}});  // straight from left to right
    EXPECT_EQ(report.edges.buttons, only({PadInput::dpad_right}));
    EXPECT_EQ(report.pads.at(0).buttons, only({PadInput::dpad_right}));

    report = step({{EV_ABS, ABS_HAT0X, 1}});  // no change of direction
    EXPECT_EQ(report.edges.buttons, only({}));

    report = step({{EV_ABS, ABS_HAT0X, 0}, {EV_ABS, ABS_HAT0Y, 1}, {EV_ABS, ABS_HAT0Y, 0}});
    EXPECT_EQ(report.edges.buttons, only({PadInput::dpad_down}));  // down went by; back to centre records nothing
    EXPECT_EQ(report.pads.at(0).buttons, only({}));

    // Up is the negative direction of the vertical hat axis. The second identical event is no
    // change, and the direction still shows as pressed because the first one belongs to the same
    // read.
    report = step({{EV_ABS, ABS_HAT0Y, -1}, {EV_ABS, ABS_HAT0Y, -1}});
    EXPECT_EQ(report.edges.buttons, only({PadInput::dpad_up}));
}

TEST_F(Reader, SystemKeysGoToTheSystemFlags) {
    // Neither device is a gamepad, so the keyboard stays active while both are being read for
    // their system keys.
    kernel.nodes["event0"] = key_device({KEY_POWER, KEY_BACK, KEY_HOMEPAGE});
    kernel.nodes["event1"] = key_device({KEY_VOLUMEUP, KEY_VOLUMEDOWN});
    InputFrame frame = reader.poll(0.0);
    EXPECT_TRUE(frame.gamepads.empty());
    EXPECT_TRUE(frame.keyboard_active);

    kernel.push("event0", {{EV_KEY, KEY_POWER, 1}, {EV_KEY, KEY_BACK, 1}, {EV_KEY, KEY_HOMEPAGE, 1}});
    kernel.push("event1", {{EV_KEY, KEY_VOLUMEDOWN, 1}, {EV_KEY, KEY_VOLUMEDOWN, 0}});
    frame = reader.poll(0.1);
    // The flags are in the order volume up, volume down, power. Volume down was pressed and
    // released within the poll, so it shows as pressed and not as held.
    EXPECT_EQ(frame.system_held, (std::array<bool, 3>{false, false, true}));
    EXPECT_EQ(frame.system_pressed, (std::array<bool, 3>{false, true, true}));
    // Volume keys of an ordinary device go to the system flags. This separate pair is for the one
    // device recognised as the volume keys, as tested further down.
    EXPECT_EQ(frame.volume_keys_held, (std::array<bool, 2>{}));
    // KEY_BACK and KEY_HOMEPAGE count only on gamepads.
    EXPECT_FALSE(frame.pressed[at(Control::select)]);
    EXPECT_FALSE(frame.guide_held);

    // Presses are reported once, while the power key, never released, stays held.
    frame = reader.poll(0.2);
    EXPECT_EQ(frame.system_held, (std::array<bool, 3>{false, false, true}));
    EXPECT_EQ(frame.system_pressed, (std::array<bool, 3>{}));
}

TEST_F(Reader, BackAndHomeKeysOnAGamepadActAsBackAndGuide) {
    FakeDevice pad = gamepad_device();
    // The same two codes that an ordinary key device has ignored act on a gamepad: back reaches
    // select through the mapping, and home becomes the guide button, which the frame reports
    // separately.
    pad.keys.insert({KEY_BACK, KEY_HOMEPAGE});
    kernel.nodes["event0"] = pad;
    reader.poll(0.0);
    kernel.push("event0", {{EV_KEY, KEY_BACK, 1}, {EV_KEY, KEY_BACK, 0}, {EV_KEY, KEY_HOMEPAGE, 1}});
    const InputFrame frame = reader.poll(0.1);
    EXPECT_TRUE(frame.pressed[at(Control::select)]);
    EXPECT_FALSE(frame.merged.held[at(Control::select)]);
    EXPECT_TRUE(frame.guide_held);
}

// Sets up a gamepad and a key device with volume and power keys, the latter reachable under a
// second name by a link. The tests vary how, if at all, that device is marked as the volume keys.
class VolumeKeys : public Reader {
protected:
    void SetUp() override {
        // The base SetUp has to be called by hand, because overriding replaces it and the trigger
        // latches would not be cleared.
        Reader::SetUp();
        kernel.nodes["event0"] = gamepad_device();
        kernel.nodes["event5"] = key_device({KEY_VOLUMEUP, KEY_VOLUMEDOWN, KEY_POWER}, "volume");
        // Both keys are down when the device is opened, so a single poll shows where the volume
        // key is routed without pushing an event.
        kernel.nodes["event5"].held = {KEY_VOLUMEUP, KEY_POWER};
        kernel.links["/dev/input/by-id/volume"] = "/dev/input/event5";
    }
    // Opens the devices with a first poll and tells whether volume up went to the separate flags.
    // Devices are identified when opened, so a test has to set the link or the variable before
    // calling this.
    bool volume_device_found() {
        const InputFrame frame = reader.poll(0.0);
        const bool own = frame.volume_keys_held == std::array<bool, 2>{true, false};
        const bool system = frame.system_held == std::array<bool, 3>{true, false, true};
        // The key has to land in exactly one of the two places; reporting it in both or in neither
        // fails here.
        EXPECT_NE(own, system);
        EXPECT_TRUE(frame.system_held[at(SystemKey::power)]);  // power is a system key on any device
        return own;
    }
};

TEST_F(VolumeKeys, FoundThroughTheLinkOrTheVariable) {
    // Equal text is enough without resolving anything. Otherwise the variable is resolved, and it
    // matches if it leads to the same node, which is why the link works only while resolving does.
    const struct {
        const char* value;
        bool resolvable, found;
    } variable_cases[] = {
        {"/dev/input/event5", true, true},        // same text
        {"/dev/input/event5", false, true},       // same text, even where nothing resolves
        {"/dev/input/by-id/volume", true, true},  // resolves to it
        {"/dev/input/by-id/volume", false, false},
        {"/dev/input/event0", true, false},       // another device
        {"/dev/input/missing", true, false},
        {"", true, false},
    };
    for (auto [value, resolvable, found] : variable_cases) {
        // A fresh kernel and reader per case, since a device opened earlier would keep the role it
        // was given then.
        FakeKernel fresh_kernel;
        fresh_kernel.nodes = kernel.nodes;
        fresh_kernel.links = kernel.links;
        fresh_kernel.canonical_fails = !resolvable;
        InputReader fresh(Mapping::defaults(), fresh_kernel, raylib);
        fresh.volume_keys_device = value;
        const InputFrame frame = fresh.poll(0.0);
        // Held as a volume key and held as a system key exclude each other, so the two lines check
        // both sides of one decision.
        EXPECT_EQ(frame.volume_keys_held[at(SystemKey::volume_up)], found) << value;
        EXPECT_EQ(frame.system_held[at(SystemKey::volume_up)], !found) << value;
    }
}

TEST_F(VolumeKeys, LinkCountsEvenWhenTheVariableNamesNothing) {
    // The fixed link and the variable are independent ways to mark the device. A variable that
    // leads nowhere does not cancel what the link says.
    kernel.links["/dev/input/pellan-volume-keys"] = "/dev/input/event5";
    reader.volume_keys_device = "/dev/input/does-not-exist";
    EXPECT_TRUE(volume_device_found());
    ASSERT_EQ(reader.devices.size(), 2u);
    EXPECT_FALSE(reader.devices[0].is_volume_keys);
    EXPECT_TRUE(reader.devices[1].is_volume_keys);

    // Presses of its volume keys record nothing; its power key does.
    kernel.push("event5", {{EV_KEY, KEY_VOLUMEUP, 0}, {EV_KEY, KEY_VOLUMEDOWN, 1}, {EV_KEY, KEY_POWER, 0},
                           {EV_KEY, KEY_POWER, 1}});
    // Volume up was released and volume down pressed, so the held pair flips without any entry
    // among the presses. Power was released and pressed again, which makes a press even though it
    // was held at open.
    const InputFrame frame = reader.poll(0.1);
    EXPECT_EQ(frame.volume_keys_held, (std::array<bool, 2>{false, true}));
    EXPECT_EQ(frame.system_pressed, (std::array<bool, 3>{false, false, true}));
}

// With neither mark, volume up held at open has to show up among the system keys.
TEST_F(VolumeKeys, WithoutLinkOrVariableVolumeKeysAreSystemKeys) { EXPECT_FALSE(volume_device_found()); }

TEST_F(Reader, AxisLayoutFollowsTheAxesPresent) {
    // RX is present, so the right stick is RX/RY and the triggers are Z/RZ. Gas and brake exist
    // here at full value, precisely to show that they are ignored in this layout.
    FakeDevice usual = gamepad_device();
    usual.axes[ABS_GAS] = {255, 0, 255, 0};
    usual.axes[ABS_BRAKE] = {255, 0, 255, 0};
    usual.axes[ABS_RX] = {32767, -32768, 32767, 0};
    usual.axes[ABS_Z] = {51, 0, 255, 0};
    usual.axes.erase(ABS_RY);  // RX alone keeps the usual layout

    // Without RX and RY but with gas and brake, the second stick is on Z/RZ and the triggers are
    // brake on the left and gas on the right.
    FakeDevice racing = key_device({BTN_SOUTH});
    racing.axes[ABS_Z] = {-32768, -32768, 32767, 0};
    racing.axes[ABS_RZ] = {32767, -32768, 32767, 0};
    racing.axes[ABS_BRAKE] = {0, 0, 1023, 0};
    racing.axes[ABS_GAS] = {1023, 0, 1023, 0};

    kernel.nodes["event0"] = usual;
    kernel.nodes["event1"] = racing;
    // read_devices returns one state per pad, unmerged, so both layouts can be checked from one
    // read.
    const DeviceReport report = reader.read_devices(0.0);
    ASSERT_EQ(report.pads.size(), 2u);
    EXPECT_EQ(report.pads[0].right_x, 1.0f);
    // The axis is absent and therefore rests at zero.
    EXPECT_EQ(report.pads[0].right_y, 0.0f);
    EXPECT_EQ(report.pads[0].left_trigger, 0.2f);  // ABS_Z: 51 / 255
    EXPECT_EQ(report.pads[0].right_trigger, 0.0f);  // ABS_RZ at 0, not ABS_GAS

    EXPECT_EQ(report.pads[1].right_x, -1.0f);
    EXPECT_EQ(report.pads[1].right_y, 1.0f);
    EXPECT_EQ(report.pads[1].left_trigger, 0.0f);
    EXPECT_EQ(report.pads[1].right_trigger, 1.0f);
}

TEST_F(Reader, AxisValuesScaleAroundTheCentreWithTheFlatBand) {
    struct Case {
        AxisInfo axis;
        float stick, trigger;
    };
    constexpr std::int32_t MIN = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t MAX = std::numeric_limits<std::int32_t>::max();
    // A stick value is the distance from the centre divided by half the range, and zero within the
    // flat band. For 143 in 0..254 the centre is 127 and the distance 16, above the flat of 15, so
    // the result is 16 / 127: the band is not subtracted. A trigger value is the distance from the
    // minimum divided by the range and ignores the band.
    const Case cases[] = {
        {{128, 0, 255, 15}, 0.0f, 128.0f / 255.0f},
        {{142, 0, 255, 15}, 0.0f, 142.0f / 255.0f},  // |14.5| within the flat band
        {{142, 0, 254, 15}, 0.0f, 142.0f / 254.0f},  // on the edge of the flat band
        {{143, 0, 254, 15}, 16.0f / 127.0f, 143.0f / 254.0f},
        {{255, 0, 255, 15}, 1.0f, 1.0f},
        {{0, 0, 255, 15}, -1.0f, 0.0f},
        {{300, 0, 255, 0}, 1.0f, 1.0f},              // beyond the range: clamped
        {{-20, 0, 255, 0}, -1.0f, 0.0f},
        {{5, 5, 5, 0}, 0.0f, 0.0f},                  // no range
        {{5, 9, 1, 0}, 0.0f, 0.0f},                  // inverted range
        {{0, 0, 1, 0}, -1.0f, 0.0f},
        {{MAX, MIN, MAX, 0}, 1.0f, 1.0f},            // the widest range does not overflow
        {{MIN, MIN, MAX, 0}, -1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        FakeDevice device = key_device({BTN_SOUTH});
        // The stick value is read from the axis description at open, so it needs no event.
        device.axes[ABS_X] = c.axis;
        // A trigger rests at its minimum when the device is opened.
        device.axes[ABS_Z] = {c.axis.minimum, c.axis.minimum, c.axis.maximum, c.axis.flat};
        FakeKernel own_kernel;
        own_kernel.nodes["event0"] = device;
        InputReader own(Mapping::defaults(), own_kernel, raylib);
        own.read_devices(0.0);
        // The trigger value arrives as an event after opening. Given at open, a value such as 128
        // in 0..255 could make the axis count as a stick instead.
        own_kernel.push("event0", {{EV_ABS, ABS_Z, c.axis.value}});
        const DeviceReport report = own.read_devices(0.0);
        ASSERT_EQ(report.pads.size(), 1u);
        EXPECT_FLOAT_EQ(report.pads[0].left_x, c.stick) << c.axis.value << " in " << c.axis.minimum << ".." << c.axis.maximum;
        EXPECT_FLOAT_EQ(report.pads[0].left_trigger, c.trigger) << c.axis.value;
    }
}

// Axis values are 32-bit floats computed in single precision: beyond 2^24 the
// range, the centre and the reading round to floats before they are combined.
// (Up to 2^24 every step is exact, so the common ranges are unaffected.)
TEST_F(Reader, WideAxesScaleInSinglePrecision) {
    constexpr std::int32_t MIN = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t MAX = std::numeric_limits<std::int32_t>::max();
    struct Case {
        AxisInfo stick_axis, trigger_axis;
        float stick, trigger;
    };
    // The second trigger value is above 2^24, where floats are two apart. 16780645 lies between
    // two of them and rounds to 16780644, the even choice, which a calculation in double precision
    // would not show.
    const Case cases[] = {
        // Half of 2^32 - 1 rounds to 2^31, so the centre is exactly 0 and a
        // reading of 0 lies on it; 2^30 is the centre of 0..2^31 - 1.
        {{0, MIN, MAX, 0}, {1 << 30, 0, MAX, 0}, 0.0f, 0.5f},
        {{1 << 30, 0, MAX, 0}, {16780645, 0, MAX, 0}, 0.0f, 16780644.0f / 2147483648.0f},
        // 16777217 is a float of 16777216: half 8388608, centre 8388608.
        {{4194310, 0, 16777217, 0}, {6, 0, 16777217, 0}, -4194298.0f / 8388608.0f, 6.0f / 16777216.0f},
    };
    for (const Case& c : cases) {
        FakeDevice device = key_device({BTN_SOUTH});
        device.axes[ABS_X] = c.stick_axis;
        // Starts at the minimum, so that the axis is taken for a trigger; the value under test
        // follows as an event.
        device.axes[ABS_Z] = {c.trigger_axis.minimum, c.trigger_axis.minimum, c.trigger_axis.maximum, 0};
        FakeKernel own_kernel;
        own_kernel.nodes["event0"] = device;
        InputReader own(Mapping::defaults(), own_kernel, raylib);
        own.read_devices(0.0);
        own_kernel.push("event0", {{EV_ABS, ABS_Z, c.trigger_axis.value}});
        const DeviceReport report = own.read_devices(0.0);
        ASSERT_EQ(report.pads.size(), 1u);
        // Compared exactly and not within a tolerance, because the rounding itself is what is
        // being checked.
        EXPECT_EQ(report.pads[0].left_x, c.stick) << c.stick_axis.value;
        EXPECT_EQ(report.pads[0].left_trigger, c.trigger) << c.trigger_axis.value;
    }
}

TEST_F(Reader, AxesFollowEventsOnlyWhereTheirDescriptionWasRead) {
    FakeDevice device = gamepad_device();
    // The device says it has this axis, but its range cannot be read. Without a range a value
    // cannot be scaled, so the later event leaves the axis at rest.
    device.axis_info_fails = {ABS_Y};
    device.axes[ABS_Z] = {0, 0, 255, 0};
    kernel.nodes["event0"] = device;
    FakeDevice no_axes = gamepad_device("no axes");
    // This pad loses all its axes and is still kept as a gamepad because of its buttons.
    no_axes.axis_bits_fail = true;
    kernel.nodes["event1"] = no_axes;
    reader.read_devices(0.0);
    // Z gives 102 / 255 = 0.4, and the trigger button counts as 1. The larger of the two is
    // reported, as with a key and a trigger.
    kernel.push("event0", {{EV_ABS, ABS_X, 32767}, {EV_ABS, ABS_Y, 32767}, {EV_ABS, ABS_Z, 102},
                           {EV_KEY, BTN_TL2, 1}});
    kernel.push("event1", {{EV_ABS, ABS_X, 32767}, {EV_ABS, ABS_HAT0X, 1}});
    const DeviceReport report = reader.read_devices(0.1);
    ASSERT_EQ(report.pads.size(), 2u);
    EXPECT_EQ(report.pads[0].left_x, 1.0f);
    EXPECT_EQ(report.pads[0].left_y, 0.0f);
    EXPECT_EQ(report.pads[0].left_trigger, 1.0f);  // digital 1 beats analog 0.4
    EXPECT_EQ(report.pads[1].left_x, 0.0f);
    EXPECT_FALSE(report.pads[1].buttons[at(PadInput::dpad_right)]);  // no hat axis: no held flag
    EXPECT_TRUE(report.edges.buttons[at(PadInput::dpad_right)]);     // but the change is a press
}

TEST_F(Reader, RescanIsGatedByTimeAndByTheDirectoryTime) {
    // The first poll has no earlier check to wait for, so it reads the directory time once and
    // lists the directory once.
    kernel.nodes["event0"] = gamepad_device("first");
    reader.poll(0.0);
    EXPECT_EQ(kernel.stat_calls, 1);
    EXPECT_EQ(kernel.listings, 1);

    // plug() also changes the directory time, as a new node does on a real system, so the next
    // check has a reason to scan.
    kernel.plug("event1", gamepad_device("second"));
    reader.poll(1.0);
    reader.poll(2.0);  // exactly 2 s after the last check: still gated
    EXPECT_EQ(kernel.stat_calls, 1);
    // The gate opens only when more than two seconds have passed since the last check, which was
    // at 0.0. The new pad joins the first one, which stays open.
    EXPECT_EQ(reader.poll(2.01).gamepads, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(kernel.stat_calls, 2);
    EXPECT_EQ(kernel.listings, 2);

    // 2.49 seconds after the check at 2.01 the directory time is read again, but being unchanged
    // it does not lead to a listing.
    reader.poll(4.5);  // directory unchanged: a check but no scan
    EXPECT_EQ(kernel.stat_calls, 3);
    EXPECT_EQ(kernel.listings, 2);
    EXPECT_EQ(kernel.opens.at("/dev/input/event0"), 1);  // a rescan never reopens

    // Without a time there is nothing to compare, so the checks at 7.0 and 9.5 both list the
    // directory, bringing the count from two to four.
    kernel.dir_time.reset();  // unreadable: every check scans
    reader.poll(7.0);
    reader.poll(9.5);
    EXPECT_EQ(kernel.listings, 4);
    EXPECT_EQ(reader.dir_mtime, std::nullopt);
}

TEST_F(Reader, UnlistableDirectoryGivesNoDevices) {
    kernel.nodes["event0"] = gamepad_device();
    // A directory that cannot be listed is treated like one without devices, and the keyboard
    // takes over.
    kernel.listing_fails = true;
    EXPECT_TRUE(reader.poll(0.0).keyboard_active);
    EXPECT_TRUE(reader.devices.empty());
    kernel.listing_fails = false;
    // Changes the directory time, so the check at 2.5 scans again and finds the pad.
    kernel.touch();
    EXPECT_FALSE(reader.poll(2.5).keyboard_active);
}

TEST_F(Reader, LostDeviceIsDroppedAndFoundAgainByALaterCheck) {
    kernel.nodes["event0"] = gamepad_device("pad");
    kernel.nodes["event1"] = key_device({KEY_POWER});
    reader.poll(0.0);
    const int old_fd = kernel.fd_of("event0");
    ASSERT_EQ(reader.devices.size(), 2u);

    // The read of the lost device fails in the next poll. The reader then closes it, removes it
    // from the list and reads the remaining device as before.
    kernel.unplug("event0");
    InputFrame frame = reader.poll(0.5);
    EXPECT_TRUE(frame.keyboard_active);
    ASSERT_EQ(reader.devices.size(), 1u);
    EXPECT_EQ(reader.devices[0].path, "/dev/input/event1");
    EXPECT_EQ(kernel.closed, (std::vector<int>{old_fd}));
    // The remembered directory time is forgotten along with the device. The next check therefore
    // scans even if the time looks the same.
    EXPECT_EQ(reader.dir_mtime, std::nullopt);

    kernel.plug("event0", gamepad_device("pad again"));
    // Forgetting the time does not bring the check forward; the two-second gate still runs from
    // the check at 0.0.
    EXPECT_TRUE(reader.poll(1.5).keyboard_active);  // within 2 s of the last check
    frame = reader.poll(2.5);
    EXPECT_EQ(frame.gamepads, (std::vector<std::string>{"pad again"}));
    // The pad is opened anew under the same path, so a different descriptor shows that the old one
    // is not being reused.
    EXPECT_NE(kernel.fd_of("event0"), old_fd);
}

TEST_F(Reader, ReadFailuresDropOnlyThatDevice) {
    // EAGAIN is the normal sign of an empty queue on a non-blocking descriptor and keeps the
    // device. The other results, EINTR included, drop it.
    const std::pair<int, bool> cases[] = {{EAGAIN, true}, {EIO, false}, {ENODEV, false}, {EINTR, false}, {0, false}};
    for (auto [error, kept] : cases) {
        FakeKernel own_kernel;
        own_kernel.nodes["event0"] = gamepad_device("first");
        own_kernel.nodes["event1"] = gamepad_device("second");
        InputReader own(Mapping::defaults(), own_kernel, raylib);
        own.poll(0.0);
        own_kernel.fail_reads("event0", error);
        const InputFrame frame = own.poll(0.1);
        // The second pad stays in each case: a failure on one device does not end the reading of
        // the others.
        const std::vector<std::string> expected = kept ? std::vector<std::string>{"first", "second"}
                                                       : std::vector<std::string>{"second"};
        EXPECT_EQ(frame.gamepads, expected) << error;
        // Dropping a device clears the remembered directory time, so this shows whether a rescan
        // was arranged for.
        EXPECT_EQ(own.dir_mtime.has_value(), kept) << error;
    }
}

TEST_F(Reader, LongQueuesAreReadInBlocksOfSixtyFourRecords) {
    kernel.nodes["event0"] = gamepad_device();
    reader.poll(0.0);
    const int fd = kernel.fd_of("event0");
    // Counts are compared with this value, because opening the device has already caused reads.
    const int reads_before = kernel.reads[fd];

    for (int i = 0; i < 64; ++i) kernel.push("event0", {{EV_SYN, SYN_REPORT, 0}});
    // A full block of 64 may have more behind it, so a second read is needed to find the queue
    // empty.
    reader.poll(0.1);  // a full block, then an empty queue
    EXPECT_EQ(kernel.reads[fd] - reads_before, 2);

    for (int i = 0; i < 99; ++i) kernel.push("event0", {{EV_SYN, SYN_REPORT, 0}});
    kernel.push("event0", {{EV_KEY, BTN_START, 1}});  // the 100th record
    const InputFrame frame = reader.poll(0.2);
    // 100 records come as 64 and 36. The short block shows that the queue was drained, so there is
    // no third read, and the count since the start rises from two to four.
    EXPECT_EQ(kernel.reads[fd] - reads_before, 4);  // 64 records, then 36
    EXPECT_TRUE(frame.pressed[at(Control::start)]);
    EXPECT_TRUE(frame.merged.held[at(Control::start)]);
}

TEST_F(Reader, TrailingPartOfARecordIsDiscarded) {
    kernel.nodes["event0"] = gamepad_device();
    reader.poll(0.0);
    kernel.push("event0", {{EV_KEY, BTN_SOUTH, 1}});
    input_event partial{};
    partial.type = EV_KEY;
    partial.code = BTN_EAST;
    partial.value = 1;
    const auto* bytes = reinterpret_cast<const std::byte*>(&partial);
    // An event record is 24 bytes on 64-bit Linux, so 23 bytes are one short of a whole one. The
    // complete record before it has to count, while the partial one is neither interpreted nor
    // taken for a reading error.
    kernel.push_bytes("event0", std::vector<std::byte>(bytes, bytes + 23));
    const InputFrame frame = reader.poll(0.1);
    EXPECT_TRUE(frame.pressed[at(Control::b)]);
    EXPECT_FALSE(frame.pressed[at(Control::a)]);
    // The odd length is no reason to drop the device.
    EXPECT_EQ(reader.devices.size(), 1u);
}

TEST_F(Reader, OddEventsAreIgnoredSafely) {
    kernel.nodes["event0"] = gamepad_device();
    reader.poll(0.0);
    // 768 and 64 are the first codes past the kernel's key and axis ranges, so they would index
    // just beyond tables of that size. The smallest possible hat value counts by its sign as left,
    // and the largest X value is limited to full deflection.
    kernel.push("event0", {{EV_KEY, 768, 1},
                           {EV_KEY, 0xFFFF, 1},
                           {EV_ABS, 64, 5},
                           {EV_ABS, 0xFFFF, 5},
                           {EV_REL, REL_X, 7},
                           {EV_MSC, MSC_SCAN, 9},
                           {0xFFFF, 0xFFFF, -1},
                           {EV_ABS, ABS_HAT0X, std::numeric_limits<std::int32_t>::min()},
                           {EV_ABS, ABS_X, std::numeric_limits<std::int32_t>::max()},
                           {EV_KEY, BTN_SOUTH, -7}});
    const DeviceReport report = reader.read_devices(0.1);
    ASSERT_EQ(report.pads.size(), 1u);
    EXPECT_TRUE(report.edges.buttons[at(PadInput::dpad_left)]);
    EXPECT_FALSE(report.edges.buttons[at(PadInput::south)]);  // only value 1 is a press
    EXPECT_TRUE(report.pads[0].buttons[at(PadInput::south)]);  // any non-zero value holds
    EXPECT_EQ(report.pads[0].left_x, 1.0f);
}

// ---- Odd axis layouts, overflowed queues, late permissions, floods --------------

// A generic pad with no RX/RY and no brake/gas reports its second stick on
// Z/RZ: such axes count as triggers only when they rest at the bottom of their
// range when the device is opened.
TEST_F(Reader, ZAndRzAreTriggersOnlyWhenTheyRestAtTheBottomAtOpen) {
    struct Case {
        const char* what;
        AxisInfo at_open;
        std::int32_t pressed;  // a value reached by a later event
        bool trigger;
    };
    // The border lies at a quarter of the range. 40 of 255 is about 0.16 and makes a trigger; 70
    // of 255 is about 0.27 and makes a stick.
    const Case cases[] = {
        {"trigger at its minimum", {0, 0, 255, 0}, 255, true},
        {"trigger a little above its minimum", {40, 0, 255, 0}, 255, true},
        {"signed trigger at its minimum", {-32768, -32768, 32767, 0}, 32767, true},
        {"stick centred in 0..255", {128, 0, 255, 15}, 255, false},
        {"stick centred in -32768..32767", {0, -32768, 32767, 16}, 32767, false},
        {"stick pushed a quarter and a bit", {70, 0, 255, 0}, 255, false},
    };
    for (const Case& c : cases) {
        // Removing RX and RY from the usual pad, which has no gas or brake, leaves Z and RZ as the
        // only candidates for both a second stick and the triggers.
        FakeDevice pad = gamepad_device();
        for (unsigned code : {ABS_RX, ABS_RY}) pad.axes.erase(code);
        pad.axes[ABS_Z] = c.at_open;
        pad.axes[ABS_RZ] = c.at_open;
        FakeKernel own_kernel;
        own_kernel.nodes["event0"] = pad;
        InputReader own(Mapping::defaults(), own_kernel, raylib);
        InputFrame frame = own.poll(0.0);
        // At rest nothing is held, whatever the axes are.
        EXPECT_EQ(frame.merged.held, (std::array<bool, BUTTON_COUNT>{})) << c.what;

        // Both axes go to their maximum. A trigger is then fully down, while a second stick pushed
        // to its end must not hold l2 or r2.
        own_kernel.push("event0", {{EV_ABS, ABS_Z, c.pressed}, {EV_ABS, ABS_RZ, c.pressed}});
        frame = own.poll(0.1);
        EXPECT_EQ(frame.merged.held[at(Control::l2)], c.trigger) << c.what;
        EXPECT_EQ(frame.merged.held[at(Control::r2)], c.trigger) << c.what;
        EXPECT_EQ(frame.merged.r2_level, c.trigger ? 1.0f : 0.0f) << c.what;

        // The digital trigger buttons still work on a pad whose axes are a stick.
        own_kernel.push("event0", {{EV_KEY, BTN_TL2, 1}});
        frame = own.poll(0.2);
        EXPECT_TRUE(frame.pressed[at(Control::l2)]) << c.what;
        EXPECT_TRUE(frame.merged.held[at(Control::l2)]) << c.what;
    }
}

// A pad whose Z/RZ read their minimum at open and then settle mid-range: a
// trigger standing still between its quarters for a second is a stick from
// then on and holds nothing; a trigger moving, or held fully down, counts.
TEST_F(Reader, TriggerRestingMidRangeStopsHoldingAfterASecond) {
    FakeDevice pad = gamepad_device();
    // Both axes start at their minimum and are taken for triggers at open; what follows tests
    // whether that decision can be revised.
    pad.axes[ABS_Z] = {0, 0, 255, 0};
    pad.axes[ABS_RZ] = {0, 0, 255, 0};
    kernel.nodes["event0"] = pad;
    reader.poll(0.0);
    // The left axis stops at 128 of 255, just over half and within the middle of the range, while
    // the right one goes to its maximum.
    kernel.push("event0", {{EV_ABS, ABS_Z, 128}, {EV_ABS, ABS_RZ, 255}});
    EXPECT_TRUE(reader.poll(0.1).merged.held[at(Control::l2)]);  // as a trigger on its way down
    // 0.95 seconds after the value arrived, the second is not over yet.
    EXPECT_TRUE(reader.poll(1.05).merged.held[at(Control::l2)]);

    // The left one keeps moving mid-range: still a trigger.
    for (int step = 0; step < 8; ++step) {
        // The value alternates between 130 and 140 every half second. Each change starts the
        // second afresh, so the trigger keeps holding. The last change, to 140, comes at 4.7.
        kernel.push("event0", {{EV_ABS, ABS_Z, 130 + step % 2 * 10}});
        const double now = 1.2 + step * 0.5;
        EXPECT_TRUE(reader.poll(now).merged.held[at(Control::l2)]) << now;
    }
    InputFrame frame = reader.poll(6.0);  // 1.3 s still at 140
    EXPECT_FALSE(frame.merged.held[at(Control::l2)]);
    // The level drops to zero along with the held flag, although the axis still reads a little
    // over half.
    EXPECT_EQ(frame.merged.l2_level, 0.0f);
    EXPECT_TRUE(frame.merged.held[at(Control::r2)]);  // held fully down: still a trigger

    // Once taken for a stick it never holds a control, wherever it goes.
    kernel.push("event0", {{EV_ABS, ABS_Z, 255}});
    // The decision is final for this device: even the full value, which would hold any real
    // trigger, has no effect now.
    EXPECT_FALSE(reader.poll(6.1).merged.held[at(Control::l2)]);
}

// A pad opened before its first report reads 0 on every axis, so its second
// stick on Z/RZ is taken for triggers; the stick then settles at its centre
// and wobbles there on every report, as a noisy stick does. A wobble within
// the axis's flat is no movement: after a second it holds nothing.
TEST_F(Reader, TriggerWobblingMidRangeStopsHoldingAfterASecond) {
    struct Case {
        const char* what;
        AxisInfo at_open;
        std::int32_t centre;
        std::int32_t wobble;
    };
    // The reading swings by twice the wobble at most: 4 and 14 units against a flat of 15, and 600
    // against 4095. Each case thus stays within the flat.
    const Case cases[] = {
        {"0..255 with a flat of 15, by two units", {0, 0, 255, 15}, 127, 2},
        {"0..255 with a flat of 15, by seven units either way", {0, 0, 255, 15}, 128, 7},
        {"-32768..32767 with a flat of 4095, by 300", {-32768, -32768, 32767, 4095}, 0, 300},
    };
    for (const Case& c : cases) {
        FakeDevice pad = gamepad_device();
        for (unsigned code : {ABS_RX, ABS_RY}) pad.axes.erase(code);
        pad.axes[ABS_Z] = c.at_open;
        pad.axes[ABS_RZ] = c.at_open;
        FakeKernel own_kernel;
        own_kernel.nodes["event0"] = pad;
        InputReader own(Mapping::defaults(), own_kernel, raylib);
        own.poll(0.0);
        InputFrame frame;
        for (int step = 0; step < 120; ++step) {
            // Runs through centre minus wobble, centre and centre plus wobble, for instance 121,
            // 128, 135. The value changes in each report, so counting any change as movement would
            // restart the second each time.
            const std::int32_t value = c.centre + (step % 3 - 1) * c.wobble;
            own_kernel.push("event0", {{EV_ABS, ABS_Z, value}, {EV_ABS, ABS_RZ, value}, {EV_SYN, SYN_REPORT, 0}});
            // 120 steps at 60 per second cover about two seconds, enough for the one-second rule
            // to take effect before the checks after the loop.
            frame = own.poll(0.1 + step / 60.0);
        }
        EXPECT_FALSE(frame.merged.held[at(Control::l2)]) << c.what;
        EXPECT_FALSE(frame.merged.held[at(Control::r2)]) << c.what;
        EXPECT_EQ(frame.merged.l2_level, 0.0f) << c.what;
        EXPECT_EQ(frame.merged.r2_level, 0.0f) << c.what;
    }
}

TEST_F(Reader, OverflowedQueueIsReadAgainWithoutFreshPresses) {
    kernel.nodes["event0"] = gamepad_device();
    reader.poll(0.0);
    const int fd = kernel.fd_of("event0");
    // Up and west are held before the overflow, so that their lost releases would leave them stuck
    // if the reader just went on from its old state.
    kernel.push("event0", {{EV_KEY, BTN_DPAD_UP, 1}, {EV_KEY, BTN_WEST, 1}, {EV_SYN, SYN_REPORT, 0}});
    InputFrame frame = reader.poll(0.1);
    ASSERT_TRUE(frame.merged.held[at(Control::up)]);
    // Remembered so that the test can tell that the overflow causes exactly one further read of
    // the key state.
    const int state_reads = kernel.state_reads[fd];

    // Unfocused, the game stops polling; the queue overflows. The releases
    // of up and west are lost, the hat went left, east went down. North is
    // pressed in the packet after the broken one, so the key state the
    // kernel reports holds it too.
    kernel.push("event0", {{EV_KEY, BTN_DPAD_UP, 0}, {EV_KEY, BTN_WEST, 0}});
    // After the drop the reader can no longer trust its own picture. It discards events up to the
    // next report, the end of the broken packet, and takes buttons and axes from the kernel again.
    kernel.overflow("event0");
    // live() is the state the kernel would report now, as opposed to the queued events. The two
    // differ here on purpose, to show which one the reader follows.
    kernel.live("event0").held = {BTN_EAST, BTN_NORTH};
    kernel.live("event0").axes[ABS_HAT0X].value = -1;
    kernel.live("event0").axes[ABS_X].value = 32767;
    // The rest of the broken packet, then a new one.
    kernel.push("event0", {{EV_KEY, BTN_SOUTH, 1}, {EV_ABS, ABS_HAT0Y, 1}, {EV_SYN, SYN_REPORT, 0},
                           {EV_KEY, BTN_NORTH, 1}, {EV_SYN, SYN_REPORT, 0}});
    frame = reader.poll(5.0);
    EXPECT_EQ(kernel.state_reads[fd], state_reads + 1);
    EXPECT_FALSE(frame.merged.held[at(Control::up)]);
    EXPECT_FALSE(frame.merged.held[at(Control::y)]);
    EXPECT_FALSE(frame.merged.held[at(Control::b)]);     // south came in the broken packet
    EXPECT_FALSE(frame.merged.held[at(Control::down)]);  // so did the hat's down
    EXPECT_TRUE(frame.merged.held[at(Control::a)]);      // from the state read again
    EXPECT_TRUE(frame.merged.held[at(Control::left)]);
    EXPECT_EQ(frame.merged.left_stick_raw.x, 1.0f);
    EXPECT_TRUE(frame.merged.held[at(Control::x)]);      // the packet after it counts
    std::array<bool, BUTTON_COUNT> only_x{};
    only_x[at(Control::x)] = true;
    // North is in the state read again, yet it still counts as a press because its own event came
    // in a whole packet after the broken one. East is held from the state alone and so is not a
    // press.
    EXPECT_EQ(frame.pressed, only_x);  // nothing pressed by the resync itself

    // The next real press of up is a fresh press.
    kernel.push("event0", {{EV_KEY, BTN_DPAD_UP, 1}, {EV_SYN, SYN_REPORT, 0}});
    // Up was reset to released by the resync. Had the old held state survived, this event would be
    // no change and the press would be lost.
    frame = reader.poll(5.1);
    EXPECT_TRUE(frame.pressed[at(Control::up)]);
    EXPECT_TRUE(frame.merged.held[at(Control::up)]);
}

// After an overflow the queue is full again: one read brings the drop, the
// rest of the broken packet and packets after it. The state the kernel
// reports is newer than all of them (it also takes the queued key events
// that were not read yet out of the queue), so a press read with the drop
// must not stay held once the state says it was released.
TEST_F(Reader, PacketsReadWithTheDropAreOlderThanTheStateReadAgain) {
    kernel.nodes["event0"] = gamepad_device();
    reader.poll(0.0);
    kernel.overflow("event0");
    // West belongs to the broken packet; down and the hat to a complete one behind it, all brought
    // by the same read as the drop.
    kernel.push("event0", {{EV_KEY, BTN_WEST, 1}, {EV_SYN, SYN_REPORT, 0},
                           {EV_KEY, BTN_DPAD_DOWN, 1}, {EV_ABS, ABS_HAT0X, -1}, {EV_SYN, SYN_REPORT, 0}});
    // Down and the hat were let go again since; west is held now.
    kernel.live("event0").held = {BTN_WEST};
    // Down and left must not be replayed on top of the newer state, since their releases are no
    // longer in the queue and they would stay held.
    InputFrame frame = reader.poll(0.1);
    EXPECT_FALSE(frame.merged.held[at(Control::down)]);
    EXPECT_FALSE(frame.merged.held[at(Control::left)]);
    EXPECT_TRUE(frame.merged.held[at(Control::y)]);
    EXPECT_FALSE(frame.pressed[at(Control::y)]);  // from the state read again
    // A second poll with nothing new in the queue shows that the old packet was not merely
    // postponed.
    frame = reader.poll(0.2);
    EXPECT_FALSE(frame.merged.held[at(Control::down)]);
    EXPECT_FALSE(frame.merged.held[at(Control::left)]);
}

TEST_F(Reader, OverflowWithoutAFollowingReportIsReadAgainOnceTheQueueIsEmpty) {
    struct Case {
        const char* what;
        std::set<unsigned> live_held;
        bool key_state_fails;
        bool b_held;
    };
    // The queue holds the drop and no report after it. Waiting for a report could take until the
    // player next touches the pad, so the state is read again as soon as the queue is empty.
    const Case cases[] = {
        {"b held now", {BTN_SOUTH}, false, true},
        {"nothing held now", {}, false, false},
        {"key state unreadable: nothing stays held", {BTN_SOUTH}, true, false},
    };
    for (const Case& c : cases) {
        FakeKernel own_kernel;
        own_kernel.nodes["event0"] = gamepad_device();
        // Down is held from the start, which makes it the button that would stay stuck after the
        // overflow.
        own_kernel.nodes["event0"].held = {BTN_DPAD_DOWN};
        InputReader own(Mapping::defaults(), own_kernel, raylib);
        ASSERT_TRUE(own.poll(0.0).merged.held[at(Control::down)]) << c.what;
        own_kernel.overflow("event0");
        own_kernel.live("event0").held = c.live_held;
        // If the state cannot be read either, the buttons are taken as released: a missed press is
        // corrected by the next event, a stuck button is not.
        own_kernel.live("event0").key_state_fails = c.key_state_fails;
        const InputFrame frame = own.poll(0.1);
        EXPECT_FALSE(frame.merged.held[at(Control::down)]) << c.what;
        EXPECT_EQ(frame.merged.held[at(Control::b)], c.b_held) << c.what;
        EXPECT_EQ(frame.pressed, (std::array<bool, BUTTON_COUNT>{})) << c.what;
        // The device has to leave the resync state even after the failed read; otherwise it would
        // go on discarding later events.
        EXPECT_FALSE(own.devices.at(0).resyncing) << c.what;
    }
}

TEST_F(Reader, NodeThatCouldNotBeOpenedIsTriedAgainAtLaterChecks) {
    kernel.nodes["event0"] = gamepad_device("late pad");
    kernel.nodes["event0"].open_fails = true;  // permissions not set yet
    kernel.nodes["event1"] = key_device({KEY_POWER});
    // Opens without trouble but is rejected as a keyboard. It must not land on the list of nodes
    // to try again.
    kernel.nodes["event2"] = key_device({KEY_A, KEY_POWER}, "keyboard");
    EXPECT_TRUE(reader.poll(0.0).gamepads.empty());

    // The permissions change; the directory time does not.
    kernel.nodes["event0"].open_fails = false;
    EXPECT_TRUE(reader.poll(1.0).gamepads.empty());  // within 2 s of the check
    // The retry happens at the regular check, 2.5 seconds after the first, and concerns just the
    // remembered node; the listing count below stays at one.
    EXPECT_EQ(reader.poll(2.5).gamepads, (std::vector<std::string>{"late pad"}));
    EXPECT_EQ(kernel.opens.at("/dev/input/event0"), 2);
    EXPECT_EQ(kernel.opens.at("/dev/input/event1"), 1);  // open nodes are not reopened
    EXPECT_EQ(kernel.opens.at("/dev/input/event2"), 1);  // nor rejected ones
    EXPECT_TRUE(reader.unopened.empty());

    // Once every node opened, a check with the same directory time opens nothing.
    reader.poll(5.0);
    reader.poll(7.5);
    EXPECT_EQ(kernel.opens.at("/dev/input/event0"), 2);
    EXPECT_EQ(kernel.listings, 1);

    // A node that keeps failing is tried at every check, no more often.
    kernel.plug("event3", gamepad_device("locked"));
    kernel.nodes["event3"].open_fails = true;
    reader.poll(10.0);
    // Polls come every half second, but a check needs more than two seconds since the last one.
    // 12.0 is exactly two after 10.0 and does not count, so the tries fall at 12.5 and 15.0, and
    // the next would come after the loop.
    for (double now = 10.5; now < 16.4; now += 0.5) reader.poll(now);
    EXPECT_EQ(kernel.opens.at("/dev/input/event3"), 3);  // at 10.0, 12.5 and 15.0
    EXPECT_EQ(reader.unopened, (std::vector<std::string>{"/dev/input/event3"}));
}

TEST_F(Reader, AFloodIsReadInBoundedBlocksAndStarvesNoOtherDevice) {
    kernel.nodes["event0"] = gamepad_device("flood");
    kernel.nodes["event1"] = gamepad_device("quiet");
    reader.poll(0.0);
    const int flood = kernel.fd_of("event0");
    // The queue of this device does not run empty, so without a limit a single poll would keep
    // reading it.
    kernel.flood("event0");
    kernel.push("event1", {{EV_KEY, BTN_START, 1}});
    const int before = kernel.reads[flood];
    InputFrame frame = reader.poll(0.1);
    // One poll reads at most 16 blocks of 64 records, 1024 in total, from a device and then moves
    // on. The quiet pad comes after the flooded one and still gets its press through.
    EXPECT_EQ(kernel.reads[flood] - before, 16);
    EXPECT_TRUE(frame.pressed[at(Control::start)]);
    EXPECT_EQ(frame.gamepads.size(), 2u);
    reader.poll(0.2);
    EXPECT_EQ(kernel.reads[flood] - before, 32);

    // A long queue is carried over to the next poll, in order.
    FakeKernel own_kernel;
    own_kernel.nodes["event0"] = gamepad_device();
    InputReader own(Mapping::defaults(), own_kernel, raylib);
    own.poll(0.0);
    // The filler uses up the whole allowance of one poll, so the press and release behind it are
    // records 1025 and 1026 and are read by the second poll.
    for (int i = 0; i < 16 * 64; ++i) own_kernel.push("event0", {{EV_SYN, SYN_REPORT, 0}});
    own_kernel.push("event0", {{EV_KEY, BTN_EAST, 1}, {EV_KEY, BTN_EAST, 0}});
    frame = own.poll(0.1);
    // Nothing of the tap shows yet: the records left over stay queued, neither lost nor read ahead
    // of their turn.
    EXPECT_FALSE(frame.pressed[at(Control::a)]);
    frame = own.poll(0.2);
    EXPECT_TRUE(frame.pressed[at(Control::a)]);
    EXPECT_FALSE(frame.merged.held[at(Control::a)]);
}

TEST_F(Reader, DroppingOrMovingTheReaderClosesEachDeviceOnce) {
    kernel.nodes["event0"] = gamepad_device();
    kernel.nodes["event1"] = key_device({KEY_POWER});
    {
        // The inner scope makes the readers end before the counts are checked. The fixture's own
        // reader is not polled in this test and so opens nothing.
        InputReader first(Mapping::defaults(), kernel, raylib);
        first.poll(0.0);
        // A move hands the open descriptors over. The reader moved from must not close them when
        // it ends, or the new owner would read from closed or reused descriptors.
        InputReader second(std::move(first));
        InputReader third(Mapping::defaults(), kernel, raylib);
        // Checks move assignment as well as construction; the target has opened nothing of its own
        // yet.
        third = std::move(second);
        EXPECT_TRUE(kernel.closed.empty());
        EXPECT_EQ(third.devices.size(), 2u);
    }
    std::vector<int> closed = kernel.closed;
    std::sort(closed.begin(), closed.end());
    EXPECT_EQ(closed.size(), 2u);
    // After sorting, equal neighbours would mean that a descriptor was closed twice, by its owner
    // and by a reader it had been moved out of.
    EXPECT_EQ(std::adjacent_find(closed.begin(), closed.end()), closed.end());
    EXPECT_TRUE(kernel.open_fds().empty());
}

TEST(InputReaderOpen, OpensNothingAndLoadsTheMapping) {
    Launch launch = mapping_launch(std::nullopt, "1");
    launch.volume_keys_device = "/dev/input/event7";
    // This reader is built without the scripted kernel and raylib, so the test must not poll it.
    // Opening has to leave the devices untouched until the first poll.
    const InputReader reader = InputReader::open(launch);
    EXPECT_TRUE(reader.devices.empty());
    // An empty time of the last check is what lets the first poll scan at once instead of waiting
    // for the two-second gate.
    EXPECT_EQ(reader.last_check, std::nullopt);
    EXPECT_EQ(reader.dir_mtime, std::nullopt);
    EXPECT_EQ(reader.volume_keys_device, "/dev/input/event7");
    // The mapping follows the same launch values as a direct load, here with the swap in force, so
    // a is on south.
    EXPECT_EQ(reader.mapping, Mapping::load(launch));
    EXPECT_EQ(reader.mapping.gamepad[at(Control::a)], pad_inputs({PadInput::south}));
}

}  // namespace
}  // namespace nyrel::input
