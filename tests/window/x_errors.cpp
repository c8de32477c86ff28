// X protocol errors under the running game, caused by another client: one
// that takes the game's window away is a lost display (the run is stored, the
// program ends quietly with status 2); one that leaves the window usable is
// ignored and the game plays on.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <X11/Xlib.h>

#include "harness.hpp"

namespace nyrel::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

json stored_progress(const Program& game) {
    return json::parse(read_file(game.save_dir() / "progress.json"), nullptr, false);
}

int filled_cells(const json& run) {
    int filled = 0;
    for (const json& row : run["grid"]) {
        for (const json& cell : row) filled += cell.get<int>() != 0 ? 1 : 0;
    }
    return filled;
}

TEST(XErrors, TheWindowDestroyedDuringPlayStoresTheRunAndEndsQuietlyWithStatusTwo) {
    Session game({.language = "en"});
    ASSERT_TRUE(game.start());
    game.tap("space");  // New run
    game.tap("space");  // Marathon
    // A new run is stored at once, with its clock at 0 and an empty board.
    ASSERT_TRUE(eventually([&] { return stored_progress(game).value("checkpoint", json()).is_object(); }))
        << "no run started";
    ASSERT_EQ(filled_cells(stored_progress(game)["checkpoint"]), 0);
    // Past GET READY, one piece dropped, then play on for a while: at least
    // 1.5 s and 40 frames, so that the run's clock has passed a second even
    // on a machine too loaded for 60 frames a second.
    Program::wait(1500ms);
    game.wait_frames(20);
    game.tap("Up");  // hard drop
    const auto end = std::chrono::steady_clock::now() + 1500ms;
    for (int frames = 0; frames < 40 || std::chrono::steady_clock::now() < end; ++frames) game.wait_frames(1);

    game.destroy_window();
    EXPECT_EQ(game.wait_exit(), 2);
    EXPECT_EQ(game.stderr_text(), "");
    const json stored = stored_progress(game);
    ASSERT_TRUE(stored.is_object());
    ASSERT_TRUE(stored["checkpoint"].is_object()) << stored.dump();
    EXPECT_GE(stored["checkpoint"]["elapsed"].get<float>(), 1.0f) << "the live run was not stored";
    EXPECT_EQ(filled_cells(stored["checkpoint"]), 4) << "the live run was not stored";
}

// A window id that named a window of a client that has gone.
unsigned long vanished_window(const Xvfb& xvfb) {
    Display* dpy = XOpenDisplay(xvfb.display().c_str());
    if (dpy == nullptr) return 0;
    const Window window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 4, 4, 0, 0, 0);
    XDestroyWindow(dpy, window);
    XCloseDisplay(dpy);
    return window;
}

// A file dragged over the game from a program that quits before the drop: the
// window's answers to the drag go to a window that no longer exists, and the
// server answers them with BadWindow.
TEST(XErrors, AnErrorOnAWindowOfAnotherClientIsIgnored) {
    Session game;
    ASSERT_TRUE(game.start());
    const long source = static_cast<long>(vanished_window(game.xvfb()));
    ASSERT_NE(source, 0);
    constexpr long DRAG_PROTOCOL_VERSION = 5;
    game.send_message("XdndEnter", {source, DRAG_PROTOCOL_VERSION << 24, 0, 0, 0});
    game.send_message("XdndPosition", {source, 0, (100L << 16) | 100L, CurrentTime, 0});
    game.send_message("XdndDrop", {source, 0, CurrentTime, 0, 0});
    game.wait_frames(10);
    EXPECT_TRUE(game.running()) << "status " << game.wait_exit().value_or(-1);
    EXPECT_EQ(game.stderr_text(), "");

    // And the game still ends as a player ends it.
    game.close_window();
    EXPECT_EQ(game.wait_exit(), 0);
    EXPECT_EQ(game.stderr_text(), "");
}

}  // namespace
}  // namespace nyrel::testing
