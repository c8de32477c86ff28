// Opening raylib's window, and telling why it did not open: a display that
// could not be opened is one failure, a display that opened without a GL
// context the program can draw with is another.
#pragma once

#include <cstdint>

namespace nyrel::window {

enum class Opened : std::uint8_t { Ready, NoDisplay, NoContext };

// InitWindow(width, height, title). raylib's log lines on the way are printed
// as raylib prints them, but for the warnings its KMS/DRM platform gives on
// every start, which are no failure.
Opened open(int width, int height, const char* title);

}  // namespace nyrel::window
