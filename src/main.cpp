// Nyrel Stack: opens the window, creates the long-lived objects in a fixed
// order, runs one frame per display refresh until the player leaves, then
// saves and tears everything down in a fixed order.
#include <unistd.h>

#include <cstdio>
#include <optional>

#include <raylib.h>

#include "app/app.hpp"
#include "input.hpp"
#include "sound/audio.hpp"
#include "stop.hpp"
#include "text/text.hpp"
#include "visual/art.hpp"
#include "x11.hpp"

namespace {

// Exit status when the display went away under the running game: neither a
// normal end (0) nor a display that could not be opened (1).
constexpr int DISPLAY_LOST = 2;

// The App whose live run is stored when the display goes away.
nyrel::App* live_app = nullptr;

// Called when the connection to the X server breaks, from inside whichever
// Xlib call found it: on the main thread, and never while the App is being
// updated (the App makes no window calls). No window call can work any more,
// so the run is stored here (after the write in flight, if any) and the
// process ends without the shutdown, which would talk to the server again.
[[noreturn]] void display_lost() {
    if (live_app != nullptr) live_app->save_and_wait(true);
    _exit(DISPLAY_LOST);
}

// The keyboard keys of the input layer, read from an X keymap instead of the
// window's key events: the same key table, through the raylib key reads.
class KeymapKeys final : public nyrel::input::RaylibInput {
public:
    explicit KeymapKeys(const nyrel::x11::Keymap& keymap) : keymap_(keymap) {}
    bool gamepad_available(int) override { return false; }
    bool gamepad_button_down(int, int) override { return false; }
    float gamepad_axis(int, int) override { return 0.0f; }
    const char* gamepad_name(int) override { return nullptr; }
    bool key_down(int key) override {
        const std::optional<unsigned> code = nyrel::x11::key_code(key);
        return code && (keymap_[*code / 8] >> (*code % 8) & 1u) != 0;
    }

private:
    const nyrel::x11::Keymap& keymap_;
};

// The controls held on the keyboard as the X server knows them, through the
// reader's mapping. A key held since before the window had the focus shows
// here although the window has had no event of it.
class ServerKeyboard final : public nyrel::KeyboardProbe {
public:
    explicit ServerKeyboard(const nyrel::input::InputReader& reader) : reader_(reader) {}
    std::optional<std::array<bool, nyrel::input::BUTTON_COUNT>> held() override {
        const std::optional<nyrel::x11::Keymap> keymap = nyrel::x11::query_keymap();
        if (!keymap) return std::nullopt;
        KeymapKeys keys(*keymap);
        nyrel::input::RawInput raw;
        raw.held_keys = nyrel::input::read_keyboard(keys);
        return nyrel::input::evaluate(reader_.mapping, raw).held;
    }

private:
    const nyrel::input::InputReader& reader_;
};

}  // namespace

int main() {
    // Before any thread exists: the threads to come keep the stop signals
    // blocked, and only this one takes them.
    nyrel::hold_stop_signals();
    SetTraceLogLevel(LOG_WARNING);
    InitWindow(0, 0, "Nyrel Stack");
    if (!IsWindowReady()) {
        std::fputs("Error: \"could not open the display\"\n", stderr);
        return 1;
    }
    // From here on a lost display ends the program quietly, storing the live
    // run once there is an App.
    nyrel::x11::on_connection_lost(display_lost);
    SetExitKey(KEY_NULL);
    SetTargetFPS(60);

    // The launcher's variables, read here once; created in this order;
    // released below in the shutdown order.
    const nyrel::Launch launch = nyrel::Launch::from_environment();
    std::optional<nyrel::App> app(nyrel::App::load(launch));
    // Saves are written on a thread of their own from here on, so that slow
    // storage never stalls a frame.
    app->write_in_background();
    live_app = &*app;
    std::optional<nyrel::Art> art;
    art.emplace(app->zh, launch);
    std::optional<nyrel::Audio> audio(nyrel::Audio::open());
    std::optional<nyrel::input::InputReader> reader(nyrel::input::InputReader::open(launch));
    ServerKeyboard keyboard(*reader);
    nyrel::FrameLoop loop;
    loop.keyboard = &keyboard;

    // Installed where GLFW can be woken; its watcher ends before the window
    // closes.
    std::optional<nyrel::StopSignals> stop(std::in_place);

    while (!app->quit && !stop->requested() && !WindowShouldClose()) {
        const float dt = nyrel::clamp_dt(GetFrameTime());
        float music = 0.0f;
        if (IsWindowFocused()) {
            const nyrel::input::InputFrame frame = reader->poll(GetTime());
            music = loop.focused(*app, frame, *audio, dt);
        } else {
            music = loop.unfocused(*app);
        }
        audio->update_music(music);
        art->draw(*app);
    }

    stop.reset();
    // Waits for the write in flight, then stores the final record.
    app->save_and_wait(true);
    audio.reset();
    art.reset();
    CloseWindow();
    live_app = nullptr;
    reader.reset();
    app.reset();
    return 0;
}
