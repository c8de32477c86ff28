// Fuzzes the event-device reader through the scripted kernel: the input
// describes up to four devices (capabilities, axis descriptions of any
// range, initial key state, failing requests, the volume-keys link) and then
// a script of queued record streams (whole records and raw bytes, so partial
// records too), polls at moving times, unplugs, replugs, failing reads, queue
// overflows with a changed state to read again, and floods.
// Properties: no crash or sanitizer report; every report has one pad per
// open gamepad device, stick values within [-1, 1] and trigger levels within
// [0, 1]; no device is read more than 16 times in one poll; the reader holds
// only descriptors the kernel has open, and closes every one of them when it
// is dropped.
#include <linux/input.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "check.hpp"
#include "fake_kernel.hpp"
#include "input.hpp"

namespace {

using nyrel::fuzz::require;
using nyrel::input::AxisInfo;
using nyrel::input::PadState;
using nyrel::testing::FakeDevice;
using nyrel::testing::FakeKernel;

// An entry's index is its bit number in the 32-bit masks of describe_device, so the list can hold
// at most 32 codes. Reordering it changes what a saved input means.
constexpr std::array<unsigned, 27> KEY_CODES{
    BTN_SOUTH, BTN_EAST, BTN_C, BTN_NORTH, BTN_WEST, BTN_Z, BTN_TL, BTN_TR, BTN_TL2,
    BTN_TR2, BTN_SELECT, BTN_START, BTN_MODE, BTN_THUMBL, BTN_THUMBR, BTN_DPAD_UP, BTN_DPAD_DOWN,
    BTN_DPAD_LEFT, BTN_DPAD_RIGHT, KEY_VOLUMEUP, KEY_VOLUMEDOWN, KEY_POWER, KEY_BACK, KEY_HOMEPAGE,
    KEY_A, KEY_ENTER, 767,
};
// Indexed by the bits of a 16-bit mask, which leaves room for at most 16 codes.
constexpr std::array<unsigned, 11> AXIS_CODES{
    ABS_X, ABS_Y, ABS_Z, ABS_RX, ABS_RY, ABS_RZ, ABS_GAS, ABS_BRAKE, ABS_HAT0X, ABS_HAT0Y, 63,
};
// The two extremes together give an axis whose maximum minus minimum does not fit in 32 bits.
constexpr std::array<std::int32_t, 9> EDGE_VALUES{
    0, 1, -1, 2, 127, 255, 32767, INT32_MIN, INT32_MAX,
};

// Half the draws take an edge value, since a plain 32-bit draw would hardly ever hit one. Once the
// input is used up, the result is INT32_MIN.
std::int32_t axis_number(FuzzedDataProvider& bytes) {
    return bytes.ConsumeBool() ? bytes.PickValueInArray(EDGE_VALUES) : bytes.ConsumeIntegral<std::int32_t>();
}

// The draws are made in a fixed order, so adding or moving one changes how existing corpus inputs
// read.
FakeDevice describe_device(FuzzedDataProvider& bytes) {
    FakeDevice device;
    device.name = bytes.ConsumeRandomLengthString(300);
    const auto key_mask = bytes.ConsumeIntegral<std::uint32_t>();
    for (std::size_t i = 0; i < KEY_CODES.size(); ++i) {
        if ((key_mask >> i) & 1u) device.keys.insert(KEY_CODES[i]);
    }
    const auto axis_mask = bytes.ConsumeIntegral<std::uint16_t>();
    for (std::size_t i = 0; i < AXIS_CODES.size(); ++i) {
        if (((axis_mask >> i) & 1u) == 0) continue;
        AxisInfo info;
        // The numbers are drawn independently: minimum may equal or exceed maximum, and value may
        // lie outside both.
        info.value = axis_number(bytes);
        info.minimum = axis_number(bytes);
        info.maximum = axis_number(bytes);
        info.flat = axis_number(bytes);
        device.axes[AXIS_CODES[i]] = info;
    }
    // Drawn apart from key_mask, so a device can report a key as held that it does not list among
    // its keys.
    const auto held_mask = bytes.ConsumeIntegral<std::uint32_t>();
    for (std::size_t i = 0; i < KEY_CODES.size(); ++i) {
        if ((held_mask >> i) & 1u) device.held.insert(KEY_CODES[i]);
    }
    // Bit 7 gates the rest: 0x81 makes the open fail, 0x01 alone does nothing. An input that has
    // run out gives 0, a healthy device.
    const auto failures = bytes.ConsumeIntegral<std::uint8_t>();
    // Failing requests are rare in practice; keep most devices healthy.
    if ((failures & 0x80u) != 0) {
        device.open_fails = (failures & 0x01u) != 0;
        device.key_bits_fail = (failures & 0x02u) != 0;
        device.name_fails = (failures & 0x04u) != 0;
        device.axis_bits_fail = (failures & 0x08u) != 0;
        device.key_state_fails = (failures & 0x10u) != 0;
        if ((failures & 0x20u) != 0) device.axis_info_fails.insert(ABS_X);
    }
    return device;
}

// Returns the bytes to queue for one device, either raw or as whole input_event records.
std::vector<std::byte> record_stream(FuzzedDataProvider& bytes) {
    std::vector<std::byte> stream;
    if (bytes.ConsumeBool()) {
        // Raw bytes: partial records, garbage time stamps, any type.
        const std::string raw = bytes.ConsumeRandomLengthString(4096);
        for (const char c : raw) stream.push_back(static_cast<std::byte>(c));
        return stream;
    }
    const std::size_t count = bytes.ConsumeIntegralInRange<std::size_t>(0, 200);
    // Stopping when the input runs out keeps a large count from padding the stream with records
    // made of default draws.
    for (std::size_t i = 0; i < count && bytes.remaining_bytes() > 0; ++i) {
        // The braces zero the time stamp too; without them the copy below would pass on
        // uninitialised bytes.
        input_event record{};
        // Keys and axes are listed twice, so each is picked two times in five and EV_SYN once.
        constexpr std::array<std::uint16_t, 5> TYPES{EV_SYN, EV_KEY, EV_ABS, EV_KEY, EV_ABS};
        record.type = bytes.ConsumeBool() ? bytes.PickValueInArray(TYPES) : bytes.ConsumeIntegral<std::uint16_t>();
        if (record.type == EV_SYN && bytes.ConsumeBool()) {
            record.code = bytes.ConsumeBool() ? SYN_DROPPED : SYN_REPORT;
        } else if (record.type == EV_KEY && bytes.ConsumeBool()) {
            record.code = static_cast<std::uint16_t>(bytes.PickValueInArray(KEY_CODES));
        } else if (record.type == EV_ABS && bytes.ConsumeBool()) {
            record.code = static_cast<std::uint16_t>(bytes.PickValueInArray(AXIS_CODES));
        } else {
            // Reached by every other type, and by the three known types when their coin toss
            // fails, so known types also carry unknown codes.
            record.code = bytes.ConsumeIntegral<std::uint16_t>();
        }
        // The small range covers release 0, press 1 and repeat 2 for keys, and -1, 0 and 1 for
        // hats.
        record.value = bytes.ConsumeBool() ? bytes.ConsumeIntegralInRange<std::int32_t>(-1, 2) : axis_number(bytes);
        const auto* raw = reinterpret_cast<const std::byte*>(&record);
        stream.insert(stream.end(), raw, raw + sizeof record);
    }
    return stream;
}

// NaN fails both comparisons, so it counts as out of range.
bool in_range(float value, float low, float high) { return value >= low && value <= high; }

void check_pad(const PadState& pad) {
    for (const float stick : {pad.left_x, pad.left_y, pad.right_x, pad.right_y}) {
        require(in_range(stick, -1.0f, 1.0f), "a stick value lies within [-1, 1]");
    }
    require(in_range(pad.left_trigger, 0.0f, 1.0f), "the left trigger lies within [0, 1]");
    require(in_range(pad.right_trigger, 0.0f, 1.0f), "the right trigger lies within [0, 1]");
}

// This looks one way only: a descriptor that is open but held by no device passes here and shows
// up in the final check, after the reader is gone.
void check_reader(const nyrel::input::InputReader& reader, const FakeKernel& kernel) {
    const std::vector<int> open = kernel.open_fds();
    for (const nyrel::input::EventDevice& device : reader.devices) {
        require(std::find(open.begin(), open.end(), device.fd) != open.end(),
                "every device holds a descriptor the kernel has open");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider bytes(data, size);
    FakeKernel kernel;
    nyrel::testing::FakeRaylib raylib;

    // At least one device, or device_count - 1 would wrap around in the index draws below.
    const std::size_t device_count = bytes.ConsumeIntegralInRange<std::size_t>(1, 4);
    std::vector<std::string> files;
    for (std::size_t i = 0; i < device_count; ++i) {
        files.push_back("event" + std::to_string(i));
        kernel.plug(files.back(), describe_device(bytes));
    }
    if (bytes.ConsumeBool()) {
        kernel.links["/dev/input/pellan-volume-keys"] =
            FakeKernel::path_of(files[bytes.ConsumeIntegralInRange<std::size_t>(0, device_count - 1)]);
    }

    {
        // The reader lives in its own block so that it is destroyed before the last check, while
        // the kernel it uses still exists.
        nyrel::input::InputReader reader(nyrel::input::Mapping::defaults(), kernel, raylib);
        // Time only moves forward, by 0 to 3 seconds a poll; a draw of 1500 adds 1.5.
        double now = 0.0;
        for (int step = 0; step < 64 && bytes.remaining_bytes() > 0; ++step) {
            const std::string& file = files[bytes.ConsumeIntegralInRange<std::size_t>(0, device_count - 1)];
            // Three of the ten values queue records, so that polls often find some; 7 is the one
            // that reaches default.
            switch (bytes.ConsumeIntegralInRange(0, 9)) {
            case 0:
            case 1:
            case 2:
                // For a device that is not open, record_stream is not called either, and its bytes
                // go to the following steps.
                if (kernel.fd_of(file) >= 0) kernel.push_bytes(file, record_stream(bytes));
                break;
            case 3: {
                now += bytes.ConsumeIntegralInRange(0, 3000) / 1000.0;
                // The kernel's counts run on across polls, so this copy is needed to get the reads
                // of one poll.
                const std::map<int, int> reads_before = kernel.reads;
                const nyrel::input::DeviceReport report = reader.read_devices(now);
                for (const auto& [fd, reads] : kernel.reads) {
                    const auto before = reads_before.find(fd);
                    // A descriptor first read in this poll has no earlier count and starts from 0.
                    // Going from 40 to 56 passes, to 57 fails.
                    require(reads - (before == reads_before.end() ? 0 : before->second) <= 16,
                            "at most 16 reads of a device per poll");
                }
                std::size_t gamepads = 0;
                // Counted after the poll, so the pads must match the device list as the poll
                // leaves it.
                for (const nyrel::input::EventDevice& device : reader.devices) gamepads += device.is_gamepad ? 1 : 0;
                require(report.pads.size() == gamepads, "one pad per gamepad device");
                for (const PadState& pad : report.pads) check_pad(pad);
                check_pad(report.edges);
                break;
            }
            case 4:
                now += bytes.ConsumeIntegralInRange(0, 3000) / 1000.0;
                reader.poll(now);
                break;
            case 5: kernel.unplug(file); break;
            // No unplug has to come first, so a file that is still plugged in can be given a new
            // description.
            case 6: kernel.plug(file, describe_device(bytes)); break;
            case 8:
                // The queue overflows; the state read again is another one.
                if (kernel.fd_of(file) >= 0) {
                    kernel.overflow(file);
                    // The whole description is replaced, capabilities and axis ranges included,
                    // not just the held keys.
                    kernel.live(file) = describe_device(bytes);
                }
                break;
            case 9:
                if (kernel.fd_of(file) >= 0) kernel.flood(file);
                break;
            default:
                if (kernel.fd_of(file) >= 0) {
                    constexpr std::array<int, 4> ERRORS{0, EIO, ENODEV, EINTR};
                    kernel.fail_reads(file, bytes.PickValueInArray(ERRORS));
                }
                break;
            }
            // This also follows steps that leave the reader alone, so after an unplug the
            // descriptor must still count as open until the reader closes it.
            check_reader(reader, kernel);
        }
    }
    require(kernel.open_fds().empty(), "dropping the reader closes every descriptor");
    return 0;
}
