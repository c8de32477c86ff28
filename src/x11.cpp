#include "x11.hpp"

#include <dlfcn.h>

// GLFW, inside raylib or beside it, provides these. Weak, so that a raylib
// without X11 support links and the program runs without the exact keyboard
// state.
extern "C" {
struct XDisplay;  // Xlib's connection, only ever handed back to Xlib
XDisplay* glfwGetX11Display() __attribute__((weak));
struct GLFWwindow;
GLFWwindow* glfwGetCurrentContext() __attribute__((weak));
unsigned long glfwGetX11Window(GLFWwindow* window) __attribute__((weak));
int glfwGetPlatform() __attribute__((weak));
int glfwGetKeyScancode(int key) __attribute__((weak));
}

namespace nyrel::x11 {
namespace {

constexpr int GLFW_PLATFORM_X11 = 0x00060004;

// The part of Xlib's interface the program uses. An error report is what
// Xlib hands its error handler: the failed request's resource, serial
// number, error code and opcodes.
struct ErrorReport {
    int type;
    XDisplay* display;
    unsigned long resource;
    unsigned long serial;
    unsigned char error_code;
    unsigned char request_code;
    unsigned char minor_code;
};
using ErrorHandler = int (*)(XDisplay*, ErrorReport*);
using ConnectionHandler = int (*)(XDisplay*);

// X protocol error codes: the window, or the drawable, named by a request
// does not exist.
constexpr unsigned char BAD_WINDOW = 3;
constexpr unsigned char BAD_DRAWABLE = 9;

struct Xlib {
    int (*query_keymap)(XDisplay*, char*) = nullptr;
    ErrorHandler (*set_error_handler)(ErrorHandler) = nullptr;
    ConnectionHandler (*set_io_error_handler)(ConnectionHandler) = nullptr;
    // XChangeWindowAttributes; with an empty value mask the attributes are
    // never read.
    int (*change_window_attributes)(XDisplay*, unsigned long, unsigned long, void*) = nullptr;
};

template <class Function>
bool find(void* library, const char* name, Function& function) {
    void* symbol = dlsym(library, name);
    function = reinterpret_cast<Function>(symbol);
    return symbol != nullptr;
}

// The Xlib that the window's GLFW has loaded already: RTLD_NOLOAD never loads
// a library of its own, which could be another Xlib than the one that owns
// the connection.
std::optional<Xlib> load_xlib() {
    void* library = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (library == nullptr) return std::nullopt;
    Xlib xlib;
    if (!find(library, "XQueryKeymap", xlib.query_keymap) || !find(library, "XSetErrorHandler", xlib.set_error_handler) ||
        !find(library, "XSetIOErrorHandler", xlib.set_io_error_handler) ||
        !find(library, "XChangeWindowAttributes", xlib.change_window_attributes)) {
        dlclose(library);
        return std::nullopt;
    }
    return xlib;  // the library stays loaded: GLFW holds it too
}

XDisplay* display() {
    if (glfwGetPlatform == nullptr || glfwGetX11Display == nullptr || glfwGetKeyScancode == nullptr) return nullptr;
    // Asking another platform's GLFW for its X display is an error it reports.
    if (glfwGetPlatform() != GLFW_PLATFORM_X11) return nullptr;
    return glfwGetX11Display();
}

// Xlib, where the window is on an X display and its library is there; loaded
// once, at the first call that needs it.
const Xlib* xlib() {
    if (display() == nullptr) return nullptr;
    static const std::optional<Xlib> loaded = load_xlib();
    return loaded ? &*loaded : nullptr;
}

void (*window_lost)() = nullptr;
unsigned long game_window = 0;  // the X window of raylib's window; 0: none known

int on_connection_error(XDisplay*) {
    window_lost();
    return 0;  // not reached: the handler ends the process
}

// Xlib's own handler prints the error and ends the process with status 1,
// which is the status of a display that could not be opened. A request that
// named the game's window and found no such window or drawable means the
// window was destroyed under the game: nothing can be drawn any more, which
// is a lost display. Any other error (a drag source that vanished before the
// answer reached it, say) concerns a request the game can do without.
int on_protocol_error(XDisplay*, ErrorReport* report) {
    const bool gone = report->error_code == BAD_WINDOW || report->error_code == BAD_DRAWABLE;
    if (gone && game_window != 0 && report->resource == game_window) window_lost();
    return 0;
}

}  // namespace

void on_window_lost(void (*lost)()) {
    const Xlib* x = xlib();
    if (x == nullptr) return;
    window_lost = lost;
    // raylib's window is the one whose GL context is current on this thread.
    GLFWwindow* window = glfwGetCurrentContext != nullptr ? glfwGetCurrentContext() : nullptr;
    if (window != nullptr && glfwGetX11Window != nullptr) game_window = glfwGetX11Window(window);
    x->set_io_error_handler(on_connection_error);
    x->set_error_handler(on_protocol_error);
}

void check_window() {
    if (game_window == 0) return;
    const Xlib* x = xlib();
    if (x == nullptr) return;
    // A request that changes nothing (no attribute named) but names the
    // window: the server refuses it with BadWindow once the window is gone.
    x->change_window_attributes(display(), game_window, 0, nullptr);
}

std::optional<Keymap> query_keymap() {
    const Xlib* x = xlib();
    if (x == nullptr) return std::nullopt;
    char keys[32] = {};
    x->query_keymap(display(), keys);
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

namespace {

// The keyboard keys of the input layer, read from an X keymap instead of the
// window's key events: the same key table, through the raylib key reads.
class KeymapKeys final : public input::RaylibInput {
public:
    explicit KeymapKeys(const Keymap& keymap) : keymap_(keymap) {}
    bool gamepad_available(int) override { return false; }
    bool gamepad_button_down(int, int) override { return false; }
    float gamepad_axis(int, int) override { return 0.0f; }
    const char* gamepad_name(int) override { return nullptr; }
    bool key_down(int key) override {
        const std::optional<unsigned> code = key_code(key);
        return code && (keymap_[*code / 8] >> (*code % 8) & 1u) != 0;
    }

private:
    const Keymap& keymap_;
};

}  // namespace

std::optional<std::array<bool, input::BUTTON_COUNT>> ServerKeyboard::held() {
    const std::optional<Keymap> keymap = query_keymap();
    if (!keymap) return std::nullopt;
    KeymapKeys keys(*keymap);
    input::RawInput raw;
    raw.held_keys = input::read_keyboard(keys);
    return input::evaluate(reader_.mapping, raw).held;
}

}  // namespace nyrel::x11
