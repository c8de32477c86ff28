// The event-device reader's system calls on the real kernel.
#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include "evdev/evdev.hpp"
#include "input.hpp"

namespace nyrel::input {
namespace {

// The reader decodes records at these offsets.
static_assert(sizeof(input_event) == 24, "input_event is 24 bytes on this platform");
static_assert(offsetof(input_event, type) == 16 && offsetof(input_event, code) == 18 &&
              offsetof(input_event, value) == 20);

class SystemKernel final : public Kernel {
public:
    std::optional<std::vector<std::string>> list_directory(const std::string& path) override {
        DIR* directory = ::opendir(path.c_str());
        if (directory == nullptr) return std::nullopt;
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(directory)) names.emplace_back(entry->d_name);
        ::closedir(directory);
        return names;
    }

    std::optional<FileTime> modification_time(const std::string& path) override {
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0) return std::nullopt;
        return FileTime{static_cast<std::int64_t>(status.st_mtim.tv_sec),
                        static_cast<std::uint32_t>(status.st_mtim.tv_nsec)};
    }

    int open(const std::string& path) override { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }

    ReadResult read(int fd, std::byte* buffer, std::size_t size) override {
        const ssize_t bytes = ::read(fd, buffer, size);
        return {static_cast<std::ptrdiff_t>(bytes), bytes < 0 ? errno : 0};
    }

    bool key_bits(int fd, std::array<std::uint8_t, 96>& bits) override {
        return ::ioctl(fd, EVIOCGBIT(EV_KEY, 96), bits.data()) >= 0;
    }

    bool device_name(int fd, std::array<char, 256>& buffer) override {
        return ::ioctl(fd, EVIOCGNAME(255), buffer.data()) >= 0;
    }

    bool axis_bits(int fd, std::array<std::uint8_t, 8>& bits) override {
        return ::ioctl(fd, EVIOCGBIT(EV_ABS, 8), bits.data()) >= 0;
    }

    bool axis_info(int fd, unsigned code, AxisInfo& info) override {
        input_absinfo absinfo{};
        if (::ioctl(fd, EVIOCGABS(code), &absinfo) < 0) return false;
        info = {absinfo.value, absinfo.minimum, absinfo.maximum, absinfo.flat};
        return true;
    }

    bool key_state(int fd, std::array<std::uint8_t, 96>& bits) override {
        return ::ioctl(fd, EVIOCGKEY(96), bits.data()) >= 0;
    }

    void close(int fd) override { ::close(fd); }

    std::optional<std::string> canonical_path(const std::string& path) override {
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (resolved == nullptr) return std::nullopt;
        std::string result(resolved);
        std::free(resolved);
        return result;
    }
};

}  // namespace

Kernel& system_kernel() {
    static SystemKernel kernel;
    return kernel;
}

}  // namespace nyrel::input
