// Tests of the stop signals: only the main thread takes them, a signal that
// comes before the handler is installed is held for it, a burst is one
// request, the watcher wakes a waiting frame, and a closed pipe is no signal.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <cstdio>
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include "stop.hpp"

// The watcher's wake-up, counted here in place of GLFW's.
std::atomic<int> posted{0};
extern "C" void glfwPostEmptyEvent() { ++posted; }

namespace nyrel {
namespace {

// Runs body in a forked child, whose signal state is its own; the child's
// exit status, or 128 + the signal that ended it.
int in_child(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) ::_exit(body());
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool blocks_stop_signals() {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, SIGTERM) == 1 && sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGHUP) == 1;
}

template <class Condition>
bool within_seconds(int seconds, Condition condition) {
    for (int i = 0; i < seconds * 1000; ++i) {
        if (condition()) return true;
        ::usleep(1000);
    }
    return condition();
}

// Threads started after hold_stop_signals (as the GL driver's and the
// mixer's are) keep the stop signals blocked, the main thread takes them once
// StopSignals is made, and a burst of them sent from another thread, to the
// process as a launcher and a group signal do, is one request that leaves the
// process running: no second handler runs beside the first.
TEST(StopSignals, OnlyTheMainThreadTakesThemAndABurstIsOneRequest) {
    const int status = in_child([] {
        hold_stop_signals();
        std::atomic<bool> worker_blocks{false};
        std::atomic<bool> go{false};
        std::atomic<bool> done{false};
        std::thread worker([&] {
            worker_blocks = blocks_stop_signals();
            while (!go) std::this_thread::yield();
            for (int signal : {SIGTERM, SIGTERM, SIGINT, SIGHUP, SIGTERM}) ::kill(::getpid(), signal);
            done = true;
        });
        const StopSignals stop;
        if (blocks_stop_signals()) return 10;
        if (stop.requested()) return 11;
        go = true;
        // The main thread spins meanwhile: any thread could take the signals
        // if any other thread left them unblocked.
        if (!within_seconds(10, [&] { return done && stop.requested(); })) return 12;
        worker.join();
        if (!worker_blocks) return 13;
        return 0;
    });
    EXPECT_EQ(status, 0) << "10: the main thread blocks them, 11: a request before any signal, 12: no request, "
                            "13: a later thread takes them, 128+n: ended by signal n";
}

// The threads of this process.
int thread_count() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// A stop signal that comes while the game is still starting (held, before the
// handler exists) does not end the process: it is the first request once the
// handler is installed. The watcher then wakes a waiting frame once, and has
// ended with the object: no thread is left that could wake it again.
TEST(StopSignals, ASignalDuringStartUpIsTakenOnceInstalledAndWakesTheLoop) {
    const int status = in_child([] {
        hold_stop_signals();
        ::kill(::getpid(), SIGTERM);
        posted = 0;
        const int threads = thread_count();
        {
            const StopSignals stop;
            if (!stop.requested()) return 20;
            if (!within_seconds(10, [] { return posted == 1; })) return 21;
        }
        // The kernel lists a joined thread a moment longer.
        if (!within_seconds(10, [&] { return thread_count() == threads; })) return 23;
        // Taken by the handler before kill returns; nothing reads its byte.
        ::kill(::getpid(), SIGINT);
        return posted == 1 ? 0 : 22;
    });
    EXPECT_EQ(status, 0) << "20: no request, 21: no wake-up, 22: a wake-up after the end, 23: the watcher outlived "
                            "the object, 128+n: ended by signal n";
}

// A stop signal that comes after the grace, when the shutdown must be stuck,
// ends the process by its default action.
TEST(StopSignals, ASecondSignalAfterTheGraceEndsTheProcess) {
    const int status = in_child([] {
        hold_stop_signals();
        const StopSignals stop;
        ::kill(::getpid(), SIGTERM);
        if (!stop.requested()) return 40;
        // Slept for at least the grace: a loaded machine only sleeps longer.
        ::usleep(static_cast<useconds_t>(STOP_GRACE_MS + 100) * 1000);
        ::kill(::getpid(), SIGTERM);
        return 41;
    });
    EXPECT_EQ(status, 128 + SIGTERM) << "40: no request, 41: the late signal did not end the process";
}

// Standard streams that the launcher closed are opened onto /dev/null, so
// that the next file opened never takes their numbers, and what is written
// to them goes nowhere, quietly.
TEST(StandardStreams, ClosedOnesAreOpenedOntoTheNullDevice) {
    for (const int closed : {0b100, 0b110, 0b111, 0b010}) {
        SCOPED_TRACE(closed);
        const int status = in_child([closed] {
            for (int fd = 0; fd <= 2; ++fd) {
                if ((closed & (0b1 << fd)) != 0) ::close(fd);
            }
            fill_closed_standard_streams();
            const int next = ::open("/dev/zero", O_RDONLY);
            if (next <= 2) return 50;
            if (::write(2, "x", 1) != 1 || ::write(1, "x", 1) != 1) return 51;
            char byte = 0;
            if ((closed & 1) != 0 && ::read(0, &byte, 1) != 0) return 52;
            return 0;
        });
        EXPECT_EQ(status, 0) << "50: a file took a standard stream's number, 51: a write failed, 52: not the null "
                                "device";
    }
}

// A write into a pipe nobody reads any more (a launcher that closed the
// game's log) fails with EPIPE instead of ending the process.
TEST(StopSignals, AClosedPipeFailsTheWriteAndEndsNothing) {
    const int status = in_child([] {
        hold_stop_signals();
        int fds[2];
        if (::pipe(fds) != 0) return 30;
        ::close(fds[0]);
        const ssize_t written = ::write(fds[1], "x", 1);
        return written == -1 && errno == EPIPE ? 0 : 31;
    });
    EXPECT_EQ(status, 0) << "128+n: ended by signal n";
}

}  // namespace
}  // namespace nyrel
