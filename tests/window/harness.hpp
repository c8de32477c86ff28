// Real-window test harness: runs the real nyrel-stack under a private Xvfb,
// drives it as a player would (keys through XTest, input focus, the window
// manager's close message) and looks at it (screenshots read at canvas
// coordinates, the files it leaves behind).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nyrel::testing {

// A private X server on a free display number, stopped with the object.
class Xvfb {
public:
    Xvfb(int width, int height);
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    const std::string& display() const { return display_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // Kills the server, as a crash would; the display is gone for good.
    void kill();
    bool alive() const { return pid_ > 0; }

private:
    int width_;
    int height_;
    int pid_ = -1;
    std::string display_;
};

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
    std::uint32_t value() const { return (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b; }
};

// A screenshot of the whole screen, with the canvas fit of the game (640 x
// 480 scaled uniformly and centred) to read pixels at canvas coordinates.
struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;  // row-major

    Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    // The screen pixel under the centre of canvas pixel (x, y).
    Rgb canvas(double x, double y) const;
    bool operator==(const Screenshot& other) const;
    // Writes a PNG (through ImageMagick's convert); false on failure.
    bool save_png(const std::filesystem::path& path) const;
};

// Distance between two colours: the largest channel difference.
int difference(Rgb a, Rgb b);

// The environment of a program run. HOME points into a fresh temporary
// directory unless set; the display is filled in by Program.
struct Environment {
    std::map<std::string, std::string> set;
    std::vector<std::string> unset;
};

// The real program, started on an Xvfb with its own temporary directory.
class Program {
public:
    // Starts nyrel-stack with a clean environment: PATH, DISPLAY, HOME (the
    // temporary directory's home/ unless the environment sets it) and what
    // the environment adds. LANG, PELLAN_* are not inherited. A command
    // (program and arguments) starts that in place of program_path().
    Program(const Xvfb& xvfb, Environment environment = {}, std::vector<std::string> command = {});
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The temporary directory of this run (removed at the end).
    const std::filesystem::path& root() const { return root_; }
    // Where the game keeps progress.json in this environment.
    const std::filesystem::path& save_dir() const { return save_dir_; }

    // Waits until the game's window is mapped, focused and drawn, then lets
    // the first frames pass; false on timeout or when the program ends.
    bool wait_window(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Waits until the game's window is mapped and gives it the focus, and
    // returns at once; false on timeout.
    bool wait_mapped(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Waits until the window is mapped and the game has drawn its first
    // frame into it, and returns at once; false on timeout or when the
    // program ends.
    bool wait_drawn(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // The window's size as the X server sees it.
    std::pair<int, int> window_size() const;
    std::string window_title() const;

    // Keys by X keysym name ("space", "Left", "Return", "p", "Escape").
    void press(const std::string& key);
    void release(const std::string& key);
    // Press, hold for the given time, release, then let a few frames pass.
    // The key stays down until the game has presented a frame after the
    // press, and the tap returns once a frame after the release has been
    // presented, however long the frames take.
    void tap(const std::string& key, std::chrono::milliseconds hold = std::chrono::milliseconds(70));
    // Waits until the game has presented the given number of frames from
    // now (or rested, as for wait_frame); two frames show its answer to
    // every key and focus change sent before the call.
    void wait_frames(int count);
    // Marks the present moment; wait_frame then waits (up to 5 s, or until
    // the program ends) for the game to present a frame after it, or to show
    // that it rests: a still screen is not drawn again, and three frames in
    // which the game read the input and had nothing new to show count as
    // the frame.
    void arm_frame();
    void wait_frame();
    // Starts keeping the X server's time (in ms) of every frame the game
    // presents, beside the frame waits above.
    void record_frames();
    // The times kept so far, oldest first, one per frame.
    const std::vector<unsigned long>& recorded_frames();
    // Moves the input focus to another window, and back to the game.
    void focus_away();
    void focus_back();
    // Waits until the input gate has opened after the focus arrived.
    static void settle();
    // Lets the game run for a while.
    static void wait(std::chrono::milliseconds time);

    Screenshot screenshot() const;

    // Asks the window to close, as a window manager does (WM_DELETE_WINDOW).
    void close_window();
    // Marks the window iconified, as a window manager does when it minimizes
    // it (its WM_STATE property set to IconicState).
    void minimize();
    // Sends the game's window a client message of the given type (an atom
    // name) with five 32-bit data items, as another client can.
    void send_message(const std::string& type, const std::array<long, 5>& data);
    // Destroys the game's window from this connection, as another client
    // can (XDestroyWindow); the game is not told beforehand.
    void destroy_window();
    // Sends a signal to the program.
    void signal(int number);
    // The exit status once the program has ended, or nothing on timeout.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(15));
    bool running();

    std::string stderr_text() const;
    std::string stdout_text() const;

private:
    struct X;
    const Xvfb* xvfb_;
    X* x_ = nullptr;
    std::filesystem::path root_;
    std::filesystem::path save_dir_;
    int pid_ = -1;
    std::optional<int> status_;
    unsigned long window_ = 0;
    unsigned long other_window_ = 0;
    std::vector<unsigned long> frames_;
    // The file in which the game's rests are counted (none for a command
    // other than a build of the game), and the count at the last arm_frame.
    std::filesystem::path rests_;
    unsigned long long rests_armed_ = 0;
    unsigned long long rests() const;
};

// ---- A window test's set-up, in one object ----------------------------------
//
// A Session is the program as a window test starts it: on a private Xvfb of
// the screen's size, with a HOME of its own, the progress file given and the
// launcher's variables. It is the Program, so the test drives it as one. A
// test names only what differs from the defaults of SessionSetup:
//
//     Session game({.progress = practice_o_progress(), .language = "en_US.UTF-8", .play = true});
//     ASSERT_TRUE(game.start());  // the window, then the run past GET READY
//     game.tap("Left");
//
// The program starts with the object; start() waits for its window (and for
// play, when asked), so a test can press keys before it, or wait its own way
// (wait_drawn). Everything ends with the object: the program, its folders,
// then the X server. A test that starts the program twice over the same
// progress uses two sessions over one save folder (PELLAN_SAVE_DIR or HOME
// in the environment), since the progress given is written at every start.
struct SessionSetup {
    // The X server's screen.
    int width = 640;
    int height = 480;
    // progress.json, written before the start where the program reads it:
    // under PELLAN_SAVE_DIR when the environment sets it, else under the HOME.
    // Without it the program finds none.
    std::optional<std::string> progress = {};
    // PELLAN_LANG, when not empty.
    std::string language = {};
    // The launcher's variables, set over the session's own HOME, or unset.
    Environment environment = {};
    // Started in place of the program (a shell that then runs it, another
    // build), as Program takes it.
    std::vector<std::string> command = {};
    // After the window: start a run of the mode at this card (0 Marathon,
    // 1 Sprint, 2 Practice) and wait until its GET READY has passed.
    bool play = false;
    int mode = 0;
    // How long the window may take to come.
    std::chrono::milliseconds patience = std::chrono::seconds(20);
};

namespace detail {
// What a session holds for its program, made before it starts: the X
// server and the session's folder (its HOME, with the progress written).
struct SessionGround {
    Xvfb server;
    std::filesystem::path folder;
    explicit SessionGround(const SessionSetup& setup);
    ~SessionGround();
    SessionGround(const SessionGround&) = delete;
    SessionGround& operator=(const SessionGround&) = delete;
};
}  // namespace detail

class Session : private detail::SessionGround, public Program {
public:
    explicit Session(const SessionSetup& setup = {});

    // Waits until the window is drawn and its input gate open, then starts
    // the run the setup asks for; says what went wrong otherwise (with what
    // the program wrote to standard error).
    ::testing::AssertionResult start();

    // The X server, to kill it under the game.
    Xvfb& xvfb() { return server; }

private:
    bool play_;
    int mode_;
    std::chrono::milliseconds patience_;
};

// Reads a whole file; empty when it does not exist.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text);

// Polls a condition until it holds or the time runs out.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        Program::wait(std::chrono::milliseconds(50));
    }
}

// The first screenshot of the game for which the condition holds, or nothing
// when none came before the time ran out.
std::optional<Screenshot> shot_when(Program& game, const std::function<bool(const Screenshot&)>& condition,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The writing end of the game's frame gate (frame_gate.cpp, preloaded into
// the game with its FIFO named in the environment): each byte written lets
// the game run one frame.
class Gate {
public:
    explicit Gate(const std::filesystem::path& fifo);
    ~Gate();
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    bool ok() const { return fd_ >= 0; }
    // Lets the game run this many more frames and waits until it has taken
    // them all (the last may still be running).
    bool grant(int frames);
    // Frames run freely again.
    void release();

private:
    int fd_;
};

// The path of the program under test.
std::filesystem::path program_path();

// ---- What the screen tests share, on the 640 x 480 canvas -------------------

// The accent of a Marathon run.
inline constexpr Rgb GLOW{0xcc, 0xf9, 0x80};
// A Practice run with an O at the spawn above an empty board, sound and
// motion off, as progress.json text.
std::string practice_o_progress();
// The canvas row at the middle of mode card i.
double card_row(int i);
// The highlighted mode card, or -1 when the mode cards are not on screen.
int select_selection(const Screenshot& shot);
// The GET READY countdown shows: its box outline in the run's accent.
bool get_ready(const Screenshot& shot, Rgb accent = GLOW);
// From Home (no checkpoint) into a run of the mode at card row mode (0 is
// Marathon); returns once the mode cards are gone, while the countdown may
// still show.
void start_run(Program& game, int mode = 0);
void start_marathon(Program& game);
// Waits until the GET READY countdown has passed.
void wait_until_playing(Program& game);
// start_run, then wait_until_playing.
void start_playing(Program& game, int mode = 0);

}  // namespace nyrel::testing
