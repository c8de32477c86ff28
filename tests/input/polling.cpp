// Tests of raylib polling behind a scripted raylib: gamepads, their
// trigger latches and the keyboard.
#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace nyrel::input {
namespace {

using namespace test;

// ---- raylib polling --------------------------------------------------------------

class RaylibPolling : public ::testing::Test {
protected:
    // The trigger latches live for the process: a poll with every slot
    // empty clears them.
    void SetUp() override {
        FakeRaylib empty;
        read_gamepads(empty);
    }
    // GoogleTest builds a new fixture for each test, so the slots and keys start fresh here; only
    // the latches outlast a test, which is why SetUp clears them.
    FakeRaylib raylib;
};

// An axis runs from -1 to 1 and a trigger level from 0 to 1, so a latched trigger reads (axis + 1)
// / 2: -1 gives 0, 0 gives 0.5, and 1.5 is clamped to 1. Until the axis has left 0, a 0 counts as
// released.
TEST_F(RaylibPolling, TriggerReadsZeroAsReleasedUntilItFirstMoves) {
    raylib.slots[0] = FakeGamepad{};
    // Each call polls again and may set the latch, so the order of the checks below matters.
    const auto left = [&] { return read_gamepads(raylib).at(0).state.left_trigger; };
    EXPECT_EQ(left(), 0.0f);  // 0 before any movement
    raylib.slots[0]->axes[AXIS_LEFT_TRIGGER] = -1.0f;
    EXPECT_EQ(left(), 0.0f);
    raylib.slots[0]->axes[AXIS_LEFT_TRIGGER] = 0.0f;
    EXPECT_EQ(left(), 0.5f);  // latched: now half-way
    raylib.slots[0]->axes[AXIS_LEFT_TRIGGER] = 1.5f;
    EXPECT_EQ(left(), 1.0f);
    // The right trigger of the same slot has its own latch.
    raylib.slots[0]->axes[AXIS_RIGHT_TRIGGER] = 0.0f;
    // With a latch shared between the two triggers this 0 would read 0.5.
    EXPECT_EQ(read_gamepads(raylib).at(0).state.right_trigger, 0.0f);

    // Unplugged: the latches clear, so the replugged pad starts unlatched.
    raylib.slots[0].reset();
    // This poll has to see the empty slot: without it the old latch would stay set and the new
    // pad's 0 would read 0.5.
    EXPECT_TRUE(read_gamepads(raylib).empty());
    raylib.slots[0] = FakeGamepad{};
    EXPECT_EQ(left(), 0.0f);
}

// The kernel has no nodes, so the reader falls back to the raylib pad. The level here is exactly
// 0.5, which already holds l2.
TEST_F(RaylibPolling, LatchedTriggerHoldsItsControlPastHalfWay) {
    raylib.slots[0] = FakeGamepad{};
    raylib.slots[0]->axes[AXIS_LEFT_TRIGGER] = -1.0f;
    FakeKernel kernel;
    InputReader reader(Mapping::defaults(), kernel, raylib);
    // This poll also sets the latch; without it the 0 below would still count as released.
    EXPECT_FALSE(reader.poll(0.0).merged.held[at(Control::l2)]);
    raylib.slots[0]->axes[AXIS_LEFT_TRIGGER] = 0.0f;
    EXPECT_TRUE(reader.poll(0.1).merged.held[at(Control::l2)]);
}

TEST_F(RaylibPolling, SlotsAreNamedAndSticksClamped) {
    raylib.slots[1] = FakeGamepad{};
    raylib.slots[1]->axes[AXIS_LEFT_X] = 1.2f;
    raylib.slots[1]->axes[AXIS_LEFT_Y] = -1.05f;
    raylib.slots[1]->axes[AXIS_RIGHT_X] = 0.25f;
    // Empty slots are skipped, so slot 1 comes first in the result, while its default name counts
    // slots from one.
    std::vector<NamedPad> result = read_gamepads(raylib);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].name, "Gamepad 2");
    EXPECT_EQ(result[0].state.left_x, 1.0f);
    EXPECT_EQ(result[0].state.left_y, -1.0f);
    EXPECT_EQ(result[0].state.right_x, 0.25f);

    // The byte FF is never valid in UTF-8; it comes back as U+FFFD, encoded EF BF BD.
    raylib.slots[1]->name = "Pad \xFF";
    raylib.slots[3] = FakeGamepad{"", {}, {}};
    result = read_gamepads(raylib);
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0].name, "Pad \xEF\xBF\xBD");
    EXPECT_EQ(result[1].name, "");
}

TEST_F(RaylibPolling, EachButtonReadsItsPadInput) {
    const std::pair<int, PadInput> table[] = {
        {7, PadInput::south},          {6, PadInput::east},           {8, PadInput::west},
        {5, PadInput::north},          {13, PadInput::back},          {14, PadInput::guide},
        {15, PadInput::start},         {16, PadInput::left_stick},    {17, PadInput::right_stick},
        {9, PadInput::left_shoulder},  {11, PadInput::right_shoulder}, {1, PadInput::dpad_up},
        {3, PadInput::dpad_down},      {4, PadInput::dpad_left},      {2, PadInput::dpad_right},
    };
    for (auto [button, input] : table) {
        // A new pad in each round leaves one button down, and comparing the whole array also
        // catches an input set by mistake.
        raylib.slots[0] = FakeGamepad{};
        raylib.slots[0]->buttons = {button};
        std::array<bool, PAD_BUTTON_COUNT> expected{};
        expected[at(input)] = true;
        EXPECT_EQ(read_gamepads(raylib).at(0).state.buttons, expected) << button;
    }
    // The digital trigger buttons are not read.
    raylib.slots[0]->buttons = {10, 12};
    // Comparing the whole state covers the trigger levels too; they are 0 because no axis has
    // moved since SetUp cleared the latches.
    EXPECT_EQ(read_gamepads(raylib).at(0).state, PadState{});
}

TEST_F(RaylibPolling, KeyboardReadsEachKeyAtItsIndex) {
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
        // The bits are the program's own key indices, not raylib's codes: 65 must set only the bit
        // of KeyA.
        std::bitset<128> expected;
        expected.set(key(name));
        EXPECT_EQ(read_keyboard(raylib), expected) << name;
    }
    // Every one of the 76 keys has its own raylib key.
    for (int k = 0; k < 400; ++k) raylib.keys.insert(k);
    // With codes 0 to 399 all down, a key without a raylib code in that range would leave the
    // count short.
    EXPECT_EQ(read_keyboard(raylib).count(), KEY_COUNT);
}

}  // namespace
}  // namespace nyrel::input
