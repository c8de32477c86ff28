// What the player tunes and sees, in the real program: the handling numbers
// measured on screen as the falling piece's place over time, the quick retry
// by select (O on the keyboard), and the numbers of a run on the result.
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "harness.hpp"

namespace nyrel::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr Rgb LEVELS_4_TO_6{0x72, 0xeb, 0xe2};
constexpr Rgb O_FALLING{224, 185, 98};  // the O's colour darkened 9 % for the falling piece

// --- Progress fixtures ----------------------------------------------------------

// A run of mode with its active piece at the spawn, the bottom rows as ten
// digits each (bottom row last), and what else the snapshot should hold
// (",\"key\":value" pairs).
std::string checkpoint(const std::string& mode, const std::string& active, const std::vector<std::string>& bottom,
                       int lines, const std::string& elapsed, const std::string& extra = "") {
    std::string grid = "[";
    for (int row = 0; row < 22; ++row) {
        const int from_bottom = 21 - row;
        const std::string cells = from_bottom < static_cast<int>(bottom.size())
                                      ? bottom[bottom.size() - 1 - static_cast<std::size_t>(from_bottom)]
                                      : std::string(10, '0');
        grid += row == 0 ? "[" : ",[";
        for (int col = 0; col < 10; ++col) grid += std::string(col > 0 ? "," : "") + cells[col];
        grid += ']';
    }
    grid += ']';
    return R"({"mode":")" + mode + R"(","grid":)" + grid + R"(,"active":{"kind":")" + active +
           R"(","rot":0,"x":3,"y":2},"next":["O","O","O"],"held":null,"hold_used":false,"lines":)" +
           std::to_string(lines) + R"(,"score":1000,"elapsed":)" + elapsed +
           R"(,"ended":false,"won":false,"bag":{"seed":12345,"kinds":["I","O","T","J","L","S","Z"],"cursor":7},)"
           R"("fall":0.0,"lock":0.0,"resets":0,"lowest":2,"twisted":false,"combo":0,"chain":false)" +
           extra + "}";
}

std::string progress(const std::string& run, const std::string& handling = "", const std::string& best = "null") {
    return R"({"options":{"music":false,"sound":false,"ghost":true,"motion":false},)" +
           (handling.empty() ? std::string() : R"("handling":)" + handling + ",") + R"("best_score":0,"best_sprint":)" +
           best + R"(,"checkpoint":)" + run + "}";
}

// A Practice run with an O at the spawn above an empty board.
std::string practice_o() { return checkpoint("Practice", "O", {}, 0, "10.0"); }

// --- Reading the screen ----------------------------------------------------------

// The board column of the falling O's left half, or -1 when none shows in
// the top six rows.
int o_column(const Screenshot& shot) {
    for (int col = 0; col < 10; ++col) {
        for (int row = 0; row < 6; ++row) {
            if (difference(shot.canvas(224 + 18 * col + 9, 59 + 18 * row + 9), O_FALLING) <= 3) return col;
        }
    }
    return -1;
}

// The visible board row of the falling O's top half, or -1.
int o_row(const Screenshot& shot) {
    for (int row = 0; row < 20; ++row) {
        for (int col = 0; col < 10; ++col) {
            if (difference(shot.canvas(224 + 18 * col + 9, 59 + 18 * row + 9), O_FALLING) <= 3) return row;
        }
    }
    return -1;
}

bool result_dialog(const Screenshot& shot, Rgb accent) { return shot.canvas(320, 42) == accent; }

// The program with a progress file of its own, written before it starts.
struct SavedGame : Session {
    explicit SavedGame(const std::string& progress_text, const std::string& language = "en_US.UTF-8",
                       Environment environment = {})
        : Session({.progress = progress_text, .language = language, .environment = std::move(environment)}) {}

    std::optional<json> stored() const {
        const std::string text = read_file(save_dir() / "progress.json");
        json value = json::parse(text, nullptr, false);
        if (value.is_discarded()) return std::nullopt;
        return value;
    }

    // Continue from Home, then wait out the countdown.
    bool continue_run(Rgb accent = GLOW) {
        tap("space");
        return eventually([&] { return !get_ready(screenshot(), accent) && o_column(screenshot()) >= 0; }, 5s);
    }
};

// What a held key did over time: each screenshot with the seconds since the
// press before it was asked for and after it came back, and the bounds of
// the game time that had passed since the frame that took the press. The
// game's clock advances by each frame's time, capped at 60 ms, so on a loaded
// machine it falls behind the wall clock; the bounds come from the frames the
// game presented (the X server's time of each): at least the capped gaps of
// the frames presented before the screenshot was asked for, leaving out the
// first three after the press (one of them may have read the keyboard before
// it), and at most the capped gaps of every frame presented since the press
// until the screenshot came back, plus the first frame's own length.
struct Sample {
    double before;
    double after;
    double played_at_least;
    double played_at_most;
    int value;
};
// The frames' time that the game clock keeps: gaps capped at 60 ms.
constexpr unsigned long FRAME_CAP_MS = 60;
// The measured gaps differ from the frame times the game took by the jitter
// between a frame's read of the clock and its presentation.
constexpr double JITTER = 0.03;
// Holds key until at least game_seconds of game time have passed (or 30 s of
// wall time), taking screenshots one after another.
std::vector<Sample> hold_and_watch(Program& game, const std::string& key, double game_seconds,
                                   int (*read)(const Screenshot&)) {
    game.record_frames();
    const std::size_t first = game.recorded_frames().size();
    const auto played = [&](std::size_t from) {
        const std::vector<unsigned long>& frames = game.recorded_frames();
        double total = 0.0;
        for (std::size_t i = std::max<std::size_t>(from, 1); i < frames.size(); ++i) {
            total += static_cast<double>(std::min(frames[i] - frames[i - 1], FRAME_CAP_MS)) / 1000.0;
        }
        return total;
    };
    std::vector<Sample> samples;
    const auto pressed = Clock::now();
    game.press(key);
    const auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - pressed).count(); };
    while (Clock::now() - pressed < 30s) {
        const double before = seconds();
        const double least = played(first + 3);
        const Screenshot shot = game.screenshot();
        const double most = played(first) + static_cast<double>(FRAME_CAP_MS) / 1000.0;
        samples.push_back({before, seconds(), least, most, read(shot)});
        if (least >= game_seconds) break;
    }
    game.release(key);
    return samples;
}

// --- Handling -----------------------------------------------------------------------

TEST(HandlingOnScreen, HeldRightReachesTheWallWhenTheNumbersSay) {
    struct Case {
        const char* name;
        std::string handling;  // empty: none stored, the defaults
        std::vector<double> steps;  // seconds after the press of each repeated step
    };
    const std::vector<Case> cases{
        {"a long delay, then straight to the wall", R"({"repeat_delay":0.3,"repeat_interval":0})", {0.3, 0.3, 0.3}},
        {"a short delay, the slowest interval", R"({"repeat_delay":0.05,"repeat_interval":0.1})", {0.05, 0.15, 0.25}},
        {"the defaults", "", {0.145, 0.186, 0.227}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SavedGame game(progress(practice_o(), c.handling));
        ASSERT_TRUE(game.start());
        ASSERT_TRUE(game.continue_run()) << "the run did not start";
        // The O spawns in columns 3 and 4 (its box at 3, its cells at 4 and
        // 5); the first step comes at once, three more reach the wall.
        ASSERT_EQ(o_column(game.screenshot()), 4);
        const auto due = [&](double t) {
            int column = 5;
            for (const double step : c.steps) column += t >= step ? 1 : 0;
            return column;
        };
        const std::vector<Sample> samples = hold_and_watch(game, "Right", 0.9, o_column);
        bool walled = false;
        for (const Sample& s : samples) {
            // Never early: the piece is at most where the numbers put it by
            // the game time that can have passed when the screenshot came
            // back; never late: at least where they put it by the game time
            // that had passed when it was asked for.
            EXPECT_LE(s.value, due(std::min(s.after, s.played_at_most) + JITTER)) << "at " << s.before << " s";
            if (s.played_at_least > 0.0) {  // the press has been taken
                EXPECT_GE(s.value, due(s.played_at_least - JITTER))
                    << "at " << s.before << " s, " << s.played_at_least << " s of play";
            }
            walled = walled || s.value == 8;
        }
        EXPECT_TRUE(walled) << "never reached the wall";
        ASSERT_GT(samples.size(), 10u) << "too few screenshots to see the steps";
    }
}

constexpr Rgb I_FALLING{93, 200, 190};  // the I's colour darkened 9 % for the falling piece

// The board column of the falling I, standing upright, or -1.
int i_column(const Screenshot& shot) {
    for (int col = 0; col < 10; ++col) {
        for (int row = 0; row < 20; ++row) {
            if (difference(shot.canvas(224 + 18 * col + 9, 59 + 18 * row + 9), I_FALLING) <= 3) return col;
        }
    }
    return -1;
}

// A Practice run with an upright I in column 5 above an empty board.
std::string practice_upright_i() {
    std::string run = checkpoint("Practice", "I", {}, 0, "10.0");
    run.replace(run.find(R"("rot":0)"), 7, R"("rot":1)");
    return run;
}

// Every frame the game presented while right was held from the left wall,
// read as the I's column and the game time the frame added (its length, at
// most the 0.06 s the game counts for one frame).
struct FrameSample {
    double game_time;  // seconds since the frame before it
    int column;
    bool whole;  // nothing else was presented while the screenshot was taken
};

std::vector<FrameSample> right_from_the_wall(Program& game, int frames) {
    game.record_frames();
    std::vector<FrameSample> samples;
    std::size_t last = 0;
    game.arm_frame();
    game.press("Right");
    for (int i = 0; i < frames; ++i) {
        game.wait_frame();
        const std::size_t shown = game.recorded_frames().size();
        const Screenshot shot = game.screenshot();
        // Armed before the next frame can come, so that none is missed.
        game.arm_frame();
        const std::vector<unsigned long>& times = game.recorded_frames();
        double game_time = 0.0;
        for (std::size_t f = std::max<std::size_t>(last, 1); f < shown; ++f) {
            game_time += std::min(static_cast<double>(times[f] - times[f - 1]) / 1000.0, 0.06);
        }
        samples.push_back({game_time, i_column(shot), times.size() == shown});
        last = shown;
    }
    game.release("Right");
    return samples;
}

// Intervals shorter than a frame: in frames stretched to about 50 ms each,
// every frame after the delay takes as many steps as its length asks for
// (a 10 ms interval five, 5 ms ten), up to the wall; before, the steps of
// an interval were cut to whole ones of a 60 Hz frame (one and three).
TEST(HandlingOnScreen, ShortIntervalsStepAsOftenAsTheyAsk) {
    for (const double interval : {0.010, 0.005}) {
        SCOPED_TRACE(interval);
        Environment slow;
        slow.set["LD_PRELOAD"] = NYREL_SLOW_FRAMES_LIBRARY;
        slow.set["NYREL_SLOW_FRAME_MS"] = "45";
        const double delay = 0.05;
        SavedGame game(progress(practice_upright_i(),
                                 R"({"repeat_delay":0.05,"repeat_interval":)" + std::to_string(interval) + "}"),
                        "en_US.UTF-8", slow);
        ASSERT_TRUE(game.start());
        game.tap("space");
        ASSERT_TRUE(eventually(
            [&] { return !get_ready(game.screenshot()) && i_column(game.screenshot()) >= 0; }, 10s));
        game.press("Left");
        const bool walled = eventually([&] { return i_column(game.screenshot()) == 0; }, 5s);
        game.release("Left");
        ASSERT_TRUE(walled) << "never at the left wall";
        game.wait_frames(3);

        const std::vector<FrameSample> samples = right_from_the_wall(game, 12);
        // The press's own step, then the repeats.
        std::size_t pressed = 0;
        while (pressed < samples.size() && samples[pressed].column <= 0) ++pressed;
        ASSERT_LT(pressed, samples.size()) << "right never moved the I";
        EXPECT_EQ(samples[pressed].column, 1);
        EXPECT_EQ(samples.back().column, 9) << "never at the right wall";
        // The steps due by a moment of game time after the press's frame:
        // the first at the delay, then one every interval.
        const auto due = [&](double t) { return t < delay ? 0 : static_cast<int>(std::floor((t - delay) / interval)) + 1; };
        double held = 0.0;  // game time since the press's frame
        int checked = 0;
        for (std::size_t i = pressed + 1; i < samples.size(); ++i) {
            const FrameSample& before = samples[i - 1];
            const FrameSample& now = samples[i];
            const double since = held;
            held += now.game_time;
            // Only frames that end past the delay, between two clean reads,
            // before the wall. A frame's game time is its length as the X
            // server saw it, a few milliseconds from the game's own: two
            // steps either way are allowed.
            if (held < delay + 0.005 || !before.whole || !now.whole || before.column == 9) continue;
            const int steps = now.column - before.column;
            const int asked = due(held) - due(since);
            EXPECT_LE(steps, asked + 2) << "frame " << i << " of " << now.game_time << " s";
            EXPECT_GE(steps, std::min(asked - 2, 9 - before.column)) << "frame " << i << " of " << now.game_time << " s";
            ++checked;
        }
        std::string seen;
        for (const FrameSample& sample : samples) {
            seen += " " + std::to_string(sample.column) + "@" + std::to_string(sample.game_time) + (sample.whole ? "" : "!");
        }
        EXPECT_GT(checked, 0) << "no frame after the delay was read cleanly:" << seen;
    }
}

TEST(HandlingOnScreen, InstantSoftDropLandsOnTheFloorWithoutLocking) {
    struct Case {
        const char* name;
        std::string handling;
        double seconds_per_row;  // 0: instant
    };
    const std::vector<Case> cases{
        {"instant", R"({"soft_drop":0})", 0.0},
        {"the fastest pace", R"({"soft_drop":0.002})", 0.002},
        {"the default pace", "", 0.036},
    };
    // The frame that takes the press falls for its whole length, which began
    // before the press: at most the longest frame the game counts.
    constexpr double FIRST_FRAME = 0.06;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SavedGame game(progress(practice_o(), c.handling));
        ASSERT_TRUE(game.start());
        ASSERT_TRUE(game.continue_run());
        // Held for less game time than the default pace needs for the 18 rows
        // (a fresh press moves one at once). A pace that reaches the floor at
        // once is held for 0.25 s of play only: the O must still be the
        // falling piece for the slide below, well within the 0.8 s a resting
        // piece waits before it locks in Practice. Gravity may have moved it
        // a row before the press.
        const int start = o_row(game.screenshot());
        const double held = c.seconds_per_row > 0.01 ? 0.3 : 0.25;
        const std::vector<Sample> samples = hold_and_watch(game, "Down", held, o_row);
        bool floored = false;
        int previous = start;
        for (const Sample& s : samples) {
            // A lock would bring the next O in at the top.
            ASSERT_GE(s.value, previous) << "the O went back up at " << s.before << " s: it locked";
            previous = s.value;
            if (c.seconds_per_row > 0.0) {
                const double most = std::min(s.after, s.played_at_most) + JITTER + FIRST_FRAME;
                EXPECT_LE(s.value, start + 1 + static_cast<int>(most / c.seconds_per_row)) << "at " << s.before << " s";
                if (s.played_at_least > 0.0) {
                    EXPECT_GE(s.value,
                              std::min(18, start + static_cast<int>((s.played_at_least - JITTER) / c.seconds_per_row)))
                        << "at " << s.before << " s, " << s.played_at_least << " s of play";
                }
            }
            floored = floored || s.value == 18;
        }
        if (c.seconds_per_row > 0.01) {
            // Where the game time allowed no floor yet, none was seen.
            if (start + 1 + static_cast<int>((samples.back().played_at_most + JITTER + FIRST_FRAME) /
                                             c.seconds_per_row) < 18) {
                EXPECT_FALSE(floored) << "at the floor sooner than its pace allows";
            }
            continue;
        }
        EXPECT_TRUE(floored) << "never reached the floor";
        // Still the falling piece, still movable: it slides along the floor.
        game.tap("Left");
        const Screenshot after = game.screenshot();
        EXPECT_EQ(o_row(after), 18);
        EXPECT_EQ(difference(after.canvas(224 + 18 * 3 + 9, 59 + 18 * 18 + 9), O_FALLING) <= 3, true)
            << "the O did not move along the floor";
    }
}

// --- The quick retry ---------------------------------------------------------------

// A Marathon run with a small stack and lines on its counter.
std::string marathon_run() {
    return checkpoint("Marathon", "O", {"1234567000", "1234567100"}, 12, "55.0", R"(,"pieces":40)");
}

TEST(RetryOnScreen, HoldingOStartsTheModeAgainAndAShortHoldDoesNot) {
    SavedGame game(progress(marathon_run()));
    ASSERT_TRUE(game.start());
    ASSERT_TRUE(game.continue_run());

    // A short hold, counted in frames: each adds at most 60 ms to the game's
    // clock, so a press held for three presented frames (and read for at
    // most two more around them) stays well below the half second, however
    // long a loaded machine makes them. The gauge shows, the run goes on.
    game.press("o");
    game.wait_frames(2);
    const Screenshot holding = game.screenshot();
    game.wait_frames(1);
    game.release("o");
    game.wait_frames(3);
    EXPECT_EQ(holding.canvas(425, 59 + 358), GLOW) << "no retry gauge beside the board";
    EXPECT_NE(holding.canvas(425, 60), GLOW) << "the gauge full after two frames";
    EXPECT_NE(game.screenshot().canvas(425, 59 + 358), GLOW) << "the gauge stayed after the release";
    game.tap("p");  // pause: the run is checkpointed
    ASSERT_TRUE(eventually([&] {
        const auto stored = game.stored();
        return stored && (*stored)["checkpoint"].is_object() && (*stored)["checkpoint"]["elapsed"] != 55.0;
    })) << "no checkpoint at the pause";
    EXPECT_EQ((*game.stored())["checkpoint"]["lines"], 12) << "a short hold restarted the run";

    // Held on in Pause: the same mode again, with its countdown, at once.
    game.press("o");
    const bool ready = eventually([&] { return get_ready(game.screenshot()); }, 3s);
    game.release("o");
    ASSERT_TRUE(ready) << "no new run";
    // The file is written on the game's writer thread, soon after.
    std::optional<json> stored;
    EXPECT_TRUE(eventually([&] {
        stored = game.stored();
        return stored && (*stored)["checkpoint"].is_object() && (*stored)["checkpoint"]["lines"] == 0;
    })) << "the abandoned run is still the checkpoint";
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["checkpoint"]["mode"], "Marathon");
    EXPECT_EQ((*stored)["checkpoint"]["pieces"], 0);
    EXPECT_EQ((*stored)["best_score"], 0) << "the abandoned run set a record";
}

TEST(RetryOnScreen, OOnTheResultPlaysAgain) {
    // A stack up to row 4: the O at the spawn locks where it stands and the
    // next one has no room.
    std::vector<std::string> rows;
    for (int i = 0; i < 18; ++i) rows.push_back(i % 2 == 0 ? "1234567120" : "3456712340");
    SavedGame game(progress(checkpoint("Sprint", "O", rows, 3, "20.0")));
    ASSERT_TRUE(game.start());
    game.tap("space");  // Continue: it tops out
    ASSERT_TRUE(eventually([&] { return result_dialog(game.screenshot(), GLOW); })) << "no result";
    Program::wait(700ms);  // past the result's guard
    game.tap("o");
    EXPECT_TRUE(eventually([&] { return get_ready(game.screenshot()); }, 3s)) << "O did not play again";
    std::optional<json> stored;
    EXPECT_TRUE(eventually([&] {
        stored = game.stored();
        return stored && (*stored)["checkpoint"].is_object() && (*stored)["checkpoint"]["lines"] == 0;
    })) << "the new run was not stored";
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["checkpoint"]["mode"], "Sprint");
    EXPECT_EQ((*stored)["checkpoint"]["lines"], 0);
}

// Frames stretched to 200 ms: the game counts 60 ms of each, so a moment of
// its clock spans several frames of the screen, and frames can be counted.
Environment long_frames() {
    Environment slow;
    slow.set["LD_PRELOAD"] = NYREL_SLOW_FRAMES_LIBRARY;
    slow.set["NYREL_SLOW_FRAME_MS"] = "200";
    return slow;
}

// Screenshots of the frames the game presents, one each, until a condition
// holds or the frames run out; the number of frames it took, or nothing.
template <class Condition>
std::optional<int> frames_until(Program& game, Condition condition, int most = 100) {
    for (int frame = 0; frame < most; ++frame) {
        game.arm_frame();
        game.wait_frame();
        if (condition(game.screenshot())) return frame;
    }
    return std::nullopt;
}

TEST(RetryOnScreen, OPressedInTheResultsHoldOffPlaysAgain) {
    std::vector<std::string> rows;
    for (int i = 0; i < 18; ++i) rows.push_back(i % 2 == 0 ? "1234567120" : "3456712340");
    SavedGame game(progress(checkpoint("Sprint", "O", rows, 3, "20.0")), "en_US.UTF-8", long_frames());
    ASSERT_TRUE(game.start());
    game.tap("space");  // Continue: it tops out after the countdown
    game.record_frames();
    ASSERT_TRUE(frames_until(game, [](const Screenshot& s) { return result_dialog(s, GLOW); }, 60))
        << "no result";
    const std::size_t shown = game.recorded_frames().size();
    game.tap("o");
    const std::optional<int> more = frames_until(game, [](const Screenshot& s) { return get_ready(s); }, 20);
    ASSERT_TRUE(more) << "O in the hold-off did not play again";
    // The result's hold-off is 0.5 s of the game's clock, at most 0.06 s a
    // frame: within eight frames of the result the press was inside it.
    EXPECT_LE(game.recorded_frames().size() - shown, 8u) << "the press came after the hold-off";
    std::optional<json> stored;
    EXPECT_TRUE(eventually([&] {
        stored = game.stored();
        return stored && (*stored)["checkpoint"].is_object() && (*stored)["checkpoint"]["lines"] == 0;
    })) << "the new run was not stored";
}

TEST(ResultOnScreen, HoldingQShowsTheFinishedBoard) {
    std::vector<std::string> rows;
    for (int i = 0; i < 18; ++i) rows.push_back(i % 2 == 0 ? "1234567120" : "3456712340");
    SavedGame game(progress(checkpoint("Sprint", "O", rows, 3, "20.0")));
    ASSERT_TRUE(game.start());
    game.tap("space");  // Continue: it tops out
    ASSERT_TRUE(eventually([&] { return result_dialog(game.screenshot(), GLOW); })) << "no result";
    // The settled T in the bottom row's first cell, undimmed: its colour 24 %
    // toward the canvas black.
    constexpr Rgb T_SETTLED{0x90, 0x7c, 0xc5};
    const auto board = [&](const Screenshot& s) {
        return !result_dialog(s, GLOW) && difference(s.canvas(224 + 9, 59 + 18 * 19 + 9), T_SETTLED) <= 3;
    };
    EXPECT_FALSE(board(game.screenshot()));
    game.press("q");  // L
    const bool shown = eventually([&] { return board(game.screenshot()); }, 3s);
    game.release("q");
    EXPECT_TRUE(shown) << "the dialog stayed over the board";
    EXPECT_TRUE(eventually([&] { return result_dialog(game.screenshot(), GLOW); }, 3s))
        << "the dialog did not come back";
}

// --- Charge during GET READY ------------------------------------------------------

TEST(ChargeOnScreen, ADirectionHeldThroughGetReadyShiftsAtGo) {
    for (const bool charge : {true, false}) {
        SCOPED_TRACE(charge ? "charge on" : "charge off");
        // The longest delay and an instant interval: the wall is the
        // delay's sign.
        const std::string handling = std::string(R"({"repeat_delay":0.3,"repeat_interval":0,"charge_ready":)") +
                                     (charge ? "true" : "false") + "}";
        SavedGame game(progress(practice_o(), handling), "en_US.UTF-8", long_frames());
        ASSERT_TRUE(game.start());
        game.tap("space");
        ASSERT_TRUE(frames_until(game, [](const Screenshot& s) { return get_ready(s); }, 30))
            << "no GET READY";
        game.press("Right");
        const std::optional<int> counted =
            frames_until(game, [](const Screenshot& s) { return !get_ready(s); }, 40);
        ASSERT_TRUE(counted) << "GET READY never ended";
        // The first frame without GET READY ends the countdown; the next one
        // plays. The game's clock moves at most 0.06 s a frame, so the
        // delay cannot pass by playing alone in fewer than five.
        std::vector<int> columns;
        for (int frame = 0; frame < 5; ++frame) {
            game.arm_frame();
            game.wait_frame();
            columns.push_back(o_column(game.screenshot()));
        }
        game.release("Right");
        if (charge) {
            EXPECT_EQ(columns, (std::vector<int>{8, 8, 8, 8, 8})) << "not at the wall at GO";
        } else {
            EXPECT_EQ(columns, (std::vector<int>{5, 5, 5, 5, 5})) << "one step at GO, then the delay";
        }
    }
}

// --- The numbers of a run ------------------------------------------------------------

// The result of a Sprint finished by the I at the spawn, with the counters
// given, against a best time of 85 s.
Screenshot sprint_result(const std::string& language, const std::string& counters) {
    SavedGame game(progress(checkpoint("Sprint", "I", {"6670000455"}, 39, "80.0", counters), "", "85.0"), language);
    EXPECT_TRUE(game.start());
    game.tap("space");
    EXPECT_TRUE(eventually([&] { return game.screenshot().canvas(320, 1) == LEVELS_4_TO_6; }, 5s));
    Program::wait(1s);  // the countdown
    game.tap("Up");
    std::optional<Screenshot> shot;
    EXPECT_TRUE(eventually([&] {
        shot = game.screenshot();
        return result_dialog(*shot, LEVELS_4_TO_6);
    })) << "no result";
    return *shot;
}

// Whether two screenshots differ anywhere in a canvas rectangle.
bool differs(const Screenshot& a, const Screenshot& b, int x, int y, int w, int h) {
    for (int cy = y; cy < y + h; ++cy) {
        for (int cx = x; cx < x + w; ++cx) {
            if (a.canvas(cx, cy) != b.canvas(cx, cy)) return true;
        }
    }
    return false;
}

TEST(ResultNumbersOnScreen, EachNumberShowsInItsPlaceInBothLanguages) {
    for (const std::string language : {"en_US.UTF-8", "zh_CN.UTF-8"}) {
        SCOPED_TRACE(language);
        // The same run twice but for its counters; the Sprint time and the
        // lines are the same.
        const Screenshot plain = sprint_result(language, "");
        const Screenshot counted = sprint_result(language, R"(,"pieces":96,"max_combo":5,"twists":2,"quads":6)");
        // The value cells, right-aligned in two columns of rows 24 apart.
        struct Cell {
            const char* name;
            int x;
            int y;
            bool changes;
        };
        const std::vector<Cell> cells{
            {"pieces", 270, 208, true},  {"pieces a second", 420, 208, true},
            {"lines", 270, 232, false},  {"longest combo", 420, 232, true},
            {"T-spins", 270, 256, true}, {"four-row clears", 420, 256, true},
        };
        for (const Cell& cell : cells) {
            EXPECT_EQ(differs(plain, counted, cell.x, cell.y, 40, 20), cell.changes) << cell.name;
        }
        // The labels are the same in both.
        EXPECT_FALSE(differs(plain, counted, 181, 208, 80, 72)) << "left labels";
        EXPECT_FALSE(differs(plain, counted, 331, 208, 80, 48)) << "right labels";
        // Nothing of the numbers spills out of the dialog's panel (149 ..
        // 491): beside it lie the same dimmed play screens but for the time
        // panel, whose last digit the last frame's length may change.
        EXPECT_FALSE(differs(plain, counted, 0, 190, 149, 290)) << "left of the panel";
        EXPECT_FALSE(differs(plain, counted, 491, 0, 149, 480)) << "right of the panel";
    }
}

}  // namespace
}  // namespace nyrel::testing
