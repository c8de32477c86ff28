// The two things the entry function asks of the X server directly, past
// raylib: the keyboard's physical state and a handler for a lost connection.
// Kept apart from raylib.h, whose Font clashes with Xlib's.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace nyrel::x11 {

// Calls lost when the connection to the X server breaks, from inside the
// Xlib call that found it. lost must not return: Xlib ends the process after
// the handler.
void on_connection_lost(void (*lost)());

// One bit per X key code, set while that key is physically down.
using Keymap = std::array<std::uint8_t, 32>;

// The keymap of the window's X server right now (XQueryKeymap on raylib's own
// connection). Nothing when the window is not on an X display or its GLFW
// does not give out the connection and its key codes.
std::optional<Keymap> query_keymap();

// The X key code of a raylib (GLFW) key on this display, or nothing.
std::optional<unsigned> key_code(int raylib_key);

}  // namespace nyrel::x11
