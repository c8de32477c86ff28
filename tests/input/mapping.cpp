// Tests of the mapping configuration: loading by the launcher's variables,
// the files read and refused, and the reading rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fixtures.hpp"

namespace nyrel::input {
namespace {

using namespace test;

// ---- Configuration files -----------------------------------------------------

struct ParseCase {
    const char* text;
    // Turns the defaults into the expected mapping; null: the text is refused.
    std::function<void(Mapping&)> expect;
};

TEST(MappingParse, EachFaultFallsBackAsFarAsItReaches) {
    const auto keyboard = [](Control c, std::vector<std::size_t> list) {
        return [c, list](Mapping& m) { m.keyboard[at(c)] = list; };
    };
    const auto gamepad = [](Control c, std::vector<std::size_t> list) {
        return [c, list](Mapping& m) { m.gamepad[at(c)] = list; };
    };
    const auto unchanged = [](Mapping&) {};
    const auto left_deadzone = [](float d) { return [d](Mapping& m) { m.left_deadzone = d; }; };
    const auto right_deadzone = [](float d) { return [d](Mapping& m) { m.right_deadzone = d; }; };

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
        // A list that names nothing known (a typo) keeps the control's keys,
        // so that it stays reachable; an empty list is taken as meant.
        {R"({"version":1,"keyboard":{"a":["Nope"]}})", unchanged},
        {R"({"version":1,"keyboard":{"a":["keyl"]}})", unchanged},
        {R"({"version":1,"keyboard":{"a":["Entr"],"b":["Entr","KeyL"]}})", keyboard(Control::b, keys({"KeyL"}))},
        {R"({"version":1,"keyboard":{"a":[5,null]}})", unchanged},
        {R"({"version":1,"keyboard":{"a":[]}})", keyboard(Control::a, {})},
        {R"({"version":1,"keyboard":{"a":["KeyL","KeyL",5,"KeyM"]}})", keyboard(Control::a, keys({"KeyL", "KeyM"}))},
        {R"({"version":1,"keyboard":{"a":"KeyL"}})", unchanged},
        {R"({"version":1,"keyboard":{"A":["KeyL"]}})", unchanged},
        {R"({"version":1,"keyboard":["KeyL"]})", unchanged},
        {R"({"version":1,"keyboard":{"left_stick_up":["KeyT"]}})", keyboard(Control::left_stick_up, keys({"KeyT"}))},
        // Gamepad lists.
        {R"({"version":1,"gamepad":{"a":[]}})", gamepad(Control::a, {})},
        {R"({"version":1,"gamepad":{"a":["sooth"]}})", unchanged},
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
             m.keyboard[at(Control::a)] = keys({"KeyL"});
             m.left_deadzone = 0.5f;
         }},
    };
    for (const ParseCase& c : cases) {
        const std::optional<Mapping> parsed = Mapping::parse(c.text);
        if (!c.expect) {
            EXPECT_FALSE(parsed.has_value()) << c.text;
            continue;
        }
        Mapping expected = Mapping::defaults();
        expected.custom = true;
        c.expect(expected);
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(*parsed, expected) << c.text;
    }
}

class MappingLoad : public ::testing::Test {
protected:
    void SetUp() override {
        directory_ = std::filesystem::temp_directory_path() /
                     ("nyrel-input-" + std::to_string(::getpid()) + "-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(directory_);
    }
    void TearDown() override { std::filesystem::remove_all(directory_); }

    std::string write(const std::string& name, std::string_view text) {
        const std::filesystem::path path = directory_ / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    std::filesystem::path directory_;
};

TEST_F(MappingLoad, SwapAppliesOnlyToTheDefaultsAndOnlyForTheTextOne) {
    const Mapping defaults = Mapping::defaults();
    Mapping swapped = defaults;
    swapped.gamepad[at(Control::a)] = pad_inputs({PadInput::south});
    swapped.gamepad[at(Control::b)] = pad_inputs({PadInput::east});
    swapped.swapped_ab = true;  // and says so, for the Controls page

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

// A file that is missing or not a file gives the defaults without the swap;
// a damaged one (read, but not UTF-8 or not a mapping) gives the defaults as
// they are without a file, the swap included.
TEST_F(MappingLoad, UnusableFilesGiveTheDefaultsMarkedCustomADamagedOneKeepsTheSwap) {
    Mapping custom_defaults = Mapping::defaults();
    custom_defaults.custom = true;
    Mapping custom_swapped = custom_defaults;
    custom_swapped.gamepad[at(Control::a)] = pad_inputs({PadInput::south});
    custom_swapped.gamepad[at(Control::b)] = pad_inputs({PadInput::east});
    custom_swapped.swapped_ab = true;
    Mapping with_l = custom_defaults;
    with_l.keyboard[at(Control::a)] = keys({"KeyL"});

    const std::pair<std::string, const Mapping*> cases[] = {
        {(directory_ / "missing.json").string(), &custom_defaults},
        {directory_.string(), &custom_defaults},
        {write("latin1.json", "{\"version\":1,\"keyboard\":{\"a\":[\"KeyL\"]}} \xE9"), &custom_swapped},
        {write("two.json", R"({"version":2,"keyboard":{"a":["KeyL"]}})"), &custom_swapped},
        {write("cut.json", R"({"version":1,"keyboard":{"a":["Ke)"), &custom_swapped},
        {write("good.json", R"({"version":1,"keyboard":{"a":["KeyL"]}})"), &with_l},
    };
    for (const auto& [path, expected] : cases) {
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
    const auto padded = [&](std::size_t size) { return good + std::string(size - good.size(), ' '); };
    const std::string fifo = (directory_ / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::symlink("/dev/zero", (directory_ / "zero.json").c_str());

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
    wide.left_deadzone = 0.9f;
    Mapping narrow = with_l;
    narrow.right_deadzone = 0.0f;
    const std::string good = R"({"version":1,"keyboard":{"a":["KeyL"]})";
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
            EXPECT_FALSE(parsed.has_value()) << ::testing::PrintToString(text);
        } else {
            EXPECT_EQ(parsed, *expected) << ::testing::PrintToString(text);
        }
    }
}

}  // namespace
}  // namespace nyrel::input
