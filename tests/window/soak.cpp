// Soak: the real program under Xvfb, played at random for minutes across
// every scene (menus, the guide, settings flips, runs in every mode with
// moves, drops, holds, pauses, restarts and focus changes), while its
// resident memory is sampled. It must never crash, never print anything on
// standard error (so no sanitizer report when the sanitizer build is tested
// through NYREL_TEST_PROGRAM), close cleanly, leave a progress file that
// loads, and hold its memory flat after the first minute.
//
// NYREL_SOAK_SECONDS sets the length (default 75), NYREL_SOAK_SEED the
// random script, NYREL_SOAK_REPORT a file that receives the memory curve.
// tools/bench/soak.sh runs the long soak with the sanitizer build and the
// start-and-close case under valgrind.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "app/app.hpp"
#include "harness.hpp"

namespace nyrel::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

long environment_number(const char* name, long fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 10) : fallback;
}

// The program's process: the child of this test whose working directory is
// the program's temporary directory.
std::optional<int> program_pid(const Program& game) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code error;
        const auto cwd = std::filesystem::read_symlink(entry.path() / "cwd", error);
        if (!error && cwd == game.root()) return std::stoi(name);
    }
    return std::nullopt;
}

// Resident memory in KiB, from /proc/<pid>/status.
std::optional<long> resident_kib(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return std::nullopt;
}

bool sanitizer_report(const std::string& text) {
    for (const char* mark : {"AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer", "runtime error:"}) {
        if (text.find(mark) != std::string::npos) return true;
    }
    return false;
}

// Plays the program at random. It keeps a model of the scene it is in from
// the menus' fixed layout, and learns that a run ended from the progress
// file, whose checkpoint is cleared at once when a run ends.
class Player {
public:
    // after_tap runs after every key, for sampling; no episode runs past
    // the deadline by more than a few keys.
    Player(Program& game, std::uint64_t seed, Clock::time_point deadline, std::function<void()> after_tap)
        : game_(game), random_(seed), deadline_(deadline), after_tap_(std::move(after_tap)) {}

    int episodes = 0;
    int taps = 0;
    int runs = 0;
    int ended_runs = 0;
    int pauses = 0;
    int focus_changes = 0;
    int setting_flips = 0;

    // One episode from Home with its first item highlighted back to Home.
    void episode() {
        ++episodes;
        switch (pick(10)) {
        case 0: guide(); break;
        case 1:
        case 2: settings(); break;
        default: play(); break;
        }
    }

private:
    std::size_t pick(std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(random_); }

    void tap(const std::string& key) {
        ++taps;
        game_.tap(key, std::chrono::milliseconds(30 + pick(90)));
        after_tap_();
    }
    void taps_of(const std::string& key, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) tap(key);
    }
    template <std::size_t N>
    void tap_any(const std::array<const char*, N>& keys) {
        tap(keys[pick(N)]);
    }

    bool checkpoint() const {
        const std::optional<Data> data = read_progress(game_.save_dir() / "progress.json");
        return data && data->checkpoint.has_value();
    }

    // Keys that mean nothing in a scene, reserved ones included.
    static constexpr std::array<const char*, 9> NOISE{"i", "u", "z", "c", "o", "r", "Escape", "Tab", "F1"};

    void guide() {
        taps_of("Down", checkpoint() ? 2 : 1);  // "How to play"
        tap("space");
        for (std::size_t i = 0, n = 2 + pick(6); i < n; ++i) {
            tap_any(std::array<const char*, 6>{"Left", "Right", "Up", "Down", "q", "p"});
        }
        if (chance(0.3)) tap_any(NOISE);
        tap(chance(0.5) ? "space" : "BackSpace");
    }

    void settings() {
        taps_of("Down", checkpoint() ? 3 : 2);  // "Settings"
        tap("space");
        for (std::size_t i = 0, n = 3 + pick(10); i < n; ++i) {
            const std::size_t key = pick(5);
            tap(std::array<const char*, 5>{"Up", "Down", "Left", "Right", "space"}[key]);
            if (key >= 2) ++setting_flips;
        }
        tap("BackSpace");
    }

    // Into a run: Continue, or a mode of New run (through the prompt that
    // replaces a saved run).
    void enter_run() {
        const bool saved = checkpoint();
        if (saved && chance(0.5)) {
            tap("space");  // Continue
        } else {
            if (saved) tap("Down");  // "New run"
            tap("space");
            taps_of("Down", pick(3));  // the mode
            tap("space");
            if (saved) {
                tap("Down");  // "Start new run"
                tap("space");
            }
        }
        ++runs;
        Program::wait(1000ms);  // GET READY
    }

    // A run ended: the Result scene, on "Play again".
    bool after_end() {
        ++ended_runs;
        if (chance(0.5)) {
            tap("BackSpace");  // Main menu
            return false;
        }
        tap("space");  // Play again
        if (!eventually([&] { return checkpoint(); }, 2s)) return false;  // it was the main menu after all
        ++runs;
        Program::wait(1000ms);
        return true;
    }

    void pause_and_resume() {
        ++pauses;
        tap("p");
        taps_of(chance(0.5) ? "Up" : "Down", pick(4));
        tap(chance(0.5) ? "p" : "BackSpace");
        Program::wait(1000ms);
    }

    void lose_focus() {
        ++focus_changes;
        game_.focus_away();
        Program::wait(std::chrono::milliseconds(200 + pick(800)));
        game_.focus_back();
        Program::wait(1200ms);  // the input gate waits for a quiet moment
        tap("p");               // the run was paused
        Program::wait(1000ms);
    }

    void restart() {
        tap("p");
        tap("Down");  // "Restart"
        tap("space");
        if (chance(0.5)) {
            tap("space");  // "Keep this run"
            tap("p");
        } else {
            tap("Down");  // "Start new run"
            tap("space");
            ++runs;
        }
        Program::wait(1000ms);
    }

    void play() {
        enter_run();
        const auto end = std::min(deadline_, Clock::now() + std::chrono::seconds(8 + pick(30)));
        while (Clock::now() < end) {
            const std::size_t action = pick(100);
            if (action < 4) {
                pause_and_resume();
            } else if (action < 6) {
                lose_focus();
            } else if (action < 7) {
                restart();
            } else if (action < 12) {
                // A held direction: soft drop or sideways auto-repeat.
                const char* key = std::array<const char*, 3>{"Down", "Left", "Right"}[pick(3)];
                game_.tap(key, std::chrono::milliseconds(150 + pick(450)));
                ++taps;
                after_tap_();
            } else if (action < 14) {
                tap_any(NOISE);
            } else {
                tap_any(std::array<const char*, 10>{"Left", "Right", "Left", "Right", "space", "BackSpace", "Up",
                                                     "Down", "q", "e"});
            }
            if (!checkpoint() && !after_end()) return;  // back on Home
        }
        // Save & main menu.
        tap("p");
        taps_of("Down", 2);
        tap("space");
    }

    Program& game_;
    std::mt19937_64 random_;
    Clock::time_point deadline_;
    std::function<void()> after_tap_;
};

struct Sample {
    double seconds;
    long kib;
};

TEST(Soak, RandomPlayAcrossEveryScene) {
    const long seconds = environment_number("NYREL_SOAK_SECONDS", 75);
    const auto seed = static_cast<std::uint64_t>(environment_number("NYREL_SOAK_SEED", 20261218));
    // A small quarantine keeps the sanitizer build's memory a measure of the
    // program's own, instead of a pool that fills for minutes.
    Session game({.environment = {{{"ASAN_OPTIONS", "quarantine_size_mb=4:detect_leaks=0"}}, {}}, .patience = 60s});
    ASSERT_TRUE(game.start());
    const std::optional<int> pid = program_pid(game);
    ASSERT_TRUE(pid.has_value());

    std::vector<Sample> samples;
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::seconds(seconds);
    auto next_sample = start;
    const auto sample = [&] {
        if (Clock::now() < next_sample) return;
        next_sample += 5s;
        if (const std::optional<long> kib = resident_kib(*pid)) {
            samples.push_back({std::chrono::duration<double>(Clock::now() - start).count(), *kib});
        }
    };
    Player player(game, seed, deadline, sample);
    while (Clock::now() < deadline) {
        sample();
        player.episode();
        ASSERT_TRUE(game.running()) << "the program ended during play: " << game.stderr_text();
    }

    game.close_window();
    const std::optional<int> status = game.wait_exit(60s);
    ASSERT_TRUE(status.has_value()) << "the program did not close";
    EXPECT_EQ(*status, 0);
    const std::string errors = game.stderr_text();
    EXPECT_FALSE(sanitizer_report(errors)) << errors;
    EXPECT_EQ(errors, "");
    EXPECT_TRUE(read_progress(game.save_dir() / "progress.json").has_value()) << "the progress file does not load";

    // The memory curve, and its growth after the first minute.
    std::ostringstream curve;
    curve << "soak " << seconds << " s, " << player.episodes << " episodes, " << player.taps << " taps, "
          << player.runs << " runs (" << player.ended_runs << " ended), " << player.pauses << " pauses, "
          << player.focus_changes << " focus changes, " << player.setting_flips << " setting keys\n";
    long settled = -1, highest = 0;
    for (const Sample& point : samples) {
        curve << "  t=" << static_cast<int>(point.seconds) << " s  VmRSS " << point.kib << " KiB\n";
        if (point.seconds < 60.0) continue;
        if (settled < 0) settled = point.kib;
        highest = std::max(highest, point.kib);
    }
    if (settled >= 0) curve << "  growth after the first minute: " << highest - settled << " KiB\n";
    std::printf("%s", curve.str().c_str());
    if (const char* report = std::getenv("NYREL_SOAK_REPORT")) std::ofstream(report) << curve.str();
    if (settled >= 0) {
        // A small allowance for allocator and driver pools settling.
        constexpr long BOUND_KIB = 8 * 1024;
        EXPECT_LE(highest - settled, BOUND_KIB) << curve.str();
    }
}

// Start, a few menu steps, close: short enough to run under valgrind, which
// tools/bench/soak.sh does with NYREL_TEST_PROGRAM naming a wrapper.
TEST(Soak, StartAndClose) {
    const auto patience = std::chrono::seconds(environment_number("NYREL_SOAK_PATIENCE", 30));
    Session game({.patience = patience});
    ASSERT_TRUE(game.start());
    for (const char* key : {"Down", "Down", "space", "space", "BackSpace", "space", "space"}) {
        game.tap(key, 200ms);  // Settings, one flip, back; New run, Marathon
        Program::wait(300ms);
    }
    Program::wait(2s);
    game.close_window();
    const std::optional<int> status = game.wait_exit(patience * 4);
    ASSERT_TRUE(status.has_value()) << "the program did not close";
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(game.stderr_text(), "");
}

}  // namespace
}  // namespace nyrel::testing
