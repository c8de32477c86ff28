// The atomic replacement of a stored file: what the progress store writes
// through, and any other file the program keeps gets the same guarantees by
// calling it.
#include "text/text.hpp"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nyrel {
namespace {

// Opens directory and flushes its entries to the storage device, so that a
// file created, renamed or made in it survives a power cut. A file system
// that cannot sync a directory (EINVAL) has nothing more to do.
int sync_directory(const FileCalls& calls, const std::filesystem::path& directory) {
    const int fd = calls.open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return errno;
    const int synced = calls.sync(fd);
    const int error = errno;
    calls.close(fd);
    if (synced != 0 && error != EINVAL) return error;
    return 0;
}

// Creates directory and its missing parents; existing directories are fine.
// The parent of every directory made here is synced, so that the new entry
// is kept.
int make_directories(const FileCalls& calls, const std::filesystem::path& directory) {
    std::filesystem::path prefix;
    for (const auto& part : directory) {
        prefix /= part;
        if (part.empty() || part == prefix.root_path()) continue;
        if (calls.make_directory(prefix.c_str(), 0777) == 0) {
            const std::filesystem::path parent = prefix.parent_path();
            if (const int error = sync_directory(calls, parent.empty() ? "." : parent); error != 0) return error;
            continue;
        }
        const int error = errno;
        if (error != EEXIST) return error;
        // Something is there: a directory, or a link to one, is fine. A link
        // that leads nowhere or into a loop names its own error.
        struct stat info {};
        if (::stat(prefix.c_str(), &info) != 0) return errno;
        if (!S_ISDIR(info.st_mode)) return ENOTDIR;
    }
    return 0;
}

// Writes the whole buffer, going on after short writes and interrupted ones.
int write_all(const FileCalls& calls, int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = calls.write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A regular file that accepts nothing would make this loop forever.
        if (written == 0) return EIO;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix) {
    std::filesystem::path result = path;
    result += suffix;
    return result;
}

// Whether anything (a file, a directory, a link even if it leads nowhere)
// stands at path.
bool is_present(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Whether something stands at path that is a directory (not a link to one).
bool is_plain_directory(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Errors of link() on a file system without hard links (FAT, exFAT), or that
// refuses one to this file (a file of another user under the kernel's
// protected_hardlinks, a file with too many links).
bool no_hard_link(int error) { return error == EPERM || error == EMLINK || error == ENOTSUP || error == EOPNOTSUPP; }

// Names tried in turn for keeping a damaged file: <name>.bad, then .bad.1 to
// .bad.9 when a directory with content stands at the earlier ones, which a
// write never removes.
constexpr int KEEP_NAMES = 10;

// Keeps what stands at path (a damaged file, a link, a pipe, a directory)
// under a name of its own beside it, replacing an older copy there. A file
// gets a second name (a hard link), so that path holds it until the new file
// is renamed over it: a crash at any moment leaves a file at path. Where no
// hard link can be made the file is moved instead; a crash right after the
// move leaves nothing at path, which a reader takes as it took the damaged
// file (nothing it could read), and the bytes are kept. A directory is moved.
// When every name is taken by a directory, nothing is kept and the write
// goes on. 0, or the errno of the call that failed.
int keep_damaged(const FileCalls& calls, const std::filesystem::path& path) {
    if (!is_present(path)) return 0;  // gone already: nothing to keep
    const bool directory = is_plain_directory(path);
    for (int n = 0; n < KEEP_NAMES; ++n) {
        const std::filesystem::path kept = with_suffix(path, n == 0 ? ".bad" : ".bad." + std::to_string(n));
        const bool directory_there = is_plain_directory(kept);
        if (directory_there && !directory) continue;  // a file cannot replace a directory
        if (!directory_there && calls.remove(kept.c_str()) != 0 && errno != ENOENT) return errno;
        if (!directory) {
            if (calls.link(path.c_str(), kept.c_str()) == 0 || errno == ENOENT) return 0;
            if (errno == EEXIST) continue;  // put there since the removal
            if (!no_hard_link(errno)) return errno;
        }
        if (calls.rename(path.c_str(), kept.c_str()) == 0 || errno == ENOENT) return 0;
        // A directory with content stands there.
        if (errno != ENOTEMPTY && errno != EEXIST && errno != EISDIR && errno != ENOTDIR) return errno;
    }
    return 0;
}

}  // namespace

int write_file_atomically(const FileCalls& calls, const std::filesystem::path& path, std::string_view text,
                          bool& keep_old) {
    const std::filesystem::path directory = path.parent_path();
    if (!directory.empty()) {
        if (const int error = make_directories(calls, directory); error != 0) return error;
    }
    std::filesystem::path temporary = path;
    temporary.replace_extension("tmp");
    // Whatever is left at the temporary path (a failed write's file, a pipe,
    // a link to another file) is removed, never opened: the write always
    // makes a fresh regular file of its own.
    if (calls.remove(temporary.c_str()) != 0 && errno != ENOENT) return errno;
    const int fd =
        calls.open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    if (const int error = write_all(calls, fd, text); error != 0) {
        calls.close(fd);
        return error;
    }
    if (calls.sync(fd) != 0) {
        const int error = errno;
        calls.close(fd);
        return error;
    }
    if (calls.close(fd) != 0) return errno;
    if (keep_old) {
        if (const int error = keep_damaged(calls, path); error != 0) return error;
        keep_old = false;
    }
    if (calls.rename(temporary.c_str(), path.c_str()) != 0) return errno;
    return sync_directory(calls, directory.empty() ? "." : directory);
}

}  // namespace nyrel
