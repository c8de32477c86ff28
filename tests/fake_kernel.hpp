// A scripted kernel and a scripted raylib for the input layer: event devices
// with capability bits, names, axis descriptions, initial key state and
// queued events; unplugging and replugging with a changing directory time;
// queue overflows with the state read again afterwards, and floods; links for
// the volume-keys device; and raylib gamepad slots and keys.
#pragma once

#include <linux/input.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "evdev/evdev.hpp"
#include "input.hpp"

namespace nyrel::testing {

struct Event {
    std::uint16_t type;
    std::uint16_t code;
    std::int32_t value;
};

// One node under /dev/input, as the kernel would describe it.
struct FakeDevice {
    std::string name = "Fake device";
    std::set<unsigned> keys;                   // EV_KEY capabilities
    std::map<unsigned, input::AxisInfo> axes;  // EV_ABS capabilities with their descriptions
    std::set<unsigned> held;                   // key state reported at open
    bool open_fails = false;
    bool key_bits_fail = false;
    bool name_fails = false;
    bool axis_bits_fail = false;
    std::set<unsigned> axis_info_fails;  // capability bit set, description unreadable
    bool key_state_fails = false;
};

class FakeKernel final : public input::Kernel {
public:
    static constexpr const char* DIRECTORY = "/dev/input";

    // Nodes of /dev/input by file name ("event3", "js0", ...).
    std::map<std::string, FakeDevice> nodes;
    // Links: path -> the path it resolves to (which must be a node).
    std::map<std::string, std::string> links;
    std::optional<input::FileTime> dir_time = input::FileTime{1000, 0};
    bool listing_fails = false;
    bool canonical_fails = false;  // realpath fails for every path

    // What the reader asked for.
    int stat_calls = 0;
    int listings = 0;
    std::map<std::string, int> opens;  // by path
    std::map<int, int> reads;          // by descriptor
    std::map<int, int> state_reads;    // EVIOCGKEY requests, by descriptor
    std::vector<int> closed;           // in order of closing

    static std::string path_of(const std::string& file) { return std::string(DIRECTORY) + "/" + file; }

    // Adds or replaces a node; the directory time moves on.
    void plug(const std::string& file, FakeDevice device) {
        nodes[file] = std::move(device);
        touch();
    }

    // Removes a node; reads of its open descriptors fail from now on.
    void unplug(const std::string& file) {
        nodes.erase(file);
        for (auto& [fd, open] : descriptors_) {
            if (open.path == path_of(file)) open.failure = ENODEV;
        }
        touch();
    }

    void touch() {
        if (dir_time) dir_time->seconds += 1;
    }

    // The open descriptor of a node's path, or -1.
    int fd_of(const std::string& file) const {
        for (const auto& [fd, open] : descriptors_) {
            if (open.path == path_of(file)) return fd;
        }
        return -1;
    }

    std::vector<int> open_fds() const {
        std::vector<int> fds;
        for (const auto& [fd, open] : descriptors_) fds.push_back(fd);
        return fds;
    }

    void push(const std::string& file, std::initializer_list<Event> events) {
        for (const Event& event : events) {
            input_event record{};
            record.type = event.type;
            record.code = event.code;
            record.value = event.value;
            const auto* bytes = reinterpret_cast<const std::byte*>(&record);
            push_bytes(file, std::vector<std::byte>(bytes, bytes + sizeof record));
        }
    }

    void push_bytes(const std::string& file, const std::vector<std::byte>& bytes) {
        std::vector<std::byte>& queue = descriptor(file).queue;
        queue.insert(queue.end(), bytes.begin(), bytes.end());
    }

    // From now on reads of the node's descriptor fail with this errno, or
    // return 0 bytes when it is 0.
    void fail_reads(const std::string& file, int error) { descriptor(file).failure = error; }

    // What the open node reports now to EVIOCGKEY and EVIOCGABS (key state,
    // axis values, failing requests); it starts as it was at open.
    FakeDevice& live(const std::string& file) { return descriptor(file).device; }

    // The node's queue overflowed, as the kernel handles it: the unread
    // records are dropped and a SYN_DROPPED is queued.
    void overflow(const std::string& file) {
        descriptor(file).queue.clear();
        push(file, {{EV_SYN, SYN_DROPPED, 0}});
    }

    // From now on the node always has records (SYN_REPORTs) once its queue
    // is read out.
    void flood(const std::string& file) { descriptor(file).flood = true; }

    // ---- Kernel ----

    std::optional<std::vector<std::string>> list_directory(const std::string& path) override {
        ++listings;
        if (listing_fails || path != DIRECTORY) return std::nullopt;
        std::vector<std::string> names{".", ".."};
        for (const auto& [file, device] : nodes) names.push_back(file);
        for (const auto& [link, target] : links) {
            if (link.rfind(std::string(DIRECTORY) + "/", 0) == 0) names.push_back(link.substr(std::strlen(DIRECTORY) + 1));
        }
        return names;
    }

    std::optional<input::FileTime> modification_time(const std::string& path) override {
        ++stat_calls;
        if (path != DIRECTORY) return std::nullopt;
        return dir_time;
    }

    int open(const std::string& path) override {
        ++opens[path];
        const FakeDevice* device = node(path);
        if (device == nullptr || device->open_fails) return -1;
        const int fd = next_fd_++;
        descriptors_[fd] = Open{path, *device, {}, std::nullopt};
        return fd;
    }

    input::ReadResult read(int fd, std::byte* buffer, std::size_t size) override {
        ++reads[fd];
        const auto found = descriptors_.find(fd);
        if (found == descriptors_.end()) return {-1, EBADF};
        Open& open = found->second;
        if (open.failure) {
            if (*open.failure == 0) return {0, 0};
            return {-1, *open.failure};
        }
        if (open.queue.empty() && open.flood) {
            input_event record{};
            record.type = EV_SYN;
            record.code = SYN_REPORT;
            const std::size_t count = size - size % sizeof record;
            for (std::size_t at = 0; at < count; at += sizeof record) std::memcpy(buffer + at, &record, sizeof record);
            return {static_cast<std::ptrdiff_t>(count), 0};
        }
        if (open.queue.empty()) return {-1, EAGAIN};
        const std::size_t count = std::min(size, open.queue.size());
        std::copy_n(open.queue.begin(), count, buffer);
        open.queue.erase(open.queue.begin(), open.queue.begin() + static_cast<std::ptrdiff_t>(count));
        return {static_cast<std::ptrdiff_t>(count), 0};
    }

    bool key_bits(int fd, std::array<std::uint8_t, 96>& bits) override {
        const FakeDevice* device = device_of(fd);
        if (device == nullptr || device->key_bits_fail) return false;
        set_bits(device->keys, bits);
        return true;
    }

    bool device_name(int fd, std::array<char, 256>& buffer) override {
        const FakeDevice* device = device_of(fd);
        if (device == nullptr || device->name_fails) return false;
        std::memcpy(buffer.data(), device->name.data(), std::min<std::size_t>(device->name.size(), 255));
        return true;
    }

    bool axis_bits(int fd, std::array<std::uint8_t, 8>& bits) override {
        const FakeDevice* device = device_of(fd);
        if (device == nullptr || device->axis_bits_fail) return false;
        std::set<unsigned> codes;
        for (const auto& [code, info] : device->axes) codes.insert(code);
        set_bits(codes, bits);
        return true;
    }

    bool axis_info(int fd, unsigned code, input::AxisInfo& info) override {
        const FakeDevice* device = device_of(fd);
        if (device == nullptr || device->axis_info_fails.count(code) != 0) return false;
        const auto found = device->axes.find(code);
        if (found == device->axes.end()) return false;
        info = found->second;
        return true;
    }

    bool key_state(int fd, std::array<std::uint8_t, 96>& bits) override {
        ++state_reads[fd];
        const FakeDevice* device = device_of(fd);
        if (device == nullptr || device->key_state_fails) return false;
        set_bits(device->held, bits);
        return true;
    }

    void close(int fd) override {
        closed.push_back(fd);
        descriptors_.erase(fd);
    }

    std::optional<std::string> canonical_path(const std::string& path) override {
        if (canonical_fails) return std::nullopt;
        const auto link = links.find(path);
        const std::string target = link != links.end() ? link->second : path;
        if (node(target) == nullptr) return std::nullopt;
        return target;
    }

private:
    struct Open {
        std::string path;
        FakeDevice device;  // as it was when opened, then as live() changes it
        std::vector<std::byte> queue;
        std::optional<int> failure;
        bool flood = false;
    };

    template <std::size_t N>
    static void set_bits(const std::set<unsigned>& codes, std::array<std::uint8_t, N>& bits) {
        for (unsigned code : codes) {
            if (code / 8 < N) bits[code / 8] = static_cast<std::uint8_t>(bits[code / 8] | (1u << (code % 8)));
        }
    }

    const FakeDevice* node(const std::string& path) const {
        const std::string prefix = std::string(DIRECTORY) + "/";
        if (path.rfind(prefix, 0) != 0) return nullptr;
        const auto found = nodes.find(path.substr(prefix.size()));
        return found == nodes.end() ? nullptr : &found->second;
    }

    const FakeDevice* device_of(int fd) const {
        const auto found = descriptors_.find(fd);
        return found == descriptors_.end() ? nullptr : &found->second.device;
    }

    Open& descriptor(const std::string& file) { return descriptors_.at(fd_of(file)); }

    std::map<int, Open> descriptors_;
    int next_fd_ = 10;
};

// A raylib gamepad slot. Buttons and axes are raylib's numbers.
struct FakeGamepad {
    std::optional<std::string> name;  // nothing: raylib gives no name
    std::set<int> buttons;
    std::array<float, 6> axes{};
};

class FakeRaylib final : public input::RaylibInput {
public:
    std::array<std::optional<FakeGamepad>, 4> slots;
    std::set<int> keys;  // raylib key codes held
    int key_reads = 0;
    int gamepad_reads = 0;

    bool gamepad_available(int slot) override {
        ++gamepad_reads;
        return valid(slot) && slots[static_cast<std::size_t>(slot)].has_value();
    }
    bool gamepad_button_down(int slot, int button) override {
        return valid(slot) && slots[static_cast<std::size_t>(slot)] &&
               slots[static_cast<std::size_t>(slot)]->buttons.count(button) != 0;
    }
    float gamepad_axis(int slot, int axis) override {
        if (!valid(slot) || !slots[static_cast<std::size_t>(slot)] || axis < 0 || axis >= 6) return 0.0f;
        return slots[static_cast<std::size_t>(slot)]->axes[static_cast<std::size_t>(axis)];
    }
    const char* gamepad_name(int slot) override {
        if (!valid(slot) || !slots[static_cast<std::size_t>(slot)]) return nullptr;
        const std::optional<std::string>& name = slots[static_cast<std::size_t>(slot)]->name;
        return name ? name->c_str() : nullptr;
    }
    bool key_down(int key) override {
        ++key_reads;
        return keys.count(key) != 0;
    }

private:
    static bool valid(int slot) { return slot >= 0 && slot < 4; }
};

}  // namespace nyrel::testing
