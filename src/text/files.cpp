// The kernel calls of the program's own files and the bounded read of a small
// file.
#include "text/files.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nyrel {

FileCalls FileCalls::real() {
    return FileCalls{
        [](const char* path, mode_t mode) { return ::mkdir(path, mode); },
        [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
        [](int fd, const void* data, size_t size) { return ::write(fd, data, size); },
        [](int fd) { return ::fsync(fd); },
        [](int fd) { return ::close(fd); },
        [](const char* from, const char* to) { return ::rename(from, to); },
        [](const char* path) { return ::unlink(path); },
        [](const char* from, const char* to) { return ::link(from, to); },
        [](const char* path, struct stat* info) { return ::stat(path, info); },
        [](int fd, struct stat* info) { return ::fstat(fd, info); },
        [](int fd, void* data, size_t size) { return ::read(fd, data, size); },
    };
}

SmallFile read_small_file(const std::filesystem::path& path, std::size_t limit, const FileCalls& calls) {
    using Found = SmallFile::Found;
    const auto failed = [&path](int error) {
        // No file, or a file where a directory of the path should be: nothing
        // stands at the path, unless it is a link that leads nowhere. A link
        // loop stands there too, and neither is a file.
        if (error == ENOENT || error == ENOTDIR) {
            struct stat link {};
            return SmallFile{::lstat(path.c_str(), &link) == 0 ? Found::refused : Found::nothing, {}, 0};
        }
        if (error == ELOOP || error == EOVERFLOW) return SmallFile{Found::refused, {}, 0};
        return SmallFile{Found::failed, {}, error};
    };
    const SmallFile refused{Found::refused, {}, 0};
    // Looked up before it is opened: opening a device may do something of its own.
    struct stat info {};
    if (calls.stat(path.c_str(), &info) != 0) return failed(errno);
    if (!S_ISREG(info.st_mode)) return refused;
    // Not blocking and checked again once open, for a file replaced by a pipe
    // in between.
    const int fd = calls.open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) return failed(errno);
    const auto closing = [&](SmallFile result) {
        calls.close(fd);
        return result;
    };
    if (calls.fstat(fd, &info) != 0) return closing(failed(errno));
    if (!S_ISREG(info.st_mode)) return closing(refused);
    if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > limit) return closing(refused);
    SmallFile file{Found::text, {}, 0};
    file.text.reserve(static_cast<std::size_t>(info.st_size));
    // One byte past the limit tells a file that grew since the lookup.
    std::array<char, 4096> buffer{};
    while (file.text.size() <= limit) {
        const std::size_t room = std::min(buffer.size(), limit + 1 - file.text.size());
        const ssize_t got = calls.read(fd, buffer.data(), room);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return closing(failed(errno));
        if (got == 0) break;
        file.text.append(buffer.data(), static_cast<std::size_t>(got));
    }
    if (file.text.size() > limit) return closing(refused);
    return closing(std::move(file));
}

std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit) {
    SmallFile file = read_small_file(path, limit, FileCalls::real());
    if (file.found != SmallFile::Found::text) return std::nullopt;
    return std::move(file.text);
}

}  // namespace nyrel
