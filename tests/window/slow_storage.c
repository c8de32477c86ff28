/* Preloaded into the real program by the storage tests: slow storage, as an
 * SD card is. Every fsync and fdatasync of a file, and every rename, under
 * the directory named by NYREL_SLOW_STORAGE_DIR takes NYREL_SLOW_STORAGE_MS
 * milliseconds longer (100 by default), and when NYREL_SLOW_STORAGE_LOG names
 * a file, each such call appends one line there as it begins: "sync <path>"
 * or "rename <from>". While the file named by NYREL_SLOW_STORAGE_HOLD
 * exists, each such sync or rename waits after its line, until the test
 * removes it: storage that answers only when the test lets it. Calls on other
 * files go to the C library unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int under_slow_directory(const char *path) {
    const char *directory = getenv("NYREL_SLOW_STORAGE_DIR");
    if (directory == NULL || *directory == '\0' || path == NULL) return 0;
    return strncmp(path, directory, strlen(directory)) == 0;
}

static void log_and_wait(const char *what, const char *path) {
    const char *log = getenv("NYREL_SLOW_STORAGE_LOG");
    if (log != NULL) {
        char line[4200];
        const int length = snprintf(line, sizeof line, "%s %s\n", what, path);
        const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            if (length > 0) {
                const ssize_t ignored = write(fd, line, (size_t)length < sizeof line ? (size_t)length : sizeof line);
                (void)ignored;
            }
            close(fd);
        }
    }
    const char *ms = getenv("NYREL_SLOW_STORAGE_MS");
    const long delay = ms != NULL ? atol(ms) : 100;
    struct timespec pause = {delay / 1000, (delay % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0) {
    }
    const char *hold = getenv("NYREL_SLOW_STORAGE_HOLD");
    if (hold == NULL || *hold == '\0') return;
    while (access(hold, F_OK) == 0) {
        struct timespec poll = {0, 1000000L};
        while (nanosleep(&poll, &poll) != 0) {
        }
    }
}

/* The next definition of a C library function; copied, since ISO C has no
 * conversion of an object pointer to a function pointer. */
static void next_definition(const char *name, void *function, size_t size) {
    void *symbol = dlsym(RTLD_NEXT, name);
    memcpy(function, &symbol, size);
}

/* The path of an open descriptor, or an empty text. */
static void path_of(int fd, char *path, size_t size) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, size - 1);
    path[length > 0 ? length : 0] = '\0';
}

static void slow_sync(int fd) {
    char path[4096];
    path_of(fd, path, sizeof path);
    if (under_slow_directory(path)) log_and_wait("sync", path);
}

int fsync(int fd) {
    static int (*real)(int);
    if (real == NULL) next_definition("fsync", &real, sizeof real);
    slow_sync(fd);
    return real(fd);
}

int fdatasync(int fd) {
    static int (*real)(int);
    if (real == NULL) next_definition("fdatasync", &real, sizeof real);
    slow_sync(fd);
    return real(fd);
}

int rename(const char *from, const char *to) {
    static int (*real)(const char *, const char *);
    if (real == NULL) next_definition("rename", &real, sizeof real);
    if (under_slow_directory(from)) log_and_wait("rename", from);
    return real(from, to);
}
