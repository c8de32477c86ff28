// What the entry function asks of Xlib directly, past raylib: a handler for
// a lost connection.
// Kept apart from raylib.h, whose Font clashes with Xlib's.
#pragma once

namespace nyrel::x11 {

// Calls lost when the connection to the X server breaks, from inside the
// Xlib call that found it. lost must not return: Xlib ends the process after
// the handler.
void on_connection_lost(void (*lost)());

}  // namespace nyrel::x11
