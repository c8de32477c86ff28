// What the unit tests of several modules share: a temporary directory, whole
// file reads and writes, an environment variable set for a scope, file calls
// that fail on demand, and a player that records the cues it is asked to
// play. Needs no module of the program, so every test can include it.
#pragma once

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace nyrel::test {

// A fresh temporary directory, removed with everything in it.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string pattern = "/tmp/nyrel-test-XXXXXX";
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const std::filesystem::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Sets an environment variable (or unsets it, for null) and restores the
// previous state when it goes out of scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = ::getenv(name)) old_ = old;
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// One call of a file-call table (FileCalls, SaveCalls).
enum class FileCall : std::uint8_t {
    none,
    make_directory,
    open,
    write,
    sync,
    close,
    rename,
    remove,
    link,
    stat,
    fstat,
    read,
};

// How a call fails: it sets errno to error and returns -1 (no fault while
// error is 0), without making the real call or, with after, once the real
// call was made (a sync that reports a device error once the data went
// out). With path_end, only calls whose (first) path ends so fail; with
// directories, only calls on a descriptor of a directory (a sync of the
// save directory).
struct Fault {
    int error = 0;
    bool after = false;
    bool directories = false;
    const char* path_end = nullptr;
};

// The real file calls of a table, except for the faults set on them, and
// the count of descriptors that its open gave and its close took back. The
// table holds plain function pointers, so the faults are process-wide:
// calls() clears them, fail() sets one, reset() clears them again.
template <class Calls>
struct FaultyCalls {
    static inline std::array<Fault, static_cast<std::size_t>(FileCall::read) + 1> faults{};
    static inline int open_files = 0;

    static void reset() {
        faults = {};
        open_files = 0;
    }
    static void fail(FileCall call, Fault fault) { faults[static_cast<std::size_t>(call)] = fault; }

    // A fresh table with one fault set (none for FileCall::none).
    static Calls calls(FileCall call = FileCall::none, Fault fault = {}) {
        reset();
        fail(call, fault);
        Calls calls = real();
        calls.make_directory = [](const char* path, mode_t mode) {
            return run(FileCall::make_directory, path, -1, [&] { return real().make_directory(path, mode); });
        };
        calls.open = [](const char* path, int flags, mode_t mode) {
            const int fd = run(FileCall::open, path, -1, [&] { return real().open(path, flags, mode); });
            if (fd >= 0) ++open_files;
            return fd;
        };
        calls.write = [](int fd, const void* data, size_t size) {
            return run(FileCall::write, nullptr, fd, [&] { return real().write(fd, data, size); });
        };
        calls.sync = [](int fd) { return run(FileCall::sync, nullptr, fd, [&] { return real().sync(fd); }); };
        calls.close = [](int fd) {
            --open_files;
            return run(FileCall::close, nullptr, fd, [&] { return real().close(fd); });
        };
        calls.rename = [](const char* from, const char* to) {
            return run(FileCall::rename, from, -1, [&] { return real().rename(from, to); });
        };
        calls.remove = [](const char* path) { return run(FileCall::remove, path, -1, [&] { return real().remove(path); }); };
        calls.link = [](const char* from, const char* to) {
            return run(FileCall::link, from, -1, [&] { return real().link(from, to); });
        };
        calls.stat = [](const char* path, struct stat* info) {
            return run(FileCall::stat, path, -1, [&] { return real().stat(path, info); });
        };
        calls.fstat = [](int fd, struct stat* info) {
            return run(FileCall::fstat, nullptr, fd, [&] { return real().fstat(fd, info); });
        };
        calls.read = [](int fd, void* data, size_t size) {
            return run(FileCall::read, nullptr, fd, [&] { return real().read(fd, data, size); });
        };
        return calls;
    }

private:
    static const Calls& real() {
        static const Calls calls = Calls::real();
        return calls;
    }
    static bool applies(const Fault& fault, const char* path, int fd) {
        if (fault.error == 0) return false;
        if (fault.path_end != nullptr && (path == nullptr || !std::string_view(path).ends_with(fault.path_end))) {
            return false;
        }
        if (fault.directories) {
            struct stat info {};
            if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode)) return false;
        }
        return true;
    }
    template <class Real>
    static auto run(FileCall call, const char* path, int fd, Real real_call) -> decltype(real_call()) {
        const Fault& fault = faults[static_cast<std::size_t>(call)];
        if (!applies(fault, path, fd)) return real_call();
        if (fault.after) real_call();
        errno = fault.error;
        return -1;
    }
};

// A cue player that keeps every cue it is asked to play, in order. The App's
// tests name it Recorder over their CuePlayer and Cue.
template <class Player, class Sound>
struct RecordingPlayer : Player {
    std::vector<Sound> cues;
    void play(Sound cue) override { cues.push_back(cue); }
};

// The line a failed save writes on standard error, for an error text or an
// errno value.
inline std::string save_failure(const char* error) {
    return std::string("Nyrel Stack: could not save progress: ") + error + "\n";
}
inline std::string save_failure(int error) { return save_failure(std::strerror(error)); }

}  // namespace nyrel::test
