// Files from outside the program and its own: the kernel calls they go
// through, the atomic replacement of a stored file and the bounded read of a
// small one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <sys/types.h>

namespace nyrel {

// The kernel calls by which the program reads and stores its own files. The
// defaults are the real calls; tests swap in failing, short, slow or racing
// ones. Each follows its system call's contract: -1 (or a negative count)
// and errno on failure.
struct FileCalls {
    int (*make_directory)(const char* path, mode_t mode);
    int (*open)(const char* path, int flags, mode_t mode);
    ssize_t (*write)(int fd, const void* data, size_t size);
    int (*sync)(int fd);
    int (*close)(int fd);
    int (*rename)(const char* from, const char* to);
    int (*remove)(const char* path);
    int (*link)(const char* from, const char* to);
    int (*stat)(const char* path, struct stat* info);
    int (*fstat)(int fd, struct stat* info);
    ssize_t (*read)(int fd, void* data, size_t size);

    static FileCalls real();
};

// Replaces the file at path with text in one step, so that at every instant
// path holds the old file or the new one, whole, and the new one survives a
// power cut once this returns 0: the missing directories of path are made
// (each synced into its parent), whatever stands at the temporary path (path
// with the extension "tmp") is removed (a directory there is kept aside as a
// damaged file is), a fresh file is created there exclusively, written
// whole, synced and closed, then renamed over path, and the directory is
// synced. With keep_old, what stands at path is first kept under a name of
// its own beside it (path + ".bad", else the first free of ".bad.1" to
// ".bad.9"; when all are taken the oldest kept file gives way), and keep_old
// is cleared once it has been, so that a later call never keeps the
// program's own file. 0, or the errno of the call that failed. What path
// holds after a failure depends on the call: up to the rename (the
// directories, the temporary file, keeping the old file, the rename itself)
// path holds what it held; after it (opening or syncing the directory) path
// already holds the new text, which a power cut may yet take back to the old.
int write_file_atomically(const FileCalls& calls, const std::filesystem::path& path, std::string_view text,
                          bool& keep_old);

// What a bounded read of a small file found at its path.
struct SmallFile {
    enum class Found : std::uint8_t {
        text,     // a regular file within the limit, read whole
        nothing,  // no such file (nor a directory on the way to it)
        refused,  // something is there, but not a regular file within the limit (a link to nothing too)
        failed,   // the system could not look it up or read it (permission, I/O, no memory or descriptors)
    };
    Found found = Found::nothing;
    std::string text;  // with text: the content
    int error = 0;     // with failed: the errno of the call that failed
};

// Reads the regular file at path when it holds at most limit bytes. A pipe or
// a device is never read and never waited on, also when one is swapped in
// between the lookup and the open.
SmallFile read_small_file(const std::filesystem::path& path, std::size_t limit, const FileCalls& calls);

// The whole content of the regular file at path when it holds at most limit
// bytes; nothing when it is missing, unreadable, larger, or not a regular
// file.
std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit);

}  // namespace nyrel
