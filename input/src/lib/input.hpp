// Input layer of Nyrel Stack: turns the handheld's event devices, raylib
// gamepads and the keyboard into sixteen logical controls, once per frame.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/launch.hpp"

namespace nyrel::input {

// Button controls 0..15, then the eight keyboard-only stick directions 16..23.
inline constexpr std::size_t BUTTON_COUNT = 16;
inline constexpr std::size_t CONTROL_COUNT = 24;
enum class Control : std::uint8_t {
    up, down, left, right, a, b, x, y, l1, r1, l2, r2, select, start, l3, r3,
    left_stick_up, left_stick_down, left_stick_left, left_stick_right,
    right_stick_up, right_stick_down, right_stick_left, right_stick_right,
};
extern const std::array<std::string_view, CONTROL_COUNT> CONTROL_NAMES;

// Pad inputs: 0..14 buttons, 15 and 16 the analog trigger levels.
inline constexpr std::size_t PAD_BUTTON_COUNT = 15;
inline constexpr std::size_t PAD_INPUT_COUNT = 17;
enum class PadInput : std::uint8_t {
    south, east, west, north, back, guide, start, left_stick, right_stick,
    left_shoulder, right_shoulder, dpad_up, dpad_down, dpad_left, dpad_right,
    left_trigger, right_trigger,
};
extern const std::array<std::string_view, PAD_INPUT_COUNT> PAD_INPUT_NAMES;

// The 76 named keyboard keys, by W3C UI Events key code ("KeyA", "ArrowUp").
inline constexpr std::size_t KEY_COUNT = 76;
extern const std::array<std::string_view, KEY_COUNT> KEYS;

// Index of a name in the tables above, or nothing.
std::optional<std::size_t> key_index(std::string_view name);
std::optional<std::size_t> control_index(std::string_view name);
std::optional<std::size_t> pad_input_index(std::string_view name);

struct Vec2 {
    float x = 0.0f;
    float y = 0.0f;
    bool operator==(const Vec2&) const = default;
};

// Raw state of one gamepad, whichever source produced it.
struct PadState {
    float left_x = 0.0f, left_y = 0.0f, right_x = 0.0f, right_y = 0.0f;
    float left_trigger = 0.0f, right_trigger = 0.0f;
    std::array<bool, PAD_BUTTON_COUNT> buttons{};
    bool operator==(const PadState&) const = default;
};

// What the mapping is evaluated on.
struct RawInput {
    std::bitset<128> held_keys;  // bit i = KEYS[i]
    std::vector<PadState> pads;
};

struct Mapping {
    std::array<std::vector<std::size_t>, CONTROL_COUNT> keyboard;  // key indices
    std::array<std::vector<std::size_t>, BUTTON_COUNT> gamepad;    // pad-input indices
    float left_deadzone = 0.2f;
    float right_deadzone = 0.18f;
    bool custom = false;
    // The launcher's face-button swap was applied to the gamepad lists.
    bool swapped_ab = false;

    // The mapping the launcher asks for: its configuration file, else the
    // defaults, with south and east swapped when asked.
    static Mapping load(const Launch& launch);
    static Mapping defaults();
    static std::optional<Mapping> parse(std::string_view text);
    bool operator==(const Mapping&) const = default;
};

struct ControlState {
    std::array<bool, BUTTON_COUNT> held{};
    Vec2 left_stick_raw, right_stick_raw;
    Vec2 left_stick, right_stick;
    float l2_level = 0.0f;
    float r2_level = 0.0f;
    bool operator==(const ControlState&) const = default;
};

ControlState evaluate(const Mapping& mapping, const RawInput& raw);

enum class SystemKey : std::uint8_t { volume_up, volume_down, power };

struct InputFrame {
    std::vector<std::string> gamepads;
    ControlState merged, keyboard_only, gamepad_only;
    // Controls that went down since the previous poll, even when already
    // released again: the event devices' presses, and the keyboard's while
    // the keyboard is read.
    std::array<bool, BUTTON_COUNT> pressed{};
    std::array<bool, 3> system_held{};
    std::array<bool, 3> system_pressed{};
    std::array<bool, 2> volume_keys_held{};
    bool guide_held = false;
    bool keyboard_active = false;
    // The inputs themselves, for binding them to controls: the keyboard keys
    // held (bit i = KEYS[i]) and those that went down since the previous
    // poll, while the keyboard is read; the pad inputs held on any pad (a
    // trigger from half-way) and those an event device pressed since the
    // previous poll.
    std::bitset<128> keys_held;
    std::bitset<128> keys_pressed;
    std::bitset<PAD_INPUT_COUNT> pads_held;
    std::bitset<PAD_INPUT_COUNT> pads_pressed;
};

// Text from outside the program (device names, file names, gamepad names)
// with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string replace_bad_utf8(std::string_view text);

// ---- The carried documents -------------------------------------------------
//
// The default mapping and the reserved keys are built once, on first use, from
// documents compiled into the program. A builder returns the value, or the
// message naming what is wrong with the document; the first-use wrappers stop
// the program with that message.

struct ReservedKeys {
    std::bitset<128> keys;    // bit i = KEYS[i] may never be bound by a file
    std::string_view error;   // empty when the document was sound
};
struct DefaultMapping {
    Mapping mapping;
    std::string_view error;
};
ReservedKeys build_reserved_keys(std::string_view document);
DefaultMapping build_default_mapping(std::string_view document, const std::bitset<128>& reserved);

// The reserved keys of the carried document, built on first use.
const std::bitset<128>& reserved_keys();

// Writes the message and a newline to standard error and aborts. Only for
// faults in data the program carries itself, which no input can reach.
[[noreturn]] void stop_program(std::string_view message);

// Modification time of a file, as the kernel keeps it.
struct FileTime {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    bool operator==(const FileTime&) const = default;
};

// The event-device reader's own records (input/src/evdev/evdev.hpp).
struct EventDevice;
struct DeviceReport;
class Kernel;

// ---- raylib polling --------------------------------------------------------

// The raylib input calls the poll makes; the system form calls raylib, tests
// plug in a scripted one. Buttons, axes and keys are raylib's numbers.
class RaylibInput {
public:
    virtual ~RaylibInput() = default;
    virtual bool gamepad_available(int slot) = 0;
    virtual bool gamepad_button_down(int slot, int button) = 0;
    virtual float gamepad_axis(int slot, int axis) = 0;
    virtual const char* gamepad_name(int slot) = 0;  // may be null
    virtual bool key_down(int key) = 0;
    // The next key of raylib's queue of the keys that went down since its
    // last input poll, 0 once the queue is empty. A source without such a
    // queue has none to give.
    virtual int key_pressed() { return 0; }
};
RaylibInput& system_raylib();

struct NamedPad {
    std::string name;
    PadState state;
};

// The available raylib gamepads of slots 0..3; updates the trigger latches.
std::vector<NamedPad> read_gamepads(RaylibInput& raylib);
// Bit i set when the raylib key of KEYS[i] is down.
std::bitset<128> read_keyboard(RaylibInput& raylib);
// Bit i set when the raylib key of KEYS[i] went down since raylib's last
// input poll, whether or not it is still down; drains the queue.
std::bitset<128> read_key_presses(RaylibInput& raylib);

// ---- The reader the application owns ---------------------------------------

class InputReader {
public:
    std::optional<double> last_check;
    std::vector<EventDevice> devices;
    std::optional<FileTime> dir_mtime;
    Mapping mapping;
    // Nodes of the last scan that could not be opened (the device manager
    // may not have set their permissions yet), in scan order: the next
    // checks try them again even when the directory time is unchanged.
    std::vector<std::string> unopened;
    // The path the launcher names for the volume-keys device (empty: none);
    // the device at its well-known link is recognised as well.
    std::string volume_keys_device;

    // The launcher's mapping and volume-keys device over the system's kernel
    // and raylib. Opens nothing.
    static InputReader open(const Launch& launch);
    InputReader(Mapping initial, Kernel& kernel, RaylibInput& raylib);
    InputReader(InputReader&& other) noexcept;
    InputReader& operator=(InputReader&& other) noexcept;
    InputReader(const InputReader&) = delete;
    InputReader& operator=(const InputReader&) = delete;
    ~InputReader();  // closes every event device

    InputFrame poll(double now);
    // Rescan gate, scan, then drain every device.
    DeviceReport read_devices(double now);

private:
    void close_devices();
    void rescan_if_due(double now);
    void scan(double now);
    void open_paths(const std::vector<std::string>& paths, double now);

    Kernel* kernel_;
    RaylibInput* raylib_;
};

}  // namespace nyrel::input
