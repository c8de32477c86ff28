// The system font of the Chinese interface, seen from outside: a damaged
// PellanSans-Bold.ttf is refused without a word and the game looks exactly as
// it does with its built-in Han font.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "font_file.hpp"
#include "harness.hpp"

namespace nyrel::testing {
namespace {

using namespace std::chrono_literals;

const std::string PROGRESS =
    R"({"options":{"music":false,"sound":false,"ghost":true,"motion":false},"best_score":0,"best_sprint":null,"checkpoint":null})";

// Home in Chinese (motion effects off, so it stands still), with
// PELLAN_FONT_DIR set to font_dir when it is not empty; the program must
// then close cleanly and silently.
Screenshot chinese_home(const std::filesystem::path& saves, const std::filesystem::path& font_dir) {
    Xvfb xvfb(640, 480);
    Environment environment;
    environment.set["PELLAN_LANG"] = "zh_CN.UTF-8";
    environment.set["PELLAN_SAVE_DIR"] = saves.string();
    if (!font_dir.empty()) environment.set["PELLAN_FONT_DIR"] = font_dir.string();
    Program game(xvfb, environment);
    EXPECT_TRUE(game.wait_window()) << "no window (the program ended with " << game.stderr_text() << ")";
    Program::wait(600ms);
    Screenshot home = game.screenshot();
    game.close_window();
    const auto status = game.wait_exit();
    EXPECT_EQ(status, std::optional<int>(0));
    EXPECT_EQ(game.stderr_text(), "");
    return home;
}

TEST(SystemFont, ADamagedFontIsRefusedSilentlyAndTheBuiltInOneDraws) {
    const std::filesystem::path root = std::filesystem::path(::testing::TempDir()) / "nyrel-window-fonts";
    std::filesystem::remove_all(root);
    const FontFile latin = read_font(NYREL_LATIN_FONT);
    FontFile cycle = latin;
    cycle.hold_itself(cycle.glyph_of('A'));
    const struct {
        const char* name;
        FontFile font;
    } cases[] = {
        // The crash report: glyph locations past the end of the file.
        {"locations", FontFile::locations_past_the_end(latin, 1)},
        // A glyph that is a part of itself.
        {"cycle", cycle},
    };

    const std::filesystem::path saves = root / "saves";
    std::filesystem::create_directories(saves);
    write_file(saves / "progress.json", PROGRESS);
    const Screenshot built_in = chinese_home(saves, {});
    // The comparison sees a system font: the Latin font as it is (without
    // Han glyphs) is used and changes the Chinese texts.
    const std::filesystem::path usable = root / "usable";
    std::filesystem::create_directories(usable);
    std::ofstream(usable / "PellanSans-Bold.ttf", std::ios::binary)
        .write(reinterpret_cast<const char*>(latin.bytes.data()), static_cast<std::streamsize>(latin.bytes.size()));
    EXPECT_FALSE(chinese_home(saves, usable) == built_in);
    if (const char* dir = std::getenv("NYREL_VISUAL_SHOTS")) {
        std::filesystem::create_directories(dir);
        EXPECT_TRUE(built_in.save_png(std::filesystem::path(dir) / "home-built-in-han.png"));
    }

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path dir = root / c.name;
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "PellanSans-Bold.ttf", std::ios::binary)
            .write(reinterpret_cast<const char*>(c.font.bytes.data()), static_cast<std::streamsize>(c.font.bytes.size()));
        EXPECT_TRUE(chinese_home(saves, dir) == built_in);
    }
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace nyrel::testing
