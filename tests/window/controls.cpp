// The Controls page in the real program: a key bound to "Move left" on the
// page is kept in progress.json as that one change, and after a restart it
// moves the falling piece while the key it replaced does not.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "harness.hpp"
#include "visual/layout.hpp"

namespace nyrel::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr Rgb PANEL{0x10, 0x24, 0x30};
constexpr Rgb O_FALLING{224, 185, 98};  // the O's colour darkened 9 % for the falling piece

// The board column of the falling O's left half, or -1 when none shows.
int o_column(const Screenshot& shot) {
    for (int col = 0; col < 10; ++col) {
        for (int row = 0; row < 20; ++row) {
            if (difference(shot.canvas(224 + 18 * col + 9, 59 + 18 * row + 9), O_FALLING) <= 3) return col;
        }
    }
    return -1;
}

// Settings: "Music" highlighted.
// Settings: seven rows of 30 pixels every 49 from y = 105, the first highlighted.
bool options_screen(const Screenshot& s) {
    return s.canvas(27, 120) == GLOW && s.canvas(600, layout::SETTING_TOP + layout::OPTION_PITCH + 6) == PANEL;
}
// The Controls page with its first row, "Move left", highlighted.
bool controls_screen(const Screenshot& s) {
    return s.canvas(27, 112) == GLOW && s.canvas(600, 100 + 26 * 9 + 12) == PANEL && s.canvas(300, 366 + 12) == PANEL;
}
// The first row waits for its key: the prompt stands where its chips were.
bool waiting(const Screenshot& s) { return s.canvas(302, 121) == Rgb{0x2c, 0x44, 0x3c}; }

class ControlsOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/nyrel-controls-XXXXXX";
        saves = mkdtemp(pattern);
        write_file(saves / "progress.json", practice_o_progress());
    }
    void TearDown() override {
        game.reset();
        std::error_code ignored;
        std::filesystem::remove_all(saves, ignored);
    }

    // The program over the fixture's saves, which outlive it for the next start.
    void start() {
        game.reset();
        game.emplace(
            SessionSetup{.language = "en_US.UTF-8", .environment = {{{"PELLAN_SAVE_DIR", saves.string()}}, {}}});
        ASSERT_TRUE(game->start());
    }

    bool shows(bool (*condition)(const Screenshot&)) {
        return eventually([&] { return condition(game->screenshot()); });
    }

    std::optional<json> stored() const {
        json value = json::parse(read_file(saves / "progress.json"), nullptr, false);
        if (value.is_discarded()) return std::nullopt;
        return value;
    }

    std::filesystem::path saves;
    std::optional<Session> game;
};

TEST_F(ControlsOnScreen, ARemappedKeyMovesThePieceTheOldOneDoesNotAndTheFileHoldsOnlyTheChange) {
    ASSERT_NO_FATAL_FAILURE(start());
    // Home (Continue, New run, How to play, Settings): Settings, then up past
    // Handling to Controls.
    for (int i = 0; i < 3; ++i) game->tap("Down");
    game->tap("space");
    ASSERT_TRUE(shows(options_screen)) << "no settings";
    game->tap("Up");
    game->tap("Up");
    game->tap("space");
    ASSERT_TRUE(shows(controls_screen)) << "no controls page";
    game->tap("space");
    ASSERT_TRUE(shows(waiting)) << "the row does not wait for its key";
    game->tap("l");

    // Written at once, on the game's writer thread: the record as it was,
    // with the one binding beside it.
    const json before = json::parse(practice_o_progress());
    std::optional<json> after;
    ASSERT_TRUE(eventually([&] {
        after = stored();
        return after && after->contains("controls");
    })) << "the binding was not written";
    EXPECT_EQ((*after)["controls"], json::parse(R"({"keyboard":{"left":["KeyL"]}})"));
    after->erase("controls");
    EXPECT_EQ(*after, before) << "more than the binding changed";

    // Back home, and the game closed: the next start reads the binding.
    game->tap("BackSpace");
    game->tap("BackSpace");
    game->close_window();
    ASSERT_EQ(game->wait_exit(), 0);
    ASSERT_NO_FATAL_FAILURE(start());
    game->tap("space");  // Continue
    ASSERT_TRUE(eventually([&] {
        const Screenshot shot = game->screenshot();
        return !get_ready(shot) && o_column(shot) >= 0;
    })) << "the run did not go on";
    // The O spawns with its left half in column 4.
    ASSERT_EQ(o_column(game->screenshot()), 4);

    game->tap("Left");
    game->tap("a");
    game->wait_frames(3);
    const int column = o_column(game->screenshot());
    EXPECT_EQ(column, 4) << "a key Move left gave up still moves the piece";

    game->tap("l");
    EXPECT_TRUE(eventually([&] { return o_column(game->screenshot()) == 3; }, 3s)) << "L does not move the piece left";
    game->tap("l");
    EXPECT_TRUE(eventually([&] { return o_column(game->screenshot()) == 2; }, 3s));
}

}  // namespace
}  // namespace nyrel::testing
