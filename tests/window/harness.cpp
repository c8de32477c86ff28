#include "harness.hpp"
#include "visual/layout.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <utility>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>

extern char** environ;

namespace nyrel::testing {

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("harness: " + what); }

// Waits for a child with a time limit; the exit status, or nothing.
std::optional<int> wait_child(int pid, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int status = 0;
        const int r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
            return -1;
        }
        if (r < 0) return -1;
        if (std::chrono::steady_clock::now() > end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void stop_child(int pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    if (!wait_child(pid, std::chrono::seconds(3))) {
        kill(pid, SIGKILL);
        wait_child(pid, std::chrono::seconds(3));
    }
}

std::string property_text(Display* dpy, Window w, const char* name) {
    Atom atom = XInternAtom(dpy, name, False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty(dpy, w, atom, 0, 1024, False, AnyPropertyType, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr) {
        if (format == 8) text.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return text;
}

long property_cardinal(Display* dpy, Window w, const char* name) {
    Atom atom = XInternAtom(dpy, name, False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long value = -1;
    if (XGetWindowProperty(dpy, w, atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr) {
        if (format == 32 && count == 1) value = *reinterpret_cast<long*>(data);
        XFree(data);
    }
    return value;
}

// The viewable top-level window of the given process, or 0.
Window find_window(Display* dpy, int pid) {
    Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(dpy, root, &root, &parent, &children, &count) == 0) return 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(dpy, children[i], &attributes) == 0) continue;
        if (attributes.map_state != IsViewable) continue;
        if (property_cardinal(dpy, children[i], "_NET_WM_PID") == pid) found = children[i];
    }
    if (children != nullptr) XFree(children);
    return found;
}

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// The game has drawn into its window: a new window is black until the first
// frame, and every scene draws a backdrop that is not.
bool drawn(const Screenshot& shot) {
    return std::any_of(shot.pixels.begin(), shot.pixels.end(), [](Rgb p) { return p.r + p.g + p.b > 30; });
}

}  // namespace

// ---------------------------------------------------------------- Xvfb ----

namespace {

// Starts one Xvfb with the screen given, its output in log_fd. Its pid and
// display number, or a pid with an empty number when it wrote none within
// 20 s (the pid is then already stopped).
std::pair<int, std::string> start_xvfb(const std::string& screen, int log_fd) {
    int fds[2];
    if (pipe(fds) != 0) fail("pipe");
    const std::string fd = std::to_string(fds[1]);
    const int pid = fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        close(fds[0]);
        dup2(log_fd, 1);
        dup2(log_fd, 2);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        if (poll(&p, 1, 100) > 0) {
            char c = 0;
            const ssize_t n = read(fds[0], &c, 1);
            if (n <= 0) break;
            if (c == '\n') break;
            number += c;
        }
    }
    close(fds[0]);
    if (number.empty()) stop_child(pid);
    return {pid, number};
}

}  // namespace

Xvfb::Xvfb(int width, int height) : width_(width), height_(height) {
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // The server's own output is kept, so that a server that does not start
    // says why in the failure.
    char log_name[] = "/tmp/nyrel-xvfb-XXXXXX";
    const int log_fd = mkstemp(log_name);
    if (log_fd < 0) fail("mkstemp");
    unlink(log_name);
    // Starting a server is the tests' own set-up, not what they test: a
    // second try covers a start that a loaded machine lets time out.
    std::string number;
    for (int attempt = 0; attempt < 2 && number.empty(); ++attempt) {
        std::tie(pid_, number) = start_xvfb(screen, log_fd);
    }
    if (number.empty()) {
        pid_ = -1;
        std::string log(4096, '\0');
        const ssize_t length = pread(log_fd, log.data(), log.size(), 0);
        log.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
        close(log_fd);
        fail("Xvfb did not start twice; its output: " + log);
    }
    close(log_fd);
    display_ = ":" + number;
}

Xvfb::~Xvfb() { stop_child(pid_); }

void Xvfb::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    wait_child(pid_, std::chrono::seconds(5));
    pid_ = -1;
}

// ---------------------------------------------------------- Screenshot ----

Rgb Screenshot::canvas(double x, double y) const {
    const double scale = std::min(width / 640.0, height / 480.0);
    const double ox = (width - 640.0 * scale) / 2.0;
    const double oy = (height - 480.0 * scale) / 2.0;
    const int px = static_cast<int>(std::floor(ox + (x + 0.5) * scale));
    const int py = static_cast<int>(std::floor(oy + (y + 0.5) * scale));
    return at(std::clamp(px, 0, width - 1), std::clamp(py, 0, height - 1));
}

bool Screenshot::operator==(const Screenshot& other) const {
    return width == other.width && height == other.height && pixels == other.pixels;
}

bool Screenshot::save_png(const std::filesystem::path& path) const {
    const std::filesystem::path ppm = path.string() + ".ppm";
    {
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n" << width << ' ' << height << "\n255\n";
        for (const Rgb& p : pixels) out.put(static_cast<char>(p.r)).put(static_cast<char>(p.g)).put(static_cast<char>(p.b));
        if (!out) return false;
    }
    const std::string command = "convert '" + ppm.string() + "' '" + path.string() + "' 2>/dev/null";
    const bool ok = std::system(command.c_str()) == 0;
    std::filesystem::remove(ppm);
    return ok;
}

int difference(Rgb a, Rgb b) {
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

// ------------------------------------------------------------- Program ----

// The connection, and a damage record on the game's window: every frame the
// game presents (a buffer swap, drawn into the window) damages it, so its
// events tell the harness that a frame has gone by, however slow the frames.
struct Program::X {
    Display* dpy = nullptr;
    int damage_event = 0;
    Damage damage = 0;
    // A second record that reports every damaged rectangle with its time,
    // for record_frames; 0 until then.
    Damage recorder = 0;
};

namespace {

// Whether an event is a DAMAGE notice of the given record.
struct DamageOf {
    int type;
    Damage damage;
};
Bool is_damage_of(Display*, XEvent* event, XPointer wanted) {
    const auto* of = reinterpret_cast<const DamageOf*>(wanted);
    return event->type == of->type && reinterpret_cast<XDamageNotifyEvent*>(event)->damage == of->damage;
}

}  // namespace

namespace {

// Where the game keeps progress.json with the given environment.
std::filesystem::path save_dir_in(const std::map<std::string, std::string>& env) {
    const auto value = [&](const char* key) {
        const auto found = env.find(key);
        return found == env.end() ? std::string() : found->second;
    };
    if (!value("PELLAN_SAVE_DIR").empty()) return value("PELLAN_SAVE_DIR");
    if (value("XDG_DATA_HOME").starts_with('/')) return std::filesystem::path(value("XDG_DATA_HOME")) / "nyrel-stack";
    return std::filesystem::path(value("HOME")) / ".local" / "share" / "nyrel-stack";
}

}  // namespace

std::filesystem::path program_path() {
    // Another build of the program can be tested in place of the built one.
    if (const char* other = std::getenv("NYREL_TEST_PROGRAM")) return other;
    return NYREL_PROGRAM;
}

Program::Program(const Xvfb& xvfb, Environment environment, std::vector<std::string> command) : xvfb_(&xvfb), x_(new X) {
    char pattern[] = "/tmp/nyrel-window-XXXXXX";
    if (mkdtemp(pattern) == nullptr) fail("mkdtemp");
    root_ = pattern;
    std::filesystem::create_directories(root_ / "home");

    std::map<std::string, std::string> env;
    if (const char* path = std::getenv("PATH")) env["PATH"] = path;
    env["DISPLAY"] = xvfb.display();
    env["HOME"] = (root_ / "home").string();
    for (const auto& [key, value] : environment.set) env[key] = value;
    for (const auto& key : environment.unset) env.erase(key);
    // The game's rests are counted for the frame waits (frame_rests.c),
    // beside whatever else a test preloads into it: in a build of the game
    // run straight, not in a command that runs it otherwise (an emulator).
    if (command.empty() || std::filesystem::path(command.front()).filename() == "nyrel-stack") {
        rests_ = root_ / "rests";
        env["NYREL_TEST_RESTS"] = rests_.string();
        const auto preload = env.find("LD_PRELOAD");
        env["LD_PRELOAD"] = std::string(NYREL_FRAME_RESTS_LIBRARY) +
                            (preload != env.end() && !preload->second.empty() ? " " + preload->second : "");
    }

    save_dir_ = save_dir_in(env);

    std::vector<std::string> entries;
    for (const auto& [key, value] : env) entries.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);

    if (command.empty()) command.push_back(program_path().string());
    std::vector<char*> argv;
    for (auto& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string out = (root_ / "stdout.txt").string();
    const std::string err = (root_ / "stderr.txt").string();
    pid_ = fork();
    if (pid_ < 0) fail("fork");
    if (pid_ == 0) {
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        if (o >= 0) dup2(o, 1);
        if (e >= 0) dup2(e, 2);
        if (in >= 0) dup2(in, 0);
        if (chdir(root_.c_str()) != 0) _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }

    XSetErrorHandler(ignore_x_errors);
    x_->dpy = XOpenDisplay(xvfb.display().c_str());
    if (x_->dpy == nullptr) fail("cannot open " + xvfb.display());
}

Program::~Program() {
    if (!status_) {
        kill(pid_, SIGKILL);
        wait_child(pid_, std::chrono::seconds(5));
    }
    // With the server gone, any call on the connection would end this
    // process through Xlib's I/O error handler: the connection is left as is.
    if (x_->dpy != nullptr && xvfb_->alive()) {
        if (other_window_ != 0) XDestroyWindow(x_->dpy, other_window_);
        XCloseDisplay(x_->dpy);
    }
    delete x_;
    if (std::getenv("NYREL_KEEP_TEST_FILES") == nullptr) {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
}

bool Program::wait_mapped(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (!running()) return false;
        window_ = find_window(x_->dpy, pid_);
        if (window_ != 0) break;
        if (std::chrono::steady_clock::now() > end) return false;
        wait(std::chrono::milliseconds(5));
    }
    int error_base = 0;
    if (x_->damage == 0 && XDamageQueryExtension(x_->dpy, &x_->damage_event, &error_base)) {
        x_->damage = XDamageCreate(x_->dpy, window_, XDamageReportNonEmpty);
    }
    focus_back();
    return true;
}

bool Program::wait_drawn(std::chrono::milliseconds timeout) {
    const auto start = std::chrono::steady_clock::now();
    if (!wait_mapped(timeout)) return false;
    // The window maps before the game has loaded its fonts and sounds, which
    // takes longer than a second on a loaded machine: a screenshot before
    // the first frame shows a black window, and keys pressed and released
    // while it loads reach the game together, in its first frame.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(timeout - (std::chrono::steady_clock::now() - start));
    return eventually([&] { return !running() || drawn(screenshot()); }, left) && running();
}

bool Program::wait_window(std::chrono::milliseconds timeout) {
    if (!wait_mapped(timeout)) return false;
    const auto mapped = std::chrono::steady_clock::now();
    if (!wait_drawn(timeout)) return false;
    // Let the first frames be drawn and the input gate open: 1.1 s from the
    // mapping, and at least 0.3 s after the first frame.
    std::this_thread::sleep_until(std::max(mapped + std::chrono::milliseconds(1100),
                                           std::chrono::steady_clock::now() + std::chrono::milliseconds(300)));
    return true;
}

std::pair<int, int> Program::window_size() const {
    XWindowAttributes attributes{};
    XGetWindowAttributes(x_->dpy, window_, &attributes);
    return {attributes.width, attributes.height};
}

std::string Program::window_title() const {
    std::string title = property_text(x_->dpy, window_, "_NET_WM_NAME");
    if (title.empty()) title = property_text(x_->dpy, window_, "WM_NAME");
    return title;
}

void Program::press(const std::string& key) {
    const KeySym sym = XStringToKeysym(key.c_str());
    if (sym == NoSymbol) fail("unknown key " + key);
    XTestFakeKeyEvent(x_->dpy, XKeysymToKeycode(x_->dpy, sym), True, CurrentTime);
    XFlush(x_->dpy);
}

void Program::release(const std::string& key) {
    const KeySym sym = XStringToKeysym(key.c_str());
    if (sym == NoSymbol) fail("unknown key " + key);
    XTestFakeKeyEvent(x_->dpy, XKeysymToKeycode(x_->dpy, sym), False, CurrentTime);
    XFlush(x_->dpy);
}

unsigned long long Program::rests() const {
    if (rests_.empty()) return 0;
    return std::strtoull(read_file(rests_).c_str(), nullptr, 10);
}

void Program::arm_frame() {
    rests_armed_ = rests();
    if (x_->damage == 0) return;
    // Events of frames presented before this point are dropped: only a
    // frame that follows every request sent so far counts.
    XDamageSubtract(x_->dpy, x_->damage, None, None);
    XSync(x_->dpy, False);
    XEvent event;
    DamageOf own{x_->damage_event + XDamageNotify, x_->damage};
    while (XCheckIfEvent(x_->dpy, &event, is_damage_of, reinterpret_cast<XPointer>(&own))) {
    }
}

void Program::wait_frame() {
    if (x_->damage == 0) return;
    Display* dpy = x_->dpy;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    XEvent event;
    DamageOf own{x_->damage_event + XDamageNotify, x_->damage};
    while (!XCheckIfEvent(dpy, &event, is_damage_of, reinterpret_cast<XPointer>(&own))) {
        // A program that has ended, or stopped drawing, presents no frame.
        if (std::chrono::steady_clock::now() > end || !running()) return;
        // Nor does a still screen. The first rest counted after the mark may
        // have read the input before it, the second reads everything sent
        // before the mark, and the third found nothing new to show for it.
        if (!rests_.empty() && rests() >= rests_armed_ + 3) return;
        pollfd p{ConnectionNumber(dpy), POLLIN, 0};
        poll(&p, 1, 10);
        XEventsQueued(dpy, QueuedAfterReading);
    }
}

void Program::record_frames() {
    if (x_->damage == 0 || x_->recorder != 0) return;
    x_->recorder = XDamageCreate(x_->dpy, window_, XDamageReportRawRectangles);
    XSync(x_->dpy, False);
}

const std::vector<unsigned long>& Program::recorded_frames() {
    if (x_->recorder == 0) return frames_;
    XSync(x_->dpy, False);
    XEvent event;
    DamageOf recorder{x_->damage_event + XDamageNotify, x_->recorder};
    while (XCheckIfEvent(x_->dpy, &event, is_damage_of, reinterpret_cast<XPointer>(&recorder))) {
        // A frame may damage the window in several rectangles at one time.
        const unsigned long time = reinterpret_cast<XDamageNotifyEvent*>(&event)->timestamp;
        if (frames_.empty() || frames_.back() != time) frames_.push_back(time);
    }
    return frames_;
}

void Program::wait_frames(int count) {
    for (int i = 0; i < count; ++i) {
        arm_frame();
        wait_frame();
    }
}

void Program::tap(const std::string& key, std::chrono::milliseconds hold) {
    // The game reads the keyboard's state once a frame, after presenting the
    // previous one; a press and its release within one frame count as a
    // press, but the key is never seen held. The key stays down until a frame
    // has been presented after the press reached the game, so the game reads
    // it as held at least once, on a machine too loaded for the hold to span
    // a frame.
    press(key);
    arm_frame();
    wait(hold);
    wait_frame();
    release(key);
    arm_frame();
    wait(std::chrono::milliseconds(80));
    // And the frame that reads the release, so what the press did is on the
    // screen when the tap returns.
    wait_frame();
}

void Program::focus_away() {
    Display* dpy = x_->dpy;
    if (other_window_ == 0) {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        other_window_ = XCreateWindow(dpy, DefaultRootWindow(dpy), -20, -20, 4, 4, 0, CopyFromParent, InputOutput,
                                      CopyFromParent, CWOverrideRedirect, &attributes);
        XMapWindow(dpy, other_window_);
        XSync(dpy, False);
        wait(std::chrono::milliseconds(50));
    }
    XSetInputFocus(dpy, other_window_, RevertToParent, CurrentTime);
    XSync(dpy, False);
}

void Program::focus_back() {
    XSetInputFocus(x_->dpy, window_, RevertToParent, CurrentTime);
    XSync(x_->dpy, False);
}

void Program::settle() { wait(std::chrono::milliseconds(1100)); }

void Program::wait(std::chrono::milliseconds time) { std::this_thread::sleep_for(time); }

Screenshot Program::screenshot() const {
    Display* dpy = x_->dpy;
    const Window root = DefaultRootWindow(dpy);
    XWindowAttributes attributes{};
    XGetWindowAttributes(dpy, root, &attributes);
    XImage* image = XGetImage(dpy, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (image == nullptr) fail("XGetImage");
    Screenshot shot;
    shot.width = attributes.width;
    shot.height = attributes.height;
    shot.pixels.resize(static_cast<std::size_t>(shot.width) * shot.height);
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            shot.pixels[static_cast<std::size_t>(y) * shot.width + x] =
                Rgb{static_cast<std::uint8_t>((p >> 16) & 0xff), static_cast<std::uint8_t>((p >> 8) & 0xff),
                    static_cast<std::uint8_t>(p & 0xff)};
        }
    }
    XDestroyImage(image);
    return shot;
}

void Program::send_message(const std::string& type, const std::array<long, 5>& data) {
    Display* dpy = x_->dpy;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window_;
    event.xclient.message_type = XInternAtom(dpy, type.c_str(), False);
    event.xclient.format = 32;
    for (std::size_t i = 0; i < data.size(); ++i) event.xclient.data.l[i] = data[i];
    XSendEvent(dpy, window_, False, NoEventMask, &event);
    XFlush(dpy);
}

void Program::close_window() {
    send_message("WM_PROTOCOLS", {static_cast<long>(XInternAtom(x_->dpy, "WM_DELETE_WINDOW", False)), CurrentTime});
}

void Program::minimize() {
    Display* dpy = x_->dpy;
    const Atom state = XInternAtom(dpy, "WM_STATE", False);
    const long value[2] = {IconicState, None};
    XChangeProperty(dpy, window_, state, state, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(value), 2);
    XSync(dpy, False);
}

void Program::destroy_window() {
    XDestroyWindow(x_->dpy, window_);
    XSync(x_->dpy, False);
}

void Program::signal(int number) { kill(pid_, number); }

std::optional<int> Program::wait_exit(std::chrono::milliseconds timeout) {
    if (!status_) status_ = wait_child(pid_, timeout);
    return status_;
}

bool Program::running() {
    if (status_) return false;
    status_ = wait_child(pid_, std::chrono::milliseconds(0));
    return !status_;
}

std::string Program::stderr_text() const { return read_file(root_ / "stderr.txt"); }
std::string Program::stdout_text() const { return read_file(root_ / "stdout.txt"); }

// ------------------------------------------------------------- Session ----

namespace {

// The session's own HOME under its folder.
std::filesystem::path session_home(const std::filesystem::path& folder) { return folder / "home"; }

std::filesystem::path session_folder() {
    char pattern[] = "/tmp/nyrel-session-XXXXXX";
    if (mkdtemp(pattern) == nullptr) fail("mkdtemp");
    return pattern;
}

// The setup's environment over the session's HOME, with its language.
Environment session_environment(const SessionSetup& setup, const std::filesystem::path& folder) {
    Environment environment = setup.environment;
    environment.set.try_emplace("HOME", session_home(folder).string());
    if (!setup.language.empty()) environment.set["PELLAN_LANG"] = setup.language;
    return environment;
}

}  // namespace

detail::SessionGround::SessionGround(const SessionSetup& setup)
    : server(setup.width, setup.height), folder(session_folder()) {
    std::filesystem::create_directories(session_home(folder));
    if (setup.progress) {
        const Environment environment = session_environment(setup, folder);
        std::map<std::string, std::string> env = environment.set;
        for (const auto& key : environment.unset) env.erase(key);
        const std::filesystem::path save_dir = save_dir_in(env);
        // Without a HOME or PELLAN_SAVE_DIR the file would land under the
        // test's own working directory, where the program never looks.
        if (save_dir.is_relative()) fail("a progress file, but no HOME or PELLAN_SAVE_DIR to keep it in");
        write_file(save_dir / "progress.json", *setup.progress);
    }
}

detail::SessionGround::~SessionGround() {
    if (std::getenv("NYREL_KEEP_TEST_FILES") == nullptr) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

Session::Session(const SessionSetup& setup)
    : SessionGround(setup),
      Program(server, session_environment(setup, folder), setup.command),
      play_(setup.play),
      mode_(setup.mode),
      patience_(setup.patience) {}

::testing::AssertionResult Session::start() {
    if (!wait_window(patience_)) {
        const std::optional<int> status = wait_exit(std::chrono::milliseconds(0));
        auto failure = ::testing::AssertionFailure();
        if (status) {
            failure << "the program ended with status " << *status << " before its window came";
        } else {
            failure << "no window within " << patience_.count() << " ms";
        }
        return failure << "; its standard error: \"" << stderr_text() << "\"";
    }
    if (!play_) return ::testing::AssertionSuccess();
    const bool failed_before = ::testing::Test::HasFatalFailure();
    start_playing(*this, mode_);
    if (::testing::Test::HasFatalFailure() && !failed_before) {
        return ::testing::AssertionFailure() << "the run did not start";
    }
    return ::testing::AssertionSuccess();
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::optional<Screenshot> shot_when(Program& game, const std::function<bool(const Screenshot&)>& condition,
                                    std::chrono::milliseconds timeout) {
    std::optional<Screenshot> found;
    eventually(
        [&] {
            Screenshot shot = game.screenshot();
            if (!condition(shot)) return false;
            found = std::move(shot);
            return true;
        },
        timeout);
    return found;
}

std::string practice_o_progress() {
    std::string grid = "[";
    for (int row = 0; row < 22; ++row) grid += std::string(row == 0 ? "" : ",") + "[0,0,0,0,0,0,0,0,0,0]";
    grid += "]";
    return R"({"options":{"music":false,"sound":false,"ghost":true,"motion":false},"best_score":0,)"
           R"("best_sprint":null,"checkpoint":{"mode":"Practice","grid":)" +
           grid +
           R"(,"active":{"kind":"O","rot":0,"x":3,"y":2},"next":["O","O","O"],"held":null,"hold_used":false,)"
           R"("lines":0,"score":0,"elapsed":10.0,"ended":false,"won":false,)"
           R"("bag":{"seed":12345,"kinds":["I","O","T","J","L","S","Z"],"cursor":7},)"
           R"("fall":0.0,"lock":0.0,"resets":0,"lowest":2,"twisted":false,"combo":0,"chain":false,)"
           R"("pieces":0,"max_combo":0,"twists":0,"quads":0}})";
}

double card_row(int i) { return layout::CARD_TOP + layout::CARD_PITCH * i + layout::CARD_HEIGHT / 2; }

int select_selection(const Screenshot& shot) {
    // Each card's bar in the colour of its piece: T, I, S, L.
    const Rgb colours[] = {{0xbb, 0x9e, 0xfb}, {0x66, 0xda, 0xce}, {0xc7, 0xed, 0x83}, {0xff, 0xa0, 0x75}};
    for (int i = 0; i < 4; ++i) {
        if (shot.canvas(28, card_row(i)) == colours[i]) return i;
    }
    return -1;
}

bool get_ready(const Screenshot& shot, Rgb accent) { return shot.canvas(235, 234) == accent; }

void start_run(Program& game, int mode) {
    game.tap("space");  // New run
    ASSERT_TRUE(eventually([&] { return select_selection(game.screenshot()) == 0; })) << "no mode selection";
    for (int i = 0; i < mode; ++i) game.tap("Down");
    ASSERT_TRUE(eventually([&] { return select_selection(game.screenshot()) == mode; }));
    game.tap("space");
    // On a loaded machine the next screenshot can still show the mode cards,
    // which have no GET READY either: a caller waiting for the countdown to
    // pass would then press its keys into the countdown.
    ASSERT_TRUE(eventually([&] { return select_selection(game.screenshot()) < 0; })) << "the mode selection stayed";
}

Gate::Gate(const std::filesystem::path& fifo) : fd_(open(fifo.c_str(), O_WRONLY | O_CLOEXEC)) {}

Gate::~Gate() { release(); }

bool Gate::grant(int frames) {
    const std::string bytes(static_cast<std::size_t>(frames), 'f');
    if (write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return false;
    return eventually([&] {
        int left = 0;
        return ioctl(fd_, FIONREAD, &left) == 0 && left == 0;
    });
}

void Gate::release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

void start_marathon(Program& game) { start_run(game, 0); }

void wait_until_playing(Program& game) {
    ASSERT_TRUE(eventually([&] { return !get_ready(game.screenshot()); }, std::chrono::seconds(5)))
        << "GET READY never ended";
}

void start_playing(Program& game, int mode) {
    start_run(game, mode);
    if (::testing::Test::HasFatalFailure()) return;
    wait_until_playing(game);
}

}  // namespace nyrel::testing
