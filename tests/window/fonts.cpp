// The system font of the Chinese interface, seen from outside: a real Han
// face in PELLAN_FONT_DIR draws the game, and anything else named
// PellanSans-Bold.ttf (a damaged font, one that lacks characters, one made to
// keep the reader busy, a pipe, a device, a huge file) is refused without a
// word: the game starts as it does with its built-in Han font.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "font_build.hpp"
#include "font_file.hpp"
#include "harness.hpp"
#include "visual/art.hpp"

namespace nyrel::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string PROGRESS =
    R"({"options":{"music":false,"sound":false,"ghost":true,"motion":false},"best_score":0,"best_sprint":null,"checkpoint":null})";
constexpr char UMING[] = "/usr/share/fonts/truetype/arphic/uming.ttc";
constexpr char DEJAVU_BOLD[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// How long a start may take to draw Home: many times what any start takes
// on a loaded machine (a quarter of a second here, with any font the check
// lets through under a second), far less than the seconds to hours that the
// fonts and files of the reports kept the game from drawing.
constexpr auto START = 5s;

// Home in Chinese (motion effects off, so it stands still), with
// PELLAN_FONT_DIR set to font_dir when it is not empty. The game must draw
// Home within START, then close cleanly and silently.
Screenshot chinese_home(const fs::path& font_dir) {
    Environment environment;
    if (!font_dir.empty()) environment.set["PELLAN_FONT_DIR"] = font_dir.string();
    Session game({.progress = PROGRESS, .language = "zh_CN.UTF-8", .environment = environment, .patience = START});
    EXPECT_TRUE(game.start()) << "no Home within " << START.count() << " s";
    Program::wait(600ms);
    Screenshot home = game.screenshot();
    game.close_window();
    const auto status = game.wait_exit();
    EXPECT_EQ(status, std::optional<int>(0));
    EXPECT_EQ(game.stderr_text(), "");
    return home;
}

void write_bytes(const fs::path& path, const std::vector<unsigned char>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<unsigned char> read_bytes(const char* path) {
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file) << path << " is missing (tools/deps/setup.sh installs it)";
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A fresh directory under the test's temporary directory, for the fonts.
class SystemFont : public ::testing::Test {
protected:
    void SetUp() override {
        // Of this test and this process: other runs may share the machine.
        root_ = fs::path(::testing::TempDir()) /
                ("nyrel-window-fonts-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                 "-" + std::to_string(::getpid()));
        fs::remove_all(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // A font directory whose PellanSans-Bold.ttf is made by `make`.
    fs::path font_dir(const std::string& name, const std::function<void(const fs::path&)>& make) const {
        const fs::path dir = root_ / name;
        fs::create_directories(dir);
        make(dir / "PellanSans-Bold.ttf");
        return dir;
    }
    fs::path font_dir(const std::string& name, const std::vector<unsigned char>& bytes) const {
        return font_dir(name, [&](const fs::path& path) { write_bytes(path, bytes); });
    }

    fs::path root_;
};

// A whole face of AR PL UMing, a Ming face nothing like the built-in sans
// serif, draws Home.
TEST_F(SystemFont, ARealHanFaceDrawsTheGame) {
    const std::optional<std::vector<unsigned char>> uming = face_of_collection(read_bytes(UMING), 0);
    ASSERT_TRUE(uming);
    const Screenshot built_in = chinese_home({});
    const Screenshot system = chinese_home(font_dir("uming", *uming));
    EXPECT_FALSE(system == built_in);
    if (const char* dir = std::getenv("NYREL_VISUAL_SHOTS")) {
        fs::create_directories(dir);
        EXPECT_TRUE(built_in.save_png(fs::path(dir) / "home-built-in-han.png"));
        EXPECT_TRUE(system.save_png(fs::path(dir) / "home-system-han.png"));
    }
}

TEST_F(SystemFont, ADamagedOrIncompleteFontIsRefusedSilently) {
    const std::vector<int> set = han_set(visual_source());
    const FontFile latin = read_font(NYREL_LATIN_FONT);
    FontFile cycle = latin;
    cycle.hold_itself(cycle.glyph_of('A'));
    // DejaVu Sans Bold with one bit flipped: its format 12 map finds no
    // character at all, and raylib, given no glyph, crashed building the atlas.
    FontFile no_character{read_bytes(DEJAVU_BOLD)};
    const std::optional<std::size_t> groups = subtable_of_format(no_character, 12);
    ASSERT_TRUE(groups);
    no_character.put32(*groups + 12, no_character.u32(*groups + 12) ^ 0x80000000u);
    // Every character but the letter S, which mixed labels use.
    FontDescription without_s = fonts::plain(set);
    std::erase_if(without_s.characters, [](const auto& c) { return c.first == 'S'; });
    const struct {
        const char* name;
        std::vector<unsigned char> font;
    } cases[] = {
        // The crash report: glyph locations past the end of the file.
        {"locations", FontFile::locations_past_the_end(latin, 1).bytes},
        // A glyph that is a part of itself.
        {"cycle", cycle.bytes},
        {"no-character", no_character.bytes},
        // Real fonts without the Han characters, or without one Latin letter.
        {"latin-only", latin.bytes},
        {"dejavu", read_bytes(DEJAVU_BOLD)},
        {"without-s", build_font(without_s)},
        {"lone-control-point", build_font(fonts::lone_control_point(set))},
    };
    const Screenshot built_in = chinese_home({});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(chinese_home(font_dir(c.name, c.font)) == built_in);
    }
}

// Fonts of a few kilobytes that kept the reader busy for minutes to hours
// and took gigabytes: each is refused, and Home is drawn as soon as without
// it.
TEST_F(SystemFont, AFontThatWouldKeepTheReaderBusyIsRefused) {
    const std::vector<int> set = han_set(visual_source());
    const struct {
        const char* name;
        FontDescription font;
    } cases[] = {
        {"deep-composites", fonts::deep_composites(set)},
        {"wide-composite", fonts::wide_composite(set)},
        {"wide-composite-of-points", fonts::wide_composite(set, 65000, true)},
        {"far-points", fonts::far_points(set)},
        {"flat-metrics", fonts::flat_metrics(set)},
    };
    const Screenshot built_in = chinese_home({});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(chinese_home(font_dir(c.name, build_font(c.font))) == built_in);
    }
}

// What stands at the font's path need not be a font file: a pipe (a reader
// would wait for a writer for ever), a link to a device file that blocks, a
// file far larger than any font. None is waited on or read whole.
TEST_F(SystemFont, WhatIsNoFontFileIsNeitherWaitedOnNorReadWhole) {
    const auto pipe = [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); };
    const auto sized = [](std::uintmax_t size) {
        return [=](const fs::path& path) {
            std::ofstream(path, std::ios::binary).put('\0');
            fs::resize_file(path, size);  // sparse: nothing is written
        };
    };
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
    } cases[] = {
        {"pipe", pipe},
        {"link-to-pipe", [&](const fs::path& path) {
             pipe(path.parent_path() / "fifo");
             fs::create_symlink(path.parent_path() / "fifo", path);
         }},
        // A regular file to stat, whose read blocks until the kernel logs.
        {"link-to-kmsg", [](const fs::path& path) { fs::create_symlink("/proc/kmsg", path); }},
        {"one-byte-past-the-limit", sized(MAX_FONT_FILE + 1)},
        {"two-gibibytes", sized(std::uintmax_t{2} << 30)},
    };
    const Screenshot built_in = chinese_home({});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(chinese_home(font_dir(c.name, c.make)) == built_in);
    }
}

}  // namespace
}  // namespace nyrel::testing
