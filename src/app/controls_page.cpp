// The Controls page: up/down choose a control, a makes it wait for its new
// key or button, and the next key or button pressed is bound to it (with the
// swap and the refusal of assign); the last row puts the platform's bindings
// back. Every change is written at once and reaches the input reader after
// this update.
#include <cstddef>

#include "app/app.hpp"

namespace nyrel {
namespace {

using namespace controls;

// The page lists exactly the controls the App reads.
constexpr std::uint32_t rows_mask() {
    std::uint32_t mask = 0;
    for (const input::Control control : REMAP_ROWS) mask |= bit(control);
    return mask;
}
static_assert(rows_mask() == (UP | DOWN | LEFT | RIGHT | A | B | L1 | R1 | SELECT | START),
              "every control of play and the menus has its row on the Controls page");

// The lowest index set in a set of inputs, or nothing.
template <std::size_t N>
std::optional<std::size_t> first_of(const std::bitset<N>& set) {
    for (std::size_t i = 0; i < N; ++i) {
        if (set[i]) return i;
    }
    return std::nullopt;
}

// The key that leaves a waiting row as it was; no binding can take it.
std::size_t escape_key() {
    static const std::size_t escape = input::key_index("Escape").value_or(input::KEY_COUNT);
    return escape;
}

// The bindings the player has made, stored and handed to the input reader.
void keep(App& app, const input::Mapping& mapping) {
    app.bindings.mapping = mapping;
    ++app.bindings.revision;
    app.data.remap = difference(app.bindings.platform, mapping);
    app.store.dirty = true;
    app.save(false);
}

bool anything_held(const Controls& controls) {
    return controls.held != 0 || controls.keys_held.any() || controls.pads_held.any();
}

// A row waits for its input: the first key or button pressed is bound, Escape
// or the end of the wait leaves everything as it was.
void listen(App& app, const Controls& controls, CuePlayer& audio, float dt) {
    ControlsPage& page = app.controls_page;
    const std::optional<std::size_t> key = first_of(controls.keys_pressed);
    const std::optional<std::size_t> pad = first_of(controls.pads_pressed);
    if (!key && !pad) {
        page.listening -= dt;
        if (page.listening <= 0.0f) page.listening = 0.0f;
        return;
    }
    page.listening = 0.0f;
    page.settling = true;
    if (key && *key == escape_key()) return;
    const Device device = key ? Device::Keyboard : Device::Pad;
    const std::size_t control = static_cast<std::size_t>(REMAP_ROWS[app.menu.choice]);
    input::Mapping mapping = app.bindings.mapping;
    const Assignment done = assign(mapping, device, control, key ? *key : *pad);
    page.device = device;
    switch (done.outcome) {
    case Assigned::Changed:
        keep(app, mapping);
        if (done.other) {
            page.notice = ControlsNotice::Swapped;
            page.other = *done.other;
        }
        app.cue(audio, Cue::MenuConfirm);
        break;
    case Assigned::Unchanged: break;
    case Assigned::Refused:
        page.notice = ControlsNotice::Refused;
        page.other = done.other.value_or(control);
        break;
    case Assigned::Reserved: page.notice = ControlsNotice::Reserved; break;
    }
}

}  // namespace

void App::update_controls(const Controls& controls, CuePlayer& audio, float dt) {
    ControlsPage& page = controls_page;
    if (page.settling) {
        if (!anything_held(controls)) page.settling = false;
        return;
    }
    if (page.listening > 0.0f) {
        listen(*this, controls, audio, dt);
        return;
    }
    move_choice(*this, controls, REMAP_MENU_COUNT, audio);
    if (any(controls.pressed, UP | DOWN)) page.notice = ControlsNotice::None;
    if (any(controls.pressed, B)) {
        change_scene(Scene::Options);
        menu.choice = CONTROLS_ROW;
        save(false);
        return;
    }
    if (!any(controls.pressed, A)) return;
    cue(audio, Cue::MenuConfirm);
    if (menu.choice == REMAP_RESET_ROW) {
        page.notice = ControlsNotice::Reset;
        if (bindings.mapping != bindings.platform) keep(*this, bindings.platform);
        return;
    }
    page.notice = ControlsNotice::None;
    page.listening = LISTEN_TIME;
}

}  // namespace nyrel
