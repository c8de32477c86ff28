// The event-device reader: finds the handheld's gamepad and key devices under
// /dev/input, keeps them open, and drains their queues on every poll without
// waiting.
#include <linux/input.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "evdev/evdev.hpp"
#include "input.hpp"

namespace nyrel::input {
namespace {

constexpr double RESCAN_INTERVAL = 2.0;
const std::string INPUT_DIRECTORY = "/dev/input";
constexpr std::string_view VOLUME_KEYS_LINK = "/dev/input/pellan-volume-keys";

// One input_event record: a 16-byte time stamp, then type, code and value.
constexpr std::size_t RECORD_SIZE = 24;
constexpr std::size_t TYPE_OFFSET = 16;
constexpr std::size_t CODE_OFFSET = 18;
constexpr std::size_t VALUE_OFFSET = 20;
constexpr std::size_t RECORDS_PER_READ = 64;
constexpr std::size_t READ_SIZE = RECORD_SIZE * RECORDS_PER_READ;
// A device that always has records must not hold up the frame: at most this
// many reads per device and poll; the rest waits in the kernel's queue.
constexpr int READS_PER_POLL = 16;

// Z and RZ, where they stand for the triggers, count as triggers only while
// they behave like them: resting within the lowest quarter of their range
// when the device is opened, and never standing still between the lowest and
// the highest quarter for REST_TIME seconds.
constexpr float NEAR_MINIMUM = 0.25f;
constexpr double REST_TIME = 1.0;

enum class Meaning : std::uint8_t {
    pad_input,      // a pad input on any device
    system_key,     // volume_up, volume_down or power
    gamepad_alias,  // a pad input, but only on gamepad devices
};

struct CodeRow {
    std::uint16_t code;
    Meaning meaning;
    std::string_view pad_input;
    SystemKey system_key;
};

// Every row whose code is held or freshly pressed applies.
constexpr std::array<CodeRow, 22> CODE_TABLE = {{
    {BTN_DPAD_UP, Meaning::pad_input, "dpad_up", {}},
    {BTN_DPAD_DOWN, Meaning::pad_input, "dpad_down", {}},
    {BTN_DPAD_LEFT, Meaning::pad_input, "dpad_left", {}},
    {BTN_DPAD_RIGHT, Meaning::pad_input, "dpad_right", {}},
    {BTN_EAST, Meaning::pad_input, "east", {}},
    {BTN_SOUTH, Meaning::pad_input, "south", {}},
    {BTN_NORTH, Meaning::pad_input, "north", {}},
    {BTN_WEST, Meaning::pad_input, "west", {}},
    {BTN_TL, Meaning::pad_input, "left_shoulder", {}},
    {BTN_TR, Meaning::pad_input, "right_shoulder", {}},
    {BTN_TL2, Meaning::pad_input, "left_trigger", {}},
    {BTN_TR2, Meaning::pad_input, "right_trigger", {}},
    {BTN_SELECT, Meaning::pad_input, "back", {}},
    {BTN_START, Meaning::pad_input, "start", {}},
    {BTN_MODE, Meaning::pad_input, "guide", {}},
    {BTN_THUMBL, Meaning::pad_input, "left_stick", {}},
    {BTN_THUMBR, Meaning::pad_input, "right_stick", {}},
    {KEY_VOLUMEUP, Meaning::system_key, {}, SystemKey::volume_up},
    {KEY_VOLUMEDOWN, Meaning::system_key, {}, SystemKey::volume_down},
    {KEY_POWER, Meaning::system_key, {}, SystemKey::power},
    {KEY_BACK, Meaning::gamepad_alias, "back", {}},
    {KEY_HOMEPAGE, Meaning::gamepad_alias, "guide", {}},
}};

std::size_t pad_position(std::string_view name) {
    const std::optional<std::size_t> index = pad_input_index(name);
    if (!index) stop_program("a known position");
    return *index;
}

// Pad buttons set their flag; the triggers set a level of 1.
void press_pad_input(PadState& pad, std::size_t input) {
    if (input == static_cast<std::size_t>(PadInput::left_trigger)) {
        pad.left_trigger = 1.0f;
    } else if (input == static_cast<std::size_t>(PadInput::right_trigger)) {
        pad.right_trigger = 1.0f;
    } else if (input < PAD_BUTTON_COUNT) {
        pad.buttons[input] = true;
    }
}

bool row_applies(const CodeRow& row, const EventDevice& device) {
    return row.meaning != Meaning::gamepad_alias || device.is_gamepad;
}

// On the volume-keys device the two volume keys are its own; power counts as
// a system key everywhere.
bool volume_keys_own(const EventDevice& device, SystemKey key) {
    return device.is_volume_keys && key != SystemKey::power;
}

void record_press(const EventDevice& device, unsigned code, DeviceReport& report) {
    for (const CodeRow& row : CODE_TABLE) {
        if (row.code != code || !row_applies(row, device)) continue;
        if (row.meaning == Meaning::system_key) {
            if (!volume_keys_own(device, row.system_key)) {
                report.system_pressed[static_cast<std::size_t>(row.system_key)] = true;
            }
        } else {
            press_pad_input(report.edges, pad_position(row.pad_input));
        }
    }
}

int direction(std::int32_t value) { return (value > 0) - (value < 0); }

// A hat moving to a new non-centre direction presses that d-pad input.
void record_hat(std::int32_t old_value, std::int32_t new_value, PadInput negative, PadInput positive,
                DeviceReport& report) {
    const int now = direction(new_value);
    if (now == 0 || now == direction(old_value)) return;
    press_pad_input(report.edges, static_cast<std::size_t>(now < 0 ? negative : positive));
}

// A new value of an axis, for the rest check: a move of more than the axis's
// flat from where it last moved to starts its rest time again. Within the
// flat a noisy stick wobbles, report after report, while it stands still.
void note_axis_value(EventDevice& device, unsigned code, std::int32_t value, double now) {
    const std::int64_t move = std::int64_t{value} - device.moved_to[code];
    if ((move < 0 ? -move : move) <= std::max(device.axes[code].flat, 0)) return;
    device.moved_to[code] = value;
    device.changed_at[code] = now;
}

template <std::size_t N>
bool bit_set(const std::array<std::uint8_t, N>& bits, unsigned code) {
    return code / 8 < N && ((bits[code / 8] >> (code % 8)) & 1u) != 0;
}

// Reads the device's current key and axis state again, after the kernel
// dropped events. No presses come from it: the flags and values are set as
// they are now. A key state that cannot be read leaves nothing held; an axis
// that cannot be read keeps its value.
void resync(Kernel& kernel, EventDevice& device, double now) {
    device.resyncing = false;
    std::array<std::uint8_t, 96> state{};
    if (!kernel.key_state(device.fd, state)) state.fill(0);
    for (unsigned code = 0; code < KEY_CODE_COUNT; ++code) device.key_down[code] = bit_set(state, code);
    for (unsigned code = 0; code < AXIS_CODE_COUNT; ++code) {
        if (!device.has_axis[code]) continue;
        AxisInfo info;
        if (!kernel.axis_info(device.fd, code, info)) continue;
        note_axis_value(device, code, info.value, now);
        device.axes[code].value = info.value;
    }
}

// Applies one record. True at the end of a packet broken by a drop: the
// state must be read again once the records read with it are applied.
bool apply_event(EventDevice& device, std::uint16_t type, std::uint16_t code, std::int32_t value, double now,
                 DeviceReport& report) {
    if (type == EV_SYN && code == SYN_DROPPED) {
        device.resyncing = true;
        return false;
    }
    // After a drop the rest of the broken packet is ignored; the records
    // after its end are applied as usual.
    if (device.resyncing) {
        if (type != EV_SYN || code != SYN_REPORT) return false;
        device.resyncing = false;
        return true;
    }
    if (type == EV_KEY && code < KEY_CODE_COUNT) {
        if (value == 2) return false;  // auto-repeat
        if (value == 1 && !device.key_down[code]) record_press(device, code, report);
        device.key_down[code] = value != 0;
    } else if (type == EV_ABS && code < AXIS_CODE_COUNT) {
        AxisInfo& axis = device.axes[code];
        if (code == ABS_HAT0X) record_hat(axis.value, value, PadInput::dpad_left, PadInput::dpad_right, report);
        if (code == ABS_HAT0Y) record_hat(axis.value, value, PadInput::dpad_up, PadInput::dpad_down, report);
        note_axis_value(device, code, value, now);
        axis.value = value;
    }
    return false;
}

// Drains one device's queue, up to READS_PER_POLL reads. False when the
// device failed and must go.
bool drain(Kernel& kernel, EventDevice& device, double now, DeviceReport& report) {
    std::array<std::byte, READ_SIZE> buffer;
    for (int reads = 0; reads < READS_PER_POLL; ++reads) {
        const ReadResult result = kernel.read(device.fd, buffer.data(), buffer.size());
        if (result.bytes < 0) {
            if (result.error != EAGAIN) return false;
            // The queue is empty: whatever the kernel dropped is over, and
            // its state now is the device's state.
            if (device.resyncing) resync(kernel, device, now);
            return true;
        }
        if (result.bytes == 0) return false;
        const std::size_t bytes = std::min(static_cast<std::size_t>(result.bytes), READ_SIZE);
        // A trailing part of a record is discarded.
        bool read_again = false;
        for (std::size_t at = 0; at + RECORD_SIZE <= bytes; at += RECORD_SIZE) {
            std::uint16_t type = 0, code = 0;
            std::int32_t value = 0;
            std::memcpy(&type, buffer.data() + at + TYPE_OFFSET, sizeof type);
            std::memcpy(&code, buffer.data() + at + CODE_OFFSET, sizeof code);
            std::memcpy(&value, buffer.data() + at + VALUE_OFFSET, sizeof value);
            read_again = apply_event(device, type, code, value, now, report) || read_again;
        }
        // The state now is newer than every record read so far, and reading
        // the key state takes the key events still queued out of the queue.
        if (read_again) resync(kernel, device, now);
        if (bytes < READ_SIZE) {
            // A short read emptied the queue, as EAGAIN would tell.
            if (device.resyncing) resync(kernel, device, now);
            return true;
        }
    }
    return true;
}

// Axis values are 32-bit floats worked out in single precision; only the
// integer differences are taken in 64 bits, so that no range overflows.
float stick_value(const AxisInfo& axis) {
    const float half = static_cast<float>(std::int64_t{axis.maximum} - axis.minimum) / 2.0f;
    if (half <= 0.0f) return 0.0f;
    const float centre = static_cast<float>(axis.minimum) + half;
    const float offset = static_cast<float>(axis.value) - centre;
    if (std::fabs(offset) <= static_cast<float>(axis.flat)) return 0.0f;
    return std::clamp(offset / half, -1.0f, 1.0f);
}

float trigger_value(const AxisInfo& axis) {
    const std::int64_t range = std::int64_t{axis.maximum} - axis.minimum;
    if (range < 1) return 0.0f;
    const float level =
        static_cast<float>(std::int64_t{axis.value} - axis.minimum) / static_cast<float>(range);
    return std::clamp(level, 0.0f, 1.0f);
}

struct Layout {
    unsigned right_x, right_y, left_trigger, right_trigger;
};

// Racing-style layout: the right stick on Z/RZ and the triggers on brake and
// gas. Otherwise the usual one: the right stick on RX/RY, the triggers on
// Z/RZ. The left stick is always X/Y.
Layout layout_of(const EventDevice& device) {
    const auto has = [&](unsigned code) { return device.has_axis[code]; };
    if (has(ABS_BRAKE) && has(ABS_GAS) && !has(ABS_RX) && !has(ABS_RY)) {
        return {ABS_Z, ABS_RZ, ABS_BRAKE, ABS_GAS};
    }
    return {ABS_RX, ABS_RY, ABS_Z, ABS_RZ};
}

// The axes Z and RZ where they stand for the triggers (the usual layout):
// generic pads often report their second stick there instead. Brake and gas
// are always triggers.
bool is_z_trigger(const EventDevice& device, unsigned code) {
    return device.has_axis[code] && layout_of(device).left_trigger == ABS_Z;
}

// A trigger at rest sits near its minimum; fully pressed and held it sits
// near its maximum. Anything still in between is a stick at its centre (many
// generic pads put their second stick on Z/RZ).
bool rests_like_a_trigger(const AxisInfo& axis) {
    const float level = trigger_value(axis);
    return level <= NEAR_MINIMUM || level >= 1.0f - NEAR_MINIMUM;
}

// The current state of one device as a pad; its system keys go to the report.
PadState held_state(EventDevice& device, double now, DeviceReport& report) {
    PadState pad;
    float left_digital = 0.0f;
    float right_digital = 0.0f;
    for (const CodeRow& row : CODE_TABLE) {
        if (!device.key_down[row.code] || !row_applies(row, device)) continue;
        if (row.meaning == Meaning::system_key) {
            const auto key = static_cast<std::size_t>(row.system_key);
            if (volume_keys_own(device, row.system_key)) {
                report.volume_keys_held[key] = true;
            } else {
                report.system_held[key] = true;
            }
            continue;
        }
        const std::size_t input = pad_position(row.pad_input);
        if (input == static_cast<std::size_t>(PadInput::left_trigger)) {
            left_digital = 1.0f;
        } else if (input == static_cast<std::size_t>(PadInput::right_trigger)) {
            right_digital = 1.0f;
        } else {
            pad.buttons[input] = true;
        }
    }

    const auto has = [&](unsigned code) { return device.has_axis[code]; };
    const auto set_button = [&](PadInput input) { pad.buttons[static_cast<std::size_t>(input)] = true; };
    if (has(ABS_HAT0X)) {
        const int x = direction(device.axes[ABS_HAT0X].value);
        if (x < 0) set_button(PadInput::dpad_left);
        if (x > 0) set_button(PadInput::dpad_right);
    }
    if (has(ABS_HAT0Y)) {
        const int y = direction(device.axes[ABS_HAT0Y].value);
        if (y < 0) set_button(PadInput::dpad_up);
        if (y > 0) set_button(PadInput::dpad_down);
    }

    // A trigger axis found resting mid-range for a while is a stick from
    // then on, so that it never holds a control.
    for (const unsigned code : {ABS_Z, ABS_RZ}) {
        if (is_z_trigger(device, code) && !device.not_trigger[code] && now - device.changed_at[code] >= REST_TIME &&
            !rests_like_a_trigger(device.axes[code])) {
            device.not_trigger.set(code);
        }
    }
    const Layout layout = layout_of(device);

    const auto stick = [&](unsigned code) { return has(code) ? stick_value(device.axes[code]) : 0.0f; };
    const auto trigger = [&](unsigned code, float digital) {
        if (!has(code) || device.not_trigger[code]) return digital;
        return std::max(trigger_value(device.axes[code]), digital);
    };
    pad.left_x = stick(ABS_X);
    pad.left_y = stick(ABS_Y);
    pad.right_x = stick(layout.right_x);
    pad.right_y = stick(layout.right_y);
    pad.left_trigger = trigger(layout.left_trigger, left_digital);
    pad.right_trigger = trigger(layout.right_trigger, right_digital);
    return pad;
}

// A candidate names the path when it is the same text, or when its canonical
// form is the same path component by component.
bool names_path(Kernel& kernel, std::string_view candidate, const std::string& path) {
    if (candidate == path) return true;
    const std::optional<std::string> canonical = kernel.canonical_path(std::string(candidate));
    return canonical && std::filesystem::path(*canonical) == std::filesystem::path(path);
}

bool is_volume_keys_path(Kernel& kernel, const std::string& path, const std::string& named) {
    if (!named.empty() && names_path(kernel, named, path)) return true;
    return names_path(kernel, VOLUME_KEYS_LINK, path);
}

// What became of one node at a scan: a device that was opened and kept, or
// none, and then whether the node could not even be opened.
struct Opened {
    std::optional<EventDevice> device;
    bool open_failed = false;
};

Opened open_device(Kernel& kernel, const std::string& path, const std::string& volume_keys_device, double now) {
    const int fd = kernel.open(path);
    if (fd < 0) return {std::nullopt, true};

    std::array<std::uint8_t, 96> keys{};
    if (!kernel.key_bits(fd, keys)) {
        kernel.close(fd);
        return {};
    }
    bool gamepad = false;
    for (unsigned code = BTN_SOUTH; code <= BTN_THUMBR; ++code) gamepad = gamepad || bit_set(keys, code);
    for (unsigned code = BTN_DPAD_UP; code <= BTN_DPAD_RIGHT; ++code) gamepad = gamepad || bit_set(keys, code);
    const bool system_keys =
        bit_set(keys, KEY_VOLUMEDOWN) || bit_set(keys, KEY_VOLUMEUP) || bit_set(keys, KEY_POWER);
    // Keyboards are raylib's; a device with only volume or power keys is ours.
    if (bit_set(keys, KEY_A) || !(gamepad || system_keys)) {
        kernel.close(fd);
        return {};
    }

    EventDevice device;
    device.path = path;
    device.fd = fd;
    device.is_gamepad = gamepad;

    std::array<char, 256> name{};
    if (kernel.device_name(fd, name)) {
        name.back() = '\0';
        device.name = replace_bad_utf8(name.data());
    }

    std::array<std::uint8_t, 8> axes{};
    if (kernel.axis_bits(fd, axes)) {
        for (unsigned code = 0; code < AXIS_CODE_COUNT; ++code) {
            if (!bit_set(axes, code)) continue;
            AxisInfo info;
            if (!kernel.axis_info(fd, code, info)) continue;
            device.axes[code] = info;
            device.has_axis.set(code);
        }
    }
    device.changed_at.fill(now);
    for (unsigned code = 0; code < AXIS_CODE_COUNT; ++code) device.moved_to[code] = device.axes[code].value;
    // Z and RZ are triggers only when they rest at the bottom of their range
    // now; otherwise they are a second stick.
    for (const unsigned code : {ABS_Z, ABS_RZ}) {
        if (is_z_trigger(device, code) && trigger_value(device.axes[code]) > NEAR_MINIMUM) {
            device.not_trigger.set(code);
        }
    }

    std::array<std::uint8_t, 96> state{};
    if (kernel.key_state(fd, state)) {
        for (unsigned code = 0; code < KEY_CODE_COUNT; ++code) device.key_down[code] = bit_set(state, code);
    }

    device.is_volume_keys = is_volume_keys_path(kernel, path, volume_keys_device);
    return {std::move(device), false};
}

}  // namespace

void InputReader::close_devices() {
    for (const EventDevice& device : devices) kernel_->close(device.fd);
    devices.clear();
}

void InputReader::rescan_if_due(double now) {
    if (last_check && now - *last_check <= RESCAN_INTERVAL) return;
    last_check = now;
    const std::optional<FileTime> time = kernel_->modification_time(INPUT_DIRECTORY);
    if (time && dir_mtime && *time == *dir_mtime) {
        // A node that could not be opened is tried again at every check: its
        // permissions may change without the directory time changing.
        if (!unopened.empty()) open_paths(std::vector<std::string>(unopened), now);
        return;
    }
    dir_mtime = time;
    scan(now);
}

void InputReader::scan(double now) {
    unopened.clear();
    const std::optional<std::vector<std::string>> entries = kernel_->list_directory(INPUT_DIRECTORY);
    if (!entries) return;
    std::vector<std::string> paths;
    for (const std::string& entry : *entries) {
        if (entry.starts_with("event")) paths.push_back(INPUT_DIRECTORY + "/" + replace_bad_utf8(entry));
    }
    std::sort(paths.begin(), paths.end());
    open_paths(paths, now);
}

// Opens and identifies each path that no device has yet; the paths that
// could not be opened at all become the new unopened list.
void InputReader::open_paths(const std::vector<std::string>& paths, double now) {
    unopened.clear();
    for (const std::string& path : paths) {
        const bool already_open = std::any_of(devices.begin(), devices.end(),
                                              [&](const EventDevice& device) { return device.path == path; });
        if (already_open) continue;
        Opened opened = open_device(*kernel_, path, volume_keys_device, now);
        if (opened.device) devices.push_back(std::move(*opened.device));
        if (opened.open_failed) unopened.push_back(path);
    }
}

DeviceReport InputReader::read_devices(double now) {
    rescan_if_due(now);
    DeviceReport report;
    bool lost = false;
    for (auto device = devices.begin(); device != devices.end();) {
        if (drain(*kernel_, *device, now, report)) {
            ++device;
            continue;
        }
        kernel_->close(device->fd);
        device = devices.erase(device);
        lost = true;
    }
    // A lost device makes the next check rescan, so it is found again when
    // it comes back.
    if (lost) dir_mtime.reset();
    for (EventDevice& device : devices) {
        const PadState pad = held_state(device, now, report);
        if (device.is_gamepad) report.pads.push_back(pad);
    }
    return report;
}

}  // namespace nyrel::input
