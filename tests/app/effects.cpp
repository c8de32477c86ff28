// Tests of the feedback effects of play: banner, flash, motes and cues.

#include "fixtures.hpp"

namespace nyrel {
namespace {

using namespace test;

// --- Feedback effects ------------------------------------------------------

LockEvent clear_event(std::size_t count) {
    LockEvent event;
    event.count = count;
    // Rows are listed from the floor of the grid upwards: a count of 4 gives 21, 20, 19, 18.
    for (std::size_t i = 0; i < count; ++i) event.rows[i] = 21 - i;
    event.cells = {Cell{3, 20}, Cell{4, 20}, Cell{5, 20}, Cell{4, 21}};
    event.kind = Kind::T;
    event.points = count == 0 ? 0 : 100;
    return event;
}

// A clear of n rows adds 16 + 7n motes (1 row 23, 4 rows 44) and a lock without a clear adds 7,
// cut off at 128 alive: 120 + 23 and 125 + 7 both end at 128.
TEST(Effects, BurstSizesAndTheCap) {
    struct Case {
        std::size_t alive;
        std::size_t rows;
        std::size_t after;
    };
    for (const Case& c : {Case{0, 4, 44}, Case{0, 1, 23}, Case{0, 0, 7}, Case{120, 1, 128}, Case{125, 0, 128},
                          Case{100, 4, 128}}) {
        App app;
        // Taken before the motes are filled, so that a reallocation by the assign or by the burst
        // shows as a changed address.
        const Mote* storage = app.effects.motes.data();
        app.effects.motes.assign(c.alive, Mote{0, 0, 0, 0, 1.0f, Kind::O});
        app.lock_effects(clear_event(c.rows));
        EXPECT_EQ(app.effects.motes.size(), c.after) << c.alive << " alive, " << c.rows << " rows";
        EXPECT_EQ(app.effects.motes.data(), storage) << "a burst allocated";
    }
}

TEST(Effects, MotesOfARowBurstAndOfAPieceLock) {
    App app;
    // The clock feeds the angle of each mote, so it is set to a value other than zero to show up
    // in the speeds below.
    app.time = 1.0f;
    LockEvent rows = clear_event(2);
    rows.kind = Kind::S;
    app.lock_effects(rows);
    ASSERT_EQ(app.effects.motes.size(), 30u);
    // Mote 1 lies on the second cleared row, row 20; its height is 20 less the 2 hidden rows, plus
    // 0.5.
    const Mote& second = app.effects.motes[1];
    EXPECT_FLOAT_EQ(second.x, 7.1f);   // 71 mod 101, tenths
    EXPECT_FLOAT_EQ(second.y, 18.5f);  // middle of grid row 20, in visible rows
    EXPECT_FLOAT_EQ(second.life, 0.295f);
    // Life does not simply grow with the index: mote 7 lives shorter than mote 1.
    EXPECT_FLOAT_EQ(app.effects.motes[7].life, 0.25f);
    EXPECT_FLOAT_EQ(app.effects.motes[29].x, static_cast<float>(71 * 29 % 101) / 10.0f);
    const float angle = 1.0f + 2.39996f;
    EXPECT_FLOAT_EQ(second.vx, -11.0f * std::cos(angle));
    // The sine of 3.4 is about -0.26, so without the absolute value this mote would fall at 2.8
    // instead of rising; negative y is up.
    EXPECT_FLOAT_EQ(second.vy, -11.0f * std::fabs(std::sin(angle)));
    for (const Mote& mote : app.effects.motes) {
        EXPECT_LE(mote.vy, 0.0f);
        EXPECT_EQ(mote.kind, Kind::S);
    }

    App piece;
    piece.lock_effects(clear_event(0));
    ASSERT_EQ(piece.effects.motes.size(), 7u);
    // Motes of a lock go round the four cells: 5 mod 4 is cell 1, at column 4, plus 0.5 for its
    // middle.
    EXPECT_FLOAT_EQ(piece.effects.motes[5].x, 4.5f);  // cells[1]
    // Near the lower edge of the cell: row 20 less 2 hidden rows, plus 0.9.
    EXPECT_FLOAT_EQ(piece.effects.motes[5].y, 18.9f);
    EXPECT_FLOAT_EQ(piece.effects.motes[3].y, 19.9f);
    EXPECT_FLOAT_EQ(piece.effects.motes[0].vx, 2.1f);
    EXPECT_FLOAT_EQ(piece.effects.motes[0].vy, 0.0f);
    EXPECT_FLOAT_EQ(piece.effects.motes[6].life, 0.18f);
}

TEST(Effects, BannerFlashAndCue) {
    struct Case {
        const char* name;
        std::size_t count;
        std::uint32_t points;
        bool twist;
        bool new_level;
        float flash;
        std::optional<float> banner;  // seconds shown; nothing keeps the earlier one
        Cue cue;
    };
    // A level up outranks four rows for the cue and holds the banner half as long again. A twist
    // without rows gets a banner and the big cue, but only the short flash of a plain lock.
    const std::vector<Case> table{
        {"plain lock", 0, 0, false, false, 0.1f, std::nullopt, Cue::Lock},
        {"single", 1, 100, false, false, 0.24f, 1.1f, Cue::Clear},
        {"triple", 3, 500, false, false, 0.24f, 1.1f, Cue::Clear},
        {"four rows", 4, 800, false, false, 0.24f, 1.1f, Cue::BigClear},
        {"twist without rows", 0, 400, true, false, 0.1f, 1.1f, Cue::BigClear},
        {"twist single", 1, 800, true, false, 0.24f, 1.1f, Cue::BigClear},
        {"level up on four rows", 4, 800, false, true, 0.24f, 1.65f, Cue::LevelUp},
    };
    for (const Case& row : table) {
        SCOPED_TRACE(row.name);
        App app;
        LockEvent earlier = clear_event(1);
        // Sets it apart from the 100 points of the single row, so that a banner that was not
        // replaced cannot pass for the new one.
        earlier.points = 7;
        app.effects.banner = Banner{earlier, 0.5f};
        LockEvent event = clear_event(row.count);
        event.points = row.points;
        event.twist = row.twist;
        event.new_level = row.new_level;
        EXPECT_EQ(app.lock_effects(event), row.cue);
        EXPECT_FLOAT_EQ(app.effects.flash, row.flash);
        ASSERT_TRUE(app.effects.banner);
        if (row.banner) {
            EXPECT_EQ(app.effects.banner->event, event);
            EXPECT_FLOAT_EQ(app.effects.banner->left, *row.banner);
        } else {
            EXPECT_EQ(app.effects.banner->event, earlier);
            EXPECT_FLOAT_EQ(app.effects.banner->left, 0.5f);
        }

        // Without motion effects: the same banner and cue, no flash, no motes.
        App still;
        // This App starts without a banner, so one is present afterwards only if the event itself
        // raised it.
        still.data.options.motion = false;
        EXPECT_EQ(still.lock_effects(event), row.cue);
        EXPECT_EQ(still.effects.flash, 0.0f);
        EXPECT_THAT(still.effects.motes, IsEmpty());
        EXPECT_EQ(still.effects.banner.has_value(), row.banner.has_value());
    }
}

TEST(Effects, StepMovesFadesAndCulls) {
    App app;
    app.effects.flash = 0.24f;
    app.effects.banner = Banner{clear_event(1), 0.05f};
    // The first step of 0.03 s leaves the first mote 0.01 s, ends the second, and moves the third
    // up to index 1 with the order kept.
    app.effects.motes = {Mote{1.0f, 2.0f, 10.0f, -5.0f, 0.04f, Kind::I}, Mote{3.0f, 4.0f, 0.0f, 0.0f, 0.02f, Kind::O},
                 Mote{5.0f, 6.0f, -1.0f, 1.0f, 0.5f, Kind::T}};
    app.step_effects(0.03f);
    EXPECT_FLOAT_EQ(app.effects.flash, 0.21f);
    ASSERT_TRUE(app.effects.banner);
    ASSERT_EQ(app.effects.motes.size(), 2u);
    EXPECT_FLOAT_EQ(app.effects.motes[0].x, 1.3f);
    EXPECT_FLOAT_EQ(app.effects.motes[0].y, 1.85f);  // the speed from before the step
    // Gravity of 74 changes the speed only after the move; with the new speed of -2.78 the height
    // would be about 1.92.
    EXPECT_FLOAT_EQ(app.effects.motes[0].vy, -5.0f + 74.0f * 0.03f);
    EXPECT_FLOAT_EQ(app.effects.motes[0].life, 0.01f);
    EXPECT_EQ(app.effects.motes[1].kind, Kind::T);
    app.step_effects(0.03f);
    EXPECT_FALSE(app.effects.banner);
    ASSERT_EQ(app.effects.motes.size(), 1u);
    EXPECT_EQ(app.effects.motes[0].kind, Kind::T);
    // 0.6 s outlasts the 0.18 of flash and 0.44 of life still left. The flash must stop at exactly
    // zero, not run below it.
    for (int i = 0; i < 10; ++i) app.step_effects(0.06f);
    EXPECT_EQ(app.effects.flash, 0.0f);
    EXPECT_THAT(app.effects.motes, IsEmpty());
}

TEST(Effects, RunOnlyInPlayAndResultAndPlayClearsThem) {
    Recorder audio;
    for (const Scene scene : {Scene::Pause, Scene::Confirm, Scene::Result}) {
        App app;
        app.game = Game(Mode::Marathon, 1);
        app.scene = scene;
        app.effects.flash = 0.2f;
        app.effects.motes.assign(3, Mote{0, 0, 0, 0, 1.0f, Kind::O});
        // A frame of 0.016 s with no control pressed: time passes, but nothing asks for a change
        // of scene.
        press(app, audio, 0);
        EXPECT_EQ(app.effects.flash < 0.2f, scene == Scene::Result);
        EXPECT_EQ(app.effects.motes[0].life < 1.0f, scene == Scene::Result);
        // Set only after the frame, so that entering play has a full banner to clear, next to the
        // flash and motes left over in every scene.
        app.effects.banner = Banner{clear_event(1), 1.0f};
        app.enter_play();
        EXPECT_FALSE(app.effects.banner);
        EXPECT_THAT(app.effects.motes, IsEmpty());
        EXPECT_EQ(app.effects.flash, 0.0f);
    }
}

TEST(Effects, ClockWrapsAt720Seconds) {
    App app;
    Recorder audio;
    // 23 200 updates of 1/32 s (exact in binary): 725 s, so 5 s on the clock.
    for (int i = 0; i < 23200; ++i) frame(app, audio, 0, 0, 0.03125f);
    // An exact comparison holds because every partial sum of 1/32 s fits a float without rounding.
    EXPECT_EQ(app.time, 5.0f);
    app.time = 719.99f;
    frame(app, audio, 0, 0, 0.05f);
    // The wrap keeps the overshoot, 720.04 - 720, instead of restarting at zero. Floats near 720
    // are about 0.00006 apart, hence the tolerance.
    EXPECT_NEAR(app.time, 0.04f, 1e-4f);
}

}  // namespace
}  // namespace nyrel
