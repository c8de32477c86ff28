// Nyrel Stack: opens the window, creates the long-lived objects in a fixed
// order, runs one frame per display refresh until the player leaves, then
// saves and tears everything down in a fixed order.
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include <raylib.h>

#include "app/app.hpp"
#include "app/frame_loop.hpp"
#include "input.hpp"
#include "sound/audio.hpp"
#include "stop.hpp"
#include "text/launch.hpp"
#include "verify.hpp"
#include "visual/art.hpp"
#include "window.hpp"
#include "x11.hpp"

namespace {

// How much free memory at the top of the heap stays in the process.
constexpr int KEEP_HEAP_TOP = 64 << 20;

// Exit status when the display went away under the running game: neither a
// normal end (0) nor a display that could not be opened (1).
constexpr int DISPLAY_LOST = 2;

// The App whose live run is stored when the display goes away.
nyrel::App* live_app = nullptr;

// Called when the connection to the X server breaks or the game's window is
// destroyed under it, from inside whichever Xlib call found it: on the main
// thread, and never while the App is being updated (the App makes no window
// calls). No window call can work any more, so the run is stored here (after
// the write in flight, if any) and the process ends without the shutdown,
// which would talk to the server again.
[[noreturn]] void display_lost() {
    if (live_app != nullptr) live_app->save_and_wait(true);
    _exit(DISPLAY_LOST);
}

// Ends the process at once with status: for a shutdown whose final save
// could not complete in time, where releasing the App would wait for its
// writer, held in a call to storage that no longer answers.
[[noreturn]] void end_now(int status) {
    std::fflush(nullptr);
    _exit(status);
}

constexpr int FPS = 60;

// A frame that presents nothing: what raylib's EndDrawing does after its
// buffer swap, without the swap. It waits out the rest of the frame that
// began at `start` (sleeping; raylib is built without its busy-wait) and
// reads the input and window events, so that input and sound still come at
// the frame rate while the screen keeps the last frame drawn.
void rest(double start) {
    const double left = 1.0 / FPS - (GetTime() - start);
    if (left > 0.0) WaitTime(left);
    PollInputEvents();
    // raylib's frame clock starts the next frame here, as after a swap: the
    // frame drawn next then waits out its own time, not none (it would
    // count the rest as its own work). BeginDrawing only sets that clock
    // and the CPU-side matrix; it makes no GL call.
    BeginDrawing();
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything opens a file: a launcher may have closed standard
    // error, and the X connection must not take its number.
    nyrel::fill_closed_standard_streams();
    // The two options, which open no window and no sound; any other
    // argument is ignored.
    if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
        nyrel::print_usage(stdout);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--verify") == 0) {
        if (argc < 3) {
            std::fputs("nyrel-stack: --verify needs a FILE\n", stderr);
            return nyrel::UNREADABLE;
        }
        return nyrel::verify_replay(argv[2], stdout, stderr);
    }
    // The GL rasterizer allocates and frees a 64 KiB vertex buffer for every
    // draw, some twenty a frame. With glibc's default trim threshold each
    // free hands the top of the heap back to the kernel and the next
    // allocation faults it in again, page by page: tens of thousands of page
    // faults a second. A high threshold keeps that memory in the heap.
    mallopt(M_TRIM_THRESHOLD, KEEP_HEAP_TOP);
    // Before any thread exists: the threads to come keep the stop signals
    // blocked, and only this one takes them.
    nyrel::hold_stop_signals();
    SetTraceLogLevel(LOG_WARNING);
    const nyrel::window::Opened opened = nyrel::window::open(0, 0, "Nyrel Stack");
    if (opened != nyrel::window::Opened::Ready) {
        std::fputs(opened == nyrel::window::Opened::NoContext ? "Error: \"could not create an OpenGL context\"\n"
                                                             : "Error: \"could not open the display\"\n",
                   stderr);
        return 1;
    }
    // From here on a lost display ends the program quietly, storing the live
    // run once there is an App.
    nyrel::x11::on_window_lost(display_lost);
    SetExitKey(KEY_NULL);
    SetTargetFPS(FPS);

    // The launcher's variables, read here once; created in this order;
    // released below in the shutdown order.
    const nyrel::Launch launch = nyrel::Launch::from_environment();
    std::optional<nyrel::App> app(nyrel::App::load(launch));
    // Saves are written on a thread of their own from here on, so that slow
    // storage never stalls a frame.
    app->write_in_background();
    live_app = &*app;
    std::optional<nyrel::Art> art;
    art.emplace(app->zh, launch);
    std::optional<nyrel::Audio> audio(nyrel::Audio::open());
    std::optional<nyrel::input::InputReader> reader(nyrel::input::InputReader::open(launch));
    // The player's bindings are laid over the platform's mapping; the loop
    // hands every change of them to the reader.
    app->use_platform_mapping(reader->mapping);
    nyrel::x11::ServerKeyboard keyboard(*reader);
    nyrel::FrameLoop loop;
    loop.keyboard = &keyboard;
    loop.mapping = &reader->mapping;
    loop.hand_mapping(*app);

    // Installed where GLFW can be woken; its watcher ends before the window
    // closes.
    std::optional<nyrel::StopSignals> stop(std::in_place);

    nyrel::Stillness still;
    nyrel::FrameClock frame_clock;
    double frame_start = GetTime();
    while (!app->quit && !stop->requested() && !WindowShouldClose()) {
        // The frame time from one frame's start to the next, drawn or not
        // (raylib's own frame time counts only the frames it presents), in
        // whole ticks.
        const double now = GetTime();
        const float dt = frame_clock.next(now - frame_start);
        frame_start = now;
        float music = 0.0f;
        if (IsWindowFocused()) {
            const nyrel::input::InputFrame frame = reader->poll(GetTime());
            music = loop.focused(*app, frame, *audio, dt);
        } else {
            music = loop.unfocused(*app);
        }
        audio->update_music(music);
        audio->set_effects_volume(nyrel::effects_volume(app->data.options));
        // A still screen is drawn only while it changes; at rest the frame
        // shows nothing new and only waits and reads the input.
        if (!still.resting() || still.must_draw(art->look(*app))) {
            still.drawn(art->draw(*app));
        } else {
            rest(frame_start);
        }
        nyrel::x11::check_window();
    }

    stop.reset();
    // Waits for the write in flight, then stores the final record; storage
    // that no longer answers holds the exit up for EXIT_WAIT at most.
    const bool saved = app->save_and_wait(true);
    audio.reset();
    art.reset();
    CloseWindow();
    live_app = nullptr;
    reader.reset();
    if (!saved) end_now(0);
    app.reset();
    return 0;
}
