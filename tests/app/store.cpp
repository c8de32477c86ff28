// Tests of the progress store at its edges: a read that the system could
// not make is not damage, whatever stands at progress.json.bad, a crash at
// any call of a save that keeps a damaged file, the calls that may fail
// without failing the save, and the bounded read when a pipe is swapped in;
// then its rules: the reading rules, the language and the location, and the
// save with its failures.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <future>
#include <mutex>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "fixtures.hpp"
#include "support.hpp"
#include "text/files.hpp"
#include "text/json.hpp"
#include "text/launch.hpp"

namespace nyrel {
namespace {

namespace fs = std::filesystem;

using test::read_file;
using test::TempDir;
using test::write_file;

using test::save_failure;

// Saves, and gives what the save wrote on standard error.
std::string save_reporting(App& app, bool snapshot = false) {
    testing::internal::CaptureStderr();
    app.save(snapshot);
    return testing::internal::GetCapturedStderr();
}

// A launch whose only variable is PELLAN_SAVE_DIR.
Launch saving_in(const fs::path& directory) {
    Launch launch;
    launch.save_dir = directory.string();
    return launch;
}

// ---- The bounded read ---------------------------------------------------------

// Real calls, except that the lookup swaps a pipe in for the file it has just
// seen, as another program could in between the lookup and the open.
struct SwappingLookup {
    static inline fs::path pipe;
    static FileCalls calls() {
        FileCalls calls = FileCalls::real();
        calls.stat = [](const char* path, struct stat* info) {
            const int result = ::stat(path, info);
            if (::rename(pipe.c_str(), path) != 0) std::abort();
            return result;
        };
        return calls;
    }
};

TEST(SmallFile, APipeSwappedInAfterTheLookupIsNeitherWaitedOnNorRead) {
    TempDir dir;
    const fs::path path = dir.path / "progress.json";
    write_file(path, R"({"best_score":5})");
    SwappingLookup::pipe = dir.path / "pipe";
    ASSERT_EQ(::mkfifo(SwappingLookup::pipe.c_str(), 0600), 0);
    // Opening a pipe without a writer waits for one; should the read do so,
    // the alarm ends the test.
    ::alarm(30);
    const SmallFile file = read_small_file(path, 100, SwappingLookup::calls());
    ::alarm(0);
    ASSERT_TRUE(fs::is_fifo(path)) << "the swap did not happen";
    EXPECT_EQ(file.found, SmallFile::Found::refused);
    EXPECT_EQ(file.text, "");
}

// Real calls, except that the file grows by a given text right after it
// was looked up once open, as a program writing it at that moment makes it.
struct GrowingFile {
    static inline std::string added;
    static FileCalls calls(std::string grow_by) {
        added = std::move(grow_by);
        FileCalls calls = FileCalls::real();
        calls.fstat = [](int fd, struct stat* info) {
            const int result = ::fstat(fd, info);
            char link[64];
            std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
            std::ofstream(fs::read_symlink(link), std::ios::binary | std::ios::app) << added;
            return result;
        };
        return calls;
    }
};

// A file that grows between its look-up and its read is read as it is then
// when it stays within the limit, and refused when it passes it; never cut
// short at the limit.
TEST(SmallFile, AFileThatGrowsBetweenItsLookupAndItsReadIsReadWholeOrRefused) {
    TempDir dir;
    const fs::path path = dir.path / "progress.json";
    for (const std::size_t grown : {std::size_t{10}, std::size_t{60}, std::size_t{20000}}) {
        SCOPED_TRACE(grown);
        write_file(path, std::string(40, 'a'));
        const SmallFile file = read_small_file(path, 100, GrowingFile::calls(std::string(grown, 'b')));
        if (40 + grown <= 100) {
            EXPECT_EQ(file.found, SmallFile::Found::text);
            EXPECT_EQ(file.text, std::string(40, 'a') + std::string(grown, 'b'));
        } else {
            EXPECT_EQ(file.found, SmallFile::Found::refused);
            EXPECT_EQ(file.text, "");
        }
    }
}

// Real calls, except that one of them fails with a given error.
using Faults = test::FaultyCalls<FileCalls>;
using test::FileCall;

// Only what the system reports about the path itself is taken as its
// absence or as a file that is not one; every other error is a failure to
// read, with its error.
TEST(SmallFile, ErrorsOfTheSystemAreFailuresNotContent) {
    using Call = FileCall;
    using Found = SmallFile::Found;
    struct Case {
        const char* name;  // "file" holds content
        Call call;
        int error;
        Found found;
    };
    TempDir dir;
    write_file(dir.path / "file", "content");
    fs::create_symlink(dir.path / "gone", dir.path / "dangling");
    for (const Case& c : {Case{"file", Call::stat, EACCES, Found::failed}, Case{"file", Call::stat, EIO, Found::failed},
                          Case{"file", Call::stat, ENOMEM, Found::failed}, Case{"file", Call::open, EMFILE, Found::failed},
                          Case{"file", Call::open, ENFILE, Found::failed}, Case{"file", Call::open, EACCES, Found::failed},
                          Case{"file", Call::fstat, EIO, Found::failed}, Case{"file", Call::read, EIO, Found::failed},
                          Case{"file", Call::read, ENOMEM, Found::failed}, Case{"file", Call::stat, ELOOP, Found::refused},
                          Case{"file", Call::none, 0, Found::text}, Case{"missing", Call::none, 0, Found::nothing},
                          Case{"missing/below", Call::none, 0, Found::nothing},
                          Case{"file/below", Call::none, 0, Found::nothing},
                          Case{"dangling", Call::none, 0, Found::refused}}) {
        SCOPED_TRACE(std::string(c.name) + ": " + std::strerror(c.error) + " in call " +
                     std::to_string(static_cast<int>(c.call)));
        const SmallFile file = read_small_file(dir.path / c.name, 100, Faults::calls(c.call, {.error = c.error}));
        EXPECT_EQ(file.found, c.found);
        EXPECT_EQ(file.error, c.found == Found::failed ? c.error : 0);
        EXPECT_EQ(file.text, c.found == Found::text ? "content" : "");
        EXPECT_EQ(Faults::open_files, 0);
    }
}

// ---- A read error is not damage -------------------------------------------------

// A good record that a flaky card, a permission or a lack of descriptors or
// memory keeps from being read at start-up: the game starts with the
// defaults, but the record is neither taken as damaged nor replaced unseen.
// The first save reads it again; while it cannot be read, that save fails
// with the read's error, and once it reads, its records are kept.
TEST(StoreReads, AReadErrorLeavesTheRecordInPlaceAndTheFirstSaveReadsItAgain) {
    using Call = FileCall;
    struct Case {
        Call call;
        int error;
    };
    const std::string good = R"({"options":{"ghost":false},"best_score":149802,"best_sprint":83.45})";
    for (const Case& c : {Case{Call::open, EACCES}, Case{Call::read, EIO}, Case{Call::open, EMFILE},
                          Case{Call::read, ENOMEM}, Case{Call::stat, EIO}}) {
        SCOPED_TRACE(std::strerror(c.error));
        TempDir dir;
        const fs::path path = dir.path / "progress.json";
        write_file(path, good);
        const Launch launch = saving_in(dir.path);
        App app = App::load(launch, Faults::calls(c.call, {.error = c.error}));
        EXPECT_EQ(app.data, Data{});
        EXPECT_FALSE(app.store.damaged);

        // The player plays with what could be read, and saves.
        app.data.options.music = false;
        app.data.best(Mode::Marathon).score = 120;
        app.data.best(Mode::Sprint).time = 90.0f;
        app.store.dirty = true;
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_EQ(save_reporting(app), save_failure(c.error));
            EXPECT_TRUE(app.store.dirty);
            EXPECT_EQ(read_file(path), good);
            EXPECT_FALSE(fs::exists(dir.path / "progress.json.bad"));
        }

        // The fault passes: the record is read and its records kept.
        Faults::reset();
        EXPECT_EQ(save_reporting(app), "");
        EXPECT_FALSE(app.store.dirty);
        Data expected;
        expected.options.music = false;  // as the player set it
        expected.options.ghost = false;  // the file's, as the player left it alone
        expected.best(Mode::Marathon).score = 149802;
        expected.best(Mode::Sprint).time = 83.45f;
        EXPECT_EQ(app.data, expected);
        EXPECT_EQ(read_progress(path), expected);
        EXPECT_FALSE(fs::exists(dir.path / "progress.json.bad"));
    }
}

// A record that reads again after the fault: the better of each record and
// its checkpoint when the session has none; a damaged one is kept aside.
TEST(StoreReads, WhatTheSecondReadFindsDecides) {
    const Game stored_run(Mode::Sprint, 41);
    const Game live_run(Mode::Marathon, 7);
    Data stored;
    stored.best(Mode::Marathon).score = 5000;
    stored.best(Mode::Sprint).time = 70.0f;
    stored.checkpoint = stored_run;
    struct Case {
        const char* name;
        std::optional<std::string> file;  // nothing: gone by the second read
        bool live_has_run;
        std::uint32_t best_score;
        std::optional<float> best_sprint;
        std::optional<Game> checkpoint;
        bool kept_as_bad;
    };
    const Case cases[] = {
        {"better records stored", serialize(stored), false, 5000, 70.0f, stored_run, false},
        {"a run in the session", serialize(stored), true, 5000, 70.0f, live_run, false},
        {"worse records stored", R"({"best_score":3,"best_sprint":99.5})", false, 900, 80.0f, std::nullopt, false},
        {"damaged now", R"({"best_score":)", false, 900, 80.0f, std::nullopt, true},
        {"gone", std::nullopt, false, 900, 80.0f, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = dir.path / "progress.json";
        write_file(path, serialize(stored));
        const Launch launch = saving_in(dir.path);
        App app = App::load(launch, Faults::calls(FileCall::read, {.error = EIO}));
        Faults::reset();
        if (c.file) {
            write_file(path, *c.file);
        } else {
            fs::remove(path);
        }
        app.data.best(Mode::Marathon).score = 900;
        app.data.best(Mode::Sprint).time = 80.0f;
        if (c.live_has_run) app.game = live_run;
        app.store.dirty = true;
        EXPECT_EQ(save_reporting(app, true), "");
        const std::optional<Data> saved = read_progress(path);
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->best(Mode::Marathon).score, c.best_score);
        EXPECT_EQ(saved->best(Mode::Sprint).time, c.best_sprint);
        EXPECT_EQ(saved->checkpoint, c.checkpoint);
        EXPECT_EQ(fs::exists(dir.path / "progress.json.bad"), c.kept_as_bad);
        if (c.kept_as_bad) {
            EXPECT_EQ(read_file(dir.path / "progress.json.bad"), *c.file);
        }
    }
}

// A file that was missing at start-up and is there by the first save (a
// card mounted late, a sync tool): it is read and merged, never replaced
// unread. Its better records and the settings the player did not change
// are kept, and its run is offered as "Continue" when the session has none.
TEST(StoreReads, AFileThatAppearsAfterStartIsMergedNotReplaced) {
    TempDir dir;
    const fs::path path = dir.path / "progress.json";
    const Launch launch = saving_in(dir.path);
    App app = App::load(launch);
    EXPECT_EQ(app.data, Data{});
    EXPECT_TRUE(app.store.unread);

    Data appeared;
    appeared.options.ghost = false;
    appeared.options.sound = false;
    appeared.options.repeat_delay = 0.2f;
    appeared.best(Mode::Marathon).score = 5000;
    appeared.best(Mode::Sprint).time = 70.0f;
    appeared.checkpoint = Game(Mode::Sprint, 41);
    // The recording of the run stays with it.
    appeared.recording = Recording(Mode::Sprint, 41, Handling{}, "0.1");
    appeared.recording->frame(RunFrame{0, 0, 0.85f, true});
    appeared.remap.keyboard[static_cast<std::size_t>(input::Control::left)] =
        std::vector<std::size_t>{*input::key_index("KeyJ")};
    write_file(path, serialize(appeared));

    app.data.best(Mode::Marathon).score = 198;
    app.data.options.sound = true;  // unchanged from the start: the file's wins
    app.data.options.music = false;  // changed by the player
    app.store.dirty = true;
    EXPECT_EQ(save_reporting(app), "");
    Data expected = appeared;
    expected.options.music = false;
    EXPECT_EQ(app.data, expected);
    EXPECT_EQ(read_progress(path), expected);
    EXPECT_TRUE(home_items(app.data.checkpoint.has_value())[0] == HomeItem::Continue);
    EXPECT_FALSE(fs::exists(dir.path / "progress.json.bad"));
    // The file's bindings reach the input layer too.
    EXPECT_EQ(app.bindings.mapping, remapped(app.bindings.platform, appeared.remap));
}

// Bindings the player changed in the session stay the player's when a file
// read late holds others.
TEST(StoreReads, BindingsChangedInTheSessionOutliveALateFile) {
    TempDir dir;
    const fs::path path = dir.path / "progress.json";
    App app = App::load(saving_in(dir.path));
    ASSERT_TRUE(app.store.unread);
    Data appeared;
    appeared.remap.keyboard[static_cast<std::size_t>(input::Control::left)] =
        std::vector<std::size_t>{*input::key_index("KeyJ")};
    write_file(path, serialize(appeared));
    app.data.remap.keyboard[static_cast<std::size_t>(input::Control::right)] =
        std::vector<std::size_t>{*input::key_index("KeyL")};
    const Remap players = app.data.remap;
    app.store.dirty = true;
    EXPECT_EQ(save_reporting(app), "");
    EXPECT_EQ(app.data.remap, players);
    EXPECT_EQ(read_progress(path)->remap, players);
}

// The file is read again only once: after the merge, the file holds the
// session's own record, and a run that has ended since never comes back
// from it as "Continue".
TEST(StoreReads, AfterTheMergeTheSessionsOwnFileIsNotReadAgain) {
    TempDir dir;
    const fs::path path = dir.path / "progress.json";
    App app = App::load(saving_in(dir.path));
    ASSERT_TRUE(app.store.unread);
    write_file(path, R"({"best_score":40})");
    app.game = Game(Mode::Marathon, 3);
    app.save(true);  // the run's start: merged, and stored as the checkpoint
    EXPECT_FALSE(app.store.unread);
    ASSERT_TRUE(read_progress(path)->checkpoint);
    // The run ends: its checkpoint is cleared and the end written.
    app.game->ended = true;
    app.data.checkpoint.reset();
    app.store.dirty = true;
    app.save(false);
    app.data.options.music = false;
    app.store.dirty = true;
    app.save(false);
    EXPECT_FALSE(app.data.checkpoint);
    EXPECT_FALSE(read_progress(path)->checkpoint);
    EXPECT_EQ(read_progress(path)->best(Mode::Marathon).score, 40u);
}

// A file that could not be read at start-up and reads when a new run is
// chosen: its run is not replaced unasked, the Confirm prompt comes first.
TEST(StoreReads, ARunFoundWhenANewRunIsChosenIsAskedAbout) {
    using Recorder = test::RecordingPlayer<CuePlayer, Cue>;
    for (const bool missing : {true, false}) {
        SCOPED_TRACE(missing ? "missing at start" : "a read error at start");
        TempDir dir;
        const fs::path path = dir.path / "progress.json";
        Data stored;
        stored.checkpoint = Game(Mode::Sprint, 41);
        if (!missing) write_file(path, serialize(stored));
        App app = App::load(saving_in(dir.path), Faults::calls(FileCall::read, {.error = EIO}));
        Faults::reset();
        ASSERT_EQ(app.data.checkpoint, std::nullopt);
        if (missing) write_file(path, serialize(stored));
        Recorder audio;
        app.change_scene(Scene::Select);
        Controls press;
        press.pressed = controls::A;
        app.update(press, audio, 0.016f);
        EXPECT_EQ(app.scene, Scene::Confirm);
        EXPECT_TRUE(app.replace_prompt());
        EXPECT_EQ(app.data.checkpoint, stored.checkpoint);
        EXPECT_FALSE(app.game);
        EXPECT_EQ(read_progress(path), stored);
    }
}

// ---- Keeping a damaged file --------------------------------------------------

const std::string DAMAGED = R"({"best_score":149802,"best_spr)";

// Whatever stands at progress.json.bad, the first save after a damaged file
// stores the progress, and the damaged file is kept under the first name that
// is free of a directory with content.
TEST(StoreKeeps, WhateverStandsAtTheBadNameTheSaveStoresTheProgress) {
    struct Case {
        const char* name;
        bool damaged_is_directory;  // else a file of DAMAGED bytes
        int taken;                  // names (.bad, .bad.1, ...) taken by directories with content
        bool empty_directory;       // an empty directory at .bad instead
        const char* kept_at;        // nothing: not kept
    };
    const Case cases[] = {
        {"a directory at .bad", false, 1, false, "progress.json.bad.1"},
        {"directories at .bad and .bad.1", false, 2, false, "progress.json.bad.2"},
        {"a directory kept beside a directory", true, 1, false, "progress.json.bad.1"},
        {"an empty directory at .bad, a damaged directory", true, 0, true, "progress.json.bad"},
        {"an empty directory at .bad, a damaged file", false, 0, true, "progress.json.bad.1"},
        {"every name taken", false, 10, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = dir.path / "progress.json";
        if (c.damaged_is_directory) {
            fs::create_directory(path);
            write_file(path / "inside", "kept");
        } else {
            write_file(path, DAMAGED);
        }
        std::vector<fs::path> taken;
        for (int n = 0; n < c.taken; ++n) {
            taken.push_back(dir.path / (n == 0 ? "progress.json.bad" : "progress.json.bad." + std::to_string(n)));
            fs::create_directory(taken.back());
            write_file(taken.back() / "older", "an older damaged directory");
        }
        if (c.empty_directory) fs::create_directory(dir.path / "progress.json.bad");
        const Launch launch = saving_in(dir.path);
        App app = App::load(launch);
        ASSERT_TRUE(app.store.damaged);
        app.data.best(Mode::Marathon).score = 7;
        app.store.dirty = true;
        EXPECT_EQ(save_reporting(app), "");
        EXPECT_FALSE(app.store.dirty);
        EXPECT_EQ(read_file(path), serialize(app.data));
        EXPECT_FALSE(fs::exists(dir.path / "progress.tmp"));
        for (const fs::path& directory : taken) EXPECT_EQ(read_file(directory / "older"), "an older damaged directory");
        if (c.kept_at == nullptr) continue;
        const fs::path kept = dir.path / c.kept_at;
        if (c.damaged_is_directory) {
            EXPECT_EQ(read_file(kept / "inside"), "kept");
        } else {
            EXPECT_EQ(read_file(kept), DAMAGED);
        }
    }
}

// Damaged files one after another never overwrite a kept copy: each takes
// the next free name, and once all ten are taken the oldest gives way, so
// the ten newest are kept, oldest first.
TEST(StoreKeeps, EachDamagedFileTakesTheNextNameAndTheOldestGivesWay) {
    TempDir dir;
    const fs::path path = dir.path / "progress.json";
    const Launch launch = saving_in(dir.path);
    const auto damaged = [](int i) { return R"({"best_score":)" + std::to_string(i) + ",\"best_spr"; };
    const auto name = [&](int n) {
        return dir.path / (n == 0 ? "progress.json.bad" : "progress.json.bad." + std::to_string(n));
    };
    for (int i = 0; i < 13; ++i) {
        SCOPED_TRACE(i);
        write_file(path, damaged(i));
        App app = App::load(launch);
        ASSERT_TRUE(app.store.damaged);
        app.store.dirty = true;
        EXPECT_EQ(save_reporting(app), "");
        const int oldest = std::max(0, i - 9);
        for (int n = 0; n < 10; ++n) {
            if (oldest + n > i) {
                EXPECT_FALSE(fs::exists(name(n))) << n;
            } else {
                EXPECT_EQ(read_file(name(n)), damaged(oldest + n)) << n;
            }
        }
    }
    EXPECT_FALSE(fs::exists(dir.path / "progress.json.bad.10"));
}

// A save that keeps a damaged file, killed before each of its calls in turn:
// progress.json is there at every one of those moments, holding the damaged
// bytes or the new record, and the damaged bytes are never lost.
struct CrashingCalls {
    static inline int left = 0;  // calls made before the crash
    static void step() {
        if (left-- == 0) ::_exit(0);
    }
    static SaveCalls calls(int before_crash) {
        left = before_crash;
        SaveCalls calls = SaveCalls::real();
        calls.make_directory = [](const char* path, mode_t mode) { return step(), ::mkdir(path, mode); };
        calls.open = [](const char* path, int flags, mode_t mode) { return step(), ::open(path, flags, mode); };
        calls.write = [](int fd, const void* data, size_t size) { return step(), ::write(fd, data, size); };
        calls.sync = [](int fd) { return step(), ::fsync(fd); };
        calls.close = [](int fd) { return step(), ::close(fd); };
        calls.rename = [](const char* from, const char* to) { return step(), ::rename(from, to); };
        calls.remove = [](const char* path) { return step(), ::unlink(path); };
        calls.link = [](const char* from, const char* to) { return step(), ::link(from, to); };
        return calls;
    }
};

TEST(StoreKeeps, ACrashAtAnyCallOfTheSaveLeavesAProgressFile) {
    bool completed = false;
    int crashes = 0;
    for (int before_crash = 0; !completed; ++before_crash) {
        SCOPED_TRACE(before_crash);
        ASSERT_LT(before_crash, 100) << "the save never completes";
        TempDir dir;
        const fs::path path = dir.path / "progress.json";
        write_file(path, DAMAGED);
        write_file(dir.path / "progress.json.bad", "an older damaged file");
        App app;
        app.store.save_path = path;
        app.store.damaged = true;
        app.data.best(Mode::Marathon).score = 7;
        app.store.dirty = true;
        const std::string record = serialize(app.data);
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            app.store.save_calls = CrashingCalls::calls(before_crash);
            app.save(false);
            ::_exit(app.store.dirty ? 3 : 4);  // 4: the save completed before the crash point
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), 3) << "the save failed";
        completed = WEXITSTATUS(status) == 4;
        if (!completed) ++crashes;
        const std::string bytes = read_file(path);
        EXPECT_TRUE(fs::is_regular_file(path)) << "no progress.json";
        EXPECT_TRUE(bytes == DAMAGED || bytes == record) << bytes;
        // Once progress.json holds the new record, the damaged bytes are kept
        // beside the older copy.
        if (bytes == record) {
            EXPECT_EQ(read_file(dir.path / "progress.json.bad.1"), DAMAGED);
        }
        EXPECT_EQ(read_file(dir.path / "progress.json.bad"), "an older damaged file");
    }
    EXPECT_GE(crashes, 8);
}

// Calls that may fail without failing the save: a damaged file that vanished
// before it could be kept (ENOENT from link or from the move), a file system
// without hard links (the file is moved instead), and a file system that
// cannot sync a directory (EINVAL: nothing more to do). A directory sync
// that fails otherwise is a failed save.
TEST(StoreKeeps, CallsThatMayFailWithoutFailingTheSave) {
    struct Case {
        const char* name;
        int link_error;
        int rename_error;
        int directory_sync_error;
        bool kept;      // the damaged bytes are at progress.json.bad
        int reported;  // 0: the save succeeds silently
    };
    const Case cases[] = {
        {"the damaged file vanished before its link", ENOENT, 0, 0, false, 0},
        {"no hard links: moved", EPERM, 0, 0, true, 0},
        {"no hard links, and the damaged file vanished before its move", EPERM, ENOENT, 0, false, 0},
        {"a directory that cannot be synced", 0, 0, EINVAL, true, 0},
        {"a directory sync that fails", 0, 0, EIO, true, EIO},
        {"a link refused otherwise", EACCES, 0, 0, false, EACCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = dir.path / "progress.json";
        write_file(path, DAMAGED);
        App app;
        app.store.save_path = path;
        app.store.damaged = true;
        // The damaged file's keeping and the directory sync fail as a given
        // file system or a racing program makes them fail; only renames of
        // progress.json itself, not of the new record over it.
        app.store.save_calls = Faults::calls();
        Faults::fail(FileCall::link, {.error = c.link_error});
        Faults::fail(FileCall::rename, {.error = c.rename_error, .path_end = "progress.json"});
        Faults::fail(FileCall::sync, {.error = c.directory_sync_error, .directories = true});
        app.data.best(Mode::Marathon).score = 7;
        app.store.dirty = true;
        EXPECT_EQ(save_reporting(app), c.reported == 0 ? "" : save_failure(c.reported));
        EXPECT_EQ(app.store.dirty, c.reported != 0);
        EXPECT_EQ(read_file(dir.path / "progress.json.bad") == DAMAGED, c.kept);
        if (c.reported == 0) {
            EXPECT_EQ(read_file(path), serialize(app.data));
        }
        Faults::reset();
    }
}

// ---- The atomic write for any stored file -------------------------------------

// Another stored file than the progress goes through the same write: its
// directories are made, its own temporary file is used and left nowhere, a
// damaged old file is kept under its own name, and a failing call leaves the
// old file and names its error.
TEST(AtomicWrite, AnotherStoredFileGetsTheSameGuarantees) {
    TempDir dir;
    const fs::path path = dir.path / "logs" / "stats.json";
    bool keep_old = false;
    EXPECT_EQ(write_file_atomically(FileCalls::real(), path, "[1]", keep_old), 0);
    EXPECT_EQ(read_file(path), "[1]");

    write_file(dir.path / "logs" / "stats.tmp", "a stale temporary file");
    keep_old = true;
    EXPECT_EQ(write_file_atomically(FileCalls::real(), path, "[1,2]", keep_old), 0);
    EXPECT_FALSE(keep_old);
    EXPECT_EQ(read_file(path), "[1,2]");
    EXPECT_EQ(read_file(dir.path / "logs" / "stats.json.bad"), "[1]");
    EXPECT_FALSE(fs::exists(dir.path / "logs" / "stats.tmp"));

    FileCalls failing = FileCalls::real();
    failing.sync = [](int) {
        errno = ENOSPC;
        return -1;
    };
    EXPECT_EQ(write_file_atomically(failing, path, "[1,2,3]", keep_old), ENOSPC);
    EXPECT_EQ(read_file(path), "[1,2]");
}

// ---- Saves off the frame's thread ----------------------------------------------

// Storage whose file syncs wait while it is held, as an SD card's take up to
// 200 ms; the syncs can be told to fail. Counts the records renamed into
// place.
struct SlowStorage {
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline bool held = false;
    static inline int in_sync = 0;
    static inline int failures_left = 0;
    static inline int renames = 0;

    static SaveCalls calls() {
        held = false;
        in_sync = failures_left = renames = 0;
        SaveCalls calls = SaveCalls::real();
        calls.sync = [](int fd) {
            struct stat info {};
            if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) return ::fsync(fd);
            std::unique_lock lock(mutex);
            ++in_sync;
            changed.notify_all();
            changed.wait(lock, [] { return !held; });
            --in_sync;
            if (failures_left > 0) {
                --failures_left;
                errno = EIO;
                return -1;
            }
            return ::fsync(fd);
        };
        calls.rename = [](const char* from, const char* to) {
            const int result = ::rename(from, to);
            if (result == 0 && std::string_view(from).ends_with("progress.tmp")) {
                const std::lock_guard lock(mutex);
                ++renames;
            }
            return result;
        };
        return calls;
    }
    static void hold() {
        const std::lock_guard lock(mutex);
        held = true;
    }
    static void release() {
        {
            const std::lock_guard lock(mutex);
            held = false;
        }
        changed.notify_all();
    }
    // Waits until a write is held in its sync; false after 10 s.
    static bool write_held() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [] { return in_sync > 0; });
    }
    static int renamed() {
        const std::lock_guard lock(mutex);
        return renames;
    }
};

// An App that writes through slow storage on its writer thread.
App writing_app(const fs::path& directory) {
    App app;
    app.store.save_path = directory / "progress.json";
    app.store.save_calls = SlowStorage::calls();
    app.write_in_background();
    return app;
}

// Saves a record with best score 1 and waits until its write is held in its
// sync; a fatal failure when it never gets there.
void hold_a_write(App& app) {
    SlowStorage::hold();
    app.data.best(Mode::Marathon).score = 1;
    app.store.dirty = true;
    app.save(false);
    ASSERT_TRUE(SlowStorage::write_held()) << "the write never reached its sync";
}

// Runs a save as a frame does; whether it returned while the storage is held
// (if not, the storage is let go, so that the test goes on).
bool returns_at_once(App& app) {
    std::future<void> save = std::async(std::launch::async, [&] { app.save(false); });
    const bool returned = save.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!returned) SlowStorage::release();
    save.get();
    return returned;
}

// A save never waits for the write of its record, nor for the one in flight;
// the records handed over meanwhile replace each other, so that after the
// one in flight only the newest is written. A save without a change hands
// nothing over.
TEST(SaveThread, AFrameNeverWaitsAndTheNewestRecordWins) {
    TempDir dir;
    App app = writing_app(dir.path);
    SlowStorage::hold();
    app.data.best(Mode::Marathon).score = 1;
    app.store.dirty = true;
    EXPECT_TRUE(returns_at_once(app));
    ASSERT_TRUE(SlowStorage::write_held());
    EXPECT_TRUE(returns_at_once(app));  // no change
    for (std::uint32_t score = 2; score <= 20; ++score) {
        app.data.best(Mode::Marathon).score = score;
        app.store.dirty = true;
        EXPECT_TRUE(returns_at_once(app)) << score;
    }
    EXPECT_TRUE(app.store.dirty);  // not written yet
    EXPECT_EQ(SlowStorage::renamed(), 0);
    SlowStorage::release();
    app.save_and_wait(false);
    EXPECT_FALSE(app.store.dirty);
    EXPECT_EQ(read_progress(*app.store.save_path)->best(Mode::Marathon).score, 20u);
    EXPECT_EQ(SlowStorage::renamed(), 2);  // the first record, then the newest

    // The file holds the record: nothing more is written.
    app.save(false);
    app.save_and_wait(false);
    EXPECT_EQ(SlowStorage::renamed(), 2);

    // Nor is a record handed over again while it is on its way.
    SlowStorage::hold();
    app.data.best(Mode::Marathon).score = 21;
    app.store.dirty = true;
    app.save(false);
    ASSERT_TRUE(SlowStorage::write_held());
    app.save(false);
    SlowStorage::release();
    app.save_and_wait(false);
    EXPECT_EQ(SlowStorage::renamed(), 3);
}

// A change undone while its write is in flight: the file ends with the
// record as it is, not with the one being written.
TEST(SaveThread, AChangeUndoneDuringItsWriteIsWrittenBack) {
    TempDir dir;
    App app = writing_app(dir.path);
    app.store.dirty = true;
    app.save_and_wait(false);
    SlowStorage::hold();
    app.data.options.music = false;
    app.store.dirty = true;
    app.save(false);
    ASSERT_TRUE(SlowStorage::write_held());
    app.data.options.music = true;
    app.store.dirty = true;
    app.save(false);
    SlowStorage::release();
    app.save_and_wait(false);
    EXPECT_FALSE(app.store.dirty);
    EXPECT_EQ(read_progress(*app.store.save_path), Data{});
}

// A write that fails prints its one line once, keeps the change pending, and
// is tried again at the next save, which then succeeds silently.
TEST(SaveThread, AFailedWriteIsReportedOnceAndRetriedAtTheNextSave) {
    TempDir dir;
    App app = writing_app(dir.path);
    SlowStorage::failures_left = 1;
    app.data.best(Mode::Marathon).score = 5;
    app.store.dirty = true;
    testing::internal::CaptureStderr();
    SlowStorage::hold();
    app.save(false);
    ASSERT_TRUE(SlowStorage::write_held());
    app.save(false);  // the same record, on its way: not handed over twice
    SlowStorage::release();
    app.wait_for_writer();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), save_failure(EIO));
    EXPECT_TRUE(app.store.dirty);
    EXPECT_FALSE(fs::exists(*app.store.save_path));

    testing::internal::CaptureStderr();
    app.save(false);
    app.save_and_wait(false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(app.store.dirty);
    EXPECT_EQ(read_progress(*app.store.save_path)->best(Mode::Marathon).score, 5u);
    EXPECT_EQ(SlowStorage::renamed(), 1);
}

// The end of the program (shutdown, a stop signal, "Exit to launcher", a lost
// display) waits for the write in flight and then stores the final record.
TEST(SaveThread, TheEndOfTheProgramWaitsForTheWriteAndStoresTheFinalRecord) {
    TempDir dir;
    App app = writing_app(dir.path);
    ASSERT_NO_FATAL_FAILURE(hold_a_write(app));
    app.game = Game(Mode::Sprint, 99);
    // Bounded far past the test's own wait, so that only the release ends it.
    std::future<void> end = std::async(std::launch::async, [&] { app.save_and_wait(true, std::chrono::minutes(2)); });
    EXPECT_EQ(end.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout) << "it did not wait";
    SlowStorage::release();
    end.get();
    EXPECT_FALSE(app.store.dirty);
    const std::optional<Data> stored = read_progress(*app.store.save_path);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->checkpoint, app.game);
    EXPECT_EQ(stored->best(Mode::Marathon).score, 1u);
}

// At the end, a failed write of the very record that is final (the one in
// flight) is tried again, so that the run reaches the file.
TEST(SaveThread, AtTheEndAFailedWriteOfTheFinalRecordIsTriedAgain) {
    TempDir dir;
    App app = writing_app(dir.path);
    ASSERT_NO_FATAL_FAILURE(hold_a_write(app));
    SlowStorage::failures_left = 1;
    testing::internal::CaptureStderr();
    std::future<bool> end = std::async(std::launch::async, [&] { return app.save_and_wait(false, std::chrono::minutes(2)); });
    SlowStorage::release();
    EXPECT_TRUE(end.get());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), save_failure(EIO));
    EXPECT_FALSE(app.store.dirty);
    const std::optional<Data> stored = read_progress(*app.store.save_path);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->best(Mode::Marathon).score, 1u);
}

// Storage that no longer answers holds the end of the program up for the
// bound only: the wait gives up, says so, and the file keeps the last record
// written whole.
TEST(SaveThread, StorageThatNeverAnswersHoldsTheEndForTheBoundOnly) {
    TempDir dir;
    App app = writing_app(dir.path);
    app.data.best(Mode::Marathon).score = 4;
    app.store.dirty = true;
    ASSERT_TRUE(app.save_and_wait(false, std::chrono::minutes(2)));
    SlowStorage::hold();
    app.game = Game(Mode::Sprint, 99);
    EXPECT_FALSE(app.save_and_wait(true, std::chrono::milliseconds(50)));
    EXPECT_TRUE(SlowStorage::write_held());
    EXPECT_TRUE(app.store.dirty);
    const std::optional<Data> stored = read_progress(*app.store.save_path);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->best(Mode::Marathon).score, 4u);
    EXPECT_FALSE(stored->checkpoint);
    // Let go, so that the writer can end with the test.
    SlowStorage::release();
    EXPECT_TRUE(app.wait_for_writer());
}

// Real calls, except that the sync of the save directory, after the rename,
// fails while failures are left: the file then holds the new record.
struct FailingDirectorySync {
    static inline std::atomic<int> failures_left{0};
    static SaveCalls calls() {
        SaveCalls calls = SaveCalls::real();
        calls.sync = [](int fd) {
            struct stat info {};
            if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && failures_left > 0) {
                --failures_left;
                errno = EIO;
                return -1;
            }
            return ::fsync(fd);
        };
        return calls;
    }
};

// A write that fails after its rename has put the new record in place: the
// writer no longer takes the file for the older text, so undoing the change
// writes the file again, and the next start sees it as the player left it.
TEST(SaveThread, AFailureAfterTheRenameLeavesNoTrustInTheOldText) {
    TempDir dir;
    for (const bool background : {true, false}) {
        SCOPED_TRACE(background ? "on the writer thread" : "on the caller's thread");
        App app;
        app.store.save_path = dir.path / (background ? "background" : "foreground") / "progress.json";
        app.store.save_calls = FailingDirectorySync::calls();
        if (background) app.write_in_background();
        app.store.dirty = true;
        ASSERT_TRUE(app.save_and_wait(false, std::chrono::minutes(2)));
        FailingDirectorySync::failures_left = 1;
        app.data.options.music = false;
        app.store.dirty = true;
        testing::internal::CaptureStderr();
        app.save(false);
        app.wait_for_writer();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), save_failure(EIO));
        EXPECT_FALSE(read_progress(*app.store.save_path)->options.music);  // renamed in before the failure

        app.data.options.music = true;
        app.save(false);
        app.wait_for_writer();
        EXPECT_FALSE(app.store.dirty);
        EXPECT_EQ(read_progress(*app.store.save_path), Data{});
    }
}

// A damaged file is kept aside by the writer, also when the first write
// fails before it got that far and later records were handed over meanwhile.
TEST(SaveThread, TheWriterKeepsADamagedFile) {
    TempDir dir;
    write_file(dir.path / "progress.json", DAMAGED);
    const Launch launch = saving_in(dir.path);
    App app = App::load(launch, SlowStorage::calls());
    ASSERT_TRUE(app.store.damaged);
    app.write_in_background();
    SlowStorage::hold();
    SlowStorage::failures_left = 1;
    app.data.best(Mode::Marathon).score = 1;
    app.store.dirty = true;
    testing::internal::CaptureStderr();
    app.save(false);
    ASSERT_TRUE(SlowStorage::write_held());
    app.data.best(Mode::Marathon).score = 2;
    app.save(false);
    SlowStorage::release();
    app.save_and_wait(false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), save_failure(EIO));
    EXPECT_FALSE(app.store.dirty);
    EXPECT_EQ(read_file(dir.path / "progress.json.bad"), DAMAGED);
    EXPECT_EQ(read_progress(dir.path / "progress.json")->best(Mode::Marathon).score, 2u);

    // Kept once: later records replace only progress.json.
    app.data.best(Mode::Marathon).score = 3;
    app.store.dirty = true;
    app.save_and_wait(false);
    EXPECT_EQ(read_file(dir.path / "progress.json.bad"), DAMAGED);
    EXPECT_EQ(read_progress(dir.path / "progress.json")->best(Mode::Marathon).score, 3u);
}

// ---- Numbers at the edge of the double range --------------------------------

// Without an exponent a number needs 309 digits to pass the largest double:
// one that does is too large for its key like any other, and the rest of the
// file is kept; one that does not reads as itself.
TEST(StoreNumbers, IntegersOf309DigitsKeepTheRestOfTheFile) {
    std::string past(309, '0');
    past[0] = '2';  // 2e308
    std::string below(309, '0');
    below[0] = '1';  // 1e308
    const std::string nines(309, '9');
    struct Case {
        std::string text;
        std::optional<float> best_sprint;
    };
    const std::vector<Case> cases{
        {R"({"best_score":777,"best_sprint":)" + past + "}", std::nullopt},
        {R"({"best_score":777,"best_sprint":-)" + nines + "}", std::nullopt},
        {R"({"best_score":777,"volume":)" + nines + R"(,"best_sprint":5})", 5.0f},
        {R"({"best_score":777,"options":{"volume":)" + past + R"(},"best_sprint":5})", 5.0f},
        {R"({"best_score":777,"best_sprint":)" + below + "}", std::nullopt},  // past the float range
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        std::optional<Data> data = parse_progress(c.text);
        ASSERT_TRUE(data);
        vet(*data);
        EXPECT_EQ(data->best(Mode::Marathon).score, 777u);
        EXPECT_EQ(data->best(Mode::Sprint).time, c.best_sprint);
    }
    EXPECT_EQ(parse_json(below), nlohmann::json(1e308));
    EXPECT_EQ(parse_json(past), nlohmann::json(1.7976931348623157e308));
}


using namespace test;

// --- Progress store --------------------------------------------------------

TEST(Progress, DefaultsSerializeToTheDefaultFile) {
    EXPECT_EQ(serialize(Data{}), DEFAULT_FILE);
    Data data;
    data.options.sound = false;
    data.best(Mode::Marathon).score = 4294967295u;
    data.best(Mode::Sprint).time = 83.45f;
    EXPECT_EQ(serialize(data),
              R"({"options":{"music":true,"sound":false,"ghost":true,"motion":true},"best_score":4294967295,)"
              R"("best_sprint":83.45,"checkpoint":null})");
    data.best(Mode::Sprint).time = 40.0f;
    data.checkpoint = Game(Mode::Sprint, 77);
    const std::string text = serialize(data);
    EXPECT_NE(text.find(R"("best_sprint":40.0,"checkpoint":{"mode":"Sprint",)"), std::string::npos) << text;
    EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);
    EXPECT_EQ(parse_progress(text), data);
}

// A mode added since the first file format keeps its best under its own key,
// written once it holds one: a file of a player who never played it reads
// and writes back byte for byte, and its key never touches the others.
TEST(Progress, ALaterModesBestHasItsOwnKeyWrittenOnceItHoldsOne) {
    const std::string old_file =
        R"({"options":{"music":true,"sound":false,"ghost":true,"motion":true},"best_score":149802,)"
        R"("best_sprint":83.45,"checkpoint":null})";
    std::optional<Data> data = parse_progress(old_file);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->best(Mode::Ultra), Best{});
    EXPECT_EQ(serialize(*data), old_file);

    data->best(Mode::Ultra).score = 61250;
    const std::string text = serialize(*data);
    EXPECT_EQ(text, R"({"options":{"music":true,"sound":false,"ghost":true,"motion":true},"best_score":149802,)"
                    R"("best_sprint":83.45,"best_ultra":61250,"checkpoint":null})");
    const std::optional<Data> back = parse_progress(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *data);
    EXPECT_EQ(back->best(Mode::Marathon).score, 149802u);

    // A finished Ultra run sets only Ultra's best, a Marathon only its own.
    Game ultra(Mode::Ultra, 5);
    ultra.score = 70000;
    ultra.ended = ultra.won = true;
    EXPECT_TRUE(set_best(data->best(ultra.mode), ultra));
    EXPECT_EQ(data->best(Mode::Ultra).score, 70000u);
    EXPECT_EQ(data->best(Mode::Marathon).score, 149802u);
}

Data with(void (*change)(Data&)) {
    Data data;
    change(data);
    return data;
}

TEST(Progress, ReadingRules) {
    const Game run(Mode::Marathon, 1234);
    const std::string saved_run = snapshot(run);
    std::string turned = saved_run;
    turned.replace(turned.find("\"rot\":0"), 7, "\"rot\":4");
    std::string overturned = saved_run;
    overturned.replace(overturned.find("\"rot\":0"), 7, "\"rot\":256");
    // A float of the run past the double range does not fit, as one past the
    // float range does not.
    std::string far_elapsed = saved_run;
    far_elapsed.replace(far_elapsed.find("\"elapsed\":0.0"), 13, "\"elapsed\":1e400");

    struct Case {
        std::string text;
        std::optional<Data> expected;  // after vetting; nothing: unreadable
    };
    const Data defaults;
    const std::vector<Case> table{
        {"{}", defaults},
        {"[]", defaults},
        {std::string(DEFAULT_FILE), defaults},
        {" \t\r\n{ \"best_score\" :\t3 }\r\n", with([](Data& d) { d.best(Mode::Marathon).score = 3; })},
        {R"({"options":{"ghost":false}})", with([](Data& d) { d.options.ghost = false; })},
        {R"({"volume":3,"options":{"volume":[1,{"a":2}],"music":false}})",
         with([](Data& d) { d.options.music = false; })},
        {R"({"best_score":4294967295})", with([](Data& d) { d.best(Mode::Marathon).score = 4294967295u; })},
        {R"({"best_score":-5})", std::nullopt},
        {R"({"best_score":1.5})", std::nullopt},
        {R"({"best_score":1e3})", std::nullopt},
        {R"({"best_score":4294967296})", std::nullopt},
        {R"({"best_score":"7"})", std::nullopt},
        {R"({"best_score":null})", std::nullopt},
        {R"({"options":{"sound":true,"sound":false}})", std::nullopt},
        {R"({"best_score":1,"best_score":1})", std::nullopt},
        {R"({"volume":1,"volume":2})", std::nullopt},
        {R"({"options":{"music":1}})", std::nullopt},
        {R"({"options":null})", std::nullopt},
        {R"({"best_sprint":0})", defaults},
        {R"({"best_sprint":-3.2})", defaults},
        {R"({"best_sprint":1e39})", defaults},
        // Past the double range: too large for its key like any other number.
        {R"({"best_score":777,"best_sprint":1e400})", with([](Data& d) { d.best(Mode::Marathon).score = 777; })},
        {R"({"best_score":777,"best_sprint":-1e400})", with([](Data& d) { d.best(Mode::Marathon).score = 777; })},
        {R"({"best_score":777,"volume":1e999})", with([](Data& d) { d.best(Mode::Marathon).score = 777; })},
        {R"({"best_score":777,"options":{"volume":-1e999}})", with([](Data& d) { d.best(Mode::Marathon).score = 777; })},
        {R"({"best_score":1e400})", std::nullopt},
        {R"({"best_score":1)" + std::string(400, '0') + "}", std::nullopt},
        {R"({"best_sprint":83})", with([](Data& d) { d.best(Mode::Sprint).time = 83.0f; })},
        {R"({"best_sprint":83.45})", with([](Data& d) { d.best(Mode::Sprint).time = 83.45f; })},
        // The shortest text of this float reads as a double exactly halfway
        // to its neighbour; it must still read back as the float it came from.
        {R"({"best_sprint":7.038531e-26})", with([](Data& d) { d.best(Mode::Sprint).time = std::bit_cast<float>(0x15ae43fdu); })},
        {R"({"best_sprint":"83"})", std::nullopt},
        {R"({"best_sprint":null,"checkpoint":null})", defaults},
        {R"({"best_ultra":4294967295})", with([](Data& d) { d.best(Mode::Ultra).score = 4294967295u; })},
        {R"({"best_ultra":0,"best_score":5})", with([](Data& d) { d.best(Mode::Marathon).score = 5; })},
        {R"({"best_ultra":-5})", std::nullopt},
        {R"({"best_ultra":12.5})", std::nullopt},
        {R"([[false,true],12])", with([](Data& d) { d.options.music = false, d.best(Mode::Marathon).score = 12; })},
        {R"([{"motion":false},0,2.5,null])", with([](Data& d) { d.options.motion = false, d.best(Mode::Sprint).time = 2.5f; })},
        {R"([{},0,null,null,1])", std::nullopt},
        {R"({"options":[true,true,true,true,true]})", std::nullopt},
        {R"({"options":[true,"no"]})", std::nullopt},
        {R"({} x)", std::nullopt},
        // The JSON library would stop reading at a NUL byte and skip a
        // byte-order mark.
        {std::string(R"({"best_score":777})") + '\0' + "junk", std::nullopt},
        {std::string(R"({"best_score":777})") + '\0', std::nullopt},
        {"\xEF\xBB\xBF" R"({"best_score":777})", std::nullopt},
        {R"({"best_score":3)", std::nullopt},
        {"3", std::nullopt},
        {R"("progress")", std::nullopt},
        {"", std::nullopt},
        {"{\"note\":\"\xff\"}", std::nullopt},
        {"{\"note\":\"\xc0\xaf\"}", std::nullopt},
        {"{\"note\":\"\xed\xa0\x80\"}", std::nullopt},
        {"{\"note\":\"\xe4\xb8\xad\xf0\x9f\x98\x80\"}", defaults},
        {R"({"best_score":9,"checkpoint":)" + saved_run + "}", with([](Data& d) {
             d.best(Mode::Marathon).score = 9;
             d.checkpoint = Game(Mode::Marathon, 1234);
         })},
        {R"({"best_score":9,"checkpoint":)" + turned + "}", with([](Data& d) { d.best(Mode::Marathon).score = 9; })},
        {R"({"best_score":9,"checkpoint":)" + overturned + "}", std::nullopt},
        {R"({"best_score":9,"checkpoint":)" + far_elapsed + "}", std::nullopt},
        {R"({"checkpoint":5})", std::nullopt},
        {R"({"checkpoint":{}})", std::nullopt},
    };
    for (const Case& row : table) {
        SCOPED_TRACE(row.text);
        std::optional<Data> data = parse_progress(row.text);
        if (data) vet(*data);
        EXPECT_EQ(data, row.expected);
    }
}

// The lenient reading of a wrong type is the settings table's: every setting
// that does not belong to the first file format, those added later too,
// reads a value of the wrong type as its default and keeps the rest of the
// file; a switch of the first format makes the file unreadable.
TEST(Progress, AWrongTypedValueFallsBackForEverySettingOfTheTableButTheFirstSwitches) {
    for (const Setting& setting : SETTINGS) {
        SCOPED_TRACE(std::string(setting.group) + "." + std::string(setting.key));
        for (const char* wrong : {"null", "\"x\"", "[]", "{}", setting.kind == SettingKind::Flag ? "1" : "true"}) {
            SCOPED_TRACE(wrong);
            const std::string text = "{\"best_score\":12,\"" + std::string(setting.group) + "\":{\"" +
                                     std::string(setting.key) + "\":" + wrong + "}}";
            const std::optional<Data> data = parse_progress(text);
            if (setting.wrong_type_unreadable) {
                EXPECT_FALSE(data);
                continue;
            }
            ASSERT_TRUE(data);
            EXPECT_EQ(data->best(Mode::Marathon).score, 12u);
            EXPECT_EQ(data->options, Options{});
        }
    }
    // Only the first format's four switches are strict.
    std::size_t strict = 0;
    for (const Setting& setting : SETTINGS) strict += setting.wrong_type_unreadable ? 1 : 0;
    EXPECT_EQ(strict, 4u);
}

TEST(Progress, FileSizeLimitAndLoading) {
    TempDir dir;
    const std::filesystem::path path = dir.path / "progress.json";
    const std::string body = R"({"best_score":77})";
    auto padded = [&](std::size_t size) {
        std::string text = body;
        text.insert(1, size - body.size(), ' ');
        return text;
    };
    write_file(path, padded(PROGRESS_LIMIT));
    EXPECT_EQ(read_progress(path), with([](Data& d) { d.best(Mode::Marathon).score = 77; }));
    write_file(path, padded(PROGRESS_LIMIT + 1));
    EXPECT_EQ(read_progress(path), std::nullopt);
    write_file(path, "{\"best_score\":77,\"note\":\"\xfe\"}");
    EXPECT_EQ(read_progress(path), std::nullopt);
    EXPECT_EQ(read_progress(dir.path / "missing.json"), std::nullopt);
    EXPECT_EQ(read_progress(dir.path), std::nullopt);

    // App::load falls back to the defaults and leaves the damaged file alone.
    write_file(path, R"({"best_score":-5})");
    const Launch launch = saving_in(dir.path);
    const App app = App::load(launch);
    EXPECT_EQ(app.store.save_path, path);
    EXPECT_EQ(app.data, Data{});
    EXPECT_EQ(read_file(path), R"({"best_score":-5})");
    EXPECT_GE(app.effects.motes.capacity(), MOTE_CAP);
}

TEST(Progress, LanguageDecision) {
    struct Case {
        const char* pellan_lang;
        const char* lang;
        bool zh;
    };
    for (const Case& c : {
             Case{"en", "zh_CN.UTF-8", false},
             Case{nullptr, "zh_TW.UTF-8", true},
             Case{nullptr, "z", false},
             Case{"", "zh_CN.UTF-8", false},
             Case{"zh", nullptr, true},
             Case{"zh-Hans", "en_US", true},
             Case{"ZH_CN", nullptr, false},
             Case{"zh\xff", "en", false},
             Case{"en\xff", "zh_CN", true},
             Case{nullptr, "zh\xc3", false},
             Case{nullptr, nullptr, false},
         }) {
        EXPECT_EQ(chinese_interface(c.pellan_lang, c.lang), c.zh)
            << (c.pellan_lang ? c.pellan_lang : "(unset)") << " / " << (c.lang ? c.lang : "(unset)");
    }

    Launch launch;
    launch.lang = "zh_TW.UTF-8";
    const App app = App::load(launch);
    EXPECT_TRUE(app.zh);
    EXPECT_FALSE(app.store.save_path);
}

TEST(Progress, Location) {
    using std::filesystem::path;
    struct Case {
        const char* save_dir;
        const char* data_home;
        const char* home;
        std::optional<path> want;
    };
    const Case cases[] = {
        {"/saves", nullptr, "/home/p", path("/saves/progress.json")},
        {"", nullptr, "/home/p", path("/home/p/.local/share/nyrel-stack/progress.json")},
        {nullptr, nullptr, "/home/p/", path("/home/p/.local/share/nyrel-stack/progress.json")},
        // An empty HOME is no home: nothing lands under the working directory.
        {nullptr, nullptr, "", std::nullopt},
        {"", nullptr, "", std::nullopt},
        {"/s\xff\xfe", nullptr, nullptr, path("/s\xff\xfe/progress.json")},
        {"", nullptr, nullptr, std::nullopt},
        {nullptr, nullptr, nullptr, std::nullopt},
        // XDG_DATA_HOME comes between the two, and only as an absolute path.
        {"/saves", "/data", "/home/p", path("/saves/progress.json")},
        {nullptr, "/data", "/home/p", path("/data/nyrel-stack/progress.json")},
        {"", "/data/", nullptr, path("/data/nyrel-stack/progress.json")},
        {nullptr, "", "/home/p", path("/home/p/.local/share/nyrel-stack/progress.json")},
        {nullptr, "data", "/home/p", path("/home/p/.local/share/nyrel-stack/progress.json")},
        {nullptr, "data", nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto shown = [](const char* value) { return value ? "\"" + std::string(value) + "\"" : std::string("unset"); };
        EXPECT_EQ(progress_location(c.save_dir, c.data_home, c.home), c.want)
            << shown(c.save_dir) << " / " << shown(c.data_home) << " / " << shown(c.home);
    }
}

// The launch's XDG_DATA_HOME is where App::load looks.
TEST(Progress, LoadFindsTheFileUnderTheDataHome) {
    Launch launch;
    launch.data_home = "/data";
    launch.home = "/home/p";
    EXPECT_EQ(App::load(launch).store.save_path, std::filesystem::path("/data/nyrel-stack/progress.json"));
}

TEST(Progress, SaveCreatesTheDirectoryAndWritesOnlyWhenChanged) {
    TempDir dir;
    App app;
    app.store.save_calls = SaveLog::calls();
    app.store.save_path = dir.path / "a" / "b" / "progress.json";
    app.save(false);
    EXPECT_EQ(SaveLog::renames, 0);  // nothing changed yet

    app.data.best(Mode::Marathon).score = 5;
    app.store.dirty = true;
    app.save(false);
    app.save(false);
    EXPECT_EQ(SaveLog::renames, 1);
    EXPECT_FALSE(app.store.dirty);
    EXPECT_EQ(read_file(*app.store.save_path), serialize(app.data));
    EXPECT_FALSE(std::filesystem::exists(dir.path / "a" / "b" / "progress.tmp"));

    // A live run is stored again at every checkpoint save; an ended one never.
    app.game = Game(Mode::Sprint, 8);
    app.save(true);
    app.save(true);
    EXPECT_EQ(SaveLog::renames, 3);
    EXPECT_EQ(parse_progress(read_file(*app.store.save_path))->checkpoint, app.game);
    app.data.checkpoint.reset();
    app.game->ended = true;
    app.save(true);
    EXPECT_EQ(SaveLog::renames, 3);
    EXPECT_FALSE(app.data.checkpoint);

    // Without a location a save only forgets the change.
    App nowhere;
    nowhere.store.dirty = true;
    nowhere.save(false);
    EXPECT_FALSE(nowhere.store.dirty);
}

TEST(Progress, FailedSaveReportsEveryTimeUntilAWriteSucceeds) {
    TempDir dir;
    // A regular file where the save directory should be: the directory cannot
    // be made, even by root.
    write_file(dir.path / "blocked", "");
    App app;
    app.store.save_path = dir.path / "blocked" / "saves" / "progress.json";
    app.store.dirty = true;
    for (int attempt = 0; attempt < 3; ++attempt) {
        testing::internal::CaptureStderr();
        app.save(false);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), save_failure(std::strerror(ENOTDIR)));
        EXPECT_TRUE(app.store.dirty);
    }
    std::filesystem::remove(dir.path / "blocked");
    testing::internal::CaptureStderr();
    app.save(false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(app.store.dirty);
    EXPECT_EQ(read_file(*app.store.save_path), DEFAULT_FILE);

    // The save directory itself is a regular file.
    App file_dir;
    write_file(dir.path / "flat", "");
    file_dir.store.save_path = dir.path / "flat" / "progress.json";
    file_dir.store.dirty = true;
    testing::internal::CaptureStderr();
    file_dir.save(false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), save_failure(std::strerror(ENOTDIR)));
}

TEST(Progress, FailedStepKeepsTheOldFileAndRetries) {
    using Call = SaveLog::Call;
    struct Case {
        Call call;
        int error;
    };
    // A failing open stands for a read-only directory, which root can write.
    for (const Case& c : {Case{Call::MakeDirectory, EACCES}, Case{Call::Open, EROFS}, Case{Call::Write, ENOSPC},
                          Case{Call::Sync, EIO}, Case{Call::Close, EIO}, Case{Call::Rename, EXDEV}}) {
        SCOPED_TRACE(static_cast<int>(c.call));
        TempDir dir;
        const std::filesystem::path path = dir.path / "progress.json";
        write_file(path, R"({"best_score":1})");
        App app;
        app.store.save_calls = SaveLog::calls();
        SaveLog::failing = c.call;
        SaveLog::failure = c.error;
        app.store.save_path = path;
        app.data.best(Mode::Marathon).score = 2;
        app.store.dirty = true;
        for (int attempt = 0; attempt < 2; ++attempt) {
            testing::internal::CaptureStderr();
            app.save(false);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), save_failure(std::strerror(c.error)));
            EXPECT_TRUE(app.store.dirty);
            EXPECT_EQ(read_file(path), R"({"best_score":1})");
            EXPECT_EQ(SaveLog::open_files, 0);
        }

        SaveLog::failing = Call::None;
        testing::internal::CaptureStderr();
        app.save(false);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_FALSE(app.store.dirty);
        EXPECT_EQ(read_progress(path)->best(Mode::Marathon).score, 2u);
        EXPECT_EQ(SaveLog::open_files, 0);
    }
}

TEST(Progress, ShortAndInterruptedWritesStillWriteEverything) {
    TempDir dir;
    App app;
    app.store.save_calls = SaveLog::calls();
    SaveLog::choppy = true;
    app.store.save_path = dir.path / "progress.json";
    app.game = Game(Mode::Marathon, 31);
    app.save(true);
    EXPECT_FALSE(app.store.dirty);
    EXPECT_EQ(read_file(*app.store.save_path), serialize(app.data));
    EXPECT_GT(SaveLog::writes, 100);
}

// Save calls that log each call with the file it concerns (relative to the
// test's directory) and then make the real call; the call whose log line is
// failing fails instead, with EIO.
struct CallTrace {
    static inline std::vector<std::string> log;
    static inline std::filesystem::path root;
    static inline std::map<int, std::string> open_names;
    static inline std::string failing;

    static std::string name(const char* path) {
        return std::filesystem::path(path).lexically_relative(root).string();
    }
    static bool record(std::string line) {
        log.push_back(line);
        if (line != failing) return false;
        errno = EIO;
        return true;
    }
    static SaveCalls calls(const std::filesystem::path& directory) {
        log.clear();
        open_names.clear();
        failing.clear();
        root = directory;
        SaveCalls calls = SaveCalls::real();
        calls.make_directory = [](const char* path, mode_t mode) {
            // The test's directory and those above it are not the save's.
            const std::string relative = name(path);
            if (relative == "." || relative.starts_with("..")) return ::mkdir(path, mode);
            return record("mkdir " + relative) ? -1 : ::mkdir(path, mode);
        };
        calls.remove = [](const char* path) { return record("remove " + name(path)) ? -1 : ::unlink(path); };
        calls.open = [](const char* path, int flags, mode_t mode) {
            if (record("open " + name(path))) return -1;
            const int fd = ::open(path, flags, mode);
            if (fd >= 0) open_names[fd] = name(path);
            return fd;
        };
        calls.write = [](int fd, const void* data, size_t size) -> ssize_t {
            return record("write " + open_names[fd]) ? -1 : ::write(fd, data, size);
        };
        calls.sync = [](int fd) { return record("sync " + open_names[fd]) ? -1 : ::fsync(fd); };
        calls.close = [](int fd) {
            const std::string line = "close " + open_names[fd];
            open_names.erase(fd);
            const int result = ::close(fd);
            return record(line) ? -1 : result;
        };
        calls.rename = [](const char* from, const char* to) {
            return record("rename " + name(from) + " " + name(to)) ? -1 : ::rename(from, to);
        };
        return calls;
    }
};

// A power cut after a save keeps what it wrote only when the file reached the
// device before the rename, and the rename (and every directory the save
// made) reached it after.
TEST(Progress, SaveSyncsTheFileThenRenamesThenSyncsTheDirectory) {
    TempDir dir;
    App app;
    app.store.save_calls = CallTrace::calls(dir.path);
    app.store.save_path = dir.path / "a" / "b" / "progress.json";
    app.store.dirty = true;
    app.save(false);
    EXPECT_THAT(CallTrace::log,
                ElementsAre("mkdir a", "open .", "sync .", "close .",  // the new a is kept in the test's directory
                            "mkdir a/b", "open a", "sync a", "close a",  // and b in a
                            "remove a/b/progress.tmp", "open a/b/progress.tmp", "write a/b/progress.tmp",
                            "sync a/b/progress.tmp", "close a/b/progress.tmp",
                            "rename a/b/progress.tmp a/b/progress.json", "open a/b", "sync a/b", "close a/b"));
    EXPECT_FALSE(app.store.dirty);
    EXPECT_EQ(read_file(*app.store.save_path), DEFAULT_FILE);

    // Directories that exist are not synced again; the save directory is,
    // after every rename.
    app.store.save_calls = CallTrace::calls(dir.path);
    app.data.best(Mode::Marathon).score = 9;
    app.store.dirty = true;
    app.save(false);
    EXPECT_THAT(CallTrace::log,
                ElementsAre("mkdir a", "mkdir a/b", "remove a/b/progress.tmp", "open a/b/progress.tmp",
                            "write a/b/progress.tmp", "sync a/b/progress.tmp", "close a/b/progress.tmp",
                            "rename a/b/progress.tmp a/b/progress.json", "open a/b", "sync a/b", "close a/b"));

    // A directory sync that fails is a failed save: reported, and tried
    // again at the next save.
    for (const char* failing : {"sync a/b", "open a/b", "sync ."}) {
        SCOPED_TRACE(failing);
        if (std::string_view(failing) == "sync .") std::filesystem::remove_all(dir.path / "a");
        app.store.save_calls = CallTrace::calls(dir.path);
        CallTrace::failing = failing;
        app.data.best(Mode::Marathon).score += 1;
        app.store.dirty = true;
        testing::internal::CaptureStderr();
        app.save(false);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), save_failure(std::strerror(EIO)));
        EXPECT_TRUE(app.store.dirty);
        EXPECT_TRUE(CallTrace::open_names.empty());
        CallTrace::failing.clear();
        testing::internal::CaptureStderr();
        app.save(false);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_FALSE(app.store.dirty);
        EXPECT_EQ(read_progress(*app.store.save_path)->best(Mode::Marathon).score, app.data.best(Mode::Marathon).score);
    }
}

// A file that is there but cannot be read loads as the defaults and is kept
// beside the new one, as progress.json.bad (or the next free name), by the
// first save that replaces it; a readable file leaves no such copy.
TEST(Progress, AnUnreadableFileIsKeptAsBadByTheFirstSave) {
    namespace fs = std::filesystem;
    const std::string truncated = R"({"options":{"music":true},"best_score":149802,"best_spr)";
    const std::string older = "an older damaged file";
    Game overturned(Mode::Marathon, 5);  // reads, and fails its consistency test
    overturned.active.rot = 4;
    std::string too_large = R"({"best_score":149802})";
    too_large.insert(1, PROGRESS_LIMIT + 1 - too_large.size(), ' ');
    const auto regular = [](std::string bytes) {
        return [bytes](const fs::path& path) { write_file(path, bytes); };
    };
    const auto kept_bytes = [](std::string bytes) {
        return [bytes](const fs::path& bad) { return fs::is_regular_file(fs::symlink_status(bad)) && read_file(bad) == bytes; };
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;       // puts the thing at progress.json
        std::function<bool(const fs::path&)> kept;       // whether .bad holds it; null: no .bad
    };
    const std::vector<Case> cases{
        {"truncated", regular(truncated), kept_bytes(truncated)},
        {"not UTF-8", regular("{\"best_score\":149802,\"note\":\"\xff\"}"),
         kept_bytes("{\"best_score\":149802,\"note\":\"\xff\"}")},
        {"NUL and junk", regular(std::string(R"({"best_score":149802})") + '\0' + "junk"),
         kept_bytes(std::string(R"({"best_score":149802})") + '\0' + "junk")},
        {"too large", regular(too_large), kept_bytes(too_large)},
        {"a pipe", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         [](const fs::path& bad) { return fs::is_fifo(fs::symlink_status(bad)); }},
        {"a link to a device", [](const fs::path& path) { fs::create_symlink("/dev/zero", path); },
         [](const fs::path& bad) { return fs::is_symlink(fs::symlink_status(bad)) && fs::read_symlink(bad) == "/dev/zero"; }},
        {"a link to nothing", [](const fs::path& path) { fs::create_symlink("nowhere", path); },
         [](const fs::path& bad) { return fs::is_symlink(fs::symlink_status(bad)) && fs::read_symlink(bad) == "nowhere"; }},
        {"a directory",
         [](const fs::path& path) {
             fs::create_directory(path);
             write_file(path / "inside", "kept");
         },
         [](const fs::path& bad) { return fs::is_directory(bad) && read_file(bad / "inside") == "kept"; }},
        {"readable", regular(R"({"best_score":149802})"), nullptr},
        {"readable, its checkpoint dropped", regular(R"({"best_score":149802,"checkpoint":)" +
                                                     snapshot(overturned) + "}"),
         nullptr},
        {"missing", [](const fs::path&) {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = dir.path / "progress.json";
        const fs::path bad = dir.path / "progress.json.bad";
        c.make(path);
        // An older copy stays, and the new one takes the next name; a
        // damaged directory is kept without an older copy.
        const bool directory = fs::is_directory(fs::symlink_status(path));
        if (!directory) write_file(bad, older);
        const fs::path kept_at = directory ? bad : dir.path / "progress.json.bad.1";
        const Launch launch = saving_in(dir.path);
        App app = App::load(launch);
        EXPECT_EQ(app.store.damaged, c.kept != nullptr);
        if (c.kept) {
            EXPECT_EQ(app.data, Data{});
        }

        // Loading keeps its hands off; a save that fails leaves the file too.
        app.store.save_calls = SaveLog::calls();
        SaveLog::failing = SaveLog::Call::Sync;
        SaveLog::failure = EIO;
        app.data.options.music = false;
        app.store.dirty = true;
        testing::internal::CaptureStderr();
        app.save(false);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), save_failure(std::strerror(EIO)));
        if (c.kept) {
            EXPECT_FALSE(c.kept(kept_at));
        }
        if (!directory) {
            EXPECT_EQ(read_file(bad), older);
        }

        SaveLog::failing = SaveLog::Call::None;
        app.save(false);
        EXPECT_FALSE(app.store.dirty);
        EXPECT_EQ(read_file(path), serialize(app.data));
        if (c.kept) {
            EXPECT_TRUE(c.kept(kept_at));
        } else if (!directory) {
            EXPECT_EQ(read_file(bad), older);
        }

        // Later saves replace only progress.json.
        app.data.best(Mode::Marathon).score = 3;
        app.store.dirty = true;
        app.save(false);
        EXPECT_EQ(read_file(path), serialize(app.data));
        if (c.kept) {
            EXPECT_TRUE(c.kept(kept_at));
        }
        if (!directory) {
            EXPECT_EQ(read_file(bad), older);
        }
        EXPECT_FALSE(App::load(launch).store.damaged);
    }
}

// A save that moved the damaged file aside and put the new one in its place
// can still fail at the end, when the directory is synced. The next save
// must replace only progress.json: moving it to progress.json.bad again
// would throw away the damaged file's bytes for the fresh file's.
TEST(Progress, ADamagedFileKeptBeforeAFailedDirectorySyncStaysKept) {
    namespace fs = std::filesystem;
    const std::string damaged = R"({"best_score":149802,"best_spr)";
    TempDir dir;
    write_file(dir.path / "progress.json", damaged);
    const Launch launch = saving_in(dir.path);
    App app = App::load(launch);
    ASSERT_TRUE(app.store.damaged);

    static bool directories_fail = true;
    directories_fail = true;
    app.store.save_calls.sync = [](int fd) {
        struct stat info {};
        if (directories_fail && ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
            errno = EIO;
            return -1;
        }
        return ::fsync(fd);
    };
    app.data.best(Mode::Marathon).score = 3;
    app.store.dirty = true;
    testing::internal::CaptureStderr();
    app.save(false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), save_failure(std::strerror(EIO)));
    EXPECT_EQ(read_file(dir.path / "progress.json.bad"), damaged);

    directories_fail = false;
    app.data.best(Mode::Marathon).score = 4;
    app.store.dirty = true;
    app.save(false);
    EXPECT_FALSE(app.store.dirty);
    EXPECT_EQ(read_file(dir.path / "progress.json"), serialize(app.data));
    EXPECT_EQ(read_file(dir.path / "progress.json.bad"), damaged);
}

TEST(Progress, SavedRunLoadsAndContinuesIdentically) {
    TempDir dir;
    App app = playing(Mode::Marathon);
    app.store.save_path = dir.path / "progress.json";
    Recorder audio;
    // Some play: moves, turns, drops.
    const std::vector<std::uint32_t> moves{RIGHT, 0, A, 0, UP, LEFT, LEFT, UP, DOWN, B, UP, L1, RIGHT, UP};
    for (const std::uint32_t pressed : moves) frame(app, audio, pressed, pressed, 0.05f);
    ASSERT_EQ(app.scene, Scene::Play);
    press(app, audio, START);
    ASSERT_EQ(app.scene, Scene::Pause);

    const Launch launch = saving_in(dir.path);
    App loaded = App::load(launch);
    ASSERT_TRUE(loaded.data.checkpoint);
    EXPECT_TRUE(loaded.data.checkpoint->is_valid());
    EXPECT_EQ(loaded.data.checkpoint, app.game);

    // Continue from Home against resuming the original: the same future.
    press(loaded, audio, A);
    ASSERT_EQ(loaded.scene, Scene::Play);
    press(app, audio, B);
    ASSERT_EQ(app.scene, Scene::Play);
    for (int i = 0; i < 90; ++i) {
        const std::uint32_t pressed = (i % 15 == 0 ? UP : 0) | (i % 6 == 1 ? RIGHT : 0) | (i % 10 == 4 ? LEFT : 0) |
                                      (i % 7 == 3 ? A : 0) | (i % 11 == 2 ? DOWN : 0);
        frame(app, audio, 0, pressed, 0.03f);
        frame(loaded, audio, 0, pressed, 0.03f);
        ASSERT_EQ(loaded.game, app.game) << "frame " << i;
        ASSERT_EQ(app.scene, Scene::Play) << "frame " << i;
    }
}

}  // namespace
// Each mode that keeps a best writes it under its own key and reads it back
// into its own place: a best set for one mode leaves every other mode's
// default, in the file and after reading it.
TEST(Progress, EachModesBestHasItsOwnKey) {
    for (const ModeRules& row : MODES) {
        Data data;
        Best& best = data.best(row.mode);
        switch (row.record) {
        case Record::Score: best.score = 4321; break;
        case Record::Time: best.time = 61.5f; break;
        case Record::None: continue;
        }
        const std::string text = serialize(data);
        // Built up in place: GCC 12's -Wrestrict takes "\"" + std::string for an
        // overlapping copy in the aarch64 release build.
        std::string key = "\"";
        key += row.best_key;
        key += "\":";
        EXPECT_NE(text.find(key + (row.record == Record::Score ? "4321" : "61.5")), std::string::npos) << text;
        const std::optional<Data> read = parse_progress(text);
        ASSERT_TRUE(read) << text;
        for (const ModeRules& other : MODES) {
            EXPECT_EQ(read->best(other.mode), other.mode == row.mode ? best : Best{}) << row.name << " " << other.name;
        }
    }
}

// A finished run sets its own mode's best and no other's, by its mode's kind
// of record: a higher score, a faster winning time, nothing for a mode that
// keeps none.
TEST(Progress, ARunSetsOnlyItsModesBest) {
    for (const ModeRules& row : MODES) {
        Game run(row.mode, 5);
        run.score = 900;
        run.elapsed = 50.0f;
        run.won = true;
        Data data;
        const bool set = set_best(data.best(row.mode), run);
        EXPECT_EQ(set, row.record != Record::None) << row.name;
        for (const ModeRules& other : MODES) {
            if (other.mode == row.mode) continue;
            EXPECT_EQ(data.best(other.mode), Best{}) << row.name << " " << other.name;
        }
        EXPECT_FALSE(set_best(data.best(row.mode), run)) << row.name << ": the same result again";
    }
}

}  // namespace nyrel
