// What a launcher leaves the game with: the stop signals of a launcher or
// the system (SIGTERM, SIGINT, SIGHUP), taken on the main thread only, turned
// into a request that the frame loop reads at the top of each frame, and a
// wake-up for a frame that waits for window events; and the standard streams
// it may have closed.
#pragma once

#include <thread>

namespace nyrel {

// Blocks the stop signals in the calling thread, so that every thread it
// starts from now on (the GL driver's, the audio mixer's) keeps them blocked
// and only the thread that unblocks them again ever runs their handler; and
// ignores SIGPIPE, so that a write to a closed standard error fails quietly
// instead of ending the game. Called first in main, before any thread exists.
void hold_stop_signals();

// Opens /dev/null onto each of the descriptors 0, 1 and 2 that the launcher
// left closed. Otherwise the next file opened (the X server's connection)
// would take that number, and a line for standard error would be written
// into it. Called first in main, before anything opens a file.
void fill_closed_standard_streams();

// Installs the handler of the stop signals and unblocks them on the calling
// thread, which must be the one that called hold_stop_signals; a stop signal
// that came since is taken then. The first one asks the game to stop; further
// ones within STOP_GRACE_MS are the same request (a signal to the process and
// one to its group, Ctrl-C twice); one that comes later, when the shutdown
// must be stuck, ends the process by its default action. A watcher thread,
// where the raylib in use offers glfwPostEmptyEvent, wakes a frame that waits
// for window events (a minimized window); it ends with the object.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Whether a stop signal has come.
    bool requested() const;

private:
    std::thread watcher_;
};

inline constexpr long STOP_GRACE_MS = 2000;

}  // namespace nyrel
