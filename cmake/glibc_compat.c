/* Linked into every program of the handheld cross-build, which carries
 * libstdc++ inside itself (-static-libstdc++) so that it loads on systems with
 * an older libstdc++. That libstdc++ was built against a newer glibc than the
 * oldest the package supports (2.30), and uses two things that glibc only
 * gained later. Neither is exported from the program, so a newer glibc's own
 * copies are unaffected on systems that have them. */
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

/* glibc 2.32: libstdc++ skips atomic reference counts while this says the
 * process has one thread. Here it says "maybe threaded" for the process's
 * whole life, so libstdc++ always counts atomically, which is right in every
 * case. */
char __libc_single_threaded = 0;

/* glibc 2.36: the source of std::random_device. The kernel's random bytes
 * (getrandom, Linux 3.17 and later), else /dev/urandom; with neither there is
 * no safe value to give, and the process ends. */
uint32_t arc4random(void);

uint32_t arc4random(void) {
    uint32_t value = 0;
    unsigned char* bytes = (unsigned char*)&value;
    size_t got = 0;
    while (got < sizeof value) {
        const long n = syscall(SYS_getrandom, bytes + got, sizeof value - got, 0);
        if (n > 0) {
            got += (size_t)n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    if (got == sizeof value) return value;
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    got = 0;
    while (fd >= 0 && got < sizeof value) {
        const ssize_t n = read(fd, bytes + got, sizeof value - got);
        if (n > 0) {
            got += (size_t)n;
        } else if (!(n < 0 && errno == EINTR)) {
            break;
        }
    }
    if (fd >= 0) close(fd);
    if (got != sizeof value) abort();
    return value;
}
