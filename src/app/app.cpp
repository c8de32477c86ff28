// The App record, its update step and the menu scenes.
#include <algorithm>
#include <cmath>

#include "app/app.hpp"

namespace nyrel {
namespace {

using input::Control;
using namespace controls;

constexpr float CLOCK_PERIOD = 720.0f;
constexpr float READY_COUNTDOWN = 0.85f;
// How long a result, and Home reached from it, are shown before presses act
// on them.
constexpr float RESULT_GUARD = 0.5f;


enum class HomeItem : std::uint8_t { Continue, NewRun, Guide, Settings, Exit };

// The modes of the Select list, in item order.
constexpr std::array<Mode, 3> SELECT_MODES{Mode::Marathon, Mode::Sprint, Mode::Practice};

constexpr std::size_t PAUSE_ITEMS = 3;
constexpr std::size_t CONFIRM_ITEMS = 2;
constexpr std::size_t RESULT_ITEMS = 2;
// The settings of the Options list, in item order.
constexpr std::array<bool Options::*, 4> OPTION_ITEMS{
    &Options::music, &Options::sound, &Options::ghost, &Options::motion};

}  // namespace

App::App() { motes.reserve(MOTE_CAP); }

bool App::replace_prompt() const { return replace; }

void App::cue(CuePlayer& audio, Cue sound) const {
    if (data.options.sound) audio.play(sound);
}

void App::change_scene(Scene next) {
    // A run ends under presses meant for the game, and a player mashing on
    // would go from the result through "Main menu" to "Exit to launcher":
    // the result, and Home reached from it, take no press for a moment.
    const bool after_result = scene == Scene::Result && next == Scene::Home;
    scene = next;
    choice = 0;
    dir = 0;
    repeat = 0.0f;
    result_guard = next == Scene::Result || after_result ? RESULT_GUARD : 0.0f;
}

void App::enter_play() {
    change_scene(Scene::Play);
    banner.reset();
    motes.clear();
    flash = 0.0f;
    ready = READY_COUNTDOWN;
    autosave = 0.0f;
}

void App::start_run(Mode mode) {
    game = Game(mode, clock_seed());
    enter_play();
    save(true);
}

namespace {

// Up/down movement over a menu of count items, wrapping at both ends.
void move_choice(App& app, const Controls& controls, std::size_t count, CuePlayer& audio) {
    const int delta = (any(controls.pressed, DOWN) ? 1 : 0) - (any(controls.pressed, UP) ? 1 : 0);
    if (delta == 0 || count == 0) return;
    app.choice = delta > 0 ? (app.choice + 1) % count : (app.choice + count - 1) % count;
    app.cue(audio, Cue::MenuMove);
}

// Counts the guard of a fresh result down by the frame time; true while it
// runs, when every press is ignored, the movement too. A control held
// through it is no new press, so it never acts afterwards either.
bool guarded(App& app, float dt) {
    if (app.result_guard <= 0.0f) return false;
    app.result_guard = std::max(app.result_guard - dt, 0.0f);
    return app.result_guard > 0.0f;
}

void update_home(App& app, const Controls& controls, CuePlayer& audio, float dt) {
    if (guarded(app, dt)) return;
    const bool can_continue = app.data.checkpoint.has_value();
    const std::size_t count = can_continue ? 5 : 4;
    move_choice(app, controls, count, audio);
    if (!any(controls.pressed, A)) return;
    app.cue(audio, Cue::MenuConfirm);
    // Without a saved run the list starts at "New run".
    const auto item = static_cast<HomeItem>(app.choice + (can_continue ? 0 : 1));
    switch (item) {
    case HomeItem::Continue:
        app.game = *app.data.checkpoint;
        app.enter_play();
        break;
    case HomeItem::NewRun: app.change_scene(Scene::Select); break;
    case HomeItem::Guide: app.change_scene(Scene::Guide); break;
    case HomeItem::Settings: app.change_scene(Scene::Options); break;
    case HomeItem::Exit: app.quit = true; break;
    }
}

void update_select(App& app, const Controls& controls, CuePlayer& audio) {
    move_choice(app, controls, SELECT_MODES.size(), audio);
    if (any(controls.pressed, B)) {
        app.change_scene(Scene::Home);
        return;
    }
    if (!any(controls.pressed, A)) return;
    app.cue(audio, Cue::MenuConfirm);
    const Mode mode = SELECT_MODES[app.choice];
    if (app.data.checkpoint) {
        app.replace = true;
        app.pending = mode;
        app.back = Scene::Select;
        app.change_scene(Scene::Confirm);
    } else {
        app.start_run(mode);
    }
}

void update_guide(App& app, const Controls& controls) {
    if (any(controls.pressed, A | B)) app.change_scene(Scene::Home);
}

void update_options(App& app, const Controls& controls, CuePlayer& audio) {
    move_choice(app, controls, OPTION_ITEMS.size(), audio);
    if (any(controls.pressed, B)) {
        app.change_scene(Scene::Home);
        app.save(false);
        return;
    }
    if (!any(controls.pressed, LEFT | RIGHT | A)) return;
    bool& option = app.data.options.*OPTION_ITEMS[app.choice];
    option = !option;
    // Looks at the setting after the flip: turning sound on is heard, off is not.
    app.cue(audio, Cue::MenuConfirm);
    app.dirty = true;
    app.save(false);
}

void update_pause(App& app, const Controls& controls, CuePlayer& audio) {
    move_choice(app, controls, PAUSE_ITEMS, audio);
    if (any(controls.pressed, B | START)) {
        app.enter_play();
        return;
    }
    if (!any(controls.pressed, A)) return;
    switch (app.choice) {
    case 0: app.enter_play(); break;
    case 1:
        app.replace = false;
        app.pending = app.game->mode;
        app.back = Scene::Pause;
        app.change_scene(Scene::Confirm);
        break;
    default:
        app.save(true);
        app.game.reset();
        app.change_scene(Scene::Home);
        break;
    }
}

void update_confirm(App& app, const Controls& controls, CuePlayer& audio) {
    move_choice(app, controls, CONFIRM_ITEMS, audio);
    if (any(controls.pressed, B)) {
        app.change_scene(app.back);
        return;
    }
    if (!any(controls.pressed, A)) return;
    if (app.choice == 0) {
        app.change_scene(app.back);
    } else {
        app.start_run(app.pending);
    }
}

void leave_result(App& app) {
    app.game.reset();
    app.change_scene(Scene::Home);
}

void update_result(App& app, const Controls& controls, CuePlayer& audio, float dt) {
    if (guarded(app, dt)) return;
    move_choice(app, controls, RESULT_ITEMS, audio);
    if (any(controls.pressed, B)) {
        leave_result(app);
        return;
    }
    if (!any(controls.pressed, A)) return;
    if (app.choice == 0) {
        app.start_run(app.game->mode);
    } else {
        leave_result(app);
    }
}

}  // namespace

void App::update(const Controls& controls, CuePlayer& audio, float dt) {
    time = std::fmod(time + dt, CLOCK_PERIOD);
    if (scene == Scene::Play || scene == Scene::Result) step_effects(dt);
    // One handler per update: a scene change shows from the next update on.
    switch (scene) {
    case Scene::Home: update_home(*this, controls, audio, dt); break;
    case Scene::Select: update_select(*this, controls, audio); break;
    case Scene::Guide: update_guide(*this, controls); break;
    case Scene::Options: update_options(*this, controls, audio); break;
    case Scene::Play: update_play(controls, audio, dt); break;
    case Scene::Pause: update_pause(*this, controls, audio); break;
    case Scene::Confirm: update_confirm(*this, controls, audio); break;
    case Scene::Result: update_result(*this, controls, audio, dt); break;
    }
}

}  // namespace nyrel
