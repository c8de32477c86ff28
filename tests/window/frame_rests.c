// Preloaded into the game by the window-test harness: counts the frames in
// which the game rests (a still screen is not drawn again; the game only
// reads the input and waits out the frame), so that the harness, which
// otherwise learns of a frame from the damage its buffer swap does to the
// window, can tell a game that rests from one that has not yet answered.
//
// A rest is a raylib input poll outside EndDrawing: raylib polls at the end
// of every frame it presents, and the game polls on its own only in a frame
// that presents nothing. EndDrawing calls PollInputEvents through the
// dynamic linker, so both are seen here. The count so far is kept in the file
// named by NYREL_TEST_RESTS, rewritten in place after every rest.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static int in_end_drawing = 0;
static unsigned long long rests = 0;
static int out = -2;

void EndDrawing(void) {
    static void (*real)(void);
    if (!real) *(void**)&real = dlsym(RTLD_NEXT, "EndDrawing");
    in_end_drawing = 1;
    real();
    in_end_drawing = 0;
}

void PollInputEvents(void) {
    static void (*real)(void);
    if (!real) *(void**)&real = dlsym(RTLD_NEXT, "PollInputEvents");
    real();
    if (in_end_drawing) return;
    ++rests;
    if (out == -2) {
        const char* path = getenv("NYREL_TEST_RESTS");
        out = path ? open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
    }
    if (out < 0) return;
    char line[32];
    const int n = snprintf(line, sizeof line, "%20llu\n", rests);
    if (n > 0 && pwrite(out, line, (size_t)n, 0) < 0) out = -1;
}
