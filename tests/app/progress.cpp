// Tests of the progress store: the reading rules, the language and the
// location, and the save with its failures.
#include <cstring>

#include "fixtures.hpp"

namespace nyrel {
namespace {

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
        const std::string key = "\"" + std::string(row.best_key) + "\":";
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
    write_file(path, padded(32768));
    EXPECT_EQ(read_progress(path), with([](Data& d) { d.best(Mode::Marathon).score = 77; }));
    write_file(path, padded(32769));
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

std::string save_failure(const char* error) {
    return std::string("Nyrel Stack: could not save progress: ") + error + "\n";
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
}  // namespace nyrel
