// Tests of the evaluation of a mapping on raw input: bindings, dead zones,
// triggers and sticks.
#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace nyrel::input {
namespace {

using namespace test;

// ---- Evaluation ----------------------------------------------------------------

RawInput pads(std::initializer_list<PadState> states) {
    // No keys are held, and the order of the states is the order of the pads, which decides ties
    // between sticks.
    RawInput raw;
    raw.pads = states;
    return raw;
}

PadState stick_pad(float x, float y) {
    // Buttons, triggers and the right stick stay at rest. Positive y points down, as the key tests
    // below show.
    PadState pad;
    pad.left_x = x;
    pad.left_y = y;
    return pad;
}

TEST(Evaluate, NothingHeldGivesAnEmptyState) {
    EXPECT_EQ(evaluate(Mapping::defaults(), RawInput{}), ControlState{});
    // A connected pad at rest must give the same state as no pad at all.
    EXPECT_EQ(evaluate(Mapping::defaults(), pads({PadState{}})), ControlState{});
}

TEST(Evaluate, TriggerLevelHoldsItsControlFromHalfWay) {
    const Mapping mapping = Mapping::defaults();
    PadState pad;
    // The threshold includes 0.5 itself: l2 is held at 0.5 while r2 at 0.49 is not. The levels are
    // passed on unscaled, whether or not the control counts as held.
    pad.left_trigger = 0.5f;
    pad.right_trigger = 0.49f;
    const ControlState state = evaluate(mapping, pads({pad}));
    EXPECT_TRUE(state.held[at(Control::l2)]);
    EXPECT_FALSE(state.held[at(Control::r2)]);
    EXPECT_EQ(state.l2_level, 0.5f);
    EXPECT_EQ(state.r2_level, 0.49f);

    // A held key counts as level 1 and the greater level wins.
    RawInput both = pads({pad});
    // KeyC is the default key of r2, so the level becomes the greater of 1 and the pad's 0.49.
    both.held_keys.set(key("KeyC"));
    EXPECT_EQ(evaluate(mapping, both).r2_level, 1.0f);
}

TEST(Evaluate, ControlsTakeKeysAndPadButtonsAlike) {
    Mapping mapping = Mapping::defaults();
    // Both lists must be cleared, since either a key or a pad button is enough to hold a control.
    mapping.keyboard[at(Control::x)].clear();
    mapping.gamepad[at(Control::x)].clear();
    RawInput raw;
    raw.held_keys.set(key("KeyK"));  // a
    raw.held_keys.set(key("KeyI"));  // x, now unbound
    PadState pad;
    pad.buttons[at(PadInput::south)] = true;  // b
    pad.buttons[at(PadInput::north)] = true;  // x, now unbound
    raw.pads = {pad};
    const ControlState state = evaluate(mapping, raw);
    std::array<bool, BUTTON_COUNT> expected{};
    expected[at(Control::a)] = true;
    expected[at(Control::b)] = true;
    // Comparing the whole array also catches a control held by mistake, such as the unbound x.
    EXPECT_EQ(state.held, expected);
}

TEST(Evaluate, RadialDeadzoneKeepsDirectionAndRescalesMagnitude) {
    const Mapping mapping = Mapping::defaults();  // left 0.2, right 0.18
    struct Case {
        float x, y;
        Vec2 stick;
    };
    // Past the dead zone d, a magnitude m becomes (m - d) / (1 - d), at most 1, and the direction
    // is kept. For (1, 1) the magnitude is about 1.414, which is cut to 1, so each axis gets
    // 0.7071.
    const Case cases[] = {
        {0.2f, 0.0f, {0.0f, 0.0f}},           // on the deadzone edge
        {0.0f, -0.2f, {0.0f, 0.0f}},
        {0.6f, 0.0f, {0.5f, 0.0f}},           // (0.6 - 0.2) / 0.8
        {-1.0f, 0.0f, {-1.0f, 0.0f}},         // full deflection
        {1.0f, 1.0f, {0.70710677f, 0.70710677f}},
    };
    for (const Case& c : cases) {
        const ControlState state = evaluate(mapping, pads({stick_pad(c.x, c.y)}));
        // The raw stick keeps the pad's values from before the dead zone and the cut to length 1.
        EXPECT_EQ(state.left_stick_raw, (Vec2{c.x, c.y}));
        EXPECT_NEAR(state.left_stick.x, c.stick.x, 1e-6f) << c.x << "," << c.y;
        EXPECT_NEAR(state.left_stick.y, c.stick.y, 1e-6f) << c.x << "," << c.y;
    }
    EXPECT_NEAR(magnitude(evaluate(mapping, pads({stick_pad(1.0f, 1.0f)})).left_stick), 1.0f, 1e-6f);
    // The edge itself gives zero, but just beyond it output begins near zero, here about 0.0001 /
    // 0.8, without a jump.
    EXPECT_GT(evaluate(mapping, pads({stick_pad(0.2001f, 0.0f)})).left_stick.x, 0.0f);

    // The right stick has its own deadzone.
    PadState right;
    // The value 0.19 lies between the two dead zones: it passes the right one of 0.18 and is
    // stopped by the left one of 0.2.
    right.right_x = 0.19f;
    EXPECT_GT(evaluate(mapping, pads({right})).right_stick.x, 0.0f);
    EXPECT_EQ(evaluate(mapping, pads({stick_pad(0.19f, 0.0f)})).left_stick.x, 0.0f);
}

TEST(Evaluate, StickKeysOverrideThePadUnlessTheyCancel) {
    Mapping mapping = Mapping::defaults();
    // The left stick has no keys by default, so the test binds some. KeyJ still holds b as well,
    // which does not matter because only the stick is checked.
    mapping.keyboard[at(Control::left_stick_left)] = keys({"KeyJ"});
    mapping.keyboard[at(Control::left_stick_right)] = keys({"KeyL"});
    mapping.keyboard[at(Control::left_stick_down)] = keys({"KeyM"});

    RawInput raw = pads({stick_pad(0.6f, 0.0f)});
    // Left and right add up to zero, so the keys give no deflection and the pad's 0.6 is used,
    // rescaled to 0.5.
    raw.held_keys.set(key("KeyJ"));
    raw.held_keys.set(key("KeyL"));
    ControlState state = evaluate(mapping, raw);
    EXPECT_EQ(state.left_stick_raw, (Vec2{0.6f, 0.0f}));  // cancelled: the pad counts
    EXPECT_NEAR(state.left_stick.x, 0.5f, 1e-6f);

    // With KeyL and KeyM left, the keys give (1, 1) and replace the pad's stick entirely. Unlike a
    // pad's diagonal, this one keeps its length of about 1.414.
    raw.held_keys.reset(key("KeyJ"));
    raw.held_keys.set(key("KeyM"));
    state = evaluate(mapping, raw);
    EXPECT_EQ(state.left_stick_raw, (Vec2{1.0f, 1.0f}));  // not normalised
    EXPECT_EQ(state.left_stick, (Vec2{1.0f, 1.0f}));

    RawInput right;
    right.held_keys.set(key("KeyR"));  // right_stick_up
    EXPECT_EQ(evaluate(mapping, right).right_stick, (Vec2{0.0f, -1.0f}));
}

TEST(Evaluate, PadsMergeByLargerMagnitudeEarlierOnATie) {
    const Mapping mapping = Mapping::defaults();
    // Both sticks have magnitude 0.6, so the first pad's is kept. One stick is chosen whole and
    // the two are never added, which would give 0 here.
    EXPECT_EQ(evaluate(mapping, pads({stick_pad(-0.6f, 0.0f), stick_pad(0.6f, 0.0f)})).left_stick_raw.x, -0.6f);
    EXPECT_EQ(evaluate(mapping, pads({stick_pad(-0.6f, 0.0f), stick_pad(0.7f, 0.0f)})).left_stick_raw.x, 0.7f);
    PadState start;
    start.buttons[at(PadInput::start)] = true;
    PadState trigger;
    trigger.right_trigger = 0.8f;
    // Buttons and triggers combine across pads: start comes from the first and the r2 level from
    // the second, and neither idle pad clears the other's input.
    const ControlState state = evaluate(mapping, pads({start, trigger}));
    EXPECT_TRUE(state.held[at(Control::start)]);
    EXPECT_EQ(state.r2_level, 0.8f);
}

}  // namespace
}  // namespace nyrel::input
