// The frame loop's decisions without a window: dt clamp, control folding,
// the input gate, the focus pause and the music target.
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/frame_loop.hpp"
#include "game/replay_file.hpp"
#include "support.hpp"

namespace nyrel {
namespace {

using input::Control;

using Recorder = test::RecordingPlayer<CuePlayer, Cue>;

input::InputFrame holding(std::initializer_list<Control> controls) {
    input::InputFrame frame;
    for (Control c : controls) frame.merged.held[static_cast<std::size_t>(c)] = true;
    return frame;
}

// An App that never touches the disk: no save location.
App offline_app() {
    App app;
    app.store.save_path.reset();
    return app;
}

TEST(ClampDt, KeepsFrameTimesWithinZeroAndSixtyMilliseconds) {
    const struct {
        float in, out;
    } cases[] = {{0.5f, 0.06f}, {0.06f, 0.06f}, {0.016f, 0.016f}, {0.0f, 0.0f}, {-0.25f, 0.0f}};
    for (auto [in, out] : cases) EXPECT_EQ(clamp_dt(in), out) << in;
    EXPECT_EQ(clamp_dt(std::numeric_limits<float>::quiet_NaN()), 0.0f);
    EXPECT_EQ(clamp_dt(std::numeric_limits<float>::infinity()), 0.06f);
}

// Every frame time handed over is a whole count of ticks, never above the
// clamp, and together they come to the clamped time that passed, within the
// slack; the frames of a steady display, of one that jitters or of one a
// little slower than 60 Hz are all alike.
TEST(FrameClock, HandsOverWholeTicksThatAddUpToTheTimePassed) {
    // A display's clock: the frames' ends jitter around their places.
    const auto jitter = [](int i) {
        const auto at = [](int n) { return n / 60.0 + ((n * 7919) % 9 - 4) * 0.0001; };
        return at(i + 1) - at(i);
    };
    const struct {
        const char* name;
        double (*seconds)(int);
        std::optional<float> steady;  // the one time every frame gets
        int most_changes = 600;       // frames whose time differs from the one before
    } cases[] = {
        {"60 Hz", [](int) { return 1.0 / 60.0; }, tick_time(80)},
        {"50 Hz", [](int) { return 0.02; }, tick_time(96)},
        {"60 Hz with jitter", +jitter, std::nullopt, 4},
        {"59.94 Hz", [](int) { return 1001.0 / 60000.0; }, std::nullopt, 600 / 40},
        {"uneven", [](int i) { return 0.0001 + (i % 13) * 0.0047; }, std::nullopt},
        {"long frames", [](int) { return 0.5; }, 0.06f},
        {"backwards and broken clocks", [](int i) { return i % 2 ? -0.25 : std::nan(""); }, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameClock clock;
        double passed = 0.0, handed = 0.0;
        float before = 0.0f;
        int changes = 0;
        for (int i = 0; i < 600; ++i) {
            const double seconds = c.seconds(i);
            const float dt = clock.next(seconds);
            passed += clamp_dt(static_cast<float>(seconds));
            handed += dt;
            changes += i > 0 && dt != before ? 1 : 0;
            before = dt;
            ASSERT_TRUE(whole_ticks(dt).has_value()) << dt;
            ASSERT_LE(dt, 0.06f);
            ASSERT_LE(std::abs(passed - handed), (FRAME_SLACK + 0.5) / TICKS_PER_SECOND + 1e-6);
            if (c.steady && i > 0) {
                ASSERT_EQ(dt, *c.steady) << i;
            }
        }
        EXPECT_LE(changes, c.most_changes);
    }
}

TEST(Controls, PressedIsTheNewEdgeOrAnEventDevicePress) {
    Controls controls;
    controls.update(holding({Control::left}));
    EXPECT_EQ(controls.held, bit(Control::left));
    EXPECT_EQ(controls.pressed, bit(Control::left));

    // Held across frames: pressed only in the first.
    controls.update(holding({Control::left, Control::a}));
    EXPECT_EQ(controls.held, bit(Control::left) | bit(Control::a));
    EXPECT_EQ(controls.pressed, bit(Control::a));

    // A press and release between two polls still shows for one frame.
    input::InputFrame frame = holding({Control::left});
    frame.pressed[static_cast<std::size_t>(Control::b)] = true;
    controls.update(frame);
    EXPECT_EQ(controls.held, bit(Control::left));
    EXPECT_EQ(controls.pressed, bit(Control::b));
}

TEST(Controls, KeysAndPadInputsArePressedOnTheirNewEdgeOrTheirQueuedPress) {
    Controls controls;
    input::InputFrame frame;
    frame.keys_held.set(11);
    frame.pads_held.set(3);
    controls.update(frame);
    EXPECT_EQ(controls.keys_pressed, frame.keys_held);
    EXPECT_EQ(controls.pads_pressed, frame.pads_held);

    // Held on: no new press. A key tapped between two polls and an event
    // device's press released before the poll still count once.
    frame.keys_pressed.set(20);
    frame.pads_pressed.set(7);
    controls.update(frame);
    EXPECT_EQ(controls.keys_pressed, std::bitset<128>().set(20));
    EXPECT_EQ(controls.pads_pressed, std::bitset<input::PAD_INPUT_COUNT>().set(7));
    EXPECT_EQ(controls.keys_held, frame.keys_held);

    controls.update(input::InputFrame{});
    EXPECT_TRUE(controls.keys_pressed.none() && controls.pads_pressed.none());
    EXPECT_TRUE(controls.keys_held.none() && controls.pads_held.none());
}

TEST(FrameLoop, TheReaderIsHandedEveryChangeOfTheAppsBindingsOnce) {
    App app = offline_app();
    input::Mapping reader_mapping;  // what the reader holds; empty until handed
    FrameLoop loop;
    loop.mapping = &reader_mapping;
    Recorder audio;
    loop.hand_mapping(app);
    EXPECT_EQ(reader_mapping, app.bindings.mapping) << "the first mapping is handed before the first frame";

    // The Controls page binds KeyL to the first row; the next frame's input
    // is read with it.
    app.scene = Scene::Controls;
    app.controls_page.listening = LISTEN_TIME;
    input::InputFrame frame;
    frame.keys_pressed.set(*input::key_index("KeyL"));
    loop.engaged = true;
    loop.focused(app, frame, audio, 0.016f);
    ASSERT_EQ(app.bindings.mapping.keyboard[static_cast<std::size_t>(REMAP_ROWS[0])],
              std::vector<std::size_t>{*input::key_index("KeyL")});
    EXPECT_EQ(reader_mapping, app.bindings.mapping);

    // Unchanged bindings are not copied again: a change made behind the
    // loop's back stays until the App's revision moves.
    reader_mapping.left_deadzone = 0.5f;
    loop.focused(app, input::InputFrame{}, audio, 0.016f);
    EXPECT_EQ(reader_mapping.left_deadzone, 0.5f);
}

// A screen rests only after STILL_FRAMES frames drawn alike; at rest a frame
// of the same look is not drawn, the first other look is, and the screen
// then rests again only after as many frames alike of the new look.
TEST(Stillness, RestsAfterFramesDrawnAlikeAndWakesOnTheFirstChange) {
    Stillness still;
    EXPECT_FALSE(still.resting());
    EXPECT_TRUE(still.must_draw(7));
    for (int i = 1; i < STILL_FRAMES; ++i) {
        still.drawn(7);
        EXPECT_FALSE(still.resting()) << "after " << i << " frames alike";
        EXPECT_TRUE(still.must_draw(7));
    }
    still.drawn(7);
    EXPECT_TRUE(still.resting());
    EXPECT_FALSE(still.must_draw(7));
    EXPECT_TRUE(still.must_draw(8));

    // Woken by another look: drawn until it has been drawn often enough.
    still.drawn(8);
    EXPECT_FALSE(still.resting());
    EXPECT_TRUE(still.must_draw(8));
    EXPECT_TRUE(still.must_draw(7));
    for (int i = 1; i < STILL_FRAMES; ++i) still.drawn(8);
    EXPECT_TRUE(still.resting());
    EXPECT_FALSE(still.must_draw(8));

    // A look that changes every frame (an animation) never rests.
    Stillness moving;
    for (std::uint64_t look = 0; look < 10; ++look) {
        moving.drawn(look);
        EXPECT_FALSE(moving.resting());
    }
    // The look of the very first frame counts like any other, 0 included.
    Stillness zero;
    for (int i = 0; i < STILL_FRAMES; ++i) zero.drawn(0);
    EXPECT_TRUE(zero.resting());
}

TEST(FrameLoop, InputGateHoldsUntilEverythingIsReleased) {
    App app = offline_app();
    Recorder audio;
    FrameLoop loop;

    // A button still held from the launcher: frames pass, the App does not move.
    for (int i = 0; i < 3; ++i) loop.focused(app, holding({Control::a}), audio, 0.016f);
    EXPECT_FALSE(loop.engaged);
    EXPECT_EQ(app.time, 0.0f);
    EXPECT_EQ(app.scene, Scene::Home);
    EXPECT_EQ(loop.controls.held, 0u);

    // Released: from event devices and gamepads the App runs at once.
    loop.focused(app, holding({}), audio, 0.016f);
    EXPECT_TRUE(loop.engaged);
    EXPECT_FLOAT_EQ(app.time, 0.016f);
    loop.focused(app, holding({Control::down}), audio, 0.016f);
    EXPECT_EQ(app.menu.choice, 1u);
    ASSERT_EQ(audio.cues.size(), 1u);
    EXPECT_EQ(audio.cues[0], Cue::MenuMove);
}

TEST(FrameLoop, WithTheKeyboardTheGateWaitsForAQuietSettleTime) {
    App app = offline_app();
    Recorder audio;
    FrameLoop loop;
    auto keyboard = [](std::initializer_list<Control> controls) {
        input::InputFrame frame = holding(controls);
        frame.keyboard_active = true;
        return frame;
    };
    // 0.72 s of quiet, then a held key's first auto-repeat arrives as a press.
    for (int i = 0; i < 12; ++i) loop.focused(app, keyboard({}), audio, 0.06f);
    loop.focused(app, keyboard({Control::down}), audio, 0.06f);
    for (int i = 0; i < 12; ++i) loop.focused(app, keyboard({}), audio, 0.06f);
    EXPECT_FALSE(loop.engaged);
    EXPECT_EQ(app.time, 0.0f);
    EXPECT_EQ(app.menu.choice, 0u);
    loop.focused(app, keyboard({}), audio, 0.06f);
    loop.focused(app, keyboard({}), audio, 0.06f);
    EXPECT_TRUE(loop.engaged);
    EXPECT_EQ(app.menu.choice, 0u);
    EXPECT_TRUE(audio.cues.empty());
}

// The keyboard as the display server reports it, scripted.
struct ScriptedKeyboard : KeyboardProbe {
    bool exact = true;  // false: the server gives no state
    std::array<bool, input::BUTTON_COUNT> physical{};
    int asked = 0;
    std::optional<std::array<bool, input::BUTTON_COUNT>> held() override {
        ++asked;
        if (!exact) return std::nullopt;
        return physical;
    }
};

input::InputFrame from_keyboard(std::initializer_list<Control> controls) {
    input::InputFrame frame = holding(controls);
    frame.keyboard_active = true;
    return frame;
}

TEST(FrameLoop, WithTheKeyboardsPhysicalStateTheGateOpensAtTheFirstFrameNothingIsHeld) {
    App app = offline_app();
    Recorder audio;
    ScriptedKeyboard keyboard;
    FrameLoop loop;
    loop.keyboard = &keyboard;

    loop.focused(app, from_keyboard({}), audio, 0.016f);
    EXPECT_TRUE(loop.engaged);
    EXPECT_FLOAT_EQ(app.time, 0.016f);
    // Once open, the server is not asked again.
    const int asked = keyboard.asked;
    loop.focused(app, from_keyboard({Control::down}), audio, 0.016f);
    loop.focused(app, from_keyboard({}), audio, 0.016f);
    loop.focused(app, from_keyboard({Control::down}), audio, 0.016f);
    EXPECT_EQ(app.menu.choice, 2u);
    EXPECT_EQ(keyboard.asked, asked);
}

TEST(FrameLoop, AKeyHeldBeforeTheWindowHadTheFocusKeepsTheGateClosedUntilItsRelease) {
    App app = offline_app();
    Recorder audio;
    ScriptedKeyboard keyboard;
    keyboard.physical[static_cast<std::size_t>(Control::down)] = true;
    FrameLoop loop;
    loop.keyboard = &keyboard;

    // Three seconds in which the window has no event of the key, but for the
    // auto-repeat's presses now and then.
    for (int i = 0; i < 50; ++i) {
        const bool repeat = i % 10 == 9;
        loop.focused(app, repeat ? from_keyboard({Control::down}) : from_keyboard({}), audio, 0.06f);
    }
    EXPECT_FALSE(loop.engaged);
    EXPECT_EQ(app.time, 0.0f);

    // Released: the gate opens in that frame, and the release is no press.
    keyboard.physical = {};
    loop.focused(app, from_keyboard({}), audio, 0.016f);
    EXPECT_TRUE(loop.engaged);
    EXPECT_EQ(app.menu.choice, 0u);
    loop.focused(app, from_keyboard({Control::down}), audio, 0.016f);
    EXPECT_EQ(app.menu.choice, 1u);
}

TEST(FrameLoop, TheKeyboardProbeIsAskedOnlyForTheKeyboardAndItsSilenceMeansTheSettleWait) {
    const struct {
        const char* name;
        bool keyboard_active;
        bool exact;
        int frames_closed;  // quiet 0.06 s frames before the gate opens
        bool asked;
    } cases[] = {
        {"keyboard, exact state", true, true, 0, true},
        {"keyboard, no state from the server", true, false, 12, true},
        {"gamepad", false, true, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        App app = offline_app();
        Recorder audio;
        ScriptedKeyboard keyboard;
        keyboard.exact = c.exact;
        FrameLoop loop;
        loop.keyboard = &keyboard;
        input::InputFrame frame = holding({});
        frame.keyboard_active = c.keyboard_active;
        int closed = 0;
        while (closed < 100) {
            loop.focused(app, frame, audio, 0.06f);
            if (loop.engaged) break;
            ++closed;
        }
        EXPECT_EQ(closed, c.frames_closed);
        EXPECT_EQ(keyboard.asked > 0, c.asked);
    }
}

TEST(FrameLoop, FocusLossPausesAndCheckpointsARunSilently) {
    App app = offline_app();
    Recorder audio;
    FrameLoop loop;
    loop.engaged = true;
    app.start_run(Mode::Marathon);
    app.play.steering.dir = 1;
    app.play.steering.repeat = 0.1f;
    app.data.checkpoint.reset();
    audio.cues.clear();

    EXPECT_EQ(loop.unfocused(app), 0.0f);
    EXPECT_EQ(app.scene, Scene::Pause);
    EXPECT_EQ(app.menu.choice, 0u);
    EXPECT_EQ(app.play.steering.dir, 0);
    EXPECT_EQ(app.play.steering.repeat, 0.0f);
    ASSERT_TRUE(app.data.checkpoint.has_value());
    EXPECT_EQ(*app.data.checkpoint, *app.game);
    EXPECT_TRUE(audio.cues.empty());
    EXPECT_FALSE(loop.engaged);
    EXPECT_EQ(loop.controls.held | loop.controls.pressed, 0u);

    // Back in focus with a key still down: nothing moves until it is released.
    const float time = app.time;
    loop.focused(app, holding({Control::a}), audio, 0.016f);
    loop.focused(app, holding({Control::b}), audio, 0.06f);
    EXPECT_EQ(app.time, time);
    EXPECT_EQ(app.scene, Scene::Pause);
    EXPECT_EQ(loop.quiet, 0.0f);
}

TEST(FrameLoop, FocusLossOutsidePlayChangesNoScene) {
    App app = offline_app();
    app.scene = Scene::Options;
    app.menu.choice = 2;
    FrameLoop loop;
    loop.unfocused(app);
    EXPECT_EQ(app.scene, Scene::Options);
    EXPECT_EQ(app.menu.choice, 2u);
}

TEST(FrameLoop, MusicTargetFollowsTheSettingAndTheScene) {
    Recorder audio;
    const struct {
        Scene scene;
        bool music;
        float target;
    } cases[] = {
        {Scene::Home, true, 0.54f},   {Scene::Result, true, 0.54f}, {Scene::Options, true, 0.54f},
        {Scene::Pause, true, 0.0f},   {Scene::Confirm, true, 0.0f}, {Scene::Home, false, 0.0f},
    };
    for (const auto& c : cases) {
        App app = offline_app();
        app.scene = c.scene;
        if (c.scene == Scene::Pause || c.scene == Scene::Result || c.scene == Scene::Confirm) {
            app.game = Game(Mode::Practice, 7);
        }
        app.data.options.music = c.music;
        FrameLoop loop;
        loop.engaged = true;
        EXPECT_EQ(loop.focused(app, holding({}), audio, 0.0f), c.target) << static_cast<int>(c.scene);
        EXPECT_EQ(loop.unfocused(app), 0.0f);
    }
}

}  // namespace
}  // namespace nyrel
