// What the entry function asks of the X server directly, past raylib: the
// keyboard's physical state, and handlers for a lost connection and for an
// error that leaves the window unusable. Xlib is reached at run time and only
// where the window is on an X display, so the program loads and runs on a
// system without any X library.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "app/keyboard_probe.hpp"
#include "input.hpp"

namespace nyrel::x11 {

// Where the window is on an X display, calls lost when the connection to the
// X server breaks, or when the server reports that a request on the game's
// window failed because the window is gone (another client destroyed it);
// either way from inside the Xlib call that found it. Every other protocol
// error is ignored: it leaves the window usable. lost must not return: Xlib
// ends the process after a lost connection's handler. Off X11, or without
// Xlib, nothing is installed.
void on_window_lost(void (*lost)());

// Asks the X server, without waiting for an answer, whether the game's window
// still exists. Where no error comes back from drawing into a destroyed window
// (an EGL context takes its own errors), this is how the game learns of it:
// the refusal reaches the handler of on_window_lost during a later Xlib call,
// at the latest when the next frame reads the window's events. Called once a
// frame; nothing off X11.
void check_window();

// One bit per X key code, set while that key is physically down.
using Keymap = std::array<std::uint8_t, 32>;

// The keymap of the window's X server right now (XQueryKeymap on raylib's own
// connection). Nothing when the window is not on an X display or its GLFW
// does not give out the connection and its key codes.
std::optional<Keymap> query_keymap();

// The X key code of a raylib (GLFW) key on this display, or nothing.
std::optional<unsigned> key_code(int raylib_key);

// The controls held on the keyboard as the X server knows them, through the
// reader's mapping. A key held since before the window had the focus shows
// here although the window has had no event of it.
class ServerKeyboard final : public KeyboardProbe {
public:
    explicit ServerKeyboard(const input::InputReader& reader) : reader_(reader) {}
    std::optional<std::array<bool, input::BUTTON_COUNT>> held() override;

private:
    const input::InputReader& reader_;
};

}  // namespace nyrel::x11
