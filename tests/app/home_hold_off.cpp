// Home reached from a result takes no press for half a second, as the result
// itself does: presses mashed on through the end of a run never reach "Exit
// to launcher".
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.hpp"

namespace nyrel {
namespace {

using namespace controls;

struct Recorder : CuePlayer {
    std::vector<Cue> cues;
    void play(Cue cue) override { cues.push_back(cue); }
};

constexpr float DT = 0.02f;

void frame(App& app, Recorder& audio, std::uint32_t pressed) { app.update(Controls{pressed, pressed}, audio, DT); }

// A Marathon run whose next hard drop tops out: every visible row is full
// but for its last column, so nothing clears and the next piece is blocked.
App about_to_top_out() {
    App app;
    app.game = Game(Mode::Marathon, 3);
    for (int row = HIDDEN; row < H; ++row) {
        for (int col = 0; col < W - 1; ++col) app.game->grid[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)] = 1;
    }
    app.enter_play();
    app.play.ready = 0.0f;
    return app;
}

// Frames without a press for the given time.
void idle(App& app, Recorder& audio, float seconds) {
    for (float t = 0.0f; t + DT / 2 < seconds; t += DT) frame(app, audio, 0);
}

enum class Way { ResultMainMenu, ResultBack, SelectBack, PauseSaveAndMenu };

// Home, reached the given way; the result's own guard has run out.
App home_by(Way way, Recorder& audio) {
    App app;
    switch (way) {
    case Way::ResultMainMenu:
    case Way::ResultBack:
        app = about_to_top_out();
        frame(app, audio, UP);
        EXPECT_EQ(app.scene, Scene::Result);
        idle(app, audio, 0.5f);
        if (way == Way::ResultMainMenu) {
            frame(app, audio, DOWN);
            frame(app, audio, A);
        } else {
            frame(app, audio, B);
        }
        break;
    case Way::SelectBack:
        app.change_scene(Scene::Select);
        frame(app, audio, B);
        break;
    case Way::PauseSaveAndMenu:
        app.game = Game(Mode::Practice, 5);
        app.change_scene(Scene::Pause);
        app.menu.choice = 2;
        frame(app, audio, A);
        break;
    }
    EXPECT_EQ(app.scene, Scene::Home);
    return app;
}

TEST(HomeHoldOff, HomeFromAResultTakesNoPressForHalfASecond) {
    const struct {
        const char* name;
        Way way;
        float shown;  // seconds of Home frames before the press
        std::uint32_t pressed;
        std::size_t choice;  // Home's highlight after the press
        Scene scene;
        bool cued;
    } table[] = {
        {"up at once after Main menu", Way::ResultMainMenu, 0.0f, UP, 0, Scene::Home, false},
        {"a at once after Main menu", Way::ResultMainMenu, 0.0f, A, 0, Scene::Home, false},
        {"up just before the end", Way::ResultMainMenu, 0.46f, UP, 0, Scene::Home, false},
        {"up at once after b", Way::ResultBack, 0.0f, UP, 0, Scene::Home, false},
        {"up after half a second", Way::ResultMainMenu, 0.5f, UP, 4, Scene::Home, true},
        {"a after half a second", Way::ResultMainMenu, 0.5f, A, 0, Scene::Select, true},
        {"from Select: at once", Way::SelectBack, 0.0f, UP, 4, Scene::Home, true},
        {"from Pause: at once", Way::PauseSaveAndMenu, 0.0f, DOWN, 1, Scene::Home, true},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        Recorder audio;
        App app = home_by(row.way, audio);
        idle(app, audio, row.shown);
        audio.cues.clear();
        frame(app, audio, row.pressed);
        EXPECT_EQ(app.scene, row.scene);
        EXPECT_EQ(app.menu.choice, row.choice);
        EXPECT_FALSE(app.quit);
        EXPECT_EQ(audio.cues.size(), row.cued ? 1u : 0u);
    }
}

// Hard drop and rotate pressed in turn, a press every 60 ms, from the drop
// that tops out: the presses during the result's guard do nothing, then up
// highlights "Main menu" and a takes it. Mashing on at Home for 0.4 s more
// chooses nothing; without the hold-off the next up and a chose "Exit to
// launcher".
TEST(HomeHoldOff, MashingThroughATopOutNeverExits) {
    Recorder audio;
    App app = about_to_top_out();
    float shown = 0.0f;  // time since the top-out
    std::uint32_t next = UP;
    const auto mash = [&] {
        frame(app, audio, next);
        frame(app, audio, 0);
        frame(app, audio, 0);
        shown += 3 * DT;
        next = next == UP ? A : UP;
    };
    mash();
    ASSERT_EQ(app.scene, Scene::Result);
    while (shown < 0.5f) {
        next = A;  // a on "Play again" would start a new run
        mash();
        ASSERT_EQ(app.scene, Scene::Result);
    }
    next = UP;
    mash();
    mash();
    ASSERT_EQ(app.scene, Scene::Home);
    for (float at_home = 0.0f; at_home < 0.4f; at_home += 3 * DT) {
        mash();
        ASSERT_FALSE(app.quit) << at_home << " s after Home";
    }
    EXPECT_EQ(app.scene, Scene::Home);
    EXPECT_EQ(app.menu.choice, 0u);
    // Past the hold-off Home takes presses again.
    idle(app, audio, 0.1f);
    frame(app, audio, UP);
    EXPECT_EQ(app.menu.choice, 4u);
}

}  // namespace
}  // namespace nyrel
