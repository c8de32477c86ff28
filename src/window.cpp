#include "window.hpp"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <raylib.h>

namespace nyrel::window {
namespace {

// raylib reports both failures the same way (the window is not ready); what
// tells them apart is the GLFW error on the way, which raylib logs as
// "GLFW: Error: <code> Description: <text>". These codes mean the display
// opened but no context of the kind raylib asks for could be made: the API
// is missing (no GLX, no EGL), the version is too high for the driver, no
// pixel format fits, or the context could not be made current.
constexpr std::array<int, 4> CONTEXT_ERRORS = {
    0x00010006,  // GLFW_API_UNAVAILABLE
    0x00010007,  // GLFW_VERSION_UNAVAILABLE
    0x00010009,  // GLFW_FORMAT_UNAVAILABLE
    0x0001000A,  // GLFW_NO_WINDOW_CONTEXT
};
constexpr char GLFW_ERROR[] = "GLFW: Error: ";

// Warnings raylib's KMS/DRM platform gives on every start that are no
// failure: it probes for the DRM device in a fixed order (a Raspberry Pi's
// node, then card1, then card0, where the handhelds have theirs), and
// centres its full-screen surface with calls that platform does not have
// (SetWindowPosition from the size of GetCurrentMonitor()). The program
// starts as quietly there as on X11 and Wayland.
constexpr std::array<std::string_view, 5> START_NOTES = {
    "DISPLAY: No graphic card set, trying platform-gpu-card",
    "DISPLAY: Failed to open platform-gpu-card, trying card1",
    "DISPLAY: Failed to open graphic card1, trying card0",
    "GetCurrentMonitor() not implemented on target platform",
    "SetWindowPosition() not available on target platform",
};

bool no_context = false;

// raylib's prefix of a log line, by level (LOG_TRACE 1 ... LOG_FATAL 6).
const char* prefix(int level) {
    constexpr std::array<const char*, 7> PREFIXES = {"", "TRACE: ", "DEBUG: ", "INFO: ", "WARNING: ", "ERROR: ", "FATAL: "};
    return level >= 0 && level < static_cast<int>(PREFIXES.size()) ? PREFIXES[static_cast<std::size_t>(level)] : "";
}

// Notes a context error and prints the line as raylib's own log does (on
// standard output), but for the start notes above. A fatal line no longer ends the process here: InitWindow
// returns with the window not ready, and the caller says why.
void watch(int level, const char* text, va_list args) {
    char line[1024];
    std::vsnprintf(line, sizeof line, text, args);
    if (std::strncmp(line, GLFW_ERROR, sizeof GLFW_ERROR - 1) == 0) {
        const long code = std::strtol(line + sizeof GLFW_ERROR - 1, nullptr, 10);
        if (std::find(CONTEXT_ERRORS.begin(), CONTEXT_ERRORS.end(), code) != CONTEXT_ERRORS.end()) no_context = true;
    }
    if (level == LOG_WARNING && std::find(START_NOTES.begin(), START_NOTES.end(), line) != START_NOTES.end()) return;
    std::printf("%s%s\n", prefix(level), line);
    std::fflush(stdout);
}

}  // namespace

Opened open(int width, int height, const char* title) {
    no_context = false;
    SetTraceLogCallback(watch);
    InitWindow(width, height, title);
    SetTraceLogCallback(nullptr);  // raylib's own printing again
    if (IsWindowReady()) return Opened::Ready;
    return no_context ? Opened::NoContext : Opened::NoDisplay;
}

}  // namespace nyrel::window
