// Keyboard and gamepads as raylib sees them, used when no event device is a
// gamepad.
#include <raylib.h>

#include <algorithm>
#include <string>

#include "input.hpp"

namespace nyrel::input {
namespace {

// raylib key read for each entry of KEYS, in the same order.
constexpr std::array<int, KEY_COUNT> RAYLIB_KEYS = {
    KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I, KEY_J,
    KEY_K, KEY_L, KEY_M, KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R, KEY_S, KEY_T,
    KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z,
    KEY_ZERO, KEY_ONE, KEY_TWO, KEY_THREE, KEY_FOUR,
    KEY_FIVE, KEY_SIX, KEY_SEVEN, KEY_EIGHT, KEY_NINE,
    KEY_UP,            // ArrowUp
    KEY_DOWN,          // ArrowDown
    KEY_LEFT,          // ArrowLeft
    KEY_RIGHT,         // ArrowRight
    KEY_ENTER,         // Enter
    KEY_SPACE,         // Space
    KEY_ESCAPE,        // Escape
    KEY_BACKSPACE,     // Backspace
    KEY_TAB,           // Tab
    KEY_MINUS,         // Minus
    KEY_EQUAL,         // Equal
    KEY_LEFT_BRACKET,  // BracketLeft
    KEY_RIGHT_BRACKET, // BracketRight
    KEY_BACKSLASH,     // Backslash
    KEY_SEMICOLON,     // Semicolon
    KEY_APOSTROPHE,    // Quote
    KEY_GRAVE,         // Backquote
    KEY_COMMA,         // Comma
    KEY_PERIOD,        // Period
    KEY_SLASH,         // Slash
    KEY_LEFT_SHIFT,    // ShiftLeft
    KEY_RIGHT_SHIFT,   // ShiftRight
    KEY_LEFT_CONTROL,  // ControlLeft
    KEY_RIGHT_CONTROL, // ControlRight
    KEY_LEFT_ALT,      // AltLeft
    KEY_RIGHT_ALT,     // AltRight
    KEY_LEFT_SUPER,    // MetaLeft
    KEY_RIGHT_SUPER,   // MetaRight
    KEY_F1, KEY_F2, KEY_F3, KEY_F4, KEY_F5, KEY_F6,
    KEY_F7, KEY_F8, KEY_F9, KEY_F10, KEY_F11, KEY_F12,
};

// raylib button read for each pad button, in pad-input order. The digital
// trigger buttons are not read: the triggers come from the axes.
constexpr std::array<int, PAD_BUTTON_COUNT> RAYLIB_BUTTONS = {
    GAMEPAD_BUTTON_RIGHT_FACE_DOWN,   // south
    GAMEPAD_BUTTON_RIGHT_FACE_RIGHT,  // east
    GAMEPAD_BUTTON_RIGHT_FACE_LEFT,   // west
    GAMEPAD_BUTTON_RIGHT_FACE_UP,     // north
    GAMEPAD_BUTTON_MIDDLE_LEFT,       // back
    GAMEPAD_BUTTON_MIDDLE,            // guide
    GAMEPAD_BUTTON_MIDDLE_RIGHT,      // start
    GAMEPAD_BUTTON_LEFT_THUMB,        // left_stick
    GAMEPAD_BUTTON_RIGHT_THUMB,       // right_stick
    GAMEPAD_BUTTON_LEFT_TRIGGER_1,    // left_shoulder
    GAMEPAD_BUTTON_RIGHT_TRIGGER_1,   // right_shoulder
    GAMEPAD_BUTTON_LEFT_FACE_UP,      // dpad_up
    GAMEPAD_BUTTON_LEFT_FACE_DOWN,    // dpad_down
    GAMEPAD_BUTTON_LEFT_FACE_LEFT,    // dpad_left
    GAMEPAD_BUTTON_LEFT_FACE_RIGHT,   // dpad_right
};

constexpr int SLOT_COUNT = 4;

// Bit 2s latches the left trigger of slot s, bit 2s + 1 its right trigger.
// A trigger reads 0 until its first report arrives, although its resting
// position is -1: until a trigger has once read non-zero, 0 means released.
std::uint8_t trigger_latches = 0;

float trigger_level(float reading, std::uint8_t& latches, unsigned bit) {
    const auto mask = static_cast<std::uint8_t>(1u << bit);
    if (reading == 0.0f && (latches & mask) == 0) return 0.0f;
    latches = static_cast<std::uint8_t>(latches | mask);
    return std::clamp((reading + 1.0f) / 2.0f, 0.0f, 1.0f);
}

class SystemRaylib final : public RaylibInput {
public:
    bool gamepad_available(int slot) override { return IsGamepadAvailable(slot); }
    bool gamepad_button_down(int slot, int button) override { return IsGamepadButtonDown(slot, button); }
    float gamepad_axis(int slot, int axis) override { return GetGamepadAxisMovement(slot, axis); }
    const char* gamepad_name(int slot) override { return GetGamepadName(slot); }
    bool key_down(int key) override { return IsKeyDown(key); }
    int key_pressed() override { return GetKeyPressed(); }
};

}  // namespace

RaylibInput& system_raylib() {
    static SystemRaylib raylib;
    return raylib;
}

std::vector<NamedPad> read_gamepads(RaylibInput& raylib) {
    std::vector<NamedPad> result;
    std::uint8_t latches = trigger_latches;
    for (int slot = 0; slot < SLOT_COUNT; ++slot) {
        const auto left_bit = static_cast<unsigned>(2 * slot);
        if (!raylib.gamepad_available(slot)) {
            latches = static_cast<std::uint8_t>(latches & ~(3u << left_bit));
            continue;
        }
        NamedPad pad;
        for (std::size_t b = 0; b < PAD_BUTTON_COUNT; ++b) {
            pad.state.buttons[b] = raylib.gamepad_button_down(slot, RAYLIB_BUTTONS[b]);
        }
        const auto stick = [&](int axis) { return std::clamp(raylib.gamepad_axis(slot, axis), -1.0f, 1.0f); };
        pad.state.left_x = stick(GAMEPAD_AXIS_LEFT_X);
        pad.state.left_y = stick(GAMEPAD_AXIS_LEFT_Y);
        pad.state.right_x = stick(GAMEPAD_AXIS_RIGHT_X);
        pad.state.right_y = stick(GAMEPAD_AXIS_RIGHT_Y);
        pad.state.left_trigger = trigger_level(raylib.gamepad_axis(slot, GAMEPAD_AXIS_LEFT_TRIGGER), latches, left_bit);
        pad.state.right_trigger =
            trigger_level(raylib.gamepad_axis(slot, GAMEPAD_AXIS_RIGHT_TRIGGER), latches, left_bit + 1);
        const char* name = raylib.gamepad_name(slot);
        pad.name = name != nullptr ? replace_bad_utf8(name) : "Gamepad " + std::to_string(slot + 1);
        result.push_back(std::move(pad));
    }
    trigger_latches = latches;
    return result;
}

std::bitset<128> read_keyboard(RaylibInput& raylib) {
    std::bitset<128> held;
    for (std::size_t i = 0; i < KEY_COUNT; ++i) held[i] = raylib.key_down(RAYLIB_KEYS[i]);
    return held;
}

std::bitset<128> read_key_presses(RaylibInput& raylib) {
    std::bitset<128> pressed;
    for (int key = raylib.key_pressed(); key != 0; key = raylib.key_pressed()) {
        const auto* entry = std::find(RAYLIB_KEYS.begin(), RAYLIB_KEYS.end(), key);
        if (entry != RAYLIB_KEYS.end()) pressed[static_cast<std::size_t>(entry - RAYLIB_KEYS.begin())] = true;
    }
    return pressed;
}

}  // namespace nyrel::input
