// The stop signals: one handler on the main thread, and the watcher that
// wakes a waiting frame.
#include "stop.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <system_error>

// GLFW gives this out; weak, so that a raylib built without it links.
extern "C" void glfwPostEmptyEvent() __attribute__((weak));

namespace nyrel {
namespace {

constexpr int STOP_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

sigset_t stop_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : STOP_SIGNALS) sigaddset(&set, signal);
    return set;
}

// Set by the first stop signal; the loop ends at the top of the next frame
// and the normal shutdown stores the live run.
volatile std::sig_atomic_t stop_requested = 0;

// When the first stop signal came, on the monotonic clock. Only the handler
// touches it, and the handler runs on the main thread alone (every other
// thread blocks the stop signals), never interrupted by another stop signal.
struct timespec first_stop {};

long since_first_stop_ms() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);  // async-signal-safe
    return (now.tv_sec - first_stop.tv_sec) * 1000 + (now.tv_nsec - first_stop.tv_nsec) / 1000000;
}

// A minimized window makes each frame wait for a window event, which no
// signal ends. The handler writes a byte into this pipe (async-signal-safe);
// the watcher thread, reading it, posts GLFW an empty event (callable from
// any thread), which ends the wait. The byte QUIT ends the watcher.
int wake_pipe[2] = {-1, -1};
constexpr char WAKE = 'w';
constexpr char QUIT = 'q';

void wake_the_loop() {
    if (wake_pipe[1] < 0) return;
    const int saved = errno;
    [[maybe_unused]] const ssize_t written = write(wake_pipe[1], &WAKE, 1);
    errno = saved;
}

void watch_for_stop() {
    char byte = 0;
    while (true) {
        const ssize_t got = read(wake_pipe[0], &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got != 1 || byte == QUIT) return;
        glfwPostEmptyEvent();
    }
}

// Only async-signal-safe calls.
extern "C" void request_stop(int signal) {
    if (stop_requested == 0) {
        clock_gettime(CLOCK_MONOTONIC, &first_stop);
        stop_requested = 1;
        wake_the_loop();
        return;
    }
    if (since_first_stop_ms() < STOP_GRACE_MS) return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    // Blocked while the handler runs: the default action ends the process
    // once the handler returns.
    raise(signal);
}

}  // namespace

void hold_stop_signals() {
    const sigset_t set = stop_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

StopSignals::StopSignals() {
    // Started while the stop signals are still blocked here, so that the
    // watcher keeps them blocked too.
    if (glfwPostEmptyEvent != nullptr && pipe2(wake_pipe, O_CLOEXEC) == 0) {
        // The handler must never wait on the pipe.
        fcntl(wake_pipe[1], F_SETFL, O_NONBLOCK);
        try {
            watcher_ = std::thread(watch_for_stop);
        } catch (const std::system_error&) {
            // No thread to be had: a minimized game then ends once restored.
            close(wake_pipe[0]);
            close(wake_pipe[1]);
            wake_pipe[0] = wake_pipe[1] = -1;
        }
    }
    struct sigaction action {};
    action.sa_handler = request_stop;
    action.sa_mask = stop_set();
    action.sa_flags = SA_RESTART;
    for (int signal : STOP_SIGNALS) sigaction(signal, &action, nullptr);
    const sigset_t set = stop_set();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// No empty event is posted after this. The pipe stays open, so that the
// handler never writes into a descriptor that has come to mean another file.
StopSignals::~StopSignals() {
    if (!watcher_.joinable()) return;
    // The pipe holds at most the handler's one byte: there is room for this.
    ssize_t written = 0;
    do {
        written = write(wake_pipe[1], &QUIT, 1);
    } while (written < 0 && errno == EINTR);
    // A watcher that cannot be told to end is left to end with the process.
    if (written == 1) {
        watcher_.join();
    } else {
        watcher_.detach();
    }
}

void fill_closed_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open gives the lowest free number: this one, as every lower one is
        // open by now.
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

bool StopSignals::requested() const { return stop_requested != 0; }

}  // namespace nyrel
