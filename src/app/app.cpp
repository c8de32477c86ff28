// The App record, its update step and the menu scenes.
#include <algorithm>
#include <array>
#include <charconv>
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
// A direction held on the Handling page moves its number again after this
// delay, then once every interval, so that a long range is crossed in a few
// seconds.
constexpr float NUMBER_REPEAT_DELAY = 0.3f;
constexpr float NUMBER_REPEAT_INTERVAL = 0.03f;

// The decimal a float was written as: the double of its shortest text.
double as_decimal(float value) {
    std::array<char, 32> text{};
    const auto written = std::to_chars(text.data(), text.data() + text.size(), value);
    double decimal = static_cast<double>(value);
    std::from_chars(text.data(), written.ptr, decimal);
    return decimal;
}

}  // namespace

void change_setting(Options& options, const Setting& setting, int direction) {
    switch (setting.kind) {
    case SettingKind::Flag: {
        bool& flag = options.*setting.flag;
        flag = !flag;
        break;
    }
    case SettingKind::Number: {
        float& number = options.*setting.number;
        // A level: off lies one press below its low end, and a press up from
        // off turns it on at that end.
        if (setting.level_of != nullptr) {
            bool& on = options.*setting.level_of;
            if (!on) {
                if (direction > 0) {
                    on = true;
                    number = setting.min;
                }
                break;
            }
            if (direction < 0 && number <= setting.min) {
                on = false;
                break;
            }
        }
        // The zero end sits one press below the low end of the range.
        if (setting.zero_end && number < setting.min) {
            if (direction > 0) number = setting.min;
            break;
        }
        if (setting.zero_end && direction < 0 && number <= setting.min) {
            number = 0.0f;
            break;
        }
        // Counted in whole steps from the low end, in the decimals the table
        // is written in, so that every press lands on the float nearest to
        // its decimal value (0.15, not 0.14999999) instead of drifting by
        // rounding.
        const double low = as_decimal(setting.min);
        const double step = as_decimal(setting.step);
        const double steps = std::round((static_cast<double>(number) - low) / step) + direction;
        number = std::clamp(static_cast<float>(low + steps * step), setting.min, setting.max);
        break;
    }
    }
}

float setting_value(const Options& options, const Setting& setting) {
    if (setting.level_of != nullptr && !(options.*setting.level_of)) return 0.0f;
    return options.*setting.number;
}

bool setting_accepts(const Setting& setting, float value) {
    return (value >= setting.min && value <= setting.max) || (setting.zero_end && value == 0.0f);
}

App::App() { effects.motes.reserve(MOTE_CAP); }

bool App::replace_prompt() const { return menu.replace; }

void App::cue(CuePlayer& audio, Cue sound) const {
    if (data.options.sound) audio.play(sound);
}

void App::change_scene(Scene next) {
    // A run ends under presses meant for the game, and a player mashing on
    // would go from the result through "Main menu" to "Exit to launcher":
    // the result, and Home reached from it, take no press for a moment.
    const bool after_result = scene == Scene::Result && next == Scene::Home;
    // A spent hold stays spent between a run and its pause: the select that
    // retried, or that met a start, is let go before it counts again.
    const auto in_run = [](Scene s) { return s == Scene::Play || s == Scene::Pause; };
    const bool keep_spent = in_run(scene) && in_run(next) && play.retry < 0.0f;
    scene = next;
    menu.choice = 0;
    menu.number_dir = 0;
    menu.number_repeat = 0.0f;
    menu.peek = false;
    play.steering = Steering{};
    if (!keep_spent) play.retry = 0.0f;
    menu.result_guard = next == Scene::Result || after_result ? RESULT_GUARD : 0.0f;
}

void App::enter_play() {
    change_scene(Scene::Play);
    // The steering starts afresh here, and so does a playback at this mark.
    if (recording) {
        recording->resume();
        play.handling = recording->current_handling();
    }
    effects.banner.reset();
    effects.motes.clear();
    effects.flash = 0.0f;
    play.ready = READY_COUNTDOWN;
    play.autosave = 0.0f;
}

void App::start_run(Mode mode, std::uint64_t seed) {
    game = Game(mode, seed);
    recording.emplace(mode, seed, handling_of(data.options), std::string(PROGRAM_VERSION));
    begin_race();
    enter_play();
    save(true);
}

void App::begin_race() {
    race = game && data.options.race_best
               ? Race::against(replays.best[static_cast<std::size_t>(game->mode)], *game, recording)
               : Race{};
}

void App::retry_run() {
    start_run(game->mode);
    // The select that asked for it starts no second retry until released.
    play.retry = RETRY_SPENT;
}

void App::spend_retry_on_start(const Controls& controls) {
    const std::uint32_t down = controls.held | controls.pressed;
    if (any(down, SELECT) && any(down, START)) play.retry = RETRY_SPENT;
}

bool App::hold_to_retry(const Controls& controls, float dt) {
    if (!any(controls.held | controls.pressed, SELECT)) {
        play.retry = 0.0f;
        return false;
    }
    if (play.retry < 0.0f) return false;  // spent on the retry that started this run
    play.retry += dt;
    if (play.retry < RETRY_HOLD) return false;
    retry_run();
    return true;
}

void App::use_platform_mapping(const input::Mapping& platform) {
    bindings.platform = platform;
    bindings.mapping = remapped(platform, data.remap);
    ++bindings.revision;
}

void move_choice(App& app, const Controls& controls, std::size_t count, CuePlayer& audio) {
    const int delta = (any(controls.pressed, DOWN) ? 1 : 0) - (any(controls.pressed, UP) ? 1 : 0);
    if (delta == 0 || count == 0) return;
    app.menu.choice = delta > 0 ? (app.menu.choice + 1) % count : (app.menu.choice + count - 1) % count;
    app.cue(audio, Cue::MenuMove);
}

namespace {

// Counts the guard of a fresh result down by the frame time; true while it
// runs, when every press is ignored, the movement too. A control held
// through it is no new press, so it never acts afterwards either.
bool guarded(App& app, float dt) {
    if (app.menu.result_guard <= 0.0f) return false;
    app.menu.result_guard = std::max(app.menu.result_guard - dt, 0.0f);
    return app.menu.result_guard > 0.0f;
}

void update_home(App& app, const Controls& controls, CuePlayer& audio, float dt) {
    if (guarded(app, dt)) return;
    const std::span<const HomeItem> items = home_items(app.data.checkpoint.has_value());
    move_choice(app, controls, items.size(), audio);
    if (!any(controls.pressed, A)) return;
    app.cue(audio, Cue::MenuConfirm);
    switch (items[app.menu.choice]) {
    case HomeItem::Continue:
        app.game = *app.data.checkpoint;
        app.recording = app.data.recording;
        app.begin_race();
        app.enter_play();
        break;
    case HomeItem::NewRun: app.change_scene(Scene::Select); break;
    case HomeItem::Replays:
        app.change_scene(Scene::Replays);
        app.watch.top = 0;
        break;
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
    const Mode mode = SELECT_MODES[app.menu.choice];
    // A run stored in a file that could not be read at start-up and reads
    // now is asked about before a new run replaces it.
    // While it still cannot be read, the run's first save says so.
    int unread_error = 0;
    app.look_again(unread_error);
    if (app.data.checkpoint) {
        app.menu.replace = true;
        app.menu.pending = mode;
        app.menu.back = Scene::Select;
        app.change_scene(Scene::Confirm);
    } else {
        app.start_run(mode);
    }
}

void update_guide(App& app, const Controls& controls) {
    if (any(controls.pressed, A | B)) app.change_scene(Scene::Home);
}

// A direction held on a page of numbers: a step at the press, then again
// after a delay and once every interval while it is held. The step's
// direction (-1 or +1), or 0 when none is due this frame.
int held_step(App& app, const Controls& controls, float dt) {
    const std::uint32_t all = controls.held | controls.pressed;
    const auto want = static_cast<std::int8_t>((any(all, RIGHT) ? 1 : 0) - (any(all, LEFT) ? 1 : 0));
    if (want != app.menu.number_dir) {
        app.menu.number_dir = want;
        app.menu.number_repeat = NUMBER_REPEAT_DELAY;
        return want;
    }
    if (want == 0) return 0;
    app.menu.number_repeat -= dt;
    if (app.menu.number_repeat > 0.0f) return 0;
    app.menu.number_repeat += NUMBER_REPEAT_INTERVAL;
    return want;
}

// A setting changed on a page: written at once.
void changed(App& app) {
    app.store.dirty = true;
    app.save(false);
}

// A switch's row: left, right or a flips it; the cue looks at the setting
// after the flip, so turning sound on is heard and off is not.
void flip_row(App& app, const Controls& controls, const Setting& setting, CuePlayer& audio) {
    if (!any(controls.pressed, LEFT | RIGHT | A)) return;
    change_setting(app.data.options, setting, any(controls.pressed, LEFT) ? -1 : 1);
    app.cue(audio, Cue::MenuConfirm);
    changed(app);
}

// A number's row: left and right move it by a step, again and again while
// held; each step that changes it is heard and written.
void step_row(App& app, const Controls& controls, const Setting& setting, CuePlayer& audio, float dt) {
    const int direction = held_step(app, controls, dt);
    if (direction == 0) return;
    const Options before = app.data.options;
    change_setting(app.data.options, setting, direction);
    if (app.data.options == before) return;  // already at that end
    app.cue(audio, Cue::MenuMove);
    changed(app);
}

void update_options(App& app, const Controls& controls, CuePlayer& audio, float dt) {
    move_choice(app, controls, OPTION_MENU_COUNT, audio);
    if (any(controls.pressed, B)) {
        app.change_scene(Scene::Home);
        app.save(false);
        return;
    }
    if (app.menu.choice == HANDLING_ROW) {
        if (!any(controls.pressed, RIGHT | A)) return;
        app.cue(audio, Cue::MenuConfirm);
        app.change_scene(Scene::Handling);
        return;
    }
    if (app.menu.choice == CONTROLS_ROW) {
        if (!any(controls.pressed, RIGHT | A)) return;
        app.cue(audio, Cue::MenuConfirm);
        app.change_scene(Scene::Controls);
        app.controls_page = ControlsPage{};
        return;
    }
    const Setting& setting = *OPTION_ROWS[app.menu.choice];
    if (setting.kind == SettingKind::Flag) {
        flip_row(app, controls, setting, audio);
        return;
    }
    // A level: a switches it off and on again at the level it had.
    if (any(controls.pressed, A) && setting.level_of != nullptr) {
        bool& on = app.data.options.*setting.level_of;
        on = !on;
        app.cue(audio, Cue::MenuConfirm);
        changed(app);
        return;
    }
    step_row(app, controls, setting, audio, dt);
}

// The Handling page: up/down choose a row, left/right move its number by a
// step, again and again while held, a puts it back to its default; a switch
// flips; every change is written at once.
void update_handling(App& app, const Controls& controls, CuePlayer& audio, float dt) {
    move_choice(app, controls, HANDLING_ROWS.size(), audio);
    if (any(controls.pressed, B)) {
        app.change_scene(Scene::Options);
        app.menu.choice = HANDLING_ROW;
        app.save(false);
        return;
    }
    const Setting& setting = *HANDLING_ROWS[app.menu.choice];
    if (setting.kind == SettingKind::Flag) {
        flip_row(app, controls, setting, audio);
        return;
    }
    Options& options = app.data.options;
    if (any(controls.pressed, A)) {
        // Back to the value the game comes with.
        const float before = options.*setting.number;
        options.*setting.number = setting.initial;
        app.cue(audio, Cue::MenuConfirm);
        if (before != setting.initial) changed(app);
        return;
    }
    step_row(app, controls, setting, audio, dt);
}

void update_pause(App& app, const Controls& controls, CuePlayer& audio, float dt) {
    if (app.hold_to_retry(controls, dt)) return;
    move_choice(app, controls, PAUSE_ITEMS.size(), audio);
    if (any(controls.pressed, B | START)) {
        app.enter_play();
        return;
    }
    if (!any(controls.pressed, A)) return;
    switch (PAUSE_ITEMS[app.menu.choice]) {
    case PauseItem::Resume: app.enter_play(); break;
    case PauseItem::Restart:
        app.menu.replace = false;
        app.menu.pending = app.game->mode;
        app.menu.back = Scene::Pause;
        app.change_scene(Scene::Confirm);
        break;
    case PauseItem::SaveAndQuit:
        app.save(true);
        app.game.reset();
        app.recording.reset();
        app.change_scene(Scene::Home);
        break;
    }
}

void update_confirm(App& app, const Controls& controls, CuePlayer& audio) {
    move_choice(app, controls, CONFIRM_ITEMS.size(), audio);
    if (any(controls.pressed, B)) {
        app.change_scene(app.menu.back);
        return;
    }
    if (!any(controls.pressed, A)) return;
    switch (CONFIRM_ITEMS[app.menu.choice]) {
    case ConfirmItem::Keep: app.change_scene(app.menu.back); break;
    case ConfirmItem::StartNew: app.start_run(app.menu.pending); break;
    }
}

void leave_result(App& app) {
    app.game.reset();
    app.recording.reset();
    app.change_scene(Scene::Home);
}

void update_result(App& app, const Controls& controls, CuePlayer& audio, float dt) {
    // Select cannot leave the game, so it is taken during the guard too: a
    // retry pressed the moment the run ends starts the next one.
    if (any(controls.pressed, SELECT)) {
        app.retry_run();
        return;
    }
    // While L or R is held the finished board shows instead of the dialog,
    // and the dialog's buttons wait for it to come back.
    app.menu.peek = any(controls.held | controls.pressed, L1 | R1);
    if (guarded(app, dt) || app.menu.peek) return;
    const std::span<const ResultItem> items = result_items(app.replays.ended.has_value());
    move_choice(app, controls, items.size(), audio);
    if (any(controls.pressed, B)) {
        leave_result(app);
        return;
    }
    if (!any(controls.pressed, A)) return;
    switch (items[app.menu.choice]) {
    case ResultItem::PlayAgain: app.start_run(app.game->mode); break;
    case ResultItem::MainMenu: leave_result(app); break;
    case ResultItem::Watch: app.start_watching(*app.replays.ended, Scene::Result, app.menu.choice); break;
    }
}

}  // namespace

void App::update(const Controls& controls, CuePlayer& audio, float dt) {
    time = std::fmod(time + dt, CLOCK_PERIOD);
    if (scene == Scene::Play || scene == Scene::Result) step_effects(dt);
    if (scene == Scene::Play || scene == Scene::Pause) spend_retry_on_start(controls);
    // One handler per update: a scene change shows from the next update on.
    switch (scene) {
    case Scene::Home: update_home(*this, controls, audio, dt); break;
    case Scene::Select: update_select(*this, controls, audio); break;
    case Scene::Guide: update_guide(*this, controls); break;
    case Scene::Options: update_options(*this, controls, audio, dt); break;
    case Scene::Play: update_play(controls, audio, dt); break;
    case Scene::Pause: update_pause(*this, controls, audio, dt); break;
    case Scene::Confirm: update_confirm(*this, controls, audio); break;
    case Scene::Result: update_result(*this, controls, audio, dt); break;
    case Scene::Handling: update_handling(*this, controls, audio, dt); break;
    case Scene::Controls: update_controls(controls, audio, dt); break;
    case Scene::Replays: update_replays(controls, audio); break;
    case Scene::Watch: update_watch(controls, audio); break;
    }
}

}  // namespace nyrel
