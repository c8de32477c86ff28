// The vocabulary of the input layer, the evaluation of a mapping, and the
// per-frame poll that chooses and combines the sources.
#include "input.hpp"

#include "evdev/evdev.hpp"
#include "text/launch.hpp"
#include "text/utf8.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <utility>

namespace nyrel::input {

// Turns raw pad and key states into logical controls. Each poll drains the event devices, falls
// back to raylib's gamepads when none of those devices is a gamepad, and reads the keyboard when
// raylib offers no gamepad either. The same evaluation then runs over several inputs (press edges,
// key taps, everything together, keys alone, pads alone), so one mapping and one threshold decide
// them all. The name tables tie this together: a name's position is the index that mappings, bit
// sets and enums share, so table and enum must keep the same order.
const std::array<std::string_view, CONTROL_COUNT> CONTROL_NAMES = {
    "up", "down", "left", "right", "a", "b", "x", "y",
    "l1", "r1", "l2", "r2", "select", "start", "l3", "r3",
    "left_stick_up", "left_stick_down", "left_stick_left", "left_stick_right",
    "right_stick_up", "right_stick_down", "right_stick_left", "right_stick_right",
};

// Same order as PadInput. The fifteen buttons come first because their index is used directly on
// PadState::buttons; the two analog triggers must stay behind them.
const std::array<std::string_view, PAD_INPUT_COUNT> PAD_INPUT_NAMES = {
    "south", "east", "west", "north", "back", "guide", "start", "left_stick", "right_stick",
    "left_shoulder", "right_shoulder", "dpad_up", "dpad_down", "dpad_left", "dpad_right",
    "left_trigger", "right_trigger",
};

// A name's position is its bit number in the held, pressed and reserved key sets, so moving an
// entry changes the meaning of every stored index.
const std::array<std::string_view, KEY_COUNT> KEYS = {
    "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI", "KeyJ",
    "KeyK", "KeyL", "KeyM", "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR", "KeyS", "KeyT",
    "KeyU", "KeyV", "KeyW", "KeyX", "KeyY", "KeyZ",
    "Digit0", "Digit1", "Digit2", "Digit3", "Digit4",
    "Digit5", "Digit6", "Digit7", "Digit8", "Digit9",
    "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight",
    "Enter", "Space", "Escape", "Backspace", "Tab",
    "Minus", "Equal", "BracketLeft", "BracketRight", "Backslash",
    "Semicolon", "Quote", "Backquote", "Comma", "Period", "Slash",
    "ShiftLeft", "ShiftRight", "ControlLeft", "ControlRight",
    "AltLeft", "AltRight", "MetaLeft", "MetaRight",
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
};

namespace {

template <std::size_t N>
std::optional<std::size_t> find_name(const std::array<std::string_view, N>& names, std::string_view name) {
    for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == name) return i;
    }
    return std::nullopt;
}

// The bound check comes first because std::bitset's operator[] is undefined past its size; such an
// index simply reads as not held.
bool key_held(const RawInput& raw, std::size_t key) { return key < raw.held_keys.size() && raw.held_keys[key]; }

// An empty list gives false, so a control without keys is not held by the keyboard.
bool any_key_held(const RawInput& raw, const std::vector<std::size_t>& keys) {
    return std::any_of(keys.begin(), keys.end(), [&](std::size_t key) { return key_held(raw, key); });
}

// The larger magnitude wins; on a tie the value already held stays.
void take_larger(float& current, float candidate) {
    // Magnitudes are compared but the signed value is kept: 0.3 against -0.8 becomes -0.8.
    if (std::fabs(candidate) > std::fabs(current)) current = candidate;
}

// Starts from a pad at rest, so an empty list needs no special case. Axes merge independently:
// sticks at (0.6, 0) and (0, -0.9) give (0.6, -0.9), a position neither pad holds.
PadState merge_pads(const std::vector<PadState>& pads) {
    PadState merged;
    for (const PadState& pad : pads) {
        take_larger(merged.left_x, pad.left_x);
        take_larger(merged.left_y, pad.left_y);
        take_larger(merged.right_x, pad.right_x);
        take_larger(merged.right_y, pad.right_y);
        take_larger(merged.left_trigger, pad.left_trigger);
        take_larger(merged.right_trigger, pad.right_trigger);
        for (std::size_t b = 0; b < PAD_BUTTON_COUNT; ++b) merged.buttons[b] = merged.buttons[b] || pad.buttons[b];
    }
    return merged;
}

// Puts buttons and triggers on one 0 to 1 scale, so a caller can apply one threshold to both. An
// index outside the known inputs counts as released.
float pad_input_value(const PadState& pad, std::size_t input) {
    if (input < PAD_BUTTON_COUNT) return pad.buttons[input] ? 1.0f : 0.0f;
    if (input == static_cast<std::size_t>(PadInput::left_trigger)) return pad.left_trigger;
    if (input == static_cast<std::size_t>(PadInput::right_trigger)) return pad.right_trigger;
    return 0.0f;
}

// The pad inputs of a pad that count as down: its buttons, and its triggers
// from half-way, as a control bound to them is held.
std::bitset<PAD_INPUT_COUNT> pad_inputs_down(const PadState& pad) {
    std::bitset<PAD_INPUT_COUNT> down;
    for (std::size_t input = 0; input < PAD_INPUT_COUNT; ++input) down[input] = pad_input_value(pad, input) >= 0.5f;
    return down;
}

// Filled by position, and the four members share a type: a swapped pair would still compile and
// reverse an axis.
struct StickKeys {
    Control up, down, left, right;
};

// Keyboard directions override the pad completely and are not normalised;
// otherwise the pad's stick goes through the radial deadzone.
void evaluate_stick(const Mapping& mapping, const RawInput& raw, StickKeys keys, float x, float y, float deadzone,
                    Vec2& raw_stick, Vec2& stick) {
    const auto direction = [&](Control c) {
        return any_key_held(raw, mapping.keyboard[static_cast<std::size_t>(c)]) ? 1.0f : 0.0f;
    };
    const float kx = direction(keys.right) - direction(keys.left);
    const float ky = direction(keys.down) - direction(keys.up);
    // Opposite keys cancel to zero, so holding left and right together leaves the pad in charge.
    // Up and right give (1, -1), since y grows downwards.
    if (kx != 0.0f || ky != 0.0f) {
        raw_stick = {kx, ky};
        stick = {kx, ky};
        return;
    }
    raw_stick = {x, y};
    const float magnitude = std::sqrt(x * x + y * y);
    // Including equality also catches a centred stick with a deadzone of 0, which would otherwise
    // divide by zero below.
    if (magnitude <= deadzone) {
        stick = {0.0f, 0.0f};
        return;
    }
    // Rescales the range beyond the deadzone to start at 0 and caps it at 1, keeping the
    // direction. With a deadzone of 0.2, (0.6, 0) becomes 0.4 / 0.8 = 0.5 along x; a corner at (1,
    // 1) is cut to about (0.71, 0.71).
    const float scale = std::min((magnitude - deadzone) / (1.0f - deadzone), 1.0f) / magnitude;
    stick = {x * scale, y * scale};
}

}  // namespace

std::optional<std::size_t> key_index(std::string_view name) { return find_name(KEYS, name); }
std::optional<std::size_t> control_index(std::string_view name) { return find_name(CONTROL_NAMES, name); }
std::optional<std::size_t> pad_input_index(std::string_view name) { return find_name(PAD_INPUT_NAMES, name); }

std::string replace_bad_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const Utf8Char character = decode_utf8(text, at);
        // A negative code point marks an ill-formed sequence. Good or bad, the loop advances by
        // the decoded length, so each bad sequence yields one replacement.
        if (character.codepoint >= 0) {
            out.append(text.substr(at, character.length));
        } else {
            out.append("\xEF\xBF\xBD");
        }
        at += character.length;
    }
    return out;
}

void stop_program(std::string_view message) {
    // A string_view need not end in a null byte, so the precision bounds what is printed.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

// Depends on its arguments alone and keeps nothing between calls, which lets poll run it on
// partial inputs. Pads are merged first, so a control may be driven by several pads at once.
ControlState evaluate(const Mapping& mapping, const RawInput& raw) {
    const PadState pad = merge_pads(raw.pads);
    ControlState state;
    for (std::size_t control = 0; control < BUTTON_COUNT; ++control) {
        float level = any_key_held(raw, mapping.keyboard[control]) ? 1.0f : 0.0f;
        // The strongest binding wins. A held key already gives 1, so it drives l2 or r2 at full
        // level.
        for (std::size_t input : mapping.gamepad[control]) level = std::max(level, pad_input_value(pad, input));
        // A trigger at 0.5 holds the control and one at 0.49 does not, while l2_level and r2_level
        // below keep the analog value.
        state.held[control] = level >= 0.5f;
        if (control == static_cast<std::size_t>(Control::l2)) state.l2_level = level;
        if (control == static_cast<std::size_t>(Control::r2)) state.r2_level = level;
    }
    evaluate_stick(mapping, raw,
                   {Control::left_stick_up, Control::left_stick_down, Control::left_stick_left,
                    Control::left_stick_right},
                   pad.left_x, pad.left_y, mapping.left_deadzone, state.left_stick_raw, state.left_stick);
    evaluate_stick(mapping, raw,
                   {Control::right_stick_up, Control::right_stick_down, Control::right_stick_left,
                    Control::right_stick_right},
                   pad.right_x, pad.right_y, mapping.right_deadzone, state.right_stick_raw, state.right_stick);
    return state;
}

// Keeps pointers to the kernel and raylib objects without owning them; both must outlive the
// reader.
InputReader::InputReader(Mapping initial, Kernel& kernel, RaylibInput& raylib)
    : mapping(std::move(initial)), kernel_(&kernel), raylib_(&raylib) {}

InputReader InputReader::open(const Launch& launch) {
    InputReader reader(Mapping::load(launch), system_kernel(), system_raylib());
    reader.volume_keys_device = launch.volume_keys_device.value_or("");
    return reader;
}

InputReader::InputReader(InputReader&& other) noexcept
    : last_check(other.last_check),
      devices(std::move(other.devices)),
      dir_mtime(other.dir_mtime),
      mapping(std::move(other.mapping)),
      unopened(std::move(other.unopened)),
      volume_keys_device(std::move(other.volume_keys_device)),
      kernel_(other.kernel_),
      raylib_(other.raylib_) {
    // The source must list no devices afterwards, or its destructor would close those that now
    // belong to this reader.
    other.devices.clear();
}

InputReader& InputReader::operator=(InputReader&& other) noexcept {
    if (this != &other) {
        // The devices held so far are closed before their list is overwritten. The self-assignment
        // test matters here: without it the reader would close its own devices.
        close_devices();
        last_check = other.last_check;
        devices = std::move(other.devices);
        other.devices.clear();
        dir_mtime = other.dir_mtime;
        mapping = std::move(other.mapping);
        unopened = std::move(other.unopened);
        volume_keys_device = std::move(other.volume_keys_device);
        kernel_ = other.kernel_;
        raylib_ = other.raylib_;
    }
    return *this;
}

InputReader::~InputReader() { close_devices(); }

InputFrame InputReader::poll(double now) {
    // Must come before the walk over devices below, because it may rescan and change that list.
    const DeviceReport report = read_devices(now);
    InputFrame frame;

    RawInput working;
    working.pads = report.pads;

    RawInput edges;
    // The edges are evaluated as if they were one more pad, so a press shorter than a frame still
    // reaches the controls bound to it.
    edges.pads.push_back(report.edges);
    frame.pressed = evaluate(mapping, edges).held;
    frame.pads_pressed = pad_inputs_down(report.edges);

    bool event_gamepad = false;
    for (const EventDevice& device : devices) {
        // Other devices do not count here, so having only those open still allows the raylib and
        // keyboard fallback.
        if (!device.is_gamepad) continue;
        event_gamepad = true;
        frame.gamepads.push_back(device.name);
    }

    if (!event_gamepad) {
        std::vector<NamedPad> slots = read_gamepads(*raylib_);
        for (NamedPad& slot : slots) {
            frame.gamepads.push_back(std::move(slot.name));
            working.pads.push_back(slot.state);
        }
        // With a gamepad present the keyboard is not read: keyboard_active stays false and both
        // key sets stay empty.
        if (slots.empty()) {
            frame.keyboard_active = true;
            working.held_keys = read_keyboard(*raylib_);
            // raylib queues every key that goes down: a tap released before
            // this poll is no longer held, but its press still counts.
            RawInput tapped;
            tapped.held_keys = read_key_presses(*raylib_);
            const ControlState presses = evaluate(mapping, tapped);
            // Added to the presses already taken from the event devices, not put in their place.
            for (std::size_t i = 0; i < BUTTON_COUNT; ++i) frame.pressed[i] = frame.pressed[i] || presses.held[i];
            frame.keys_held = working.held_keys;
            frame.keys_pressed = tapped.held_keys;
        }
    }

    constexpr auto guide = static_cast<std::size_t>(PadInput::guide);
    // Read from the raw pads, so the guide button is reported whatever the mapping binds it to.
    frame.guide_held = std::any_of(working.pads.begin(), working.pads.end(),
                                   [](const PadState& pad) { return pad.buttons[guide]; });

    frame.pads_held = pad_inputs_down(merge_pads(working.pads));
    frame.merged = evaluate(mapping, working);
    RawInput keys_alone;
    keys_alone.held_keys = working.held_keys;
    frame.keyboard_only = evaluate(mapping, keys_alone);
    RawInput pads_alone;
    // The move empties working.pads, so this has to follow the guide, pads_held and merged steps,
    // which still read it.
    pads_alone.pads = std::move(working.pads);
    frame.gamepad_only = evaluate(mapping, pads_alone);

    frame.system_held = report.system_held;
    frame.system_pressed = report.system_pressed;
    frame.volume_keys_held = report.volume_keys_held;
    return frame;
}

}  // namespace nyrel::input
