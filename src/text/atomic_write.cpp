// The atomic replacement of a stored file: what the progress store writes
// through, and any other file the program keeps gets the same guarantees by
// calling it.
#include "text/files.hpp"

#include <cerrno>
#include <vector>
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

// Names for keeping a damaged file: <name>.bad, then .bad.1 to .bad.9.
constexpr int KEEP_NAMES = 10;

std::filesystem::path kept_name(const std::filesystem::path& path, int n) {
    return with_suffix(path, n == 0 ? ".bad" : ".bad." + std::to_string(n));
}

// Puts what stands at path under the free name kept: a file by a second
// name (a hard link) where the file system has them, else by a move, a
// directory by a move (also onto an empty directory). 0, the errno of the
// call that failed, or EEXIST when something took the name meanwhile.
int keep_at(const FileCalls& calls, const std::filesystem::path& path, const std::filesystem::path& kept,
            bool directory) {
    if (!directory) {
        if (calls.link(path.c_str(), kept.c_str()) == 0 || errno == ENOENT) return 0;
        if (!no_hard_link(errno)) return errno;
    }
    if (calls.rename(path.c_str(), kept.c_str()) == 0 || errno == ENOENT) return 0;
    // A directory with content stands there.
    if (errno == ENOTEMPTY || errno == EEXIST || errno == EISDIR || errno == ENOTDIR) return EEXIST;
    return errno;
}

// Keeps what stands at path (a damaged file, a link, a pipe, a directory)
// under a name of its own beside it, never over an earlier kept file: the
// first of the names that is free (an empty directory counts as free for a
// directory). The names are filled in order, so a later name holds a newer
// copy. When every name is taken, the oldest kept file (at the first name
// that holds a file) is dropped, the later files each move one name down,
// and the new copy takes the last; kept directories are never removed nor
// moved, and when every name holds one, nothing is kept and the write goes
// on. A file keeps
// its place at path until the new file is renamed over it, so a crash at any
// moment leaves a file at path; where no hard link can be made the file is
// moved instead, and a crash right after the move leaves nothing at path,
// which a reader takes as it took the damaged file (nothing it could read),
// and the bytes are kept. 0, or the errno of the call that failed.
int keep_damaged(const FileCalls& calls, const std::filesystem::path& path) {
    if (!is_present(path)) return 0;  // gone already: nothing to keep
    const bool directory = is_plain_directory(path);
    std::vector<std::filesystem::path> files;  // names that hold a kept file, oldest first
    for (int n = 0; n < KEEP_NAMES; ++n) {
        const std::filesystem::path kept = kept_name(path, n);
        struct stat info {};
        if (::lstat(kept.c_str(), &info) != 0) {
            if (const int error = keep_at(calls, path, kept, directory); error != EEXIST) return error;
            continue;  // taken meanwhile
        }
        if (S_ISDIR(info.st_mode)) {
            if (!directory) continue;
            if (const int error = keep_at(calls, path, kept, directory); error != EEXIST) return error;
            continue;
        }
        files.push_back(kept);
    }
    if (files.empty()) return 0;
    if (calls.remove(files.front().c_str()) != 0 && errno != ENOENT) return errno;
    for (std::size_t i = 1; i < files.size(); ++i) {
        if (calls.rename(files[i].c_str(), files[i - 1].c_str()) != 0 && errno != ENOENT) return errno;
    }
    const int error = keep_at(calls, path, files.back(), directory);
    return error == EEXIST ? 0 : error;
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
    // makes a fresh regular file of its own. A directory there, which no
    // removal of a file takes, is moved aside as a damaged file is kept.
    if (calls.remove(temporary.c_str()) != 0 && errno != ENOENT) {
        const int error = errno;
        if (!is_plain_directory(temporary)) return error;
        if (const int kept = keep_damaged(calls, temporary); kept != 0) return kept;
        if (is_present(temporary)) return error;
    }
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
