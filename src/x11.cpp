#include "x11.hpp"

#include <X11/Xlib.h>

namespace nyrel::x11 {
namespace {

void (*connection_lost)() = nullptr;

int call_lost(Display*) {
    connection_lost();
    return 0;  // not reached: the handler ends the process
}

}  // namespace

void on_connection_lost(void (*lost)()) {
    connection_lost = lost;
    XSetIOErrorHandler(call_lost);
}

}  // namespace nyrel::x11
