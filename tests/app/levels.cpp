// The levels of the music and the sound effects: their steps and their
// switches, how progress.json keeps them beside the switches it always had,
// and the volumes the frame loop hands to the sound bank.
#include <string>
#include <vector>

#include "app/frame_loop.hpp"
#include "fixtures.hpp"

namespace nyrel {
namespace {

using namespace test;

// Finds the row that shows the level belonging to a given on/off switch, by comparing the row's
// level_of with the pointer to that switch. Tests then need not rely on the order of OPTION_ROWS.
const Setting& level_row(bool Options::*on) {
    for (const Setting* row : OPTION_ROWS) {
        if (row->level_of == on) return *row;
    }
    // ADD_FAILURE marks the test failed but does not stop it, so a row must still be returned; the
    // first one keeps the reference valid.
    ADD_FAILURE() << "no level row";
    return *OPTION_ROWS[0];
}

// Twelve steps each way are two more than the ten between off and loudest, so both ends are shown
// to hold: further steps down stay at 0 and further steps up stay at 10.
TEST(Levels, StepFromOffToTheLoudestAndBack) {
    for (bool Options::*on : {&Options::music, &Options::sound}) {
        const Setting& row = level_row(on);
        Options options;
        // The starting value is recorded before any step, so the way down lists 13 values and the
        // way up, which begins after its first step, lists 12.
        std::vector<float> shown{setting_value(options, row)};
        for (int i = 0; i < 12; ++i) {
            change_setting(options, row, -1);
            shown.push_back(setting_value(options, row));
        }
        EXPECT_EQ(shown, (std::vector<float>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0}));
        EXPECT_FALSE(options.*on) << "0 is off";
        shown.clear();
        for (int i = 0; i < 12; ++i) {
            change_setting(options, row, +1);
            shown.push_back(setting_value(options, row));
        }
        EXPECT_EQ(shown, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10, 10}));
        EXPECT_TRUE(options.*on);
    }
}

TEST(Levels, ReadBesideTheSwitchesOfOldFiles) {
    // Builds the expected options from the defaults plus the named change, so each case states
    // only what its text should alter.
    const auto with = [](void (*change)(Options&)) {
        Options options;
        change(options);
        return options;
    };
    struct Case {
        const char* name;
        std::string text;
        std::optional<Options> options;  // nothing: unreadable
        // What the settings row displays, which is not always the stored level: with the switch
        // off it is 0 while the level itself is kept.
        float music_shown;
        float sound_shown;
    };
    const std::vector<Case> cases{
        {"an old file with music off", R"({"options":{"music":false}})", with([](Options& o) { o.music = false; }), 0,
         10},
        {"an old file with both off", R"({"options":{"music":false,"sound":false}})", with([](Options& o) {
             o.music = false;
             o.sound = false;
         }),
         0, 0},
        {"an old file, all on", R"({"options":{"music":true,"sound":true}})", Options{}, 10, 10},
        {"a level beside its switch", R"({"options":{"music":true},"levels":{"music":4}})",
         with([](Options& o) { o.music_volume = 4; }), 4, 10},
        {"the levels before the switches", R"({"levels":{"sound":7,"music":2},"options":{"sound":true}})",
         with([](Options& o) {
             o.music_volume = 2;
             o.sound_volume = 7;
         }),
         2, 7},
        {"a level whose switch is off", R"({"options":{"sound":false},"levels":{"sound":3}})", with([](Options& o) {
             // The stored 3 survives beside the switch that is off, so the row shows 0 but the
             // level is not lost.
             o.sound = false;
             o.sound_volume = 3;
         }),
         10, 0},
        {"a level out of its range", R"({"levels":{"music":11,"sound":0}})", Options{}, 10, 10},
        {"array form", R"({"levels":[5,6]})", with([](Options& o) {
             // In an array the levels go by position: music first, then sound.
             o.music_volume = 5;
             o.sound_volume = 6;
         }),
         5, 6},
        {"an unknown key", R"({"levels":{"voice":3}})", Options{}, 10, 10},
        // A value of the wrong type is that level's default alone.
        {"a bool for a level", R"({"levels":{"music":true,"sound":4}})", with([](Options& o) { o.sound_volume = 4; }),
         10, 4},
        // The key the game's first files could have held, as any unknown one.
        {"a bare volume", R"({"volume":3,"options":{"volume":[1]}})", Options{}, 10, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Data> data = parse_progress(c.text);
        if (!c.options) {
            EXPECT_FALSE(data);
            continue;
        }
        ASSERT_TRUE(data);
        // The options are compared whole, so a text that disturbed a setting it does not name
        // would fail here as well.
        EXPECT_EQ(data->options, *c.options);
        EXPECT_EQ(setting_value(data->options, level_row(&Options::music)), c.music_shown);
        EXPECT_EQ(setting_value(data->options, level_row(&Options::sound)), c.sound_shown);
    }
}

TEST(Levels, WrittenWithTheSwitchesOnlyWhenNotTheLoudest) {
    Data data;
    data.options.music = false;
    data.options.sound = false;
    // Off at the loudest level: the file of a game without levels.
    EXPECT_EQ(serialize(data),
              R"({"options":{"music":false,"sound":false,"ghost":true,"motion":true},"best_score":0,)"
              R"("best_sprint":null,"checkpoint":null})");
    data.options.sound = true;
    // Only the sound leaves the loudest level, yet the text below holds both levels: once one has
    // to be written, the music's 10.0 goes with it.
    data.options.sound_volume = 3;
    const std::string text = serialize(data);
    EXPECT_EQ(text,
              R"({"options":{"music":false,"sound":true,"ghost":true,"motion":true},"levels":{"music":10.0,)"
              R"("sound":3.0},"best_score":0,"best_sprint":null,"checkpoint":null})");
    EXPECT_EQ(parse_progress(text), data);
}

// Each step is worth 0.054 of music in Home and 0.1 of effects, so level 5 gives 0.27 and 0.5. A
// switch that is off gives 0 at either stored level.
TEST(Levels, TheVolumesOfTheMusicAndTheEffects) {
    struct Case {
        bool on;
        float level;
        float music;    // the music's target in Home
        float effects;  // the effects' volume
    };
    const std::vector<Case> cases{
        {true, 10, 0.54f, 1.0f},
        {true, 5, 0.27f, 0.5f},
        {true, 1, 0.054f, 0.1f},
        {false, 10, 0.0f, 0.0f},
        {false, 4, 0.0f, 0.0f},
    };
    Recorder audio;
    for (const Case& c : cases) {
        App app;
        app.store.save_path.reset();
        app.data.options.music = app.data.options.sound = c.on;
        app.data.options.music_volume = app.data.options.sound_volume = c.level;
        FrameLoop loop;
        // The input gate starts open, so the single call below is an ordinary focused frame.
        loop.engaged = true;
        // No time passes in this frame, so the value returned is the target itself and not a step
        // of a fade towards it.
        EXPECT_FLOAT_EQ(loop.focused(app, input::InputFrame{}, audio, 0.0f), c.music) << c.level;
        EXPECT_FLOAT_EQ(effects_volume(app.data.options), c.effects) << c.level;
    }
}

TEST(Levels, HeldOnTheSettingsPageTheyKeepStepping) {
    TempDir dir;
    App app;
    app.store.save_path = dir.path / "progress.json";
    app.scene = Scene::Options;
    app.menu.choice = 0;  // music
    Recorder audio;
    // The press itself moves the level at once, from 10 to 9; the frames after it only hold the
    // key.
    frame(app, audio, LEFT, LEFT, 0.01f);
    EXPECT_EQ(app.data.options.music_volume, 9.0f);
    // A step 0.3 s after the press, then one every 0.03 s.
    for (int i = 0; i < 36; ++i) frame(app, audio, LEFT, 0, 0.01f);
    EXPECT_EQ(app.data.options.music_volume, 7.0f);
    // Three more seconds are far more than the remaining steps need, so the hold runs on against
    // the off end.
    for (int i = 0; i < 300; ++i) frame(app, audio, LEFT, 0, 0.01f);
    EXPECT_FALSE(app.data.options.music);
    // Off lives in the switch alone. The stored level stops at QUIETEST instead of 0, since a 0 in
    // the file is out of range and would read back as 10.
    EXPECT_EQ(app.data.options.music_volume, QUIETEST);
    EXPECT_EQ(audio.cues.size(), 10u) << "a cue a step, none once off";
    // The file already matches while the settings page is still open, so the steps are saved
    // without leaving it.
    EXPECT_EQ(read_progress(*app.store.save_path)->options, app.data.options);
}

}  // namespace
}  // namespace nyrel
