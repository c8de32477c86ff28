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

#include "text/text.hpp"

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
    std::array<bool, BUTTON_COUNT> pressed{};
    std::array<bool, 3> system_held{};
    std::array<bool, 3> system_pressed{};
    std::array<bool, 2> volume_keys_held{};
    bool guide_held = false;
    bool keyboard_active = false;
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

// ---- Event devices ---------------------------------------------------------

inline constexpr std::size_t KEY_CODE_COUNT = 768;  // EV_KEY codes 0..767
inline constexpr std::size_t AXIS_CODE_COUNT = 64;  // EV_ABS codes 0..63

// The kernel's description of one absolute axis.
struct AxisInfo {
    std::int32_t value = 0;
    std::int32_t minimum = 0;
    std::int32_t maximum = 0;
    std::int32_t flat = 0;
    bool operator==(const AxisInfo&) const = default;
};

struct EventDevice {
    std::string path;
    std::string name;
    std::bitset<KEY_CODE_COUNT> key_down;
    std::bitset<AXIS_CODE_COUNT> has_axis;
    std::array<AxisInfo, AXIS_CODE_COUNT> axes{};
    int fd = -1;
    bool is_gamepad = false;
    bool is_volume_keys = false;
    // Set by a SYN_DROPPED (the kernel's queue overflowed) while the rest of
    // the broken packet is ignored: up to its SYN_REPORT, or until the state
    // has been read again from the kernel.
    bool resyncing = false;
    // Axes that stand for a trigger in the layout but rest mid-range (at
    // open, or still for a while later): a second stick, not a trigger.
    std::bitset<AXIS_CODE_COUNT> not_trigger;
    // Poll time at which each axis last moved, and the value it moved to,
    // for the rest check (a wobble around that value is no movement).
    std::array<double, AXIS_CODE_COUNT> changed_at{};
    std::array<std::int32_t, AXIS_CODE_COUNT> moved_to{};
};

// What one drain of the event devices gives the poll.
struct DeviceReport {
    std::vector<PadState> pads;  // one per gamepad device, in device order
    PadState edges;              // fresh presses since the previous poll
    std::array<bool, 3> system_held{};
    std::array<bool, 3> system_pressed{};
    std::array<bool, 2> volume_keys_held{};
};

// Modification time of a file, as the kernel keeps it.
struct FileTime {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    bool operator==(const FileTime&) const = default;
};

// Result of one read: the byte count, or a negative count and the errno.
struct ReadResult {
    std::ptrdiff_t bytes = 0;
    int error = 0;
};

// The few system calls the event-device reader makes. The system form calls
// the kernel; tests plug in a scripted one.
class Kernel {
public:
    virtual ~Kernel() = default;
    // File names in a directory, or nothing when it cannot be listed.
    virtual std::optional<std::vector<std::string>> list_directory(const std::string& path) = 0;
    virtual std::optional<FileTime> modification_time(const std::string& path) = 0;
    // Opens read-only, non-blocking, close-on-exec; a negative result on failure.
    virtual int open(const std::string& path) = 0;
    virtual ReadResult read(int fd, std::byte* buffer, std::size_t size) = 0;
    // EVIOCGBIT(EV_KEY, 96): capability bits of key codes 0..767.
    virtual bool key_bits(int fd, std::array<std::uint8_t, 96>& bits) = 0;
    // EVIOCGNAME(255) into the zeroed buffer.
    virtual bool device_name(int fd, std::array<char, 256>& buffer) = 0;
    // EVIOCGBIT(EV_ABS, 8): capability bits of axis codes 0..63.
    virtual bool axis_bits(int fd, std::array<std::uint8_t, 8>& bits) = 0;
    // EVIOCGABS(code).
    virtual bool axis_info(int fd, unsigned code, AxisInfo& info) = 0;
    // EVIOCGKEY(96): the current state of key codes 0..767.
    virtual bool key_state(int fd, std::array<std::uint8_t, 96>& bits) = 0;
    virtual void close(int fd) = 0;
    // The path with every link resolved, or nothing.
    virtual std::optional<std::string> canonical_path(const std::string& path) = 0;
};
Kernel& system_kernel();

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
