// The replays folder: the best run of each mode, replaced only by a new
// best; the last ten runs that ended; a write that fails reported once with
// the progress file intact; and files there that cannot be played never
// stopping the start, a save or the list, and never replaced unseen.
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "game/replay_file.hpp"
#include "scripted_player.hpp"

namespace nyrel::test {
namespace {

namespace fs = std::filesystem;

// Plays a run of mode to its end in the App, placing careful pieces with
// care before it drops the rest.
void play_run(App& app, Mode mode, std::uint64_t seed, std::uint32_t careful) {
    Recorder audio;
    ScriptedPlayer player;
    player.careful = careful;
    player.rng = seed;
    app.start_run(mode, seed);
    for (int i = 0; i < 40000 && app.scene == Scene::Play; ++i) {
        const float dt = player.next_dt();
        app.update(player.next(app), audio, dt);
    }
    ASSERT_EQ(app.scene, Scene::Result);
    app.game.reset();
    app.recording.reset();
    app.change_scene(Scene::Home);
}

std::vector<std::string> lasts(const Replays& replays) {
    std::vector<std::string> names;
    for (const StoredReplay& stored : replays.stored) {
        if (!stored.best) names.push_back(stored.name);
    }
    return names;
}

TEST(ReplayFolder, KeepsEachModesBestAndTheLastTenRuns) {
    TempDir dir;
    const fs::path folder = dir.path / "replays";
    App app = App::load(saving_in(dir.path));
    // Marathon runs of rising, then falling score: the best file follows the
    // record only.
    std::vector<std::uint32_t> scores;
    for (const std::uint32_t careful : {5u, 30u, 10u}) {
        play_run(app, Mode::Marathon, 40 + careful, careful);
        ASSERT_TRUE(app.replays.ended);
        scores.push_back(app.replays.ended->result.score);
    }
    ASSERT_LT(scores[0], scores[1]);
    ASSERT_GT(scores[1], scores[2]);
    const auto best = decode_replay(read_file(folder / best_name(Mode::Marathon))).replay;
    ASSERT_TRUE(best);
    EXPECT_EQ(best->result.score, scores[1]);
    EXPECT_EQ(app.replays.best[0], best);
    EXPECT_TRUE(same_numbers(best->result, play_through(best->recording)));
    // Practice keeps no record, so no best.
    for (int run = 0; run < 9; ++run) play_run(app, Mode::Practice, 90 + run, 4);
    EXPECT_FALSE(fs::exists(folder / best_name(Mode::Practice)));
    // Twelve runs ended: the ten newest are kept, in the folder and the list.
    const std::vector<std::string> kept = lasts(app.replays);
    ASSERT_EQ(kept.size(), LAST_RUNS);
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("run-")) {
            ++files;
            EXPECT_NE(std::ranges::find(kept, name), kept.end()) << name;
        }
    }
    EXPECT_EQ(files, LAST_RUNS);
    // A new App reads the same list.
    const App again = App::load(saving_in(dir.path));
    EXPECT_EQ(lasts(again.replays), kept);
    EXPECT_EQ(again.replays.best, app.replays.best);
    EXPECT_EQ(again.replays.stored.front().name, best_name(Mode::Marathon));
}

// A write of the folder that fails is reported once a file, and the
// progress file holds the run's end all the same.
TEST(ReplayFolder, AFailedWriteIsReportedOnceAndTheProgressFileIsIntact) {
    TempDir dir;
    write_file(dir.path / "replays", "not a folder");
    App app = App::load(saving_in(dir.path));
    testing::internal::CaptureStderr();
    play_run(app, Mode::Marathon, 5, 20);
    const std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(app.replays.ended);
    ASSERT_TRUE(app.play.is_record);
    std::size_t lines = 0;
    for (std::size_t at = errors.find("Nyrel Stack: could not save "); at != std::string::npos;
         at = errors.find("Nyrel Stack: could not save ", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 2u) << errors;  // the best's file and the last run's
    EXPECT_EQ(errors.find("progress"), std::string::npos) << errors;
    EXPECT_EQ(read_progress(dir.path / "progress.json"), app.data);
    EXPECT_FALSE(app.data.checkpoint);
    EXPECT_EQ(read_file(dir.path / "replays"), "not a folder");
}

// Files that cannot be played: the start, the saves and the list go on, and
// a new best keeps the old file beside it instead of replacing it.
TEST(ReplayFolder, FilesThatCannotBePlayedAreShownAsSuchAndNeverReplacedUnseen) {
    Replay sample;
    sample.recording = Recording(Mode::Marathon, 3, Handling{}, "0.1");
    sample.recording.frame(RunFrame{0, 0, 0.85f, true});
    sample.result.ended_at = 1;
    const std::string good = encode(sample);
    std::string damaged = good;
    damaged[damaged.size() / 2] ^= 0x5a;
    std::string newer = good;
    newer[4] = static_cast<char>(REPLAY_FORMAT + 1);
    const struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    } cases[] = {
        {"damaged", [&](const fs::path& p) { write_file(p, damaged); }},
        {"cut short", [&](const fs::path& p) { write_file(p, good.substr(0, good.size() - 3)); }},
        {"newer format", [&](const fs::path& p) { write_file(p, newer); }},
        {"a directory", [](const fs::path& p) { fs::create_directories(p / "inside"); }},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"huge", [](const fs::path& p) {
             std::ofstream(p, std::ios::binary).seekp(static_cast<std::streamoff>(REPLAY_FILE_LIMIT) + 10) << 'x';
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path best = dir.path / "replays" / best_name(Mode::Marathon);
        const fs::path last = dir.path / "replays" / last_run_name(1, {});
        fs::create_directories(dir.path / "replays");
        c.make(best);
        c.make(last);
        const fs::file_type last_type = fs::symlink_status(last).type();
        const std::string last_bytes = last_type == fs::file_type::regular ? read_file(last) : "";
        App app = App::load(saving_in(dir.path));
        ASSERT_EQ(app.replays.stored.size(), 1u);  // the best's file, not playable; the last left out
        EXPECT_EQ(app.replays.stored[0].name, best_name(Mode::Marathon));
        EXPECT_FALSE(app.replays.stored[0].replay);
        EXPECT_FALSE(app.replays.best[0]);
        play_run(app, Mode::Marathon, 5, 20);
        ASSERT_TRUE(app.play.is_record) << "the run sets a best";
        EXPECT_EQ(read_progress(dir.path / "progress.json"), app.data);
        // The new best is in place, unless a directory stands there; the old
        // file is kept beside it.
        const auto written = decode_replay(read_file(best)).replay;
        if (fs::is_regular_file(best)) {
            EXPECT_EQ(written, app.replays.best[0]);
        }
        EXPECT_TRUE(fs::exists(best.string() + ".bad") || fs::is_directory(best));
        // The last run's old file stays as it was, and the run that ended
        // took another name.
        EXPECT_EQ(fs::symlink_status(last).type(), last_type);
        if (last_type == fs::file_type::regular) {
            EXPECT_EQ(read_file(last), last_bytes);
        }
        ASSERT_EQ(lasts(app.replays).size(), 1u);
        EXPECT_TRUE(decode_replay(read_file(dir.path / "replays" / lasts(app.replays)[0])).replay);
    }
}

}  // namespace
}  // namespace nyrel::test
