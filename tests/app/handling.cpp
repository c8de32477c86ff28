// The handling settings: their steps and ends, how progress.json keeps them,
// the auto-repeat and soft drop they drive in play, and the Handling page
// that changes them.
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "game/snapshot.hpp"

namespace nyrel {
namespace {

using namespace test;

// A press in one frame and its release in the next.
void tap(App& app, Recorder& audio, std::uint32_t control) {
    frame(app, audio, 0, control, 0.016f);
    frame(app, audio, 0, 0, 0.016f);
}

const Setting& setting(std::string_view key) {
    for (const Setting& row : SETTINGS) {
        if (row.key == key) return row;
    }
    ADD_FAILURE() << "no setting " << key;
    return SETTINGS[0];
}

// --- Steps and ends -----------------------------------------------------------

TEST(HandlingSettings, OnePressMovesOneStepAndStopsAtTheEnds) {
    struct Case {
        const char* key;
        float from;
        int direction;
        float to;
    };
    const std::vector<Case> cases{
        {"repeat_delay", 0.145f, +1, 0.15f},
        {"repeat_delay", 0.145f, -1, 0.14f},
        {"repeat_delay", 0.3f, +1, 0.3f},
        {"repeat_delay", 0.05f, -1, 0.05f},
        {"repeat_interval", 0.041f, -1, 0.04f},
        {"repeat_interval", 0.0f, -1, 0.0f},
        {"repeat_interval", 0.0f, +1, 0.001f},
        {"repeat_interval", 0.1f, +1, 0.1f},
        // Soft drop: below 0.002 s per row lies "instant" (0), and nothing
        // further.
        {"soft_drop", 0.036f, +1, 0.036f},
        {"soft_drop", 0.036f, -1, 0.034f},
        {"soft_drop", 0.002f, -1, 0.0f},
        {"soft_drop", 0.0f, -1, 0.0f},
        {"soft_drop", 0.0f, +1, 0.002f},
        // A value off the step grid (written by hand) comes back onto it.
        {"repeat_delay", 0.1472f, +1, 0.15f},
    };
    for (const Case& c : cases) {
        const Setting& row = setting(c.key);
        Options options;
        options.*row.number = c.from;
        change_setting(options, row, c.direction);
        EXPECT_NEAR(options.*row.number, c.to, 1e-6f) << c.key << " from " << c.from << " by " << c.direction;
    }
}

TEST(HandlingSettings, WalkingTheWholeRangeLandsOnEveryStepAndBothEnds) {
    for (const Setting* row : HANDLING_ROWS) {
        if (row->kind != SettingKind::Number) continue;
        Options options;
        const float low = row->zero_end ? 0.0f : row->min;
        options.*row->number = low;
        std::vector<float> seen{low};
        for (int i = 0; i < 200 && options.*row->number < row->max; ++i) {
            change_setting(options, *row, +1);
            seen.push_back(options.*row->number);
        }
        EXPECT_EQ(seen.back(), row->max) << row->key;
        // Every value is a whole number of steps from the low end (or the
        // zero end), and the float of its decimal, so that the file shows
        // 0.15 and not 0.14999999: the walk does not drift by rounding.
        for (const float value : seen) {
            std::string text;
            write_float(text, value);
            EXPECT_LE(text.size(), 5u) << row->key << " " << text;
            if (row->zero_end && value == 0.0f) continue;
            const float steps = (value - row->min) / row->step;
            EXPECT_NEAR(steps, std::round(steps), 1e-3f) << row->key << " " << value;
        }
        // And all the way back down.
        for (int i = 0; i < 200; ++i) change_setting(options, *row, -1);
        EXPECT_EQ(options.*row->number, low) << row->key;
        // The default lies on the walk.
        bool has_default = false;
        for (const float value : seen) has_default = has_default || std::fabs(value - row->initial) < 1e-6f;
        EXPECT_TRUE(has_default) << row->key;
    }
}

// --- progress.json ----------------------------------------------------------------

TEST(HandlingSettings, ReadLenientlyFromTheirObject) {
    Options changed;
    changed.repeat_delay = 0.1f;
    changed.repeat_interval = 0.0f;
    changed.soft_drop = 0.0f;
    const Options defaults;
    struct Case {
        const char* name;
        std::string text;
        std::optional<Options> options;  // nothing: the file is unreadable
    };
    const auto but = [](void (*change)(Options&)) {
        Options options;
        change(options);
        return options;
    };
    const std::vector<Case> cases{
        {"no object", R"({"options":{"ghost":false}})", but([](Options& o) { o.ghost = false; })},
        {"all three", R"({"handling":{"repeat_delay":0.1,"repeat_interval":0,"soft_drop":0.0}})", changed},
        {"keys in another order, an unknown one",
         R"({"handling":{"soft_drop":0,"das":3,"repeat_interval":0.0,"repeat_delay":0.1}})", changed},
        {"one missing", R"({"handling":{"repeat_interval":0.02}})", but([](Options& o) { o.repeat_interval = 0.02f; })},
        {"empty object", R"({"handling":{}})", defaults},
        {"delay past its range", R"({"handling":{"repeat_delay":0.301,"soft_drop":0.01}})",
         but([](Options& o) { o.soft_drop = 0.01f; })},
        {"delay under its range", R"({"handling":{"repeat_delay":0.049}})", defaults},
        {"negative interval", R"({"handling":{"repeat_interval":-0.001,"repeat_delay":0.2}})",
         but([](Options& o) { o.repeat_delay = 0.2f; })},
        {"interval past its range", R"({"handling":{"repeat_interval":0.2}})", defaults},
        {"soft drop between instant and its range", R"({"handling":{"soft_drop":0.001}})", defaults},
        {"soft drop past its range", R"({"handling":{"soft_drop":0.05}})", defaults},
        {"a huge number", R"({"handling":{"soft_drop":1e999}})", defaults},
        // Nothing lies between 0 and the interval's first step.
        {"an interval under its first step", R"({"handling":{"repeat_interval":0.0009}})",
         but([](Options& o) { o.repeat_interval = 0.0f; })},
        {"a tiny interval", R"({"handling":{"repeat_interval":2e-10}})", but([](Options& o) { o.repeat_interval = 0.0f; })},
        {"a tinier interval", R"({"handling":{"repeat_interval":1e-12}})",
         but([](Options& o) { o.repeat_interval = 0.0f; })},
        {"the interval's first step", R"({"handling":{"repeat_interval":0.001}})",
         but([](Options& o) { o.repeat_interval = 0.001f; })},
        {"array form", R"({"handling":[0.1,0,0]})", changed},
        {"short array form", R"({"handling":[0.1]})", but([](Options& o) { o.repeat_delay = 0.1f; })},
        // A value of the wrong type falls back to that setting's default
        // alone, as JavaScript's null for NaN or a hand-edited file gives it.
        {"long array form", R"({"handling":[0.1,0,0,false,0]})", defaults},
        {"a string", R"({"handling":{"repeat_delay":"0.1"}})", defaults},
        {"not an object", R"({"handling":5})", defaults},
        {"null for the group", R"({"handling":null,"options":{"ghost":false}})",
         but([](Options& o) { o.ghost = false; })},
        {"wrong types beside good values",
         R"({"handling":{"repeat_delay":null,"repeat_interval":true,"soft_drop":0}})",
         but([](Options& o) { o.soft_drop = 0.0f; })},
        {"an object, an array", R"({"handling":{"repeat_delay":{"v":0.1},"repeat_interval":[0.02],"soft_drop":0.01}})",
         but([](Options& o) { o.soft_drop = 0.01f; })},
        {"wrong types in the array form", R"({"handling":[null,"x",0.01]})",
         but([](Options& o) { o.soft_drop = 0.01f; })},
        {"a zero outside the delay's range", R"({"handling":{"repeat_delay":0,"soft_drop":0}})",
         but([](Options& o) { o.soft_drop = 0.0f; })},
        {"-Infinity as a number past the range", R"({"handling":{"repeat_delay":-1e999}})", defaults},
        // The switches of the first file format stay strict.
        {"a switch of the wrong type", R"({"handling":{"repeat_delay":0.1},"options":{"ghost":null}})", std::nullopt},
        {"twice", R"({"handling":{},"handling":{}})", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<Data> data = parse_progress(c.text);
        if (!c.options) {
            EXPECT_FALSE(data) << c.name;
            continue;
        }
        ASSERT_TRUE(data) << c.name;
        EXPECT_EQ(data->options, *c.options) << c.name;
    }
    // The rest of the file is kept beside a value that fell back.
    const auto kept = parse_progress(R"({"best_score":12,"handling":{"repeat_delay":9},"best_sprint":50})");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->best(Mode::Marathon).score, 12u);
    EXPECT_EQ(kept->best(Mode::Sprint).time, 50.0f);
}

TEST(HandlingSettings, WrittenOnlyWhenChanged) {
    Data data;
    const std::string plain = serialize(data);
    EXPECT_EQ(plain.find("handling"), std::string::npos) << plain;

    data.options.repeat_interval = 0.0f;
    data.options.soft_drop = 0.0f;
    const std::string text = serialize(data);
    EXPECT_NE(text.find(R"("motion":true},"handling":{"repeat_delay":0.145,"repeat_interval":0.0,"soft_drop":0.0,"charge_ready":false},)"
                        R"("best_score":0)"),
              std::string::npos)
        << text;
    EXPECT_EQ(parse_progress(text), data);

    // Odd values survive the round trip to the bit.
    data.options.repeat_delay = 0.055f;
    data.options.repeat_interval = 0.007f;
    data.options.soft_drop = 0.002f;
    EXPECT_EQ(parse_progress(serialize(data)), data);
}

// --- Auto-repeat in play ---------------------------------------------------------

TEST(HandlingInPlay, HeldRightOverTime) {
    struct Case {
        const char* name;
        float delay;
        float interval;
        std::vector<int> columns;  // x after each 1/60 s frame with right held, from the press on
    };
    const float f = 1.0f / 60.0f;
    const std::vector<Case> cases{
        // 145 ms, then every 41 ms: the frames after 0.150, 0.200 and 0.233 s.
        {"defaults", REPEAT_DELAY, REPEAT_INTERVAL, {1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 3, 3, 4}},
        // 55 ms: four frames, then straight to the wall (x 7 for a flat T).
        {"short delay, interval 0", 0.055f, 0.0f, {1, 1, 1, 1, 7, 7}},
        // Intervals under a frame step several times a frame: 5 ms is three.
        {"interval 5 ms", 0.055f, 0.005f, {1, 1, 1, 1, 4, 7, 7}},
        {"interval one frame", 0.055f, f, {1, 1, 1, 1, 2, 3, 4, 5, 6, 7, 7}},
        // 10 ms: the part of an interval a frame leaves over counts, so the
        // frames take two steps, one, two.
        {"interval 10 ms", 0.055f, 0.010f, {1, 1, 1, 1, 3, 4, 6, 7, 7}},
    };
    for (const Case& c : cases) {
        App app = playing();
        app.data.options.repeat_delay = c.delay;
        app.data.options.repeat_interval = c.interval;
        Recorder audio;
        std::vector<int> columns;
        frame(app, audio, RIGHT, RIGHT, f);
        columns.push_back(app.game->active.x);
        while (columns.size() < c.columns.size()) {
            frame(app, audio, RIGHT, 0, f);
            columns.push_back(app.game->active.x);
        }
        EXPECT_EQ(columns, c.columns) << c.name;
        // One shift cue a frame that moved, however far.
        std::size_t moves = 0;
        for (std::size_t i = 0; i < columns.size(); ++i) moves += (i == 0 || columns[i] != columns[i - 1]) ? 1 : 0;
        EXPECT_EQ(audio.cues.size(), moves) << c.name;
    }
}

// The steps a direction held for a while takes, from the moment its delay
// has run out, frame by frame.
int steps_over(float interval, const std::vector<float>& frames) {
    float repeat = 0.0f;
    int steps = 0;
    for (const float dt : frames) steps += repeat_steps(repeat, dt, interval);
    return steps;
}

std::vector<float> frames_of(float dt, float seconds) {
    return std::vector<float>(static_cast<std::size_t>(std::lround(seconds / dt)), dt);
}

TEST(HandlingInPlay, RepeatStepsOverASecondAreWhatTheIntervalAsks) {
    struct Case {
        const char* name;
        float interval;
        std::vector<float> frames;
        double seconds;  // the time the frames add up to
    };
    // 10 ms and 23 ms frames in turn: uneven, 60 a second on average.
    std::vector<float> uneven;
    for (int i = 0; i < 30; ++i) uneven.insert(uneven.end(), {0.010f, 0.02333f});
    // Ten frames of the longest kind, then a second of plain ones.
    std::vector<float> long_then_plain = frames_of(0.06f, 0.6f);
    for (const float dt : frames_of(1.0f / 60.0f, 1.0f)) long_then_plain.push_back(dt);
    const std::vector<Case> cases{
        {"10 ms at 60 Hz", 0.010f, frames_of(1.0f / 60.0f, 1.0f), 1.0},
        {"10 ms at 16.5 ms a frame", 0.010f, frames_of(0.0165f, 0.99f), 0.99},
        {"5 ms at 60 Hz", 0.005f, frames_of(1.0f / 60.0f, 1.0f), 1.0},
        {"7 ms at 60 Hz", 0.007f, frames_of(1.0f / 60.0f, 1.0f), 1.0},
        {"16 ms at 60 Hz", 0.016f, frames_of(1.0f / 60.0f, 1.0f), 1.0},
        {"1 ms at 60 Hz", 0.001f, frames_of(1.0f / 60.0f, 1.0f), 1.0},
        {"10 ms over uneven frames", 0.010f, uneven, 1.0},
        {"10 ms at 30 Hz", 0.010f, frames_of(1.0f / 30.0f, 1.0f), 1.0},
        {"10 ms over the longest frames", 0.010f, frames_of(0.06f, 0.96f), 0.96},
        {"the default interval at 60 Hz", REPEAT_INTERVAL, frames_of(1.0f / 60.0f, 1.0f), 1.0},
        // An interval of a frame or more steps once a frame at most, and
        // steps what long frames left owing in the frames after them.
        {"the default interval after long frames", REPEAT_INTERVAL, long_then_plain, 1.6},
        {"one frame's interval over uneven frames", 1.0f / 60.0f, uneven, 1.0},
    };
    for (const Case& c : cases) {
        // The first step is due at once, then one every interval.
        const double asked = std::floor(c.seconds / static_cast<double>(c.interval)) + 1.0;
        EXPECT_NEAR(steps_over(c.interval, c.frames), asked, 1.0) << c.name;
    }
}

TEST(HandlingInPlay, ALongFrameAtALongIntervalStepsOnceAndOwesTheRest) {
    float repeat = 0.0f;
    // 0.06 s at 20 ms owes four steps (at 0, 20, 40 and 60 ms): one now,
    // the others one a frame.
    EXPECT_EQ(repeat_steps(repeat, 0.06f, 0.02f), 1);
    EXPECT_EQ(repeat_steps(repeat, 0.001f, 0.02f), 1);
    EXPECT_EQ(repeat_steps(repeat, 0.001f, 0.02f), 1);
    EXPECT_EQ(repeat_steps(repeat, 0.001f, 0.02f), 1);
    EXPECT_EQ(repeat_steps(repeat, 0.001f, 0.02f), 0);
}

TEST(HandlingInPlay, AnIntervalTooShortToCountGoesToTheWall) {
    // Held against a timer run down, an interval under the shortest the page
    // offers asks for the wall at once and leaves the timer where it stands,
    // however short the interval (2e-10 once took 106 ms a frame; 1e-12
    // overflowed a count).
    for (const float interval : {0.0f, 1e-12f, 2e-10f, 1e-9f, 0.0009f, -0.01f}) {
        float repeat = 0.0f;
        for (int frame = 0; frame < 3; ++frame) {
            EXPECT_EQ(repeat_steps(repeat, 1.0f / 60.0f, interval), W) << interval;
            EXPECT_EQ(repeat, 0.0f) << interval;
        }
    }
    // The shortest interval itself steps every millisecond of a frame, a
    // bounded count however far the timer had run down.
    float repeat = 0.0f;
    EXPECT_EQ(repeat_steps(repeat, 0.06f, SHORTEST_INTERVAL), 61);
    EXPECT_GT(repeat, 0.0f);
    repeat = -1000.0f;
    EXPECT_LE(repeat_steps(repeat, 0.06f, SHORTEST_INTERVAL), 62);
    EXPECT_GT(repeat, 0.0f);
}

// --- Charge during GET READY -------------------------------------------------

// An App at the start of the countdown, the T free to move and turn.
App counting_down(bool charge) {
    App app = playing();
    app.play.ready = 0.85f;
    app.data.options.charge_ready = charge;
    return app;
}

// Frames of 1/60 s until the countdown has run out, the given controls held
// and, in the first of them, pressed.
void through_countdown(App& app, Recorder& audio, std::uint32_t held, std::uint32_t pressed) {
    frame(app, audio, held | pressed, pressed, 1.0f / 60.0f);
    while (app.play.ready > 0.0f) frame(app, audio, held, 0, 1.0f / 60.0f);
}

TEST(ChargeDuringGetReady, AHeldDirectionShiftsAtGoWithItsDelayCharged) {
    struct Case {
        const char* name;
        bool charge;
        float interval;
        std::vector<int> columns;  // x in the first playing frames, right held
    };
    const std::vector<Case> cases{
        // Off: as without the row; one step at GO, the first repeat 145 ms later.
        {"off", false, REPEAT_INTERVAL, {1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 3}},
        // On: one step at GO, the repeats every 41 ms from there.
        {"on", true, REPEAT_INTERVAL, {1, 1, 1, 2, 2, 3, 3, 3, 4, 4, 5, 5, 5}},
        {"on, an instant interval", true, 0.0f, {7, 7}},
        {"off, an instant interval", false, 0.0f, {1, 1, 1, 1, 1, 1, 1, 1, 1, 7}},
    };
    for (const Case& c : cases) {
        App app = counting_down(c.charge);
        app.data.options.repeat_interval = c.interval;
        Recorder audio;
        through_countdown(app, audio, RIGHT, RIGHT);
        EXPECT_EQ(app.game->active.x, 0) << c.name << ": nothing moves in the countdown";
        std::vector<int> columns;
        while (columns.size() < c.columns.size()) {
            frame(app, audio, RIGHT, 0, 1.0f / 60.0f);
            columns.push_back(app.game->active.x);
        }
        EXPECT_EQ(columns, c.columns) << c.name;
    }
}

TEST(ChargeDuringGetReady, ADirectionPressedLateWaitsOutTheRestOfItsDelay) {
    App app = counting_down(true);
    Recorder audio;
    // Pressed 0.05 s before GO: its step at GO, its first repeat 0.145 s
    // after the press.
    while (app.play.ready > 0.05f) frame(app, audio, 0, 0, 0.01f);
    frame(app, audio, RIGHT, RIGHT, 0.01f);
    while (app.play.ready > 0.0f) frame(app, audio, RIGHT, 0, 0.01f);
    float after_go = 0.0f;
    frame(app, audio, RIGHT, 0, 0.01f);
    EXPECT_EQ(app.game->active.x, 1);
    while (app.game->active.x == 1 && after_go < 1.0f) {
        frame(app, audio, RIGHT, 0, 0.01f);
        after_go += 0.01f;
    }
    EXPECT_NEAR(after_go, 0.145f - 0.05f, 0.015f);
}

TEST(ChargeDuringGetReady, ADirectionLetGoOrAPauseChargesNothing) {
    {
        App app = counting_down(true);
        Recorder audio;
        frame(app, audio, RIGHT, RIGHT, 0.1f);
        frame(app, audio, 0, 0, 0.1f);  // let go
        through_countdown(app, audio, 0, 0);
        frame(app, audio, 0, 0, 1.0f / 60.0f);
        EXPECT_EQ(app.game->active.x, 0);
    }
    {
        App app = counting_down(true);
        Recorder audio;
        frame(app, audio, RIGHT, RIGHT | A | L1, 0.3f);
        frame(app, audio, RIGHT, START, 0.01f);
        ASSERT_EQ(app.scene, Scene::Pause);
        frame(app, audio, 0, B, 0.01f);  // resume: a new countdown
        ASSERT_EQ(app.scene, Scene::Play);
        through_countdown(app, audio, 0, 0);
        const Piece before = app.game->active;
        frame(app, audio, 0, 0, 1.0f / 60.0f);
        EXPECT_EQ(app.game->active.x, before.x);
        EXPECT_EQ(app.game->active.rot, 0);
        EXPECT_FALSE(app.game->held);
    }
}

TEST(ChargeDuringGetReady, RotationAndHoldPressedInTheCountdownActOnTheFirstPiece) {
    struct Case {
        const char* name;
        bool charge;
        std::vector<std::uint32_t> presses;  // one countdown frame each
        int rot;
        bool held;
        std::vector<Cue> cues;
    };
    const std::vector<Case> cases{
        {"off: nothing kept", false, {A, L1}, 0, false, {}},
        {"a", true, {A}, 1, false, {Cue::Rotate}},
        {"b", true, {B}, 3, false, {Cue::Rotate}},
        {"a twice is one turn", true, {A, A}, 1, false, {Cue::Rotate}},
        {"b then a: the last wins", true, {B, A}, 1, false, {Cue::Rotate}},
        {"a then b: the last wins", true, {A, B}, 3, false, {Cue::Rotate}},
        // The hold comes first, then the new piece turns.
        {"hold", true, {L1}, 0, true, {Cue::Hold}},
        {"hold and a", true, {R1, A}, 1, true, {Cue::Rotate}},
    };
    for (const Case& c : cases) {
        App app = counting_down(c.charge);
        Recorder audio;
        for (const std::uint32_t press : c.presses) {
            frame(app, audio, press, press, 0.05f);
            frame(app, audio, 0, 0, 0.05f);
        }
        EXPECT_EQ(app.game->active.rot, 0) << c.name << ": nothing turns in the countdown";
        through_countdown(app, audio, 0, 0);
        frame(app, audio, 0, 0, 1.0f / 60.0f);
        EXPECT_EQ(app.game->active.rot, c.rot) << c.name;
        EXPECT_EQ(app.game->held.has_value(), c.held) << c.name;
        EXPECT_EQ(audio.cues, c.cues) << c.name;
        // Kept for the first piece only.
        frame(app, audio, 0, 0, 1.0f / 60.0f);
        EXPECT_EQ(app.game->active.rot, c.rot) << c.name;
    }
}

TEST(HandlingInPlay, InstantSoftDropFromTheSetting) {
    App app = playing();
    app.data.options.soft_drop = 0.0f;
    Recorder audio;
    const Piece ghost = app.game->ghost();
    frame(app, audio, DOWN, 0, 0.016f);
    EXPECT_EQ(app.game->active, ghost);
    EXPECT_EQ(app.game->pieces, 0u);
    EXPECT_EQ(app.scene, Scene::Play);
}

TEST(HandlingInPlay, ARunContinuedAfterAChangePlaysWithTheNewHandling) {
    TempDir dir;
    App app;
    app.store.save_path = dir.path / "progress.json";
    app.data.checkpoint = Game(Mode::Sprint, 11);
    app.data.checkpoint->active = Piece{Kind::T, 0, 0, 4};
    Recorder audio;
    // Settings, Handling, the interval down to 0 and the delay to its least.
    app.scene = Scene::Options;
    app.menu.choice = HANDLING_ROW;
    tap(app, audio, A);
    ASSERT_EQ(app.scene, Scene::Handling);
    tap(app, audio, DOWN);
    for (int i = 0; i < 60; ++i) tap(app, audio, LEFT);
    tap(app, audio, UP);
    for (int i = 0; i < 30; ++i) tap(app, audio, LEFT);
    EXPECT_EQ(app.data.options.repeat_interval, 0.0f);
    EXPECT_EQ(app.data.options.repeat_delay, 0.05f);
    tap(app, audio, B);
    tap(app, audio, B);
    ASSERT_EQ(app.scene, Scene::Home);
    // Continue, the countdown, then right held.
    app.menu.choice = 0;
    tap(app, audio, A);
    ASSERT_EQ(app.scene, Scene::Play);
    for (int i = 0; i < 60; ++i) frame(app, audio, 0, 0, 0.016f);
    frame(app, audio, RIGHT, RIGHT, 0.016f);
    EXPECT_EQ(app.game->active.x, 1);
    for (int i = 0; i < 4; ++i) frame(app, audio, RIGHT, 0, 0.016f);
    EXPECT_EQ(app.game->active.x, 7);
    // And the file holds the new handling for the next start.
    const std::optional<Data> stored = read_progress(*app.store.save_path);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->options, app.data.options);
}

// --- The Handling page ----------------------------------------------------------

TEST(HandlingPage, ReachedFromTheLastRowOfSettings) {
    struct Case {
        const char* name;
        std::size_t choice;
        std::uint32_t pressed;
        Scene scene;
        std::size_t choice_after;
        std::vector<Cue> cues;
    };
    const std::vector<Case> cases{
        {"a opens it", HANDLING_ROW, A, Scene::Handling, 0, {Cue::MenuConfirm}},
        {"right opens it", HANDLING_ROW, RIGHT, Scene::Handling, 0, {Cue::MenuConfirm}},
        {"left does nothing", HANDLING_ROW, LEFT, Scene::Options, HANDLING_ROW, {}},
        {"up from the first row wraps to it", 0, UP, Scene::Options, HANDLING_ROW, {Cue::MenuMove}},
        {"down from it wraps to music", HANDLING_ROW, DOWN, Scene::Options, 0, {Cue::MenuMove}},
        {"down onto it opens nothing", HANDLING_ROW - 1, DOWN, Scene::Options, HANDLING_ROW, {Cue::MenuMove}},
        {"b from it goes home", HANDLING_ROW, B, Scene::Home, 0, {}},
    };
    for (const Case& c : cases) {
        App app;
        app.scene = Scene::Options;
        app.menu.choice = c.choice;
        Recorder audio;
        frame(app, audio, 0, c.pressed, 0.016f);
        EXPECT_EQ(app.scene, c.scene) << c.name;
        EXPECT_EQ(app.menu.choice, c.choice_after) << c.name;
        EXPECT_EQ(audio.cues, c.cues) << c.name;
        EXPECT_EQ(app.data.options, Options{}) << c.name << ": no setting changed";
    }
}

TEST(HandlingPage, ChangesAreWrittenAtOnceAndBackReturnsToItsRow) {
    TempDir dir;
    App app;
    app.store.save_path = dir.path / "progress.json";
    app.scene = Scene::Handling;
    Recorder audio;

    frame(app, audio, 0, RIGHT, 0.016f);
    EXPECT_FLOAT_EQ(app.data.options.repeat_delay, 0.15f);
    EXPECT_THAT(audio.cues, ElementsAre(Cue::MenuMove));
    EXPECT_NE(read_file(*app.store.save_path).find(R"("handling":{"repeat_delay":0.15,)"), std::string::npos);

    // Soft drop down to instant; one more press changes nothing and is silent.
    frame(app, audio, 0, 0, 0.016f);
    frame(app, audio, 0, DOWN, 0.016f);
    frame(app, audio, 0, DOWN, 0.016f);
    ASSERT_EQ(HANDLING_ROWS[app.menu.choice]->key, "soft_drop");
    for (int i = 0; i < 18; ++i) {
        frame(app, audio, 0, LEFT, 0.016f);
        frame(app, audio, 0, 0, 0.016f);
    }
    EXPECT_EQ(app.data.options.soft_drop, 0.0f);
    audio.cues.clear();
    std::filesystem::remove(*app.store.save_path);
    frame(app, audio, 0, LEFT, 0.016f);
    EXPECT_THAT(audio.cues, IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(*app.store.save_path)) << "nothing changed, nothing written";

    // a puts the highlighted value back to its default.
    frame(app, audio, 0, A, 0.016f);
    EXPECT_EQ(app.data.options.soft_drop, SOFT_DROP_INTERVAL);
    EXPECT_FLOAT_EQ(app.data.options.repeat_delay, 0.15f) << "the other rows keep theirs";
    EXPECT_THAT(audio.cues, ElementsAre(Cue::MenuConfirm));
    EXPECT_NE(read_file(*app.store.save_path).find(R"("soft_drop":0.036,)"), std::string::npos);

    frame(app, audio, 0, B, 0.016f);
    EXPECT_EQ(app.scene, Scene::Options);
    EXPECT_EQ(app.menu.choice, HANDLING_ROW);
}

TEST(HandlingPage, TheSwitchRowsFlipAndAreWrittenInTheirObjects) {
    struct Case {
        const char* name;
        Scene scene;
        std::string_view key;
        std::uint32_t press;
        const char* written;  // in the file after the flip
    };
    const std::vector<Case> cases{
        {"charge by a", Scene::Handling, "charge_ready", A, R"("soft_drop":0.036,"charge_ready":true})"},
        {"charge by left", Scene::Handling, "charge_ready", LEFT, R"("charge_ready":true})"},
        {"live numbers by right", Scene::Options, "live_numbers", RIGHT, R"("display":{"live_numbers":true})"},
        {"race best by a", Scene::Options, "best", A, R"("race":{"best":false})"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        App app;
        app.store.save_path = dir.path / "progress.json";
        app.scene = c.scene;
        const auto& rows = c.scene == Scene::Handling ? std::span<const Setting* const>(HANDLING_ROWS)
                                                      : std::span<const Setting* const>(OPTION_ROWS);
        while (app.menu.choice < rows.size() && rows[app.menu.choice]->key != c.key) ++app.menu.choice;
        ASSERT_LT(app.menu.choice, rows.size()) << c.name;
        Recorder audio;
        frame(app, audio, 0, c.press, 0.016f);
        EXPECT_NE(app.data.options.*rows[app.menu.choice]->flag, Options{}.*rows[app.menu.choice]->flag) << c.name;
        EXPECT_THAT(audio.cues, ElementsAre(Cue::MenuConfirm)) << c.name;
        const std::string text = read_file(*app.store.save_path);
        EXPECT_NE(text.find(c.written), std::string::npos) << c.name << ": " << text;
        EXPECT_EQ(parse_progress(text)->options, app.data.options) << c.name;
        // Flipped back, the file is the one of a game without the row.
        frame(app, audio, 0, 0, 0.016f);
        frame(app, audio, 0, c.press, 0.016f);
        EXPECT_EQ(read_file(*app.store.save_path), DEFAULT_FILE) << c.name;
    }
}

TEST(HandlingPage, AHeldDirectionRepeats) {
    App app;
    app.scene = Scene::Handling;
    app.menu.choice = 1;  // the interval, 41 ms
    Recorder audio;
    frame(app, audio, RIGHT, RIGHT, 0.005f);
    EXPECT_FLOAT_EQ(app.data.options.repeat_interval, 0.042f);
    // A step 0.3 s after the press, then one every 0.03 s: three steps by
    // 0.345 s, twelve by 0.615 s.
    for (int i = 0; i < 69; ++i) frame(app, audio, RIGHT, 0, 0.005f);
    EXPECT_FLOAT_EQ(app.data.options.repeat_interval, 0.044f);
    for (int i = 69; i < 123; ++i) frame(app, audio, RIGHT, 0, 0.005f);
    EXPECT_FLOAT_EQ(app.data.options.repeat_interval, 0.053f);
    // Released: nothing more.
    frame(app, audio, 0, 0, 0.5f);
    EXPECT_FLOAT_EQ(app.data.options.repeat_interval, 0.053f);
    // Held to the end: it stops there, and the run of cues with it.
    for (int i = 0; i < 400; ++i) frame(app, audio, RIGHT, i == 0 ? RIGHT : 0, 0.01f);
    EXPECT_EQ(app.data.options.repeat_interval, 0.1f);
    EXPECT_EQ(audio.cues.size(), static_cast<std::size_t>(100 - 41)) << "one cue a step, none at the end";
}

}  // namespace
}  // namespace nyrel
