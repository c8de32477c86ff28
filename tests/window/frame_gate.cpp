// Preloaded into the game: once a writer has opened the FIFO named by
// NYREL_FRAME_GATE, every frame waits after its input poll for one byte from
// it, so the test decides how many frames the game runs. Every frame still
// advances the game by its capped frame time (at most 0.06 s), so n frames
// granted are at most 0.06 n seconds of play, however slowly the machine runs
// the test. With no writer (before one opens the FIFO, and after it closes
// it) frames run freely. The poll ends every frame: raylib's EndDrawing polls
// after its buffer swap, and a frame that rests on a still screen presents
// nothing and polls on its own; EndDrawing's poll goes through the dynamic
// linker too, so both land here.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern "C" void PollInputEvents() {
    static void (*real)() = nullptr;
    static int gate = -1;
    if (real == nullptr) *reinterpret_cast<void**>(&real) = dlsym(RTLD_NEXT, "PollInputEvents");
    if (real != nullptr) real();
    if (gate < 0) {
        const char* path = std::getenv("NYREL_FRAME_GATE");
        if (path == nullptr) return;
        // Opening for reading without a writer must not wait; reads then
        // wait for a byte while a writer holds the FIFO open.
        gate = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (gate < 0) return;
        fcntl(gate, F_SETFL, fcntl(gate, F_GETFL) & ~O_NONBLOCK);
    }
    char grant = 0;
    while (read(gate, &grant, 1) < 0 && errno == EINTR) {
    }
}
