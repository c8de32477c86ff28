// Preloaded into the game: after each frame's buffers are swapped, waits
// NYREL_SLOW_FRAME_MS milliseconds before raylib goes on to read the input
// of the next frame, as a frame stretched by a loaded machine would. A key
// pressed and released during that wait reaches the game within one frame.
// raylib's EndDrawing calls SwapScreenBuffer through the dynamic linker, so
// the game's own library call lands here.
#include <dlfcn.h>

#include <cstdlib>
#include <ctime>

extern "C" void SwapScreenBuffer() {
    static void (*real)() = nullptr;
    static long wait_ms = -1;
    if (real == nullptr) *reinterpret_cast<void**>(&real) = dlsym(RTLD_NEXT, "SwapScreenBuffer");
    if (wait_ms < 0) {
        const char* text = std::getenv("NYREL_SLOW_FRAME_MS");
        wait_ms = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    }
    if (real != nullptr) real();
    if (wait_ms > 0) {
        const timespec span{wait_ms / 1000, (wait_ms % 1000) * 1000000};
        nanosleep(&span, nullptr);
    }
}
