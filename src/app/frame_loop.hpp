// The decisions of the frame loop, kept apart from the window so that tests
// drive them: the frame-time clamp, the effects' volume, the input gate, the
// focus pause, the music target and whether the screen may rest.
#pragma once

#include <cstdint>
#include <optional>

#include "app/controls.hpp"
#include "app/cue.hpp"
#include "app/keyboard_probe.hpp"
#include "app/settings.hpp"
#include "input.hpp"

namespace nyrel {

struct App;

// A frame time clamped to 0 .. 0.06 s.
float clamp_dt(float dt);

// The frame times the loop hands over, in whole ticks of the replay
// encoding, so that a recording keeps each as a small count. A frame gets
// the display's period (the count of the last frame that set it) while the
// time handed over stays within FRAME_SLACK of the clamped time that passed;
// otherwise it gets the count that settles what is owed, and its own time
// sets the period. What a frame hands over too much or too little is
// carried into the frames after. So the frames of a display whose clock
// jitters by a fraction of a millisecond, or that runs at 59.94 Hz, are
// alike and compress into runs, and the time handed over never drifts from
// the time that passed.
inline constexpr double FRAME_SLACK = 8.0;  // ticks (1/600 s)

struct FrameClock {
    double carried = 0.0;      // ticks passed and not handed over (negative: handed ahead)
    std::uint32_t period = 0;  // the count of a steady frame

    float next(double seconds);
};
// The volume the sound effects play at, 0 .. 1: their level, 0 while off.
float effects_volume(const Options& options);

// The input gate, the focus pause and the music target of one frame.
//
// The gate opens in the first focused frame in which no control is held or
// pressed. The event devices and gamepads report what is held when they are
// opened, but a keyboard key held since before the window took the focus is
// invisible to the window's key events until the X server's auto-repeat
// delivers it, as a fresh press, up to its repeat delay (660 ms by default)
// after the key went down. While the keyboard is the source, the gate
// therefore also asks the keyboard probe what is physically held, in every
// frame while it is closed. Only where the probe has no answer does it fall
// back to waiting until nothing has been held for KEYBOARD_SETTLE seconds, so
// that such a press arrives while the gate is still closed and is never taken
// as a choice.
inline constexpr float KEYBOARD_SETTLE = 0.75f;

struct FrameLoop {
    Controls controls;
    bool engaged = false;
    float quiet = 0.0f;  // focused time with nothing held while the gate is closed
    KeyboardProbe* keyboard = nullptr;  // none: no exact keyboard state
    // The input reader's mapping, kept equal to the App's after each update
    // (none: the App's bindings reach no reader), and the revision of the
    // App's bindings it holds.
    input::Mapping* mapping = nullptr;
    std::uint32_t mapping_revision = 0;

    // A focused frame: folds the input into the controls and updates the App
    // unless the gate still holds. Returns the music target.
    float focused(App& app, const input::InputFrame& frame, CuePlayer& audio, float dt);
    // An unfocused frame: clears the controls, pauses and checkpoints a run in
    // play, closes the gate. Returns the music target (0).
    float unfocused(App& app);
    // Hands the App's bindings to the input reader when they changed.
    void hand_mapping(const App& app);
};

// Whether the screen may rest. A frame that paints what each of the last
// STILL_FRAMES frames drawn painted (the same look, a hash of everything a
// frame paints) is not drawn again: the loop then only reads the input,
// feeds the music and waits out the frame, and the display keeps showing
// the last buffer presented. The first frame that paints anything else is
// drawn, and so are the next ones until the screen is still again. Several
// frames, not one, so that every buffer of a swap chain (and a compositor
// that takes a frame or two) holds the still picture.
inline constexpr int STILL_FRAMES = 3;

struct Stillness {
    std::optional<std::uint64_t> shown;  // the look of the last frame drawn
    int repeats = 0;                     // frames drawn in a row with that look

    // Whether the last frames drawn were all alike, so that the next one is
    // drawn only when its look differs.
    bool resting() const { return repeats >= STILL_FRAMES; }
    // Whether a frame of this look must be drawn.
    bool must_draw(std::uint64_t look) const { return !resting() || look != shown; }
    // A frame of this look has been drawn.
    void drawn(std::uint64_t look);
};

}  // namespace nyrel
