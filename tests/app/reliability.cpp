// Reliability of the progress store under faults: saves that meet a
// read-only directory, a file in the way, a full file system, a directory
// where progress.tmp belongs, a failing sync or rename, and a process killed
// at any moment of a save. In every case the old progress.json survives byte
// for byte, the change stays pending, and the next save after the fault is
// lifted writes it. Inputs that the fuzzers once crashed on are kept here too.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/app.hpp"
#include "support.hpp"

namespace nyrel {
namespace {

namespace fs = std::filesystem;

using test::read_file;
using test::TempDir;
using test::write_file;

using test::save_failure;

// A record worth keeping: settings, both records and a run in progress.
App app_with_progress(const fs::path& save_path) {
    App app;
    app.store.save_path = save_path;
    app.data.options.ghost = false;
    app.data.best(Mode::Marathon).score = 12345;
    app.data.best(Mode::Sprint).time = 83.45f;
    app.game = Game(Mode::Marathon, 0x9e3779b97f4a7c15u);
    for (int i = 0; i < 5; ++i) {
        app.game->shift(static_cast<std::int8_t>(i % 2 == 0 ? -1 : 1));
        app.game->hard_drop();
    }
    return app;
}

// A change after the last good save: a new best score and a run moved on.
void change_progress(App& app) {
    app.data.best(Mode::Marathon).score += 1;
    app.game->rotate(true);
    app.game->hard_drop();
}

// Saves, and gives what the save wrote on standard error.
std::string save_reporting(App& app) {
    testing::internal::CaptureStderr();
    app.save(true);
    return testing::internal::GetCapturedStderr();
}

// The fault's checks: every attempt prints the one line, keeps the change
// pending and leaves the old file alone, byte for byte, so that loading
// still gives the old record.
void expect_fault_survived(App& app, const fs::path& path, const std::string& old_bytes, int error) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(save_reporting(app), save_failure(error));
        EXPECT_TRUE(app.store.dirty);
        EXPECT_EQ(read_file(path), old_bytes);
        if (!old_bytes.empty()) {
            const std::optional<Data> loaded = read_progress(path);
            ASSERT_TRUE(loaded.has_value());
            EXPECT_EQ(serialize(*loaded), old_bytes);
        }
    }
}

// After the fault is lifted the next save writes the pending change.
void expect_next_save_succeeds(App& app, const fs::path& path) {
    EXPECT_EQ(save_reporting(app), "");
    EXPECT_FALSE(app.store.dirty);
    const std::optional<Data> loaded = read_progress(path);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, app.data);
    EXPECT_EQ(loaded->checkpoint, app.game);
    EXPECT_EQ(read_file(path), serialize(app.data));
}

// Runs body in a forked child and reports its test failures here. The child
// exits with SKIPPED (after printing why) when the system does not let it set
// up the fault, for example when mounting is not permitted.
constexpr int SKIPPED = 77;

void in_child(const std::function<void()>& body) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0) << std::strerror(errno);
    if (child == 0) {
        body();
        std::fflush(nullptr);
        ::_exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == SKIPPED) GTEST_SKIP() << "the system refused to set up the fault (see above)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's failures are printed above";
}

[[noreturn]] void skip_child(const char* what) {
    std::printf("skipped: %s: %s\n", what, std::strerror(errno));
    std::fflush(nullptr);
    ::_exit(SKIPPED);
}

// In a child: a private mount namespace with a small tmpfs on directory, so
// that the fault stays inside this process.
void mount_private_tmpfs(const fs::path& directory, const char* options) {
    if (::unshare(CLONE_NEWNS) != 0) skip_child("unshare(CLONE_NEWNS)");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) skip_child("making / private");
    if (::mount("tmpfs", directory.c_str(), "tmpfs", 0, options) != 0) skip_child("mounting a tmpfs");
}

// The save directory is read-only for the player: its owner has only read
// and search permission. Root ignores permission bits, so the child drops to
// the unprivileged user "nobody" before saving, as the game runs on the
// handheld.
TEST(SaveFaults, ReadOnlySaveDirectory) {
    TempDir root;
    ASSERT_EQ(::chmod(root.path.c_str(), 0755), 0);
    const fs::path directory = root.path / "saves";
    const fs::path path = directory / "progress.json";
    in_child([&] {
        constexpr uid_t NOBODY = 65534;
        fs::create_directory(directory);
        if (::chown(directory.c_str(), NOBODY, NOBODY) != 0) skip_child("chown");
        if (::setgroups(0, nullptr) != 0 || ::setresgid(NOBODY, NOBODY, NOBODY) != 0 ||
            ::setresuid(NOBODY, NOBODY, NOBODY) != 0) {
            skip_child("dropping privileges");
        }
        App app = app_with_progress(path);
        ASSERT_EQ(save_reporting(app), "");
        const std::string old_bytes = read_file(path);
        ASSERT_FALSE(old_bytes.empty());

        ASSERT_EQ(::chmod(directory.c_str(), 0555), 0);
        change_progress(app);
        expect_fault_survived(app, path, old_bytes, EACCES);
        EXPECT_FALSE(fs::exists(directory / "progress.tmp"));

        ASSERT_EQ(::chmod(directory.c_str(), 0755), 0);
        expect_next_save_succeeds(app, path);
    });
}

// A regular file stands where a directory of the save path should be: the
// directory cannot be made, the file in the way is left as it was, and no
// file is written anywhere until it is gone.
TEST(SaveFaults, PathComponentIsARegularFile) {
    TempDir root;
    const fs::path blocker = root.path / "share";
    const std::string blocker_bytes = "not a directory\n";
    write_file(blocker, blocker_bytes);
    const fs::path path = blocker / "nyrel-stack" / "progress.json";
    App app = app_with_progress(path);

    expect_fault_survived(app, path, "", ENOTDIR);
    EXPECT_EQ(read_file(blocker), blocker_bytes);
    EXPECT_EQ(std::distance(fs::directory_iterator(root.path), fs::directory_iterator()), 1);

    fs::remove(blocker);
    expect_next_save_succeeds(app, path);
}

// The file system of the save directory fills up: the temporary file cannot
// be written, and the progress file written before stays whole.
TEST(SaveFaults, FullFileSystem) {
    TempDir root;
    const fs::path path = root.path / "progress.json";
    in_child([&] {
        mount_private_tmpfs(root.path, "size=64k");
        App app = app_with_progress(path);
        ASSERT_EQ(save_reporting(app), "");
        const std::string old_bytes = read_file(path);

        // Fill every block that is left.
        const fs::path filler = root.path / "filler";
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const std::vector<char> block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        EXPECT_EQ(errno, ENOSPC);
        ::close(fd);

        change_progress(app);
        expect_fault_survived(app, path, old_bytes, ENOSPC);

        fs::remove(filler);
        expect_next_save_succeeds(app, path);
        ::umount(root.path.c_str());
    });
}

// The same through a read-only mount, which holds for root too.
TEST(SaveFaults, ReadOnlyFileSystem) {
    TempDir root;
    const fs::path path = root.path / "progress.json";
    in_child([&] {
        mount_private_tmpfs(root.path, "size=1m");
        App app = app_with_progress(path);
        ASSERT_EQ(save_reporting(app), "");
        const std::string old_bytes = read_file(path);

        if (::mount(nullptr, root.path.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            skip_child("remounting read-only");
        }
        change_progress(app);
        expect_fault_survived(app, path, old_bytes, EROFS);

        ASSERT_EQ(::mount(nullptr, root.path.c_str(), nullptr, MS_REMOUNT, nullptr), 0) << std::strerror(errno);
        expect_next_save_succeeds(app, path);
        ::umount(root.path.c_str());
    });
}

// progress.tmp exists as a directory, for example left by a careless tool.
TEST(SaveFaults, TemporaryPathIsADirectory) {
    TempDir root;
    const fs::path path = root.path / "progress.json";
    App app = app_with_progress(path);
    ASSERT_EQ(save_reporting(app), "");
    const std::string old_bytes = read_file(path);

    // A directory there, empty or not, is moved aside and the save goes on.
    fs::create_directory(root.path / "progress.tmp");
    write_file(root.path / "progress.tmp" / "inside", "kept");
    expect_next_save_succeeds(app, path);
    EXPECT_EQ(read_file(root.path / "progress.tmp.bad" / "inside"), "kept");
    EXPECT_FALSE(fs::exists(root.path / "progress.tmp"));

    fs::create_directory(root.path / "progress.tmp");
    expect_next_save_succeeds(app, path);
    EXPECT_TRUE(fs::is_directory(root.path / "progress.tmp.bad.1"));
    write_file(root.path / "progress.tmp.bad.1" / "inside", "kept");

    // When every name beside it holds a directory, the save fails as before
    // and the next one, with a name free, succeeds.
    for (int n = 2; n < 10; ++n) {
        fs::create_directory(root.path / ("progress.tmp.bad." + std::to_string(n)));
        write_file(root.path / ("progress.tmp.bad." + std::to_string(n)) / "inside", "kept");
    }
    fs::create_directory(root.path / "progress.tmp");
    write_file(root.path / "progress.tmp" / "inside", "kept");
    change_progress(app);
    expect_fault_survived(app, path, read_file(path), EISDIR);
    fs::remove_all(root.path / "progress.tmp.bad.9");
    expect_next_save_succeeds(app, path);
}

// Whatever stands at progress.tmp (a failed save's longer file, a pipe, a link
// to another file or to a device) is removed and never opened: the save
// writes a fresh file of its own, and nothing but the save directory changes.
TEST(SaveFaults, WhateverStandsAtTheTemporaryPathIsReplaced) {
    struct Case {
        const char* name;
        void (*make)(const fs::path& temporary, const fs::path& victim);
    };
    const Case cases[] = {
        {"a stale, longer file",
         [](const fs::path& temporary, const fs::path&) { write_file(temporary, std::string(40000, 'x')); }},
        {"a pipe",
         [](const fs::path& temporary, const fs::path&) { ASSERT_EQ(::mkfifo(temporary.c_str(), 0600), 0); }},
        {"a link to another file",
         [](const fs::path& temporary, const fs::path& victim) { fs::create_symlink(victim, temporary); }},
        {"a link to a full device",
         [](const fs::path& temporary, const fs::path&) { fs::create_symlink("/dev/full", temporary); }},
        {"a link to nothing",
         [](const fs::path& temporary, const fs::path& victim) {
             fs::create_symlink(victim.parent_path() / "nowhere", temporary);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        TempDir elsewhere;
        const fs::path path = root.path / "progress.json";
        const fs::path temporary = root.path / "progress.tmp";
        const fs::path victim = elsewhere.path / "victim";
        const std::string victim_bytes = "another program's file\n";
        write_file(victim, victim_bytes);
        c.make(temporary, victim);
        App app = app_with_progress(path);
        // Opening a pipe for writing waits for a reader, for ever: the alarm
        // ends the test instead.
        ::alarm(30);
        EXPECT_EQ(save_reporting(app), "");
        ::alarm(0);
        EXPECT_FALSE(app.store.dirty);
        EXPECT_EQ(read_file(path), serialize(app.data));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
        EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
        EXPECT_EQ(read_file(victim), victim_bytes);
        EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere.path), fs::directory_iterator()), 1);
    }
}

// The save directory, or a directory on its way, is a link that leads into
// a loop or nowhere: the report names what the lookup found, and a save
// succeeds once the link leads to a directory.
TEST(SaveFaults, SaveDirectoryIsABrokenLink) {
    struct Case {
        const char* name;
        fs::path directory;  // relative to the test's directory
        void (*make)(const fs::path& root);
        int error;
    };
    const Case cases[] = {
        {"a loop", "saves",
         [](const fs::path& root) {
             fs::create_symlink(root / "other", root / "saves");
             fs::create_symlink(root / "saves", root / "other");
         },
         ELOOP},
        {"a loop on the way", "saves/nyrel-stack",
         [](const fs::path& root) { fs::create_symlink(root / "saves", root / "saves"); }, ELOOP},
        {"a link to nothing", "saves", [](const fs::path& root) { fs::create_symlink(root / "gone", root / "saves"); },
         ENOENT},
        {"a link to nothing on the way", "saves/nyrel-stack",
         [](const fs::path& root) { fs::create_symlink(root / "gone", root / "saves"); }, ENOENT},
        {"a link to a file", "saves",
         [](const fs::path& root) {
             write_file(root / "file", "");
             fs::create_symlink(root / "file", root / "saves");
         },
         ENOTDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        c.make(root.path);
        const fs::path path = root.path / c.directory / "progress.json";
        App app = app_with_progress(path);
        expect_fault_survived(app, path, "", c.error);

        fs::remove(root.path / "saves");
        fs::create_directory(root.path / "real");
        fs::create_symlink(root.path / "real", root.path / "saves");
        expect_next_save_succeeds(app, path);
    }
}

// Real save calls, except that one of them fails with a given error after
// the real call was made (a sync that reports a device error once the data
// went out) or instead of it (a rename refused by the file system).
using Faults = test::FaultyCalls<SaveCalls>;

TEST(SaveFaults, FailingSyncOrRename) {
    struct Case {
        const char* name;
        bool sync;
        int error;
    };
    for (const Case& fault : {Case{"sync", true, EIO}, Case{"rename", false, EBUSY}}) {
        SCOPED_TRACE(fault.name);
        TempDir root;
        const fs::path path = root.path / "progress.json";
        App app = app_with_progress(path);
        app.store.save_calls = Faults::calls();
        ASSERT_EQ(save_reporting(app), "");
        const std::string old_bytes = read_file(path);

        Faults::fail(fault.sync ? test::FileCall::sync : test::FileCall::rename,
                     {.error = fault.error, .after = fault.sync});
        change_progress(app);
        expect_fault_survived(app, path, old_bytes, fault.error);
        // The new text reached progress.tmp, which loading never looks at.
        EXPECT_EQ(read_file(root.path / "progress.tmp"), serialize(app.data));

        Faults::reset();
        expect_next_save_succeeds(app, path);
        EXPECT_FALSE(fs::exists(root.path / "progress.tmp"));
    }
}

// ---- Crash safety -----------------------------------------------------------

// The saver's progress, shared with the parent: the sequence number of the
// save it began last and of the one that returned last.
struct SaveProgress {
    std::atomic<std::uint64_t> started{0};
    std::atomic<std::uint64_t> finished{0};
};

// Step n of the saver's run: a move, so every save holds a new state; a run
// that ends is replaced by a fresh one, since only live runs are checkpoints.
void advance(Game& game, std::uint64_t n) {
    switch (n % 4) {
    case 0: game.shift(-1); break;
    case 1: game.rotate(true); break;
    case 2: game.shift(1); break;
    default: game.hard_drop(); break;
    }
    game.step(false, false, 0.016f);
    if (game.ended) game = Game(static_cast<Mode>(n % 3), n);
}

// The saver as the program is: it loads the progress file, continues the run
// of its checkpoint and saves in a tight loop, numbering the saves in the best
// score, until it is killed.
[[noreturn]] void saver(SaveProgress& progress, const Launch& launch) {
    App app = App::load(launch);
    if (!app.data.checkpoint) ::_exit(4);  // the parent sees the exit
    std::uint64_t n = app.data.best(Mode::Marathon).score;
    app.game = *app.data.checkpoint;
    while (true) {
        ++n;
        advance(*app.game, n);
        app.data.best(Mode::Marathon).score = static_cast<std::uint32_t>(n);
        app.store.dirty = true;
        progress.started = n;
        app.save(true);
        if (app.store.dirty) ::_exit(3);  // a save failed: the parent sees the exit
        progress.finished = n;
    }
}

TEST(CrashSafety, KilledSaverLeavesThePreviousOrTheNewFile) {
    TempDir root;
    const fs::path path = root.path / "progress.json";
    Launch launch;
    launch.save_dir = root.path.string();

    auto* progress = static_cast<SaveProgress*>(
        ::mmap(nullptr, sizeof(SaveProgress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(progress, MAP_FAILED);
    new (progress) SaveProgress;

    // The parent replays the saver's run to know what save n must hold, from
    // save 0, a fresh run, written before the first saver starts.
    Game expected(Mode::Marathon, 1);
    std::uint64_t replayed = 0;
    {
        App first;
        first.store.save_path = path;
        first.game = expected;
        first.save(true);
        ASSERT_FALSE(first.store.dirty);
    }
    std::mt19937 random(20261218);
    std::uniform_int_distribution<int> delay_us(0, 6000);

    constexpr int KILLS = 300;
    int mid_save = 0;
    for (int kill = 0; kill < KILLS; ++kill) {
        SCOPED_TRACE(kill);
        const std::uint64_t before = progress->finished;
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) saver(*progress, launch);
        // The delay counts from the saver's first save, however long the
        // saver takes to load and start (much longer under an emulator).
        int status = 0;
        while (progress->started == before) {
            const pid_t ended = ::waitpid(child, &status, WNOHANG);
            ASSERT_NE(ended, -1);
            ASSERT_EQ(ended, 0) << "the saver stopped before its first save, status " << status;
            ::usleep(20);
        }
        ::usleep(static_cast<useconds_t>(delay_us(random)));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saver stopped by itself, status " << status;

        const std::uint64_t started = progress->started;
        const std::uint64_t finished = progress->finished;
        if (started != finished) ++mid_save;

        // A whole file, exactly as the writer writes it, of the previous save
        // or of the one in flight.
        const std::string bytes = read_file(path);
        const std::optional<Data> data = read_progress(path);
        ASSERT_TRUE(data.has_value()) << bytes;
        ASSERT_EQ(serialize(*data), bytes);
        const std::uint64_t saved = data->best(Mode::Marathon).score;
        ASSERT_TRUE(saved == finished || saved == started)
            << "file holds save " << saved << ", last finished " << finished << ", in flight " << started;

        // App::load reads it with its checkpoint, the very state of save n.
        while (replayed < saved) advance(expected, ++replayed);
        const App loaded = App::load(launch);
        ASSERT_EQ(loaded.data, *data);
        ASSERT_TRUE(loaded.data.checkpoint.has_value());
        ASSERT_EQ(*loaded.data.checkpoint, expected);

        // The next saver goes on from the file, as a restarted game does.
        progress->started = saved;
        progress->finished = saved;
    }
    ::munmap(progress, sizeof(SaveProgress));
    std::printf("%d kills survived, %d of them in the middle of a save, %llu saves in all\n", KILLS, mid_save,
                static_cast<unsigned long long>(replayed));
    EXPECT_GT(mid_save, KILLS / 4);  // the kills really hit saves
}

}  // namespace
}  // namespace nyrel
