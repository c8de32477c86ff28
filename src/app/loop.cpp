// The decisions of the frame loop that do not need a window: the frame-time
// clamp, folding input into the control sets, the input gate, the pause on
// focus loss, the music target and the effects' volume.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "app/app.hpp"
#include "app/frame_loop.hpp"
#include "game/replay_file.hpp"

namespace nyrel {

namespace {

constexpr float MAX_DT = 0.06f;
constexpr float MUSIC_VOLUME = 0.54f;

std::uint32_t flags_to_bits(const std::array<bool, input::BUTTON_COUNT>& flags) {
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (flags[i]) bits |= std::uint32_t{1} << i;
    }
    return bits;
}

float music_target(const App& app) {
    const bool quiet_scene = app.scene == Scene::Pause || app.scene == Scene::Confirm;
    const Options& options = app.data.options;
    return options.music && !quiet_scene ? MUSIC_VOLUME * (options.music_volume / LOUDEST) : 0.0f;
}

}  // namespace

void Controls::update(const input::InputFrame& frame) {
    const std::uint32_t now = flags_to_bits(frame.merged.held);
    pressed = (now & ~held) | flags_to_bits(frame.pressed);
    held = now;
    keys_pressed = (frame.keys_held & ~keys_held) | frame.keys_pressed;
    keys_held = frame.keys_held;
    pads_pressed = (frame.pads_held & ~pads_held) | frame.pads_pressed;
    pads_held = frame.pads_held;
}

void FrameLoop::hand_mapping(const App& app) {
    if (mapping == nullptr || mapping_revision == app.bindings.revision) return;
    *mapping = app.bindings.mapping;
    mapping_revision = app.bindings.revision;
}

float effects_volume(const Options& options) {
    return options.sound ? std::clamp(options.sound_volume / LOUDEST, 0.0f, 1.0f) : 0.0f;
}

float clamp_dt(float dt) {
    if (!(dt > 0.0f)) return 0.0f;  // negative, zero or NaN
    return dt > MAX_DT ? MAX_DT : dt;
}

float FrameClock::next(double seconds) {
    constexpr double RATE = TICKS_PER_SECOND;
    constexpr double MOST = MAX_DT * RATE;  // a whole number of ticks
    const double own = static_cast<double>(clamp_dt(static_cast<float>(seconds))) * RATE;
    const double owed = own + carried;
    double ticks = static_cast<double>(period);
    if (std::abs(owed - ticks) > FRAME_SLACK) {
        ticks = std::clamp(std::round(owed), 0.0, std::round(MOST));
        period = static_cast<std::uint32_t>(std::clamp(std::round(own), 0.0, std::round(MOST)));
    }
    carried = owed - ticks;
    return tick_time(static_cast<std::uint32_t>(ticks));
}

float FrameLoop::focused(App& app, const input::InputFrame& frame, CuePlayer& audio, float dt) {
    hand_mapping(app);
    // Until every control has been released (at start, and after the focus
    // returns), frames are drawn but the App is not updated, so a button still
    // held from the launcher is never taken as a choice.
    if (!engaged) {
        bool anything = flags_to_bits(frame.merged.held) != 0 || flags_to_bits(frame.pressed) != 0;
        std::optional<std::array<bool, input::BUTTON_COUNT>> physical;
        if (frame.keyboard_active && keyboard != nullptr) physical = keyboard->held();
        if (physical) anything = anything || flags_to_bits(*physical) != 0;
        if (anything) {
            quiet = 0.0f;
            return music_target(app);
        }
        quiet += dt;
        // Without the physical state, wait out a held key's first repeat.
        if (frame.keyboard_active && !physical && quiet < KEYBOARD_SETTLE) return music_target(app);
    }
    controls.update(frame);
    app.update(controls, audio, dt);
    hand_mapping(app);
    engaged = true;
    return music_target(app);
}

float FrameLoop::unfocused(App& app) {
    controls = Controls{};
    if (app.scene == Scene::Play) {
        app.scene = Scene::Pause;
        app.menu.choice = 0;
        app.play.steering.dir = 0;
        app.play.steering.repeat = 0.0f;
        // The return to play starts a stretch of its own.
        if (app.recording) app.recording->resume();
        app.save(true);
    }
    // A select held when the focus went is no hold any more.
    if (app.play.retry > 0.0f) app.play.retry = 0.0f;
    engaged = false;
    quiet = 0.0f;
    return 0.0f;
}

void Stillness::drawn(std::uint64_t look) {
    if (shown != look) {
        repeats = 1;
    } else if (repeats < STILL_FRAMES) {
        ++repeats;
    }
    shown = look;
}

}  // namespace nyrel
