#include "x11.hpp"

#include <X11/Xlib.h>

// GLFW, inside raylib or beside it, provides these. Weak, so that a raylib
// without X11 support links and the program runs without the exact keyboard
// state.
extern "C" {
Display* glfwGetX11Display() __attribute__((weak));
int glfwGetPlatform() __attribute__((weak));
int glfwGetKeyScancode(int key) __attribute__((weak));
}

namespace nyrel::x11 {
namespace {

constexpr int GLFW_PLATFORM_X11 = 0x00060004;

void (*connection_lost)() = nullptr;

int call_lost(Display*) {
    connection_lost();
    return 0;  // not reached: the handler ends the process
}

Display* display() {
    if (glfwGetPlatform == nullptr || glfwGetX11Display == nullptr || glfwGetKeyScancode == nullptr) return nullptr;
    // Asking another platform's GLFW for its X display is an error it reports.
    if (glfwGetPlatform() != GLFW_PLATFORM_X11) return nullptr;
    return glfwGetX11Display();
}

}  // namespace

void on_connection_lost(void (*lost)()) {
    connection_lost = lost;
    XSetIOErrorHandler(call_lost);
}

std::optional<Keymap> query_keymap() {
    Display* dpy = display();
    if (dpy == nullptr) return std::nullopt;
    char keys[32] = {};
    XQueryKeymap(dpy, keys);
    Keymap map{};
    for (std::size_t i = 0; i < map.size(); ++i) map[i] = static_cast<std::uint8_t>(keys[i]);
    return map;
}

std::optional<unsigned> key_code(int raylib_key) {
    if (display() == nullptr) return std::nullopt;
    const int code = glfwGetKeyScancode(raylib_key);
    if (code < 8 || code > 255) return std::nullopt;  // X key codes are 8..255
    return static_cast<unsigned>(code);
}

}  // namespace nyrel::x11
