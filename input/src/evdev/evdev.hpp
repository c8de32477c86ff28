// The event-device reader's own records: the devices it holds open, what
// one drain of them gives the poll, and the kernel calls it makes, a seam
// that tests script.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "input.hpp"

namespace nyrel::input {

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

}  // namespace nyrel::input
