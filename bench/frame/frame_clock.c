// Preloaded into a raylib program: writes the working time of every frame,
// in milliseconds, one line each, to the file named by NYREL_FRAME_TIMES,
// and the start-up time, from the return of InitWindow (the window is open
// and mapped) to the swap of the first frame, to the file named by
// NYREL_FIRST_FRAME.
//
// A frame's working time runs from the end of the last input poll before it
// (raylib polls at the end of EndDrawing, after its wait for the next frame;
// a game that rests between frames polls on its own) to the moment the new
// frame's buffers are swapped: the update, the drawing calls, the flush of
// the batch and the rasterizer's work, without the waits. EndDrawing calls
// SwapScreenBuffer and PollInputEvents through the dynamic linker, so they
// are seen here.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec / 1e6;
}

static double frame_start = -1.0;
static double window_open = -1.0;
static int out = -2;

// Appends one figure to the file named by the variable; *fd caches the
// descriptor (-2 not yet opened, -1 none).
static void record(int* fd, const char* variable, double ms) {
    if (*fd == -2) {
        const char* path = getenv(variable);
        *fd = path ? open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
    }
    if (*fd < 0) return;
    char line[32];
    const int n = snprintf(line, sizeof line, "%.4f\n", ms);
    if (n > 0 && write(*fd, line, (size_t)n) < 0) *fd = -1;
}

void InitWindow(int width, int height, const char* title) {
    static void (*real)(int, int, const char*);
    if (!real) *(void**)&real = dlsym(RTLD_NEXT, "InitWindow");
    real(width, height, title);
    window_open = now_ms();
}

void SwapScreenBuffer(void) {
    static void (*real)(void);
    static int swapped = 0;
    if (!real) *(void**)&real = dlsym(RTLD_NEXT, "SwapScreenBuffer");
    real();
    if (swapped && frame_start >= 0.0) {
        record(&out, "NYREL_FRAME_TIMES", now_ms() - frame_start);
    } else if (!swapped && window_open >= 0.0) {
        int first = -2;
        record(&first, "NYREL_FIRST_FRAME", now_ms() - window_open);
        if (first >= 0) close(first);
    }
    swapped = 1;
}

// Counts the poll when gl_count.c is built into the same library.
__attribute__((weak, visibility("hidden"))) void nyrel_gl_count_poll(void);

void PollInputEvents(void) {
    static void (*real)(void);
    if (!real) *(void**)&real = dlsym(RTLD_NEXT, "PollInputEvents");
    real();
    if (nyrel_gl_count_poll) nyrel_gl_count_poll();
    frame_start = now_ms();
}
