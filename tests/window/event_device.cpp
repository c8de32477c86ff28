// The real program against fake event devices. In a private mount namespace
// a tmpfs on /dev/input holds FIFOs as event nodes; a preloaded library
// answers the evdev requests on them from a description this test writes,
// and the test writes input_event records into the FIFOs as a pad would.
// Needs root (a mount namespace); without it every case is skipped.
#include <fcntl.h>
#include <linux/input.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "harness.hpp"

namespace nyrel::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* INPUT = "/dev/input";

std::string failure(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Bind-mounts every entry of /dev into a tmpfs on staging that also has an
// empty input directory, and moves that tmpfs onto /dev. Empty on success,
// else what failed.
std::string move_dev_copy_from(const std::string& staging) {
    if (mount("tmpfs", staging.c_str(), "tmpfs", 0, "mode=755") != 0) return failure("tmpfs for /dev");
    DIR* dev = opendir("/dev");
    if (dev == nullptr) return failure("opendir /dev");
    std::string error;
    while (const dirent* entry = readdir(dev)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string from = "/dev/" + name, to = staging + "/" + name;
        struct stat status {};
        if (lstat(from.c_str(), &status) != 0) continue;
        if (S_ISLNK(status.st_mode)) {
            char target[512];
            const ssize_t length = readlink(from.c_str(), target, sizeof target - 1);
            if (length > 0 && symlink(std::string(target, static_cast<std::size_t>(length)).c_str(), to.c_str()) != 0) {
                error = failure("symlink");
            }
            continue;
        }
        const int made = S_ISDIR(status.st_mode) ? mkdir(to.c_str(), 0755) : ::close(::open(to.c_str(), O_CREAT | O_WRONLY, 0600));
        if (made != 0 || mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            error = failure(("bind " + from).c_str());
        }
    }
    closedir(dev);
    if (!error.empty()) return error;
    if (mkdir((staging + "/input").c_str(), 0755) != 0) return failure("mkdir input");
    if (mount(staging.c_str(), "/dev", nullptr, MS_MOVE, nullptr) != 0) return failure("move onto /dev");
    return {};
}

// A copy of /dev with an empty input directory, moved onto /dev. The staging
// directory lives on the shared /tmp: it goes whether or not the copy worked
// (a copy left half made is unmounted first, with its bind mounts).
std::string dev_with_input_directory() {
    char pattern[] = "/tmp/nyrel-dev-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return failure("mkdtemp");
    const std::string error = move_dev_copy_from(pattern);
    if (!error.empty()) umount2(pattern, MNT_DETACH);
    rmdir(pattern);
    return error;
}

// What the preloaded library answers for each node, written to a file.
class Description {
public:
    explicit Description(std::filesystem::path path) : path_(std::move(path)) { write(); }

    void set(const std::string& node, std::vector<std::string> lines) {
        nodes_[node] = std::move(lines);
        write();
    }

private:
    void write() const {
        std::string text;
        for (const auto& [node, lines] : nodes_) {
            for (const std::string& line : lines) text += node + " " + line + "\n";
        }
        const std::filesystem::path next = path_.string() + ".next";
        write_file(next, text);
        std::filesystem::rename(next, path_);
    }

    std::filesystem::path path_;
    std::map<std::string, std::vector<std::string>> nodes_;
};

std::string codes(std::initializer_list<unsigned> list) {
    std::string text;
    for (const unsigned code : list) text += " " + std::to_string(code);
    return text;
}

std::string axis(unsigned code, int value, int minimum, int maximum, int flat = 0) {
    return "abs " + std::to_string(code) + " " + std::to_string(value) + " " + std::to_string(minimum) + " " +
           std::to_string(maximum) + " " + std::to_string(flat);
}

// A handheld's pad: the buttons, two sticks, triggers on Z/RZ at rest, a hat.
std::vector<std::string> standard_pad(const std::string& name) {
    return {"name " + name,
            "keys" + codes({BTN_SOUTH, BTN_EAST, BTN_NORTH, BTN_WEST, BTN_TL, BTN_TR, BTN_TL2, BTN_TR2, BTN_SELECT,
                            BTN_START, BTN_MODE, BTN_THUMBL, BTN_THUMBR, BTN_DPAD_UP, BTN_DPAD_DOWN, BTN_DPAD_LEFT,
                            BTN_DPAD_RIGHT}),
            axis(ABS_X, 0, -32768, 32767, 128), axis(ABS_Y, 0, -32768, 32767, 128),
            axis(ABS_RX, 0, -32768, 32767, 128), axis(ABS_RY, 0, -32768, 32767, 128),
            axis(ABS_Z, 0, 0, 255), axis(ABS_RZ, 0, 0, 255),
            axis(ABS_HAT0X, 0, -1, 1), axis(ABS_HAT0Y, 0, -1, 1)};
}

// One FIFO under /dev/input, kept open for writing so that the game's reads
// find an empty queue (not an ended one) between records.
class Node {
public:
    explicit Node(const std::string& name) : path_(std::string(INPUT) + "/" + name) {
        if (mkfifo(path_.c_str(), 0660) != 0) throw std::runtime_error(failure("mkfifo"));
        fd_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) throw std::runtime_error(failure("open fifo"));
    }
    ~Node() {
        if (fd_ >= 0) ::close(fd_);
        unlink(path_.c_str());
    }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    int fd() const { return fd_; }

    void send(std::initializer_list<std::array<int, 3>> events) const {
        std::vector<input_event> records;
        for (const auto& [type, code, value] : events) {
            input_event record{};
            record.type = static_cast<std::uint16_t>(type);
            record.code = static_cast<std::uint16_t>(code);
            record.value = value;
            records.push_back(record);
        }
        const auto size = static_cast<ssize_t>(records.size() * sizeof(input_event));
        if (write(fd_, records.data(), static_cast<std::size_t>(size)) != size) {
            throw std::runtime_error(failure("write records"));
        }
    }

    void key(unsigned code, int value) const { send({{EV_KEY, static_cast<int>(code), value}, {EV_SYN, SYN_REPORT, 0}}); }
    // The game reads the nodes once a frame: a press and its release that
    // both arrive within one frame are never seen. The control stays down
    // until the game has presented a frame after the press, and the tap
    // returns once a frame after the release has been presented.
    void tap(Program& game, unsigned code) const {
        key(code, 1);
        held(game);
        key(code, 0);
        released(game);
    }
    void hat_tap(Program& game, unsigned code, int value) const {
        send({{EV_ABS, static_cast<int>(code), value}, {EV_SYN, SYN_REPORT, 0}});
        held(game);
        send({{EV_ABS, static_cast<int>(code), 0}, {EV_SYN, SYN_REPORT, 0}});
        released(game);
    }

private:
    static void held(Program& game) {
        game.arm_frame();
        Program::wait(100ms);
        game.wait_frame();
    }
    static void released(Program& game) {
        game.arm_frame();
        Program::wait(150ms);
        game.wait_frame();
    }

    std::string path_;
    int fd_ = -1;
};

std::optional<nlohmann::json> progress(const Program& game) {
    const std::string text = read_file(game.save_dir() / "progress.json");
    if (text.empty()) return std::nullopt;
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

bool music_off(const Program& game) {
    const auto stored = progress(game);
    return stored && (*stored)["options"]["music"] == false;
}

class FakeDevices : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "fake event devices need root (a private mount namespace); skipped";
        original_ = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
        if (original_ < 0 || unshare(CLONE_NEWNS) != 0) {
            GTEST_SKIP() << "no private mount namespace (" << std::strerror(errno) << "); skipped";
        }
        entered_ = true;
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << failure("private mounts");
        struct stat status {};
        if (stat(INPUT, &status) != 0) {
            own_dev_ = true;
            const std::string error = dev_with_input_directory();
            ASSERT_EQ(error, "");
        }
        ASSERT_EQ(mount("tmpfs", INPUT, "tmpfs", 0, "mode=755"), 0) << failure("tmpfs on /dev/input");
        char pattern[] = "/tmp/nyrel-evdev-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        files_ = pattern;
        description_.emplace(files_ / "devices.txt");
    }

    void TearDown() override {
        if (!entered_) {
            if (original_ >= 0) ::close(original_);
            return;
        }
        // Every process of the namespace has ended with the test body; the
        // mounts go with the namespace, and the test returns to its own.
        umount2(INPUT, MNT_DETACH);
        if (own_dev_) umount2("/dev", MNT_DETACH);
        if (setns(original_, CLONE_NEWNS) != 0) ADD_FAILURE() << failure("setns back");
        ::close(original_);
        std::error_code ignored;
        std::filesystem::remove_all(files_, ignored);
    }

    Environment environment() const {
        Environment environment;
        environment.set["LD_PRELOAD"] = NYREL_FAKE_EVDEV_LIBRARY;
        environment.set["NYREL_FAKE_EVDEV"] = (files_ / "devices.txt").string();
        return environment;
    }

    Description& description() { return *description_; }

    // Home, Down, Down (Settings), a, a (Music off) on a pad with a d-pad.
    static void flip_music(const Node& pad, Program& game) {
        pad.tap(game, BTN_DPAD_DOWN);
        pad.tap(game, BTN_DPAD_DOWN);
        pad.tap(game, BTN_EAST);
        Program::wait(200ms);
        pad.tap(game, BTN_EAST);
    }

private:
    int original_ = -1;
    bool entered_ = false;
    bool own_dev_ = false;  // /dev itself was replaced to hold an input directory
    std::filesystem::path files_;
    std::optional<Description> description_;
};

// The GET READY box outline in the accent.

TEST_F(FakeDevices, StandardPadNavigatesTheMenusAndPlays) {
    description().set("event0", standard_pad("Handheld Pad"));
    const Node pad("event0");
    Session game({.environment = environment()});
    ASSERT_TRUE(game.start());
    flip_music(pad, game);
    ASSERT_TRUE(eventually([&] { return music_off(game); })) << "the pad did not reach the settings";

    pad.tap(game, BTN_SOUTH);  // back to Home, where "New run" is the first item
    pad.tap(game, BTN_EAST);   // New run
    Program::wait(300ms);
    pad.tap(game, BTN_EAST);   // Marathon
    ASSERT_TRUE(eventually([&] {
        const auto stored = progress(game);
        return stored && (*stored)["checkpoint"].is_object();
    })) << "no run started";
    // Past the countdown, as the screen shows it: 0.85 s of play, which a
    // loaded machine's frames may take far longer than that to run.
    game.wait_frames(2);
    ASSERT_TRUE(eventually([&] { return !get_ready(game.screenshot()); }, 20s)) << "GET READY never ended";
    pad.tap(game, BTN_DPAD_UP);   // hard drop
    pad.tap(game, BTN_START);     // pause, which stores the run
    ASSERT_TRUE(eventually([&] {
        const auto stored = progress(game);
        return stored && (*stored)["checkpoint"].is_object() && (*stored)["checkpoint"]["score"].get<int>() > 0;
    })) << "the hard drop did not score";
    EXPECT_EQ(game.stderr_text(), "");
}

TEST_F(FakeDevices, HatOnlyPadNavigatesTheMenus) {
    description().set("event0", {"name Hat Pad", "keys" + codes({BTN_SOUTH, BTN_EAST, BTN_START, BTN_SELECT}),
                                 axis(ABS_X, 128, 0, 255, 15), axis(ABS_Y, 128, 0, 255, 15),
                                 axis(ABS_HAT0X, 0, -1, 1), axis(ABS_HAT0Y, 0, -1, 1)});
    const Node pad("event0");
    Session game({.environment = environment()});
    ASSERT_TRUE(game.start());
    pad.hat_tap(game, ABS_HAT0Y, 1);
    pad.hat_tap(game, ABS_HAT0Y, 1);
    pad.tap(game, BTN_EAST);
    Program::wait(200ms);
    pad.tap(game, BTN_EAST);
    EXPECT_TRUE(eventually([&] { return music_off(game); })) << "the hat did not reach the settings";
}

TEST_F(FakeDevices, PadPluggedInAfterStartIsFoundAndUsed) {
    Session game({.environment = environment()});
    ASSERT_TRUE(game.start());
    description().set("event3", standard_pad("Late Pad"));
    const Node pad("event3");
    Program::wait(2500ms);  // the next directory check
    flip_music(pad, game);
    EXPECT_TRUE(eventually([&] { return music_off(game); })) << "the pad plugged in later was not used";
}

// A generic pad with its second stick on Z/RZ, resting mid-range.
TEST_F(FakeDevices, SecondStickOnZAndRzLeavesThePadResponsive) {
    description().set("event0", {"name Generic Pad",
                                 "keys" + codes({BTN_SOUTH, BTN_EAST, BTN_NORTH, BTN_WEST, BTN_START, BTN_SELECT,
                                                 BTN_DPAD_UP, BTN_DPAD_DOWN, BTN_DPAD_LEFT, BTN_DPAD_RIGHT}),
                                 axis(ABS_X, 128, 0, 255, 15), axis(ABS_Y, 128, 0, 255, 15),
                                 axis(ABS_Z, 128, 0, 255, 15), axis(ABS_RZ, 128, 0, 255, 15)});
    const Node pad("event0");
    Session game({.environment = environment()});
    ASSERT_TRUE(game.start());
    flip_music(pad, game);
    EXPECT_TRUE(eventually([&] { return music_off(game); })) << "the pad was held by its second stick";
}

// The d-pad is held when the focus goes; its release is lost in an overflow.
TEST_F(FakeDevices, ReleaseLostInAnOverflowHoldsNothing) {
    description().set("event0", standard_pad("Handheld Pad"));
    const Node pad("event0");
    Session game({.environment = environment()});
    ASSERT_TRUE(game.start());
    pad.key(BTN_DPAD_DOWN, 1);  // Home: down to "Guide", and held
    Program::wait(300ms);
    game.focus_away();
    Program::wait(300ms);
    // The kernel dropped the release and queued SYN_DROPPED; the key state
    // it reports now has nothing held.
    pad.send({{EV_SYN, SYN_DROPPED, 0}, {EV_SYN, SYN_REPORT, 0}});
    game.focus_back();
    Program::wait(500ms);
    pad.tap(game, BTN_DPAD_DOWN);  // "Settings"
    pad.tap(game, BTN_EAST);
    Program::wait(200ms);
    pad.tap(game, BTN_EAST);
    EXPECT_TRUE(eventually([&] { return music_off(game); })) << "the lost release kept a control held";
}

// The node exists before its permissions are set; the directory time does
// not change when they are.
TEST_F(FakeDevices, NodeThatFailedToOpenIsOpenedOnceItsPermissionsAreSet) {
    std::vector<std::string> lines = standard_pad("Handheld Pad");
    lines.push_back("locked");
    description().set("event0", lines);
    const Node pad("event0");
    Session game({.environment = environment()});
    ASSERT_TRUE(game.start());
    description().set("event0", standard_pad("Handheld Pad"));
    Program::wait(2500ms);  // the next check
    flip_music(pad, game);
    EXPECT_TRUE(eventually([&] { return music_off(game); })) << "the node was never opened";
}

// One node always has records; frames go on and the other pad is read.
TEST_F(FakeDevices, FloodOnOneNodeStopsNeitherFramesNorTheOtherPad) {
    std::vector<std::string> flooding_pad = standard_pad("Flooding Pad");
    flooding_pad.push_back("flood");
    description().set("event0", flooding_pad);
    description().set("event1", standard_pad("Handheld Pad"));
    const Node flooding("event0");
    const Node pad("event1");
    Session game({.environment = environment()});
    ASSERT_TRUE(game.start());
    const Screenshot home = game.screenshot();
    flip_music(pad, game);
    EXPECT_TRUE(eventually([&] { return music_off(game); })) << "the flood held up the other pad";
    EXPECT_FALSE(game.screenshot() == home) << "no new frame during the flood";
}

// A node that opens but refuses every request, GLFW's probe included.
TEST_F(FakeDevices, NodeRefusingEveryProbeStillGivesAWindow) {
    description().set("event0", {"name Broken", "refuse"});
    const Node broken("event0");
    Session game({.environment = environment()});
    ASSERT_TRUE(game.start());
    EXPECT_EQ(game.window_title(), "Nyrel Stack");
    // No pad is known, so the keyboard plays.
    game.tap("Down");
    game.tap("Down");
    game.tap("space");
    Program::wait(200ms);
    game.tap("space");
    EXPECT_TRUE(eventually([&] { return music_off(game); }));
    game.close_window();
    EXPECT_EQ(game.wait_exit(), 0);
    EXPECT_EQ(game.stderr_text(), "");
}

// The board column of the falling O's left half, or -1 when none shows.
int o_column(const Screenshot& shot) {
    constexpr Rgb O_FALLING{224, 185, 98};
    for (int col = 0; col < 10; ++col) {
        for (int row = 0; row < 20; ++row) {
            if (difference(shot.canvas(224 + 18 * col + 9, 59 + 18 * row + 9), O_FALLING) <= 3) return col;
        }
    }
    return -1;
}

TEST_F(FakeDevices, APadButtonBoundOnTheControlsPageMovesThePieceAndTheOldOneDoesNot) {
    description().set("event0", standard_pad("Handheld Pad"));
    const Node pad("event0");
    Session game({.progress = practice_o_progress(), .environment = environment()});
    ASSERT_TRUE(game.start());

    // Home (Continue first): Settings, up past Handling to Controls, then
    // "Move left" waits for its button and takes west, the Y button.
    for (int i = 0; i < 3; ++i) pad.tap(game, BTN_DPAD_DOWN);
    pad.tap(game, BTN_EAST);
    pad.tap(game, BTN_DPAD_UP);
    pad.tap(game, BTN_DPAD_UP);
    pad.tap(game, BTN_EAST);
    pad.tap(game, BTN_EAST);
    pad.tap(game, BTN_WEST);
    std::optional<nlohmann::json> stored;
    const bool written = eventually([&] {
        const std::string text = read_file(game.save_dir() / "progress.json");
        stored = nlohmann::json::parse(text, nullptr, false);
        return !stored->is_discarded() && stored->contains("controls");
    });
    ASSERT_TRUE(written) << "the binding was not written";
    // The d-pad's left went to Y, whose button it took.
    EXPECT_EQ((*stored)["controls"], nlohmann::json::parse(R"({"gamepad":{"left":["west"],"y":["dpad_left"]}})"));

    // Back home and on with the run.
    pad.tap(game, BTN_SOUTH);
    pad.tap(game, BTN_SOUTH);
    pad.tap(game, BTN_EAST);  // Continue
    ASSERT_TRUE(eventually([&] {
        const Screenshot shot = game.screenshot();
        return shot.canvas(235, 234) != Rgb{0xcc, 0xf9, 0x80} && o_column(shot) == 4;
    })) << "the run did not go on";
    pad.tap(game, BTN_DPAD_LEFT);
    pad.hat_tap(game, ABS_HAT0X, -1);
    game.wait_frames(3);
    EXPECT_EQ(o_column(game.screenshot()), 4) << "the d-pad's left still moves the piece";
    pad.tap(game, BTN_WEST);
    EXPECT_TRUE(eventually([&] { return o_column(game.screenshot()) == 3; }, 3s)) << "Y does not move the piece left";
    EXPECT_EQ(game.stderr_text(), "");
}

}  // namespace
}  // namespace nyrel::testing
