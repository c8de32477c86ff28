// Keys that libraries commonly claim for themselves (a screenshot on F12, a
// GIF recording on Ctrl+F12) do nothing outside the game: the player's
// working directory stays as it was.
#include <algorithm>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.hpp"

namespace nyrel::testing {
namespace {

using namespace std::chrono_literals;

// Every file and directory under a directory, by path relative to it.
std::set<std::string> entries(const std::filesystem::path& dir) {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        found.insert(std::filesystem::relative(entry.path(), dir).string());
    }
    return found;
}

// Keys held in order and released in reverse, by X keysym name.
struct Chord {
    const char* name;
    std::vector<std::string> keys;
};

void PrintTo(const Chord& chord, std::ostream* out) { *out << chord.name; }

const Chord CHORDS[] = {
    {"F12", {"F12"}},
    {"ControlF12", {"Control_L", "F12"}},
    {"ShiftF12", {"Shift_L", "F12"}},
    {"ControlShiftF12", {"Control_L", "Shift_L", "F12"}},
};

class Hotkey : public ::testing::TestWithParam<Chord> {};

// The program runs in its temporary directory (the harness starts it
// there), so a screenshot or recording would appear in it.
TEST_P(Hotkey, WritesNothingIntoTheWorkingDirectory) {
    Session game;
    ASSERT_TRUE(game.start());
    const std::set<std::string> before = entries(game.root());

    const Chord& chord = GetParam();
    for (int round = 0; round < 2; ++round) {
        for (const std::string& key : chord.keys) game.press(key);
        game.wait_frames(3);
        for (auto key = chord.keys.rbegin(); key != chord.keys.rend(); ++key) game.release(*key);
        game.wait_frames(3);
    }
    // A screenshot is written at the end of the frame that read the key;
    // give a slow machine time to finish the file.
    Program::wait(500ms);
    game.wait_frames(2);

    const std::set<std::string> after = entries(game.root());
    std::vector<std::string> added;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    EXPECT_TRUE(added.empty()) << "new in the working directory: " << ::testing::PrintToString(added);
    EXPECT_TRUE(game.running());

    game.close_window();
    EXPECT_EQ(game.wait_exit(), 0);
    EXPECT_EQ(game.stderr_text(), "");
}

INSTANTIATE_TEST_SUITE_P(Keys, Hotkey, ::testing::ValuesIn(CHORDS),
                         [](const ::testing::TestParamInfo<Chord>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace nyrel::testing
