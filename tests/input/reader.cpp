// Tests of the reader behind a scripted kernel: the choice between the
// keyboard and the gamepads, scans, drains, hot-plug, the volume keys, odd
// axis layouts, overflowed queues, late permissions and floods.
#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace nyrel::input {
namespace {

using namespace test;

// ---- Source choice ---------------------------------------------------------------

FakeDevice gamepad_device(std::string name = "Handheld Pad") {
    FakeDevice device;
    device.name = std::move(name);
    device.keys = {BTN_SOUTH, BTN_EAST, BTN_NORTH, BTN_WEST, BTN_TL, BTN_TR, BTN_TL2, BTN_TR2, BTN_SELECT,
                   BTN_START, BTN_MODE, BTN_THUMBL, BTN_THUMBR, BTN_DPAD_UP, BTN_DPAD_DOWN, BTN_DPAD_LEFT,
                   BTN_DPAD_RIGHT};
    for (unsigned code : {ABS_X, ABS_Y, ABS_RX, ABS_RY}) device.axes[code] = {0, -32768, 32767, 128};
    for (unsigned code : {ABS_Z, ABS_RZ}) device.axes[code] = {0, 0, 255, 0};
    for (unsigned code : {ABS_HAT0X, ABS_HAT0Y}) device.axes[code] = {0, -1, 1, 0};
    return device;
}

FakeDevice key_device(std::set<unsigned> codes, std::string name = "Keys") {
    FakeDevice device;
    device.name = std::move(name);
    device.keys = std::move(codes);
    return device;
}

class Reader : public ::testing::Test {
protected:
    void SetUp() override {
        FakeRaylib empty;
        read_gamepads(empty);
    }

    FakeKernel kernel;
    FakeRaylib raylib;
    InputReader reader{Mapping::defaults(), kernel, raylib};
};

TEST_F(Reader, WithoutAnyGamepadTheKeyboardIsRead) {
    InputFrame frame = reader.poll(0.0);
    EXPECT_TRUE(frame.keyboard_active);
    EXPECT_TRUE(frame.gamepads.empty());
    EXPECT_EQ(frame.merged, ControlState{});
    EXPECT_EQ(frame.pressed, (std::array<bool, BUTTON_COUNT>{}));
    EXPECT_FALSE(frame.guide_held);

    raylib.keys = {32};  // Space: a
    frame = reader.poll(0.1);
    EXPECT_TRUE(frame.merged.held[at(Control::a)]);
    EXPECT_TRUE(frame.keyboard_only.held[at(Control::a)]);
    EXPECT_FALSE(frame.gamepad_only.held[at(Control::a)]);
    EXPECT_FALSE(frame.pressed[at(Control::a)]);  // only event devices give presses
}

TEST_F(Reader, RaylibGamepadSilencesTheKeyboard) {
    raylib.keys = {32};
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
    EXPECT_EQ(frame.gamepad_only, frame.merged);
    EXPECT_TRUE(frame.guide_held);
    EXPECT_EQ(raylib.key_reads, 0);
}

TEST_F(Reader, EventGamepadSilencesRaylibGamepadsAndTheKeyboard) {
    kernel.nodes["event0"] = gamepad_device("Built-in Pad");
    raylib.keys = {32};
    raylib.slots[0] = FakeGamepad{std::string("USB Pad"), {7}, {}};
    const InputFrame frame = reader.poll(0.0);
    EXPECT_FALSE(frame.keyboard_active);
    EXPECT_EQ(frame.gamepads, (std::vector<std::string>{"Built-in Pad"}));
    EXPECT_EQ(frame.merged, ControlState{});
    EXPECT_EQ(raylib.gamepad_reads, 0);
    EXPECT_EQ(raylib.key_reads, 0);
}

TEST_F(Reader, KeyOnlyEventDevicesLeaveTheOtherSourcesOn) {
    kernel.nodes["event0"] = key_device({KEY_POWER});
    raylib.slots[0] = FakeGamepad{std::string("USB Pad"), {7}, {}};
    const InputFrame frame = reader.poll(0.0);
    ASSERT_EQ(reader.devices.size(), 1u);
    EXPECT_EQ(frame.gamepads, (std::vector<std::string>{"USB Pad"}));
    EXPECT_TRUE(frame.merged.held[at(Control::b)]);
}

// ---- The inputs themselves, for binding them --------------------------------------

TEST_F(Reader, TheFrameCarriesTheKeysAndPadInputsThemselves) {
    // The keyboard: held keys, and a tap queued and released before the poll;
    // an unbound key too.
    raylib.keys = {76};            // KeyL, bound to nothing
    raylib.queued = {74, 76};      // KeyJ tapped, KeyL went down
    InputFrame frame = reader.poll(0.0);
    EXPECT_EQ(frame.keys_held.count(), 1u);
    EXPECT_TRUE(frame.keys_held[key("KeyL")]);
    EXPECT_EQ(frame.keys_pressed.count(), 2u);
    EXPECT_TRUE(frame.keys_pressed[key("KeyJ")]);
    EXPECT_TRUE(frame.keys_pressed[key("KeyL")]);
    EXPECT_TRUE(frame.pads_held.none());

    // A raylib pad: what it holds, a trigger from half-way; the keyboard is
    // not read, so no key shows.
    raylib.slots[0] = FakeGamepad{};
    raylib.slots[0]->buttons = {5};  // north
    raylib.slots[0]->axes[AXIS_RIGHT_TRIGGER] = 0.2f;  // level 0.6
    raylib.slots[0]->axes[AXIS_LEFT_TRIGGER] = -0.2f;  // level 0.4
    frame = reader.poll(0.1);
    EXPECT_TRUE(frame.keys_held.none());
    EXPECT_TRUE(frame.keys_pressed.none());
    EXPECT_EQ(frame.pads_held.count(), 2u);
    EXPECT_TRUE(frame.pads_held[at(PadInput::north)]);
    EXPECT_TRUE(frame.pads_held[at(PadInput::right_trigger)]);
    EXPECT_TRUE(frame.pads_pressed.none()) << "raylib pads give no presses of their own";
}

TEST_F(Reader, EventDevicePressesOfPadInputsShowEvenWhenReleasedBeforeThePoll) {
    kernel.nodes["event0"] = gamepad_device();
    reader.poll(0.0);
    kernel.push("event0", {{EV_KEY, BTN_WEST, 1}, {EV_KEY, BTN_WEST, 0}, {EV_KEY, BTN_MODE, 1},
                           {EV_ABS, ABS_HAT0X, 1}});
    const InputFrame frame = reader.poll(0.1);
    EXPECT_EQ(frame.pads_pressed.count(), 3u);
    EXPECT_TRUE(frame.pads_pressed[at(PadInput::west)]);
    EXPECT_TRUE(frame.pads_pressed[at(PadInput::guide)]);
    EXPECT_TRUE(frame.pads_pressed[at(PadInput::dpad_right)]);
    EXPECT_EQ(frame.pads_held.count(), 2u);
    EXPECT_TRUE(frame.pads_held[at(PadInput::guide)]);
    EXPECT_TRUE(frame.pads_held[at(PadInput::dpad_right)]);
}

// ---- Event devices ----------------------------------------------------------------

TEST_F(Reader, OnlyGamepadsAndSystemKeyDevicesAreKept) {
    struct Case {
        const char* file;
        std::set<unsigned> keys;
        bool kept, gamepad;
    };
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
    for (const Case& c : cases) kernel.nodes[c.file] = key_device(c.keys, c.file);
    reader.poll(0.0);
    std::vector<std::string> kept;
    for (const Case& c : cases) {
        if (!c.kept) continue;
        kept.push_back(FakeKernel::path_of(c.file));
        const int fd = kernel.fd_of(c.file);
        const auto device = std::find_if(reader.devices.begin(), reader.devices.end(),
                                         [&](const EventDevice& d) { return d.fd == fd; });
        ASSERT_NE(device, reader.devices.end()) << c.file;
        EXPECT_EQ(device->is_gamepad, c.gamepad) << c.file;
    }
    std::vector<std::string> paths;
    for (const EventDevice& device : reader.devices) paths.push_back(device.path);
    EXPECT_EQ(paths, kept);
    // Every rejected device was opened once and closed at once.
    EXPECT_EQ(kernel.open_fds().size(), kept.size());
    EXPECT_EQ(kernel.closed.size(), std::size(cases) - kept.size());
}

TEST_F(Reader, ScanOpensEventNodesInByteOrderAndSkipsFailures) {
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
    EXPECT_EQ(frame.gamepads,
              (std::vector<std::string>{"ten", "two", "\xEF\xBF\xBD" "five", "", std::string(255, 'n')}));
    EXPECT_EQ(reader.devices.at(0).path, "/dev/input/event10");
    EXPECT_EQ(kernel.opens.count("/dev/input/js0"), 0u);
    EXPECT_EQ(kernel.opens.count("/dev/input/event\xEF\xBF\xBD"), 1u);
    EXPECT_EQ(kernel.opens.at("/dev/input/event3"), 1);
    EXPECT_EQ(kernel.open_fds().size(), 5u);  // the failed identification was closed
}

TEST_F(Reader, PressAndReleaseBetweenPollsShowsAsPressedOnly) {
    kernel.nodes["event0"] = gamepad_device();
    reader.poll(0.0);
    kernel.push("event0", {{EV_KEY, BTN_EAST, 1}, {EV_SYN, SYN_REPORT, 0}, {EV_KEY, BTN_EAST, 0},
                           {EV_KEY, BTN_SOUTH, 1}, {EV_KEY, BTN_SOUTH, 0}, {EV_KEY, BTN_TL2, 1}});
    InputFrame frame = reader.poll(0.1);
    EXPECT_TRUE(frame.pressed[at(Control::a)]);
    EXPECT_TRUE(frame.pressed[at(Control::b)]);
    EXPECT_TRUE(frame.pressed[at(Control::l2)]);
    EXPECT_FALSE(frame.merged.held[at(Control::a)]);
    EXPECT_FALSE(frame.merged.held[at(Control::b)]);
    EXPECT_TRUE(frame.merged.held[at(Control::l2)]);  // BTN_TL2 is a digital trigger at 1
    EXPECT_EQ(frame.merged.l2_level, 1.0f);

    frame = reader.poll(0.2);
    EXPECT_EQ(frame.pressed, (std::array<bool, BUTTON_COUNT>{}));
    EXPECT_TRUE(frame.merged.held[at(Control::l2)]);

    const DeviceReport report = [&] {
        kernel.push("event0", {{EV_KEY, BTN_SOUTH, 1}, {EV_KEY, BTN_SOUTH, 0}});
        return reader.read_devices(0.3);
    }();
    EXPECT_TRUE(report.edges.buttons[at(PadInput::south)]);
    EXPECT_FALSE(report.pads.at(0).buttons[at(PadInput::south)]);
}

TEST_F(Reader, KeyHeldAtOpenRecordsNoEdgeAndRepeatsNeverDo) {
    kernel.nodes["event0"] = gamepad_device();
    kernel.nodes["event0"].held = {BTN_EAST};
    InputFrame frame = reader.poll(0.0);
    EXPECT_TRUE(frame.merged.held[at(Control::a)]);
    EXPECT_FALSE(frame.pressed[at(Control::a)]);

    kernel.push("event0", {{EV_KEY, BTN_EAST, 1}, {EV_KEY, BTN_EAST, 2}, {EV_KEY, BTN_EAST, 2}});
    frame = reader.poll(0.1);
    EXPECT_FALSE(frame.pressed[at(Control::a)]);
    EXPECT_TRUE(frame.merged.held[at(Control::a)]);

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
    kernel.nodes["event0"].key_state_fails = true;
    EXPECT_FALSE(reader.poll(0.0).merged.held[at(Control::a)]);
    kernel.push("event0", {{EV_KEY, BTN_EAST, 1}});
    EXPECT_TRUE(reader.poll(0.1).pressed[at(Control::a)]);
}

TEST_F(Reader, HatEdgesFollowChangesOfDirection) {
    kernel.nodes["event0"] = gamepad_device();
    reader.poll(0.0);
    const auto step = [&](std::initializer_list<Event> events) {
        kernel.push("event0", events);
        return reader.read_devices(0.1);
    };
    const auto only = [](std::initializer_list<PadInput> inputs) {
        std::array<bool, PAD_BUTTON_COUNT> flags{};
        for (PadInput input : inputs) flags[at(input)] = true;
        return flags;
    };

    DeviceReport report = step({{EV_ABS, ABS_HAT0X, -1}});
    EXPECT_EQ(report.edges.buttons, only({PadInput::dpad_left}));
    EXPECT_EQ(report.pads.at(0).buttons, only({PadInput::dpad_left}));

    report = step({{EV_ABS, ABS_HAT0X, 1}});  // straight from left to right
    EXPECT_EQ(report.edges.buttons, only({PadInput::dpad_right}));
    EXPECT_EQ(report.pads.at(0).buttons, only({PadInput::dpad_right}));

    report = step({{EV_ABS, ABS_HAT0X, 1}});  // no change of direction
    EXPECT_EQ(report.edges.buttons, only({}));

    report = step({{EV_ABS, ABS_HAT0X, 0}, {EV_ABS, ABS_HAT0Y, 1}, {EV_ABS, ABS_HAT0Y, 0}});
    EXPECT_EQ(report.edges.buttons, only({PadInput::dpad_down}));  // down went by; back to centre records nothing
    EXPECT_EQ(report.pads.at(0).buttons, only({}));

    report = step({{EV_ABS, ABS_HAT0Y, -1}, {EV_ABS, ABS_HAT0Y, -1}});
    EXPECT_EQ(report.edges.buttons, only({PadInput::dpad_up}));
}

TEST_F(Reader, SystemKeysGoToTheSystemFlags) {
    kernel.nodes["event0"] = key_device({KEY_POWER, KEY_BACK, KEY_HOMEPAGE});
    kernel.nodes["event1"] = key_device({KEY_VOLUMEUP, KEY_VOLUMEDOWN});
    InputFrame frame = reader.poll(0.0);
    EXPECT_TRUE(frame.gamepads.empty());
    EXPECT_TRUE(frame.keyboard_active);

    kernel.push("event0", {{EV_KEY, KEY_POWER, 1}, {EV_KEY, KEY_BACK, 1}, {EV_KEY, KEY_HOMEPAGE, 1}});
    kernel.push("event1", {{EV_KEY, KEY_VOLUMEDOWN, 1}, {EV_KEY, KEY_VOLUMEDOWN, 0}});
    frame = reader.poll(0.1);
    EXPECT_EQ(frame.system_held, (std::array<bool, 3>{false, false, true}));
    EXPECT_EQ(frame.system_pressed, (std::array<bool, 3>{false, true, true}));
    EXPECT_EQ(frame.volume_keys_held, (std::array<bool, 2>{}));
    // KEY_BACK and KEY_HOMEPAGE count only on gamepads.
    EXPECT_FALSE(frame.pressed[at(Control::select)]);
    EXPECT_FALSE(frame.guide_held);

    frame = reader.poll(0.2);
    EXPECT_EQ(frame.system_held, (std::array<bool, 3>{false, false, true}));
    EXPECT_EQ(frame.system_pressed, (std::array<bool, 3>{}));
}

TEST_F(Reader, BackAndHomeKeysOnAGamepadActAsBackAndGuide) {
    FakeDevice pad = gamepad_device();
    pad.keys.insert({KEY_BACK, KEY_HOMEPAGE});
    kernel.nodes["event0"] = pad;
    reader.poll(0.0);
    kernel.push("event0", {{EV_KEY, KEY_BACK, 1}, {EV_KEY, KEY_BACK, 0}, {EV_KEY, KEY_HOMEPAGE, 1}});
    const InputFrame frame = reader.poll(0.1);
    EXPECT_TRUE(frame.pressed[at(Control::select)]);
    EXPECT_FALSE(frame.merged.held[at(Control::select)]);
    EXPECT_TRUE(frame.guide_held);
}

class VolumeKeys : public Reader {
protected:
    void SetUp() override {
        Reader::SetUp();
        kernel.nodes["event0"] = gamepad_device();
        kernel.nodes["event5"] = key_device({KEY_VOLUMEUP, KEY_VOLUMEDOWN, KEY_POWER}, "volume");
        kernel.nodes["event5"].held = {KEY_VOLUMEUP, KEY_POWER};
        kernel.links["/dev/input/by-id/volume"] = "/dev/input/event5";
    }
    bool volume_device_found() {
        const InputFrame frame = reader.poll(0.0);
        const bool own = frame.volume_keys_held == std::array<bool, 2>{true, false};
        const bool system = frame.system_held == std::array<bool, 3>{true, false, true};
        EXPECT_NE(own, system);
        EXPECT_TRUE(frame.system_held[at(SystemKey::power)]);  // power is a system key on any device
        return own;
    }
};

TEST_F(VolumeKeys, FoundThroughTheLinkOrTheVariable) {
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
        FakeKernel fresh_kernel;
        fresh_kernel.nodes = kernel.nodes;
        fresh_kernel.links = kernel.links;
        fresh_kernel.canonical_fails = !resolvable;
        InputReader fresh(Mapping::defaults(), fresh_kernel, raylib);
        fresh.volume_keys_device = value;
        const InputFrame frame = fresh.poll(0.0);
        EXPECT_EQ(frame.volume_keys_held[at(SystemKey::volume_up)], found) << value;
        EXPECT_EQ(frame.system_held[at(SystemKey::volume_up)], !found) << value;
    }
}

TEST_F(VolumeKeys, LinkCountsEvenWhenTheVariableNamesNothing) {
    kernel.links["/dev/input/pellan-volume-keys"] = "/dev/input/event5";
    reader.volume_keys_device = "/dev/input/does-not-exist";
    EXPECT_TRUE(volume_device_found());
    ASSERT_EQ(reader.devices.size(), 2u);
    EXPECT_FALSE(reader.devices[0].is_volume_keys);
    EXPECT_TRUE(reader.devices[1].is_volume_keys);

    // Presses of its volume keys record nothing; its power key does.
    kernel.push("event5", {{EV_KEY, KEY_VOLUMEUP, 0}, {EV_KEY, KEY_VOLUMEDOWN, 1}, {EV_KEY, KEY_POWER, 0},
                           {EV_KEY, KEY_POWER, 1}});
    const InputFrame frame = reader.poll(0.1);
    EXPECT_EQ(frame.volume_keys_held, (std::array<bool, 2>{false, true}));
    EXPECT_EQ(frame.system_pressed, (std::array<bool, 3>{false, false, true}));
}

TEST_F(VolumeKeys, WithoutLinkOrVariableVolumeKeysAreSystemKeys) { EXPECT_FALSE(volume_device_found()); }

TEST_F(Reader, AxisLayoutFollowsTheAxesPresent) {
    FakeDevice usual = gamepad_device();
    usual.axes[ABS_GAS] = {255, 0, 255, 0};
    usual.axes[ABS_BRAKE] = {255, 0, 255, 0};
    usual.axes[ABS_RX] = {32767, -32768, 32767, 0};
    usual.axes[ABS_Z] = {51, 0, 255, 0};
    usual.axes.erase(ABS_RY);  // RX alone keeps the usual layout

    FakeDevice racing = key_device({BTN_SOUTH});
    racing.axes[ABS_Z] = {-32768, -32768, 32767, 0};
    racing.axes[ABS_RZ] = {32767, -32768, 32767, 0};
    racing.axes[ABS_BRAKE] = {0, 0, 1023, 0};
    racing.axes[ABS_GAS] = {1023, 0, 1023, 0};

    kernel.nodes["event0"] = usual;
    kernel.nodes["event1"] = racing;
    const DeviceReport report = reader.read_devices(0.0);
    ASSERT_EQ(report.pads.size(), 2u);
    EXPECT_EQ(report.pads[0].right_x, 1.0f);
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
        device.axes[ABS_X] = c.axis;
        // A trigger rests at its minimum when the device is opened.
        device.axes[ABS_Z] = {c.axis.minimum, c.axis.minimum, c.axis.maximum, c.axis.flat};
        FakeKernel own_kernel;
        own_kernel.nodes["event0"] = device;
        InputReader own(Mapping::defaults(), own_kernel, raylib);
        own.read_devices(0.0);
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
        device.axes[ABS_Z] = {c.trigger_axis.minimum, c.trigger_axis.minimum, c.trigger_axis.maximum, 0};
        FakeKernel own_kernel;
        own_kernel.nodes["event0"] = device;
        InputReader own(Mapping::defaults(), own_kernel, raylib);
        own.read_devices(0.0);
        own_kernel.push("event0", {{EV_ABS, ABS_Z, c.trigger_axis.value}});
        const DeviceReport report = own.read_devices(0.0);
        ASSERT_EQ(report.pads.size(), 1u);
        EXPECT_EQ(report.pads[0].left_x, c.stick) << c.stick_axis.value;
        EXPECT_EQ(report.pads[0].left_trigger, c.trigger) << c.trigger_axis.value;
    }
}

TEST_F(Reader, AxesFollowEventsOnlyWhereTheirDescriptionWasRead) {
    FakeDevice device = gamepad_device();
    device.axis_info_fails = {ABS_Y};
    device.axes[ABS_Z] = {0, 0, 255, 0};
    kernel.nodes["event0"] = device;
    FakeDevice no_axes = gamepad_device("no axes");
    no_axes.axis_bits_fail = true;
    kernel.nodes["event1"] = no_axes;
    reader.read_devices(0.0);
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
    kernel.nodes["event0"] = gamepad_device("first");
    reader.poll(0.0);
    EXPECT_EQ(kernel.stat_calls, 1);
    EXPECT_EQ(kernel.listings, 1);

    kernel.plug("event1", gamepad_device("second"));
    reader.poll(1.0);
    reader.poll(2.0);  // exactly 2 s after the last check: still gated
    EXPECT_EQ(kernel.stat_calls, 1);
    EXPECT_EQ(reader.poll(2.01).gamepads, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(kernel.stat_calls, 2);
    EXPECT_EQ(kernel.listings, 2);

    reader.poll(4.5);  // directory unchanged: a check but no scan
    EXPECT_EQ(kernel.stat_calls, 3);
    EXPECT_EQ(kernel.listings, 2);
    EXPECT_EQ(kernel.opens.at("/dev/input/event0"), 1);  // a rescan never reopens

    kernel.dir_time.reset();  // unreadable: every check scans
    reader.poll(7.0);
    reader.poll(9.5);
    EXPECT_EQ(kernel.listings, 4);
    EXPECT_EQ(reader.dir_mtime, std::nullopt);
}

TEST_F(Reader, UnlistableDirectoryGivesNoDevices) {
    kernel.nodes["event0"] = gamepad_device();
    kernel.listing_fails = true;
    EXPECT_TRUE(reader.poll(0.0).keyboard_active);
    EXPECT_TRUE(reader.devices.empty());
    kernel.listing_fails = false;
    kernel.touch();
    EXPECT_FALSE(reader.poll(2.5).keyboard_active);
}

TEST_F(Reader, LostDeviceIsDroppedAndFoundAgainByALaterCheck) {
    kernel.nodes["event0"] = gamepad_device("pad");
    kernel.nodes["event1"] = key_device({KEY_POWER});
    reader.poll(0.0);
    const int old_fd = kernel.fd_of("event0");
    ASSERT_EQ(reader.devices.size(), 2u);

    kernel.unplug("event0");
    InputFrame frame = reader.poll(0.5);
    EXPECT_TRUE(frame.keyboard_active);
    ASSERT_EQ(reader.devices.size(), 1u);
    EXPECT_EQ(reader.devices[0].path, "/dev/input/event1");
    EXPECT_EQ(kernel.closed, (std::vector<int>{old_fd}));
    EXPECT_EQ(reader.dir_mtime, std::nullopt);

    kernel.plug("event0", gamepad_device("pad again"));
    EXPECT_TRUE(reader.poll(1.5).keyboard_active);  // within 2 s of the last check
    frame = reader.poll(2.5);
    EXPECT_EQ(frame.gamepads, (std::vector<std::string>{"pad again"}));
    EXPECT_NE(kernel.fd_of("event0"), old_fd);
}

TEST_F(Reader, ReadFailuresDropOnlyThatDevice) {
    const std::pair<int, bool> cases[] = {{EAGAIN, true}, {EIO, false}, {ENODEV, false}, {EINTR, false}, {0, false}};
    for (auto [error, kept] : cases) {
        FakeKernel own_kernel;
        own_kernel.nodes["event0"] = gamepad_device("first");
        own_kernel.nodes["event1"] = gamepad_device("second");
        InputReader own(Mapping::defaults(), own_kernel, raylib);
        own.poll(0.0);
        own_kernel.fail_reads("event0", error);
        const InputFrame frame = own.poll(0.1);
        const std::vector<std::string> expected = kept ? std::vector<std::string>{"first", "second"}
                                                       : std::vector<std::string>{"second"};
        EXPECT_EQ(frame.gamepads, expected) << error;
        EXPECT_EQ(own.dir_mtime.has_value(), kept) << error;
    }
}

TEST_F(Reader, LongQueuesAreReadInBlocksOfSixtyFourRecords) {
    kernel.nodes["event0"] = gamepad_device();
    reader.poll(0.0);
    const int fd = kernel.fd_of("event0");
    const int reads_before = kernel.reads[fd];

    for (int i = 0; i < 64; ++i) kernel.push("event0", {{EV_SYN, SYN_REPORT, 0}});
    reader.poll(0.1);  // a full block, then an empty queue
    EXPECT_EQ(kernel.reads[fd] - reads_before, 2);

    for (int i = 0; i < 99; ++i) kernel.push("event0", {{EV_SYN, SYN_REPORT, 0}});
    kernel.push("event0", {{EV_KEY, BTN_START, 1}});  // the 100th record
    const InputFrame frame = reader.poll(0.2);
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
    kernel.push_bytes("event0", std::vector<std::byte>(bytes, bytes + 23));
    const InputFrame frame = reader.poll(0.1);
    EXPECT_TRUE(frame.pressed[at(Control::b)]);
    EXPECT_FALSE(frame.pressed[at(Control::a)]);
    EXPECT_EQ(reader.devices.size(), 1u);
}

TEST_F(Reader, OddEventsAreIgnoredSafely) {
    kernel.nodes["event0"] = gamepad_device();
    reader.poll(0.0);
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
    const Case cases[] = {
        {"trigger at its minimum", {0, 0, 255, 0}, 255, true},
        {"trigger a little above its minimum", {40, 0, 255, 0}, 255, true},
        {"signed trigger at its minimum", {-32768, -32768, 32767, 0}, 32767, true},
        {"stick centred in 0..255", {128, 0, 255, 15}, 255, false},
        {"stick centred in -32768..32767", {0, -32768, 32767, 16}, 32767, false},
        {"stick pushed a quarter and a bit", {70, 0, 255, 0}, 255, false},
    };
    for (const Case& c : cases) {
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
    pad.axes[ABS_Z] = {0, 0, 255, 0};
    pad.axes[ABS_RZ] = {0, 0, 255, 0};
    kernel.nodes["event0"] = pad;
    reader.poll(0.0);
    kernel.push("event0", {{EV_ABS, ABS_Z, 128}, {EV_ABS, ABS_RZ, 255}});
    EXPECT_TRUE(reader.poll(0.1).merged.held[at(Control::l2)]);  // as a trigger on its way down
    EXPECT_TRUE(reader.poll(1.05).merged.held[at(Control::l2)]);

    // The left one keeps moving mid-range: still a trigger.
    for (int step = 0; step < 8; ++step) {
        kernel.push("event0", {{EV_ABS, ABS_Z, 130 + step % 2 * 10}});
        const double now = 1.2 + step * 0.5;
        EXPECT_TRUE(reader.poll(now).merged.held[at(Control::l2)]) << now;
    }
    InputFrame frame = reader.poll(6.0);  // 1.3 s still at 140
    EXPECT_FALSE(frame.merged.held[at(Control::l2)]);
    EXPECT_EQ(frame.merged.l2_level, 0.0f);
    EXPECT_TRUE(frame.merged.held[at(Control::r2)]);  // held fully down: still a trigger

    // Once taken for a stick it never holds a control, wherever it goes.
    kernel.push("event0", {{EV_ABS, ABS_Z, 255}});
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
            const std::int32_t value = c.centre + (step % 3 - 1) * c.wobble;
            own_kernel.push("event0", {{EV_ABS, ABS_Z, value}, {EV_ABS, ABS_RZ, value}, {EV_SYN, SYN_REPORT, 0}});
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
    kernel.push("event0", {{EV_KEY, BTN_DPAD_UP, 1}, {EV_KEY, BTN_WEST, 1}, {EV_SYN, SYN_REPORT, 0}});
    InputFrame frame = reader.poll(0.1);
    ASSERT_TRUE(frame.merged.held[at(Control::up)]);
    const int state_reads = kernel.state_reads[fd];

    // Unfocused, the game stops polling; the queue overflows. The releases
    // of up and west are lost, the hat went left, east went down. North is
    // pressed in the packet after the broken one, so the key state the
    // kernel reports holds it too.
    kernel.push("event0", {{EV_KEY, BTN_DPAD_UP, 0}, {EV_KEY, BTN_WEST, 0}});
    kernel.overflow("event0");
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
    EXPECT_EQ(frame.pressed, only_x);  // nothing pressed by the resync itself

    // The next real press of up is a fresh press.
    kernel.push("event0", {{EV_KEY, BTN_DPAD_UP, 1}, {EV_SYN, SYN_REPORT, 0}});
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
    kernel.push("event0", {{EV_KEY, BTN_WEST, 1}, {EV_SYN, SYN_REPORT, 0},
                           {EV_KEY, BTN_DPAD_DOWN, 1}, {EV_ABS, ABS_HAT0X, -1}, {EV_SYN, SYN_REPORT, 0}});
    // Down and the hat were let go again since; west is held now.
    kernel.live("event0").held = {BTN_WEST};
    InputFrame frame = reader.poll(0.1);
    EXPECT_FALSE(frame.merged.held[at(Control::down)]);
    EXPECT_FALSE(frame.merged.held[at(Control::left)]);
    EXPECT_TRUE(frame.merged.held[at(Control::y)]);
    EXPECT_FALSE(frame.pressed[at(Control::y)]);  // from the state read again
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
    const Case cases[] = {
        {"b held now", {BTN_SOUTH}, false, true},
        {"nothing held now", {}, false, false},
        {"key state unreadable: nothing stays held", {BTN_SOUTH}, true, false},
    };
    for (const Case& c : cases) {
        FakeKernel own_kernel;
        own_kernel.nodes["event0"] = gamepad_device();
        own_kernel.nodes["event0"].held = {BTN_DPAD_DOWN};
        InputReader own(Mapping::defaults(), own_kernel, raylib);
        ASSERT_TRUE(own.poll(0.0).merged.held[at(Control::down)]) << c.what;
        own_kernel.overflow("event0");
        own_kernel.live("event0").held = c.live_held;
        own_kernel.live("event0").key_state_fails = c.key_state_fails;
        const InputFrame frame = own.poll(0.1);
        EXPECT_FALSE(frame.merged.held[at(Control::down)]) << c.what;
        EXPECT_EQ(frame.merged.held[at(Control::b)], c.b_held) << c.what;
        EXPECT_EQ(frame.pressed, (std::array<bool, BUTTON_COUNT>{})) << c.what;
        EXPECT_FALSE(own.devices.at(0).resyncing) << c.what;
    }
}

TEST_F(Reader, NodeThatCouldNotBeOpenedIsTriedAgainAtLaterChecks) {
    kernel.nodes["event0"] = gamepad_device("late pad");
    kernel.nodes["event0"].open_fails = true;  // permissions not set yet
    kernel.nodes["event1"] = key_device({KEY_POWER});
    kernel.nodes["event2"] = key_device({KEY_A, KEY_POWER}, "keyboard");
    EXPECT_TRUE(reader.poll(0.0).gamepads.empty());

    // The permissions change; the directory time does not.
    kernel.nodes["event0"].open_fails = false;
    EXPECT_TRUE(reader.poll(1.0).gamepads.empty());  // within 2 s of the check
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
    for (double now = 10.5; now < 16.4; now += 0.5) reader.poll(now);
    EXPECT_EQ(kernel.opens.at("/dev/input/event3"), 3);  // at 10.0, 12.5 and 15.0
    EXPECT_EQ(reader.unopened, (std::vector<std::string>{"/dev/input/event3"}));
}

TEST_F(Reader, AFloodIsReadInBoundedBlocksAndStarvesNoOtherDevice) {
    kernel.nodes["event0"] = gamepad_device("flood");
    kernel.nodes["event1"] = gamepad_device("quiet");
    reader.poll(0.0);
    const int flood = kernel.fd_of("event0");
    kernel.flood("event0");
    kernel.push("event1", {{EV_KEY, BTN_START, 1}});
    const int before = kernel.reads[flood];
    InputFrame frame = reader.poll(0.1);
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
    for (int i = 0; i < 16 * 64; ++i) own_kernel.push("event0", {{EV_SYN, SYN_REPORT, 0}});
    own_kernel.push("event0", {{EV_KEY, BTN_EAST, 1}, {EV_KEY, BTN_EAST, 0}});
    frame = own.poll(0.1);
    EXPECT_FALSE(frame.pressed[at(Control::a)]);
    frame = own.poll(0.2);
    EXPECT_TRUE(frame.pressed[at(Control::a)]);
    EXPECT_FALSE(frame.merged.held[at(Control::a)]);
}

TEST_F(Reader, DroppingOrMovingTheReaderClosesEachDeviceOnce) {
    kernel.nodes["event0"] = gamepad_device();
    kernel.nodes["event1"] = key_device({KEY_POWER});
    {
        InputReader first(Mapping::defaults(), kernel, raylib);
        first.poll(0.0);
        InputReader second(std::move(first));
        InputReader third(Mapping::defaults(), kernel, raylib);
        third = std::move(second);
        EXPECT_TRUE(kernel.closed.empty());
        EXPECT_EQ(third.devices.size(), 2u);
    }
    std::vector<int> closed = kernel.closed;
    std::sort(closed.begin(), closed.end());
    EXPECT_EQ(closed.size(), 2u);
    EXPECT_EQ(std::adjacent_find(closed.begin(), closed.end()), closed.end());
    EXPECT_TRUE(kernel.open_fds().empty());
}

TEST(InputReaderOpen, OpensNothingAndLoadsTheMapping) {
    Launch launch = mapping_launch(std::nullopt, "1");
    launch.volume_keys_device = "/dev/input/event7";
    const InputReader reader = InputReader::open(launch);
    EXPECT_TRUE(reader.devices.empty());
    EXPECT_EQ(reader.last_check, std::nullopt);
    EXPECT_EQ(reader.dir_mtime, std::nullopt);
    EXPECT_EQ(reader.volume_keys_device, "/dev/input/event7");
    EXPECT_EQ(reader.mapping, Mapping::load(launch));
    EXPECT_EQ(reader.mapping.gamepad[at(Control::a)], pad_inputs({PadInput::south}));
}

}  // namespace
}  // namespace nyrel::input
