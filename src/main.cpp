// Nyrel Stack: opens the window, creates the long-lived objects in a fixed
// order, runs one frame per display refresh until the player leaves, then
// saves and tears everything down in a fixed order.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <optional>
#include <system_error>
#include <thread>

#include <raylib.h>

#include "app/app.hpp"
#include "input.hpp"
#include "sound/audio.hpp"
#include "text/text.hpp"
#include "visual/art.hpp"
#include "x11.hpp"

namespace {

// Set by the stop signals (SIGTERM, SIGINT, SIGHUP); the loop ends at the top
// of the next frame and the normal shutdown stores the live run.
volatile std::sig_atomic_t stop_requested = 0;

// When the first stop signal came, on the monotonic clock. Only the handler
// touches it, and the handler is never interrupted by another stop signal.
struct timespec first_stop {};

// How long after the first stop signal further ones are taken as the same
// request: a launcher may signal the process and its group, or a player press
// Ctrl-C twice, and the shutdown's save must not be cut off by that.
constexpr long STOP_GRACE_MS = 2000;

long since_first_stop_ms() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);  // async-signal-safe
    return (now.tv_sec - first_stop.tv_sec) * 1000 + (now.tv_nsec - first_stop.tv_nsec) / 1000000;
}

// GLFW gives this out; weak, so that a raylib built without it links.
extern "C" void glfwPostEmptyEvent() __attribute__((weak));

// A minimized window makes each frame wait for a window event, which no
// signal ends. The handler writes a byte into this pipe (async-signal-safe);
// a watcher thread, reading it, posts GLFW an empty event (callable from any
// thread), which ends the wait. The byte QUIT ends the watcher.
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

// Only async-signal-safe calls. The first signal asks the game to stop as a
// window close does. One that comes STOP_GRACE_MS or more later, when the
// shutdown must be stuck, ends the process at once by its default action.
extern "C" void request_stop(int signal) {
    if (stop_requested == 0) {
        clock_gettime(CLOCK_MONOTONIC, &first_stop);
        stop_requested = 1;
        wake_the_loop();
        return;
    }
    if (since_first_stop_ms() < STOP_GRACE_MS) return;
    struct sigaction action{};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    raise(signal);
}

// A launcher or the system asks the game to stop with these. The watcher
// that wakes a waiting frame is started first, where GLFW can be woken; the
// caller ends it with end_stop_watch before the window closes.
std::thread catch_stop_signals() {
    std::thread watcher;
    if (glfwPostEmptyEvent != nullptr && pipe2(wake_pipe, O_CLOEXEC) == 0) {
        // The handler must never wait on the pipe.
        fcntl(wake_pipe[1], F_SETFL, O_NONBLOCK);
        try {
            watcher = std::thread(watch_for_stop);
        } catch (const std::system_error&) {
            // No thread to be had: a minimized game then ends once restored.
            close(wake_pipe[0]);
            close(wake_pipe[1]);
            wake_pipe[0] = wake_pipe[1] = -1;
        }
    }
    struct sigaction action{};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
    return watcher;
}

// Ends the watcher of catch_stop_signals; no empty event is posted after
// this. The pipe stays open, so that the handler never writes into a
// descriptor that has come to mean another file.
void end_stop_watch(std::thread& watcher) {
    if (!watcher.joinable()) return;
    // The pipe holds at most the handler's one byte: there is room for this.
    ssize_t written = 0;
    do {
        written = write(wake_pipe[1], &QUIT, 1);
    } while (written < 0 && errno == EINTR);
    // A watcher that cannot be told to end is left to end with the process.
    if (written == 1) {
        watcher.join();
    } else {
        watcher.detach();
    }
}

// Exit status when the display went away under the running game: neither a
// normal end (0) nor a display that could not be opened (1).
constexpr int DISPLAY_LOST = 2;

// The App whose live run is stored when the display goes away.
nyrel::App* live_app = nullptr;

// Called when the connection to the X server breaks, from inside whichever
// Xlib call found it: on the program's one thread, and never while the App is
// being updated (the App makes no window calls). No window call can work any
// more, so the run is stored here and the process ends without the shutdown,
// which would talk to the server again.
[[noreturn]] void display_lost() {
    if (live_app != nullptr) live_app->save(true);
    _exit(DISPLAY_LOST);
}

// The keyboard keys of the input layer, read from an X keymap instead of the
// window's key events: the same key table, through the raylib key reads.
class KeymapKeys final : public nyrel::input::RaylibInput {
public:
    explicit KeymapKeys(const nyrel::x11::Keymap& keymap) : keymap_(keymap) {}
    bool gamepad_available(int) override { return false; }
    bool gamepad_button_down(int, int) override { return false; }
    float gamepad_axis(int, int) override { return 0.0f; }
    const char* gamepad_name(int) override { return nullptr; }
    bool key_down(int key) override {
        const std::optional<unsigned> code = nyrel::x11::key_code(key);
        return code && (keymap_[*code / 8] >> (*code % 8) & 1u) != 0;
    }

private:
    const nyrel::x11::Keymap& keymap_;
};

// The controls held on the keyboard as the X server knows them, through the
// reader's mapping. A key held since before the window had the focus shows
// here although the window has had no event of it.
class ServerKeyboard final : public nyrel::KeyboardProbe {
public:
    explicit ServerKeyboard(const nyrel::input::InputReader& reader) : reader_(reader) {}
    std::optional<std::array<bool, nyrel::input::BUTTON_COUNT>> held() override {
        const std::optional<nyrel::x11::Keymap> keymap = nyrel::x11::query_keymap();
        if (!keymap) return std::nullopt;
        KeymapKeys keys(*keymap);
        nyrel::input::RawInput raw;
        raw.held_keys = nyrel::input::read_keyboard(keys);
        return nyrel::input::evaluate(reader_.mapping, raw).held;
    }

private:
    const nyrel::input::InputReader& reader_;
};

}  // namespace

int main() {
    SetTraceLogLevel(LOG_WARNING);
    InitWindow(0, 0, "Nyrel Stack");
    if (!IsWindowReady()) {
        std::fputs("Error: \"could not open the display\"\n", stderr);
        return 1;
    }
    // From here on a lost display ends the program quietly, storing the live
    // run once there is an App.
    nyrel::x11::on_connection_lost(display_lost);
    SetExitKey(KEY_NULL);
    SetTargetFPS(60);

    // The launcher's variables, read here once; created in this order;
    // released below in the shutdown order.
    const nyrel::Launch launch = nyrel::Launch::from_environment();
    std::optional<nyrel::App> app(nyrel::App::load(launch));
    live_app = &*app;
    std::optional<nyrel::Art> art;
    art.emplace(app->zh, launch);
    std::optional<nyrel::Audio> audio(nyrel::Audio::open());
    std::optional<nyrel::input::InputReader> reader(nyrel::input::InputReader::open(launch));
    ServerKeyboard keyboard(*reader);
    nyrel::FrameLoop loop;
    loop.keyboard = &keyboard;

    std::thread stop_watch = catch_stop_signals();

    while (!app->quit && !stop_requested && !WindowShouldClose()) {
        const float dt = nyrel::clamp_dt(GetFrameTime());
        float music = 0.0f;
        if (IsWindowFocused()) {
            const nyrel::input::InputFrame frame = reader->poll(GetTime());
            music = loop.focused(*app, frame, *audio, dt);
        } else {
            music = loop.unfocused(*app);
        }
        audio->update_music(music);
        art->draw(*app);
    }

    end_stop_watch(stop_watch);
    app->save(true);
    audio.reset();
    art.reset();
    CloseWindow();
    live_app = nullptr;
    reader.reset();
    app.reset();
    return 0;
}
