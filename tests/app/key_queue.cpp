// Keyboard taps shorter than a frame: raylib queues every key that goes
// down, and the poll takes the presses of that queue as fresh presses, so a
// key pressed and released between two polls still counts once.
#include <initializer_list>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/frame_loop.hpp"
#include "fake_kernel.hpp"
#include "input.hpp"

namespace nyrel {
namespace {

using input::InputReader;
using input::Mapping;
using testing::FakeGamepad;
using testing::FakeKernel;
using testing::FakeRaylib;

// raylib's key numbers (the tests do not include raylib's header, and the
// kernel's header holds names of its own for keys).
namespace raylib_key {
constexpr int space = 32, a = 65, l = 76, w = 87;
constexpr int right = 262, left = 263, down = 264;
constexpr int caps_lock = 280, f5 = 294;
}  // namespace raylib_key

// The names of the controls whose flag is set, for readable failures.
std::set<std::string_view> controls_set(const std::array<bool, input::BUTTON_COUNT>& flags) {
    std::set<std::string_view> set;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (flags[i]) set.insert(input::CONTROL_NAMES[i]);
    }
    return set;
}

TEST(KeyQueue, EveryQueuedPressIsAFreshPressOfItsControls) {
    const std::string L_FOR_A = R"({"version":1,"keyboard":{"a":["KeyL"]}})";
    const struct {
        const char* name;
        std::initializer_list<int> queued;
        std::initializer_list<int> held;
        bool gamepad;             // a raylib gamepad is connected
        const std::string* file;  // mapping configuration, or the defaults
        std::set<std::string_view> pressed;
        std::set<std::string_view> held_controls;
    } table[] = {
        {"a tap released before the poll", {raylib_key::left}, {}, false, nullptr, {"left"}, {}},
        {"a press still held", {raylib_key::left}, {raylib_key::left}, false, nullptr, {"left"}, {"left"}},
        {"taps of two controls", {raylib_key::space, raylib_key::w}, {}, false, nullptr, {"a", "up"}, {}},
        {"the second key of a control", {raylib_key::a}, {}, false, nullptr, {"left"}, {}},
        {"two taps of one key", {raylib_key::down, raylib_key::down}, {}, false, nullptr, {"down"}, {}},
        {"a key no control is bound to", {raylib_key::f5}, {}, false, nullptr, {}, {}},
        {"a key outside the key table", {raylib_key::caps_lock}, {}, false, nullptr, {}, {}},
        {"held since an earlier poll", {}, {raylib_key::right}, false, nullptr, {}, {"right"}},
        {"a gamepad is connected: no keyboard", {raylib_key::left}, {}, true, nullptr, {}, {}},
        {"bound by a configuration file", {raylib_key::l}, {}, false, &L_FOR_A, {"a"}, {}},
        {"unbound by a configuration file", {raylib_key::space}, {}, false, &L_FOR_A, {}, {}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        FakeKernel kernel;
        FakeRaylib raylib;
        raylib.queued.assign(row.queued.begin(), row.queued.end());
        raylib.keys = row.held;
        if (row.gamepad) raylib.slots[0] = FakeGamepad{};
        std::optional<Mapping> mapping = row.file != nullptr ? Mapping::parse(*row.file) : Mapping::defaults();
        ASSERT_TRUE(mapping);
        InputReader reader(*mapping, kernel, raylib);

        const input::InputFrame frame = reader.poll(0.0);
        EXPECT_EQ(controls_set(frame.pressed), row.pressed);
        EXPECT_EQ(controls_set(frame.merged.held), row.held_controls);
        // The queue holds the presses since raylib's last input poll only:
        // the next poll, with no new press, has none.
        if (!row.gamepad) {
            EXPECT_TRUE(raylib.queued.empty());
            EXPECT_TRUE(controls_set(reader.poll(0.016).pressed).empty());
        }
    }
}

struct Silent : CuePlayer {
    void play(Cue) override {}
};

// The X server's answer when nothing is physically held.
struct NothingHeld : KeyboardProbe {
    std::optional<std::array<bool, input::BUTTON_COUNT>> held() override {
        return std::array<bool, input::BUTTON_COUNT>{};
    }
};

// The program's own path from a key tap to the App: poll, gate, update.
struct Frames {
    FakeKernel kernel;
    FakeRaylib raylib;
    InputReader reader{Mapping::defaults(), kernel, raylib};
    NothingHeld probe;
    FrameLoop loop;
    Silent audio;
    double now = 0.0;

    Frames() { loop.keyboard = &probe; }

    // One focused frame in which the keys were tapped (down and up again)
    // since the previous one.
    void frame(App& app, std::initializer_list<int> tapped = {}) {
        raylib.queued.assign(tapped.begin(), tapped.end());
        now += 0.016;
        loop.focused(app, reader.poll(now), audio, 0.016f);
    }
};

App in_play() {
    App app;
    app.game = Game(Mode::Practice, 7);
    app.game->active = Piece{Kind::T, 0, 3, 4};
    app.enter_play();
    app.play.ready = 0.0f;
    return app;
}

TEST(KeyQueue, ATapWithinOneFrameActsOnceInPlay) {
    const struct {
        const char* name;
        int key;
        int x;
        int rot;
    } table[] = {
        {"left", raylib_key::left, 2, 0},
        {"right", raylib_key::right, 4, 0},
        {"rotate", raylib_key::space, 3, 1},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        Frames frames;
        App app = in_play();
        frames.frame(app);  // the input gate opens
        ASSERT_TRUE(frames.loop.engaged);
        frames.frame(app, {row.key});
        frames.frame(app);
        frames.frame(app);
        EXPECT_EQ(app.game->active.x, row.x);
        EXPECT_EQ(app.game->active.rot, row.rot);
    }
}

// A tap that arrives while the gate still holds is no choice: not in that
// frame, nor in the one that opens the gate.
TEST(KeyQueue, ATapWhileTheInputGateHoldsIsNoChoice) {
    for (const bool after_focus_loss : {false, true}) {
        SCOPED_TRACE(after_focus_loss ? "focus returned" : "start");
        Frames frames;
        App app;
        if (after_focus_loss) {
            frames.frame(app);
            ASSERT_TRUE(frames.loop.engaged);
            frames.loop.unfocused(app);
        }
        frames.frame(app, {raylib_key::down});
        EXPECT_FALSE(frames.loop.engaged);
        frames.frame(app);
        EXPECT_TRUE(frames.loop.engaged);
        EXPECT_EQ(app.menu.choice, 0u);
        // Once the gate is open the same tap moves the highlight.
        frames.frame(app, {raylib_key::down});
        EXPECT_EQ(app.menu.choice, 1u);
    }
}

}  // namespace
}  // namespace nyrel
