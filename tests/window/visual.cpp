// Every screen of the real program in a real window, in English and Chinese,
// with motion effects off so that nothing but the falling piece moves. The
// pixels read are the ones the drawing code fixes: accents, fills, bars,
// gradients and outlines at known canvas positions.
//
// Set NYREL_VISUAL_SHOTS to a directory to keep every screenshot as a PNG.
#include <stdlib.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "../placing_player.hpp"
#include "game/replay_file.hpp"
#include "visual/layout.hpp"

namespace nyrel::testing {
namespace {

using namespace std::chrono_literals;

constexpr Rgb rgb(std::uint32_t v) {
    return Rgb{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

constexpr Rgb GLOW = rgb(0xccf980);
constexpr Rgb LEVEL_7 = rgb(0x85b9ff);     // accent of levels 7-9
constexpr Rgb LEVELS_4_TO_6 = rgb(0x72ebe2);  // accent of levels 4-6
constexpr Rgb PANEL = rgb(0x102430);
constexpr Rgb BLACK = rgb(0x07121b);
constexpr Rgb SELECTED_FILL = rgb(0x2c443c);  // PANEL 15 % of the way to GLOW
constexpr Rgb T_BODY = rgb(0x907cc5);      // a settled T cell: its colour 24 % toward BLACK
constexpr Rgb T_TILE = rgb(0xbb9efb);
constexpr Rgb WELL_TOP = rgb(0x132735);
constexpr Rgb WELL_BOTTOM = rgb(0x08151e);
constexpr Rgb DIALOG_TOP = rgb(0x1b3544);
constexpr Rgb CONFIRM = rgb(0xffb67b);

// A colour under the dialog dim: 0x050d15 at alpha 215 over it.
Rgb dimmed(Rgb under) {
    const auto mix = [](int top, int bottom) {
        return static_cast<std::uint8_t>(std::lround((top * 215.0 + bottom * 40.0) / 255.0));
    };
    return Rgb{mix(0x05, under.r), mix(0x0d, under.g), mix(0x15, under.b)};
}

// --- Progress fixtures -------------------------------------------------------------

// Grid rows as ten digits each, bottom row last; rows above are empty.
std::string grid(const std::vector<std::string>& bottom) {
    std::string text = "[";
    for (int row = 0; row < 22; ++row) {
        const int from_bottom = 21 - row;
        const std::string cells = from_bottom < static_cast<int>(bottom.size())
                                      ? bottom[bottom.size() - 1 - static_cast<std::size_t>(from_bottom)]
                                      : std::string(10, '0');
        text += row == 0 ? "[" : ",[";
        for (int col = 0; col < 10; ++col) {
            if (col > 0) text += ',';
            text += cells[static_cast<std::size_t>(col)];
        }
        text += ']';
    }
    return text + "]";
}

struct Run {
    std::string mode = "Marathon";
    std::string grid;
    std::string active = "T";
    std::string next = R"(["I","O","S"])";
    std::string held = R"("L")";
    int lines = 52;
    int score = 48210;
    std::string elapsed = "187.5";
};

std::string snapshot(const Run& run) {
    return R"({"mode":")" + run.mode + R"(","grid":)" + run.grid + R"(,"active":{"kind":")" + run.active +
           R"(","rot":0,"x":3,"y":2},"next":)" + run.next + R"(,"held":)" + run.held +
           R"(,"hold_used":false,"lines":)" + std::to_string(run.lines) + R"(,"score":)" + std::to_string(run.score) +
           R"(,"elapsed":)" + run.elapsed +
           R"(,"ended":false,"won":false,"bag":{"seed":12345,"kinds":["I","O","T","J","L","S","Z"],"cursor":3},)"
           R"("fall":0.0,"lock":0.0,"resets":0,"lowest":2,"twisted":false,"combo":0,"chain":false})";
}

std::string progress(const std::optional<Run>& checkpoint, int best_score = 90000,
                     const std::string& best_sprint = "83.45", const std::string& extra = "") {
    return R"({"options":{"music":false,"sound":false,"ghost":true,"motion":false},)" + extra + R"("best_score":)" +
           std::to_string(best_score) + R"(,"best_sprint":)" + best_sprint +
           R"(,"checkpoint":)" + (checkpoint ? snapshot(*checkpoint) : std::string("null")) + "}";
}

// A Marathon run at level 7 (52 lines) with a small stack; a T sits in the
// bottom-left corner.
Run level_seven() {
    Run run;
    run.grid = grid({
        "0220000000",
        "0220050007",
        "3111150677",
        "3344556670",
    });
    return run;
}

// A Sprint one line short of its goal: the I at the spawn fills the gap.
Run sprint_finish() {
    Run run;
    run.mode = "Sprint";
    run.active = "I";
    run.held = "null";
    run.lines = 39;
    run.score = 15300;
    run.elapsed = "83.0";
    run.grid = grid({"6670000455"});
    return run;
}

// A Marathon run whose stack reaches row 4: the T at the spawn locks where it
// is and the next piece has no room.
Run nearly_full() {
    Run run;
    run.lines = 3;
    run.score = 1200;
    std::vector<std::string> rows;
    const std::string patterns[] = {"1234567120", "3456712340", "5671234560", "7123456710"};
    for (int i = 0; i < 18; ++i) rows.push_back(patterns[i % 4]);
    run.grid = grid(rows);
    return run;
}

// --- The program under test ----------------------------------------------------------

class Screens : public ::testing::TestWithParam<bool> {
protected:
    bool zh() const { return GetParam(); }
    std::string language() const { return zh() ? "zh" : "en"; }

    // Starts the program with the given progress file and waits for Home.
    void start(const std::string& progress_text, int width = 1280, int height = 720,
               const std::map<std::string, std::string>& more = {}) {
        game.emplace(SessionSetup{.width = width,
                                  .height = height,
                                  .progress = progress_text,
                                  .language = zh() ? "zh_CN.UTF-8" : "en_US.UTF-8",
                                  .environment = {more, {}}});
        ASSERT_TRUE(game->start());
        ASSERT_TRUE(shot_when([](const Screenshot& s) { return s.canvas(320, 1) == GLOW; })) << "no home screen";
    }

    // The first screenshot for which the condition holds.
    std::optional<Screenshot> shot_when(const std::function<bool(const Screenshot&)>& condition,
                                        std::chrono::milliseconds timeout = 10s) {
        return testing::shot_when(*game, condition, timeout);
    }

    // Keeps a screenshot when NYREL_VISUAL_SHOTS names a directory.
    void keep(const Screenshot& shot, const std::string& name) const {
        const char* dir = std::getenv("NYREL_VISUAL_SHOTS");
        if (dir == nullptr) return;
        std::filesystem::create_directories(dir);
        EXPECT_TRUE(shot.save_png(std::filesystem::path(dir) / (name + "-" + language() + ".png")));
    }

    void tap(const std::string& key) { game->tap(key); }

    std::optional<Session> game;
};

bool near(Rgb a, Rgb b, int tolerance = 2) { return difference(a, b) <= tolerance; }

// Conditions that tell the screens apart.
bool select_screen(const Screenshot& s) { return s.canvas(28, 147) == T_TILE; }
bool guide_screen(const Screenshot& s) { return s.canvas(600, 114) == PANEL && s.canvas(600, 154) == PANEL; }
// The Settings rows: eight of 30 pixels every 42 from y = 105 (Music, Sound
// effects, Ghost piece, Motion effects, Live numbers, Race best, Controls,
// Handling);
// the Handling rows: 70 apart, the fourth at 315.
constexpr int SETTING_TOP = static_cast<int>(layout::SETTING_TOP);
constexpr int OPTION_PITCH = static_cast<int>(layout::OPTION_PITCH);
constexpr int HANDLING_PITCH = static_cast<int>(layout::SETTING_PITCH);
constexpr int HOME_TOP = static_cast<int>(layout::HOME_ROW_TOP);
constexpr int HOME_PITCH = static_cast<int>(layout::HOME_ROW_PITCH);
constexpr int CARD_TOP = static_cast<int>(layout::CARD_TOP);
constexpr int CARD_PITCH = static_cast<int>(layout::CARD_PITCH);
bool options_screen(const Screenshot& s) {
    return s.canvas(27, 120) == GLOW && s.canvas(600, SETTING_TOP + OPTION_PITCH + 6) == PANEL &&
           s.canvas(600, SETTING_TOP + OPTION_PITCH * 6 + 6) == PANEL && s.canvas(600, SETTING_TOP + 30 + 5) != PANEL;
}
// The Handling page: four rows, the first highlighted.
bool handling_screen(const Screenshot& s) {
    return s.canvas(27, 120) == GLOW && s.canvas(600, 190) == PANEL && s.canvas(600, 330) == PANEL &&
           s.canvas(600, 350) != PANEL;
}
// The Controls page: ten control rows of 24 pixels every 26 from y = 100,
// the first highlighted, then the reset row at 366.
bool controls_screen(const Screenshot& s) {
    return s.canvas(27, 112) == GLOW && s.canvas(600, 100 + 26 * 9 + 12) == PANEL && s.canvas(300, 366 + 12) == PANEL;
}
bool countdown_box(const Screenshot& s, Rgb accent) { return s.canvas(300, 209) == accent; }
bool playing(const Screenshot& s, Rgb accent) { return s.canvas(320, 1) == accent && !countdown_box(s, accent); }
bool pause_dialog(const Screenshot& s) { return near(s.canvas(320, 111), DIALOG_TOP, 3); }
bool confirm_dialog(const Screenshot& s) { return s.canvas(320, 105) == CONFIRM; }
bool result_dialog(const Screenshot& s, Rgb accent) { return s.canvas(320, 42) == accent; }

// The selected button of a list: its bar and its fill in the accent.
void expect_selected_button(const Screenshot& s, double x, double y, double w, Rgb accent, Rgb fill) {
    EXPECT_EQ(s.canvas(x + 1, y + 15), accent) << "bar at " << x << "," << y;
    EXPECT_TRUE(near(s.canvas(x + w - 40, y + 27), fill)) << "fill at " << x << "," << y;
}

// --- Menus -------------------------------------------------------------------------------

TEST_P(Screens, HomeWithoutACheckpointStandsStill) {
    start(progress(std::nullopt));
    const Screenshot home = game->screenshot();
    keep(home, "home");
    EXPECT_EQ(home.canvas(320, 1), GLOW);                // top bar in the default accent
    EXPECT_EQ(home.canvas(320, 478), rgb(0x112733));     // bottom bar
    expect_selected_button(home, 26, HOME_TOP, 238, GLOW, SELECTED_FILL);  // "New run"
    EXPECT_EQ(home.canvas(200, HOME_TOP + HOME_PITCH + 25), PANEL);   // "How to play", not selected
    EXPECT_EQ(home.canvas(200, HOME_TOP + 4 * HOME_PITCH + 25), PANEL);  // "Exit to launcher", the last row
    EXPECT_NE(home.canvas(200, HOME_TOP + 5 * HOME_PITCH + 25), PANEL) << "a sixth row without a checkpoint";
    // Motion effects off: the twinkles and orbit markers do not move.
    Program::wait(400ms);
    EXPECT_TRUE(game->screenshot() == home);
}

TEST_P(Screens, HomeWithACheckpointOffersContinue) {
    start(progress(level_seven()));
    const Screenshot home = game->screenshot();
    keep(home, "home-checkpoint");
    // No run exists on Home, so the accent stays the default one.
    EXPECT_EQ(home.canvas(320, 1), GLOW);
    expect_selected_button(home, 26, HOME_TOP, 238, GLOW, SELECTED_FILL);  // "Continue"
    EXPECT_EQ(home.canvas(200, HOME_TOP + 5 * HOME_PITCH + 25), PANEL);            // sixth row: "Exit to launcher"
}

// The mode select: four cards, the first highlighted by its bar, the others
// outlined, the last one whole above the footer's rule.
void expect_four_cards(const Screenshot& shot) {
    const int middle = static_cast<int>(layout::CARD_HEIGHT / 2);
    EXPECT_EQ(shot.canvas(28, CARD_TOP + middle), T_TILE);  // Marathon's bar in the T colour
    for (int card = 1; card < 4; ++card) {
        const int y = CARD_TOP + CARD_PITCH * card;
        EXPECT_EQ(shot.canvas(27, y + middle), rgb(0x2a4351)) << "card " << card << ": its outline in EDGE";
        // No bar: the card's own gradient from PANEL 14 % toward EDGE, half-way down.
        EXPECT_TRUE(near(shot.canvas(30, y + middle), rgb(0x122632))) << "card " << card << ": "
                                                                      << shot.canvas(30, y + middle).value();
        // Near its bottom the gradient has come to PANEL.
        EXPECT_TRUE(near(shot.canvas(300, y + static_cast<int>(layout::CARD_HEIGHT) - 4), PANEL, 3))
            << "card " << card << ": " << shot.canvas(300, y + static_cast<int>(layout::CARD_HEIGHT) - 4).value();
    }
    EXPECT_EQ(shot.canvas(320, 81), rgb(0x2a4351));  // the header rule
}

TEST_P(Screens, ModeSelection) {
    start(progress(std::nullopt));
    tap("space");
    const auto shot = shot_when(select_screen);
    ASSERT_TRUE(shot) << "no mode selection";
    keep(*shot, "select");
    expect_four_cards(*shot);
}

TEST_P(Screens, Guide) {
    start(progress(std::nullopt));
    tap("Down");
    tap("space");
    const auto shot = shot_when(guide_screen);
    ASSERT_TRUE(shot) << "no guide";
    keep(*shot, "guide");
    for (int i = 0; i < 6; ++i) EXPECT_EQ(shot->canvas(600, 97 + 40 * i + 17), PANEL) << "row " << i;
}

TEST_P(Screens, Settings) {
    start(progress(std::nullopt));
    tap("Down");
    tap("Down");
    tap("space");
    const auto shot = shot_when(options_screen);
    ASSERT_TRUE(shot) << "no settings";
    keep(*shot, "options");
    expect_selected_button(*shot, 26, SETTING_TOP, 588, GLOW, SELECTED_FILL);  // "Music"
    EXPECT_EQ(shot->canvas(300, SETTING_TOP + OPTION_PITCH * 3 + 25), PANEL);  // "Motion effects"
    EXPECT_EQ(shot->canvas(300, SETTING_TOP + OPTION_PITCH * 4 + 25), PANEL);  // "Live numbers"
    EXPECT_EQ(shot->canvas(300, SETTING_TOP + OPTION_PITCH * 5 + 25), PANEL);  // "Race best"
    EXPECT_EQ(shot->canvas(300, SETTING_TOP + OPTION_PITCH * 6 + 25), PANEL);  // "Controls"
    EXPECT_EQ(shot->canvas(300, SETTING_TOP + OPTION_PITCH * 7 + 25), PANEL);  // "Handling"
}

TEST_P(Screens, ControlsPage) {
    // Two changed rows (a swap) over the pad layout with A and B swapped.
    const std::string remap = R"("controls":{"keyboard":{"left":["KeyJ"],"b":["Backspace","ArrowLeft","KeyA"]}},)";
    start(progress(std::nullopt, 90000, "83.45", remap), 1280, 720, {{"PELLAN_SWAP_AB", "1"}});
    tap("Down");
    tap("Down");
    tap("space");  // Settings
    ASSERT_TRUE(shot_when(options_screen)) << "no settings";
    tap("Up");
    tap("Up");  // wraps to "Handling", then up to "Controls"
    const auto link = shot_when([](const Screenshot& s) {
        return s.canvas(27, SETTING_TOP + OPTION_PITCH * static_cast<int>(CONTROLS_ROW) + 15) == GLOW;
    });
    ASSERT_TRUE(link) << "the Controls row is not above Handling";
    keep(*link, "options-controls");
    tap("space");
    const auto shot = shot_when(controls_screen);
    ASSERT_TRUE(shot) << "no controls page";
    keep(*shot, "controls");
    // "Move left" highlighted: its bar, and its fill right of the chips.
    EXPECT_EQ(shot->canvas(27, 112), GLOW);
    EXPECT_TRUE(near(shot->canvas(560, 120), SELECTED_FILL));
    EXPECT_EQ(shot->canvas(560, 100 + 26 + 20), PANEL);  // "Move right"
    // The first row's keyboard chip (J alone): its bottom edge under where
    // the wait's prompt stands.
    EXPECT_NE(shot->canvas(302, 121), SELECTED_FILL) << "no chip at the keyboard column";
    tap("space");  // waits for the new key: the prompt in place of the chips
    const auto waiting = shot_when([](const Screenshot& s) { return s.canvas(302, 121) == SELECTED_FILL; });
    ASSERT_TRUE(waiting) << "the row does not wait for a key";
    keep(*waiting, "controls-waiting");
    tap("Escape");
    ASSERT_TRUE(shot_when([](const Screenshot& s) { return s.canvas(302, 121) != SELECTED_FILL; }))
        << "Escape did not end the wait";

    // K, Rotate clockwise's: the two swap, and the line says so.
    tap("space");
    ASSERT_TRUE(shot_when([](const Screenshot& s) { return s.canvas(302, 121) == SELECTED_FILL; }));
    tap("k");
    const auto swapped = shot_when([](const Screenshot& s) { return s.canvas(302, 121) != SELECTED_FILL; });
    ASSERT_TRUE(swapped);
    keep(*swapped, "controls-swapped");
    EXPECT_TRUE(eventually([&] {
        return read_file(game->save_dir() / "progress.json").find(R"("controls":{"keyboard":{"left":["KeyK"],)"
                                                       R"("a":["Space","Enter","KeyJ"],)"
                                                       R"("b":["Backspace","ArrowLeft","KeyA"]}})") !=
               std::string::npos;
    })) << read_file(game->save_dir() / "progress.json");
}

TEST_P(Screens, SettingsWithTheLevels) {
    // Music on at level 4 of 10, sound effects off at level 7.
    std::string text = progress(std::nullopt, 90000, "83.45", R"("levels":{"music":4,"sound":7},)");
    text.replace(text.find(R"("music":false)"), 13, R"("music":true)");
    start(text);
    tap("Down");
    tap("Down");
    tap("space");
    const auto shot = shot_when(options_screen);
    ASSERT_TRUE(shot) << "no settings";
    keep(*shot, "options-levels");
    // The meter of ten cells, 9 apart, before the number: four lit.
    for (int cell = 0; cell < 10; ++cell) {
        const double x = 540 - (10 - cell) * 9 + 3 + 3;
        EXPECT_EQ(shot->canvas(x, SETTING_TOP + 15), cell < 4 ? GLOW : rgb(0x2a4351)) << "cell " << cell;
        // Sound off shows no meter, whatever its level.
        EXPECT_EQ(shot->canvas(x, SETTING_TOP + OPTION_PITCH + 15), PANEL) << "cell " << cell;
    }
}

TEST_P(Screens, HandlingPage) {
    // A shorter delay than the default, the other two as they come.
    start(progress(std::nullopt, 90000, "83.45", R"("handling":{"repeat_delay":0.1},)"));
    tap("Down");
    tap("Down");
    tap("space");  // Settings
    ASSERT_TRUE(shot_when(options_screen)) << "no settings";
    tap("Up");     // wraps to "Handling"
    ASSERT_TRUE(shot_when([](const Screenshot& s) {
        return s.canvas(27, SETTING_TOP + OPTION_PITCH * static_cast<int>(HANDLING_ROW) + 15) == GLOW;
    }));
    tap("space");
    const auto shot = shot_when(handling_screen);
    ASSERT_TRUE(shot) << "no handling page";
    keep(*shot, "handling");
    expect_selected_button(*shot, 26, SETTING_TOP, 588, GLOW, SELECTED_FILL);  // the delay
    EXPECT_EQ(shot->canvas(300, SETTING_TOP + HANDLING_PITCH + 25), PANEL);               // the interval
    EXPECT_EQ(shot->canvas(300, SETTING_TOP + 2 * HANDLING_PITCH + 25), PANEL);              // soft drop
    // The range tracks: the delay's marker a fifth of the way along, in the
    // highlight; soft drop's at the right end.
    const double delay_marker = 476 + 136 * (0.1 - 0.05) / 0.25 + 1;
    EXPECT_EQ(shot->canvas(delay_marker, SETTING_TOP + 47), GLOW);
    EXPECT_EQ(shot->canvas(476 + 136 + 1, SETTING_TOP + 2 * HANDLING_PITCH + 47), rgb(0xa4b9c4));
}

// --- Play and its dialogs ------------------------------------------------------------------

TEST_P(Screens, PlayAtLevelSevenWithGetReady) {
    start(progress(level_seven()));
    tap("space");  // Continue
    const auto counting = [](const Screenshot& s) { return countdown_box(s, LEVEL_7); };
    auto ready = shot_when(counting, 5s);
    // GET READY lasts 0.85 s of play, and a loaded machine's screenshots can
    // miss it; a pause and a resume count down again.
    for (int again = 0; !ready && again < 2; ++again) {
        tap("p");
        ASSERT_TRUE(shot_when(pause_dialog)) << "no pause";
        tap("p");
        ready = shot_when(counting, 5s);
    }
    ASSERT_TRUE(ready) << "no GET READY";
    keep(*ready, "play-ready");
    EXPECT_EQ(ready->canvas(320, 1), LEVEL_7);       // the level-7 accent on the top bar
    EXPECT_EQ(ready->canvas(235, 234), LEVEL_7);     // the GET READY box outline
    EXPECT_EQ(ready->canvas(238, 255), BLACK);       // and its fill

    const auto play = shot_when([](const Screenshot& s) { return playing(s, LEVEL_7); }, 5s);
    ASSERT_TRUE(play) << "GET READY never ended";
    keep(*play, "play");
    // The board well: its gradient at the top and two thirds down column 0.
    EXPECT_TRUE(near(play->canvas(233, 60), WELL_TOP)) << play->canvas(233, 60).value();
    const double t = (230.0 - 59.0) / 360.0;
    const Rgb mid{static_cast<std::uint8_t>(std::lround(WELL_TOP.r + (WELL_BOTTOM.r - WELL_TOP.r) * t)),
                  static_cast<std::uint8_t>(std::lround(WELL_TOP.g + (WELL_BOTTOM.g - WELL_TOP.g) * t)),
                  static_cast<std::uint8_t>(std::lround(WELL_TOP.b + (WELL_BOTTOM.b - WELL_TOP.b) * t))};
    EXPECT_TRUE(near(play->canvas(233, 230), mid, 3)) << play->canvas(233, 230).value();
    // The settled T in the bottom-left cell.
    EXPECT_EQ(play->canvas(233, 59 + 18 * 19 + 9), T_BODY);
    // Tick marks in the accent left and right of the board at row 0.
    EXPECT_EQ(play->canvas(216, 59), LEVEL_7);
    EXPECT_EQ(play->canvas(411, 59), LEVEL_7);
    // The score panel and the progress bar fill in the accent (level 7 is 20 % done).
    EXPECT_EQ(play->canvas(30, 274), LEVEL_7);
    EXPECT_EQ(play->canvas(26 + 160 * 0.2 - 2, 274), LEVEL_7);
    EXPECT_NE(play->canvas(26 + 160 * 0.2 + 2, 274), LEVEL_7);
}

TEST_P(Screens, PlayWithLiveNumbers) {
    std::string text = progress(level_seven(), 90000, "83.45", R"("display":{"live_numbers":true},)");
    text.replace(text.find(R"("chain":false})"), 14, R"("chain":false,"pieces":75})");
    start(text);
    tap("space");  // Continue
    const auto play = shot_when([](const Screenshot& s) { return playing(s, LEVEL_7); }, 5s);
    ASSERT_TRUE(play) << "no play";
    keep(*play, "play-live");
    // The panel under the personal best: its rule and its fill beside the
    // right-aligned values.
    EXPECT_EQ(play->canvas(100, 395), rgb(0x2a4351));
    EXPECT_EQ(play->canvas(184, 437), PANEL);
    // The run's time counts on, frame by frame.
    std::optional<Screenshot> later;
    const auto time_changed = [&] {
        later = game->screenshot();
        for (int y = 397; y < 410; ++y) {
            for (int x = 110; x < 180; ++x) {
                if (later->canvas(x, y) != play->canvas(x, y)) return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(eventually(time_changed, 3s)) << "the time stood still";
}

TEST_P(Screens, PlayWithoutLiveNumbersAsBefore) {
    start(progress(level_seven()));
    tap("space");  // Continue
    const auto play = shot_when([](const Screenshot& s) { return playing(s, LEVEL_7); }, 5s);
    ASSERT_TRUE(play) << "no play";
    EXPECT_NE(play->canvas(100, 395), rgb(0x2a4351));
    EXPECT_NE(play->canvas(184, 437), PANEL);
}

// An Ultra run at level 7 with the given time on its clock.
Run ultra_at(const std::string& elapsed) {
    Run run = level_seven();
    run.mode = "Ultra";
    run.elapsed = elapsed;
    return run;
}

TEST_P(Screens, UltraShowsItsTimeLeftDrainingAway) {
    start(progress(ultra_at("60.0"), 90000, "83.45", R"("best_ultra":61250,)"));
    tap("space");  // Continue
    const auto play = shot_when([](const Screenshot& s) { return playing(s, LEVEL_7); }, 5s);
    ASSERT_TRUE(play) << "no play";
    keep(*play, "play-ultra");
    // Half of the two minutes left: the bar under the panels is half full.
    EXPECT_EQ(play->canvas(60, 273), LEVEL_7);
    EXPECT_NE(play->canvas(150, 273), LEVEL_7);
}

TEST_P(Screens, UltraEndsWhenItsTimeIsUp) {
    start(progress(ultra_at("119.5"), 90000, "83.45", R"("best_ultra":30000,)"));
    tap("space");  // Continue
    const auto result = shot_when([](const Screenshot& s) { return result_dialog(s, LEVEL_7); }, 10s);
    ASSERT_TRUE(result) << "no result when the time was up";
    keep(*result, "result-ultra");
    // The row across under the numbers: the points over the best, in the
    // accent, right-aligned at the numbers' right edge.
    bool accent = false;
    for (int x = 420; x < 459 && !accent; ++x) {
        for (int y = 280; y < 297 && !accent; ++y) accent = near(result->canvas(x, y), LEVEL_7, 40);
    }
    EXPECT_TRUE(accent) << "the gap to the best score in the accent";
}

// A Sprint with a best run in the replays folder beside the progress file
// races it: the panel under the next boxes, from the first frame of play.
TEST_P(Screens, ASprintRacesTheBestRunOfTheReplaysFolder) {
    const test::Scripted best = test::play_scripted(Mode::Sprint, 200);
    ASSERT_TRUE(best.after.back().won) << "the scripted best run did not finish its Sprint";
    char pattern[] = "/tmp/nyrel-race-XXXXXX";
    const std::filesystem::path saves = mkdtemp(pattern);
    write_file(saves / "progress.json", progress(std::nullopt));
    std::filesystem::create_directories(saves / "replays");
    write_file(saves / "replays" / "best-sprint.nyrp", encode(best.replay));
    game.emplace(SessionSetup{.width = 1280,
                              .height = 720,
                              .language = zh() ? "zh_CN.UTF-8" : "en_US.UTF-8",
                              .environment = {{{"PELLAN_SAVE_DIR", saves.string()}}, {}},
                              .play = true,
                              .mode = 1});
    ASSERT_TRUE(game->start());
    const auto racing = shot_when([](const Screenshot& s) {
        return s.canvas(612, 420) == PANEL && s.canvas(500, 411) == rgb(0x2a4351);
    });
    if (racing) keep(*racing, "play-race");
    EXPECT_TRUE(racing) << "no race panel under the next boxes";
    game.reset();
    std::error_code ignored;
    std::filesystem::remove_all(saves, ignored);
}

TEST_P(Screens, PauseDimsThePlayScreen) {
    start(progress(level_seven()));
    tap("space");
    ASSERT_TRUE(shot_when([](const Screenshot& s) { return playing(s, LEVEL_7); }, 5s));
    tap("p");
    const auto shot = shot_when(pause_dialog);
    ASSERT_TRUE(shot) << "no pause dialog";
    keep(*shot, "pause");
    EXPECT_TRUE(near(shot->canvas(320, 1), dimmed(LEVEL_7))) << shot->canvas(320, 1).value();
    EXPECT_TRUE(near(shot->canvas(233, 59 + 18 * 19 + 9), dimmed(T_BODY))) << "the board under the dim";
    EXPECT_EQ(shot->canvas(320, 104), GLOW);  // the panel's top bar
    expect_selected_button(*shot, 181, 199, 278, GLOW, SELECTED_FILL);  // "Resume"
    // No GET READY under the dialog.
    EXPECT_NE(shot->canvas(235, 234), LEVEL_7);
}

TEST_P(Screens, SelectHeldForARetry) {
    start(progress(level_seven()));
    tap("space");
    ASSERT_TRUE(shot_when([](const Screenshot& s) { return playing(s, LEVEL_7); }, 5s));
    // In play: the gauge beside the board fills from the bottom, and the
    // footer says what the hold does.
    game->press("o");
    Program::wait(200ms);
    const Screenshot play = game->screenshot();
    game->release("o");
    keep(play, "play-retry");
    EXPECT_EQ(play.canvas(425, 59 + 350), LEVEL_7);
    EXPECT_NE(play.canvas(425, 70), LEVEL_7) << "the gauge is full before the half second";
    EXPECT_EQ(play.canvas(421, 200), rgb(0x2a4351)) << "the gauge's outline";
    // In Pause: a bar under the dialog's buttons.
    tap("p");
    ASSERT_TRUE(shot_when(pause_dialog));
    game->press("o");
    Program::wait(200ms);
    const Screenshot pause = game->screenshot();
    game->release("o");
    keep(pause, "pause-retry");
    EXPECT_EQ(pause.canvas(184, 361), GLOW);
    EXPECT_NE(pause.canvas(456, 361), GLOW) << "the bar is full before the half second";
}

TEST_P(Screens, ConfirmOverTheModeSelection) {
    start(progress(level_seven()));
    tap("Down");   // New run
    tap("space");
    ASSERT_TRUE(shot_when(select_screen)) << "no mode selection";
    tap("Down");
    tap("space");  // 40-Line Sprint, while a run is saved
    const auto shot = shot_when(confirm_dialog);
    ASSERT_TRUE(shot) << "no confirmation";
    keep(*shot, "confirm-select");
    // The cards under the dim show the chosen mode, whatever row the prompt highlights.
    EXPECT_TRUE(near(shot->canvas(28, 253), dimmed(rgb(0x66dace)))) << "the Sprint card under the dim";
    EXPECT_FALSE(near(shot->canvas(28, 147), dimmed(T_TILE))) << "the Marathon card is highlighted";
    EXPECT_TRUE(near(shot->canvas(320, 1), dimmed(GLOW)));
    expect_selected_button(*shot, 181, 232, 278, GLOW, SELECTED_FILL);  // "Keep this run"
    tap("Down");  // "Start new run"
    ASSERT_TRUE(shot_when([](const Screenshot& s) { return near(s.canvas(182, 289), GLOW); }));
    EXPECT_TRUE(near(game->screenshot().canvas(28, 253), dimmed(rgb(0x66dace))));
}

TEST_P(Screens, ConfirmOverThePlayScreen) {
    start(progress(level_seven()));
    tap("space");
    ASSERT_TRUE(shot_when([](const Screenshot& s) { return playing(s, LEVEL_7); }, 5s));
    tap("p");
    ASSERT_TRUE(shot_when(pause_dialog));
    tap("Down");   // Restart
    tap("space");
    const auto shot = shot_when(confirm_dialog);
    ASSERT_TRUE(shot) << "no confirmation";
    keep(*shot, "confirm-play");
    EXPECT_TRUE(near(shot->canvas(320, 1), dimmed(LEVEL_7)));
    EXPECT_TRUE(near(shot->canvas(233, 59 + 18 * 19 + 9), dimmed(T_BODY))) << "the board under the dim";
    expect_selected_button(*shot, 181, 232, 278, GLOW, SELECTED_FILL);
}

TEST_P(Screens, ResultOfAWonSprint) {
    start(progress(sprint_finish(), 90000, "null"));
    tap("space");
    // 39 and 40 lines are levels 5 and 6: the accent of levels 4-6 throughout.
    ASSERT_TRUE(shot_when([](const Screenshot& s) { return playing(s, LEVELS_4_TO_6); }, 5s));
    tap("Up");  // the I fills the last line
    const auto shot = shot_when([](const Screenshot& s) { return result_dialog(s, LEVELS_4_TO_6); });
    ASSERT_TRUE(shot) << "no result dialog";
    keep(*shot, "result");
    expect_selected_button(*shot, 181, 313, 278, LEVELS_4_TO_6, rgb(0x1f424b));  // "Play again" in the accent
    EXPECT_TRUE(near(shot->canvas(320, 1), dimmed(LEVELS_4_TO_6)));
}

// The Sprint's last line with the numbers of a run behind it, raced
// against a best time of 85 s.
TEST_P(Screens, ResultOfASprintWithItsNumbers) {
    auto run = sprint_finish();
    run.elapsed = "81.7";
    std::string text = progress(run, 90000, "85.0");
    const std::string counters = R"(,"pieces":96,"max_combo":5,"twists":2,"quads":6})";
    text.replace(text.find(R"("chain":false})"), 14, R"("chain":false)" + counters);
    start(text);
    tap("space");
    ASSERT_TRUE(shot_when([](const Screenshot& s) { return playing(s, LEVELS_4_TO_6); }, 5s));
    tap("Up");
    const auto shot = shot_when([](const Screenshot& s) { return result_dialog(s, LEVELS_4_TO_6); });
    ASSERT_TRUE(shot) << "no result dialog";
    keep(*shot, "result-numbers");
    // The rule above the numbers, and the dialog's own fill between them and
    // the buttons.
    EXPECT_EQ(shot->canvas(320, 200), rgb(0x2a4351));
    expect_selected_button(*shot, 181, 313, 278, LEVELS_4_TO_6, rgb(0x1f424b));
}

TEST_P(Screens, ResultOfAToppedOutMarathon) {
    start(progress(nearly_full()));
    tap("space");  // Continue: the T locks where it spawned and the next piece has no room
    const auto shot = shot_when([](const Screenshot& s) { return result_dialog(s, GLOW); });
    ASSERT_TRUE(shot) << "no result dialog";
    keep(*shot, "result-topped-out");
    expect_selected_button(*shot, 181, 313, 278, GLOW, SELECTED_FILL);
    EXPECT_EQ(shot->canvas(181 + 100, 353 + 27), PANEL);  // "Main menu"
}

std::string language_name(const ::testing::TestParamInfo<bool>& param) {
    return param.param ? "Chinese" : "English";
}

INSTANTIATE_TEST_SUITE_P(Languages, Screens, ::testing::Values(false, true),
                         language_name);

// --- The smallest display --------------------------------------------------------------

class SmallScreen : public Screens {};

TEST_P(SmallScreen, PlayOn640x480FillsTheDisplay) {
    start(progress(level_seven()), 640, 480);
    const Screenshot home = game->screenshot();
    keep(home, "home-640");
    EXPECT_EQ(home.at(320, 1), GLOW);
    EXPECT_EQ(home.at(27, 253), GLOW);  // the selected row's bar, unscaled
    tap("space");
    const auto play = shot_when([](const Screenshot& s) { return playing(s, LEVEL_7); }, 5s);
    ASSERT_TRUE(play);
    keep(*play, "play-640");
    EXPECT_EQ(play->at(233, 59 + 18 * 19 + 9), T_BODY);
}

TEST_P(SmallScreen, ModeSelectionOn640x480) {
    start(progress(std::nullopt), 640, 480);
    tap("space");
    const auto shot = shot_when(select_screen);
    ASSERT_TRUE(shot) << "no mode selection";
    keep(*shot, "select-640");
    expect_four_cards(*shot);
    EXPECT_EQ(shot->at(28, CARD_TOP + 10), T_TILE);  // unscaled
}

TEST_P(SmallScreen, ControlsOn640x480) {
    start(progress(std::nullopt), 640, 480);
    tap("Down");
    tap("Down");
    tap("space");  // Settings
    ASSERT_TRUE(shot_when(options_screen)) << "no settings";
    tap("Up");
    tap("Up");
    tap("space");
    const auto shot = shot_when(controls_screen);
    if (!shot) keep(game->screenshot(), "controls-640-failed");
    ASSERT_TRUE(shot) << "no controls page";
    keep(*shot, "controls-640");
    EXPECT_EQ(shot->at(27, 112), GLOW);  // the first row's bar, unscaled
}

TEST_P(SmallScreen, HandlingAndResultOn640x480) {
    auto run = sprint_finish();
    run.elapsed = "86.25";
    std::string text = progress(run, 90000, "85.0");
    text.replace(text.find(R"("chain":false})"), 14, R"("chain":false,"pieces":99,"max_combo":3,"twists":1,"quads":4})");
    start(text, 640, 480);
    tap("Down");
    tap("Down");
    tap("Down");
    tap("space");  // Settings (Continue is the first row)
    ASSERT_TRUE(shot_when(options_screen)) << "no settings";
    tap("Up");
    tap("space");
    const auto handling = shot_when(handling_screen);
    ASSERT_TRUE(handling) << "no handling page";
    keep(*handling, "handling-640");
    tap("BackSpace");
    tap("BackSpace");
    ASSERT_TRUE(shot_when([](const Screenshot& s) { return s.canvas(27, 253) == GLOW; })) << "not home";
    tap("space");  // Continue
    ASSERT_TRUE(shot_when([](const Screenshot& s) { return playing(s, LEVELS_4_TO_6); }, 5s));
    tap("Up");
    const auto result = shot_when([](const Screenshot& s) { return result_dialog(s, LEVELS_4_TO_6); });
    ASSERT_TRUE(result) << "no result dialog";
    keep(*result, "result-640");
}

INSTANTIATE_TEST_SUITE_P(Languages, SmallScreen, ::testing::Values(false, true),
                         language_name);

}  // namespace
}  // namespace nyrel::testing
