// Preloaded into the game: when the first frame is presented (the first
// SwapScreenBuffer, which ends the frame that draws Home, after every
// font has been loaded), writes the time since the program was loaded, in
// milliseconds, and the peak resident memory so far, in kB, to the file named
// by NYREL_FIRST_FRAME, then ends the process.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double loaded_ms;

static double now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec / 1e6;
}

__attribute__((constructor)) static void loaded(void) { loaded_ms = now_ms(); }

static long peak_kb(void) {
    FILE* status = fopen("/proc/self/status", "r");
    char line[256];
    long kb = -1;
    while (status && fgets(line, sizeof line, status)) {
        if (strncmp(line, "VmHWM:", 6) == 0) kb = strtol(line + 6, NULL, 10);
    }
    if (status) fclose(status);
    return kb;
}

void SwapScreenBuffer(void) {
    const double ms = now_ms() - loaded_ms;
    const char* path = getenv("NYREL_FIRST_FRAME");
    if (path) {
        FILE* out = fopen(path, "w");
        if (out) {
            fprintf(out, "%.1f %ld\n", ms, peak_kb());
            fclose(out);
        }
    }
    _exit(0);
}
