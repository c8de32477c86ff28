// The Replays list and watching a run again: the list's order and scroll,
// the speeds, pause and the frame step, the end on the run's own numbers,
// the Result's offer to watch, and that watching writes nothing.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "game/replay.hpp"
#include "game/run.hpp"

namespace nyrel::test {
namespace {

constexpr float FRAME = 1.0f / 60.0f;

// A run played by a script of controls until it tops out: shifts, turns
// both ways, holds and soft and hard drops, recorded frame by frame. Plain,
// it has no countdown: every frame moves the run's clock, so that no two
// frames of it leave the same Game. With breaks it starts with a countdown,
// goes on after a pause with another, and takes new handling on the way.
Replay scripted_run(Mode mode, std::uint64_t seed, bool breaks = false) {
    Recording recording(mode, seed, Handling{}, "test");
    Game game(mode, seed);
    Steering steering;
    Handling handling;
    const auto count_down = [&] {
        for (int i = 0; i < 50; ++i) {
            const RunFrame frame{i >= 40 ? keys::LEFT : std::uint8_t{0}, i == 40 ? keys::LEFT : std::uint8_t{0}, FRAME,
                                 true};
            recording.frame(frame);
            advance(game, steering, frame, handling);
        }
    };
    if (breaks) count_down();
    for (std::uint32_t i = 0; !game.ended && i < 100000; ++i) {
        if (breaks && i == 40) {
            recording.resume();
            steering = Steering{};
            count_down();
        }
        if (breaks && i == 70) {
            handling = Handling{0.1f, 0.0f, 0.0f, true};
            recording.handling(handling);
        }
        RunFrame frame;
        frame.dt = FRAME;
        if ((i + seed) % 13 < 4) frame.held |= keys::LEFT;
        if ((i + seed) % 17 < 3) frame.held |= keys::RIGHT;
        if (i % 5 == 3) frame.held |= keys::SOFT_DROP;
        if (i % 7 == 0) frame.pressed |= keys::CLOCKWISE;
        if (i % 19 == 4) frame.pressed |= keys::COUNTER;
        if (i % 41 == 20) frame.pressed |= keys::HOLD;
        if (i % 9 == 8) frame.pressed |= keys::HARD_DROP;
        frame.held |= frame.pressed;
        recording.frame(frame);
        advance(game, steering, frame, handling);
    }
    Replay replay{recording, result_of(game)};
    replay.result.ended_at = 1766100000 + static_cast<std::int64_t>(seed);
    return replay;
}

// A playback of the replay after the given number of its frames.
Playback after(const Replay& replay, std::size_t frames) {
    Playback playback(replay.recording);
    for (std::size_t i = 0; i < frames; ++i) playback.next(replay.recording);
    return playback;
}

StoredReplay stored(Mode mode, bool best, std::optional<Replay> replay) {
    return StoredReplay{"file", mode, best, std::move(replay)};
}

// An App on Home that knows of the given replays.
App with_replays(std::vector<StoredReplay> replays) {
    App app;
    app.replays.stored = std::move(replays);
    return app;
}

// From Home (no checkpoint) to the Replays list.
void open_replays(App& app, Recorder& audio) {
    ASSERT_EQ(app.scene, Scene::Home);
    ASSERT_TRUE(home_items(false)[3] == HomeItem::Replays);
    press(app, audio, UP);
    press(app, audio, UP);
    press(app, audio, A);
    ASSERT_EQ(app.scene, Scene::Replays);
}

// From Home into watching the first row of the list, paused before its
// first frame, at the slowest speed.
void watch_first_paused(App& app, Recorder& audio) {
    open_replays(app, audio);
    press(app, audio, A);
    ASSERT_EQ(app.scene, Scene::Watch);
    press(app, audio, START);
    ASSERT_TRUE(app.watch.paused);
    ASSERT_EQ(app.watch.playback->game, after(*app.watch.replay, 0).game) << "a frame played as it paused";
}

TEST(ReplaysList, RowsGoModeByModeBestFirstAndTheListScrollsWithTheHighlight) {
    const Replay run = scripted_run(Mode::Marathon, 5);
    std::vector<StoredReplay> files{stored(Mode::Sprint, true, run), stored(Mode::Marathon, true, run)};
    for (int i = 0; i < 9; ++i) files.push_back(stored(Mode::Marathon, false, i == 2 ? std::nullopt : std::optional(run)));
    files.push_back(stored(Mode::Practice, false, run));
    files.push_back(stored(Mode::Sprint, false, run));
    App app = with_replays(files);
    const std::vector<std::size_t> rows = replay_rows(app.replays);
    EXPECT_THAT(rows, ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 12, 11));

    Recorder audio;
    open_replays(app, audio);
    EXPECT_EQ(app.menu.choice, 0u);
    EXPECT_EQ(app.watch.top, 0u);
    // Down past the rows on screen: the list follows the highlight.
    for (std::size_t i = 0; i < REPLAY_ROWS_SHOWN; ++i) press(app, audio, DOWN);
    EXPECT_EQ(app.menu.choice, REPLAY_ROWS_SHOWN);
    EXPECT_EQ(app.watch.top, 1u);
    // Up to the top row, and on round to the last: the list's end shows.
    for (std::size_t i = 0; i <= REPLAY_ROWS_SHOWN; ++i) press(app, audio, UP);
    EXPECT_EQ(app.menu.choice, rows.size() - 1);
    EXPECT_EQ(app.watch.top, rows.size() - REPLAY_ROWS_SHOWN);
    // The third of the last Marathon runs is not playable: a there stays on the list.
    app.menu.choice = 3;
    audio.cues.clear();
    press(app, audio, A);
    EXPECT_EQ(app.scene, Scene::Replays);
    EXPECT_THAT(audio.cues, IsEmpty());
    // The list read again with fewer files keeps the highlight on it.
    app.menu.choice = rows.size() - 1;
    app.replays.stored.resize(3);
    press(app, audio, 0);
    EXPECT_EQ(app.menu.choice, 2u);
    EXPECT_EQ(app.watch.top, 0u);
    press(app, audio, B);
    EXPECT_EQ(app.scene, Scene::Home);
}

TEST(ReplaysList, AnEmptyListTakesNoChoiceAndGoesBack) {
    App app;
    Recorder audio;
    open_replays(app, audio);
    press(app, audio, DOWN);
    press(app, audio, A);
    EXPECT_EQ(app.scene, Scene::Replays);
    EXPECT_EQ(app.menu.choice, 0u);
    press(app, audio, B);
    EXPECT_EQ(app.scene, Scene::Home);
}

// Each frame at a speed plays that many recorded frames: the board equals
// the replay's own after as many frames, and no other.
struct SpeedCase {
    int faster;  // presses of right (R1 for odd counts) from the slowest
    std::size_t per_frame;
};
void PrintTo(const SpeedCase& speed, std::ostream* out) { *out << speed.faster << " faster"; }
class WatchSpeed : public ::testing::TestWithParam<SpeedCase> {};

TEST_P(WatchSpeed, PlaysThatManyRecordedFramesAFrame) {
    const Replay replay = scripted_run(Mode::Marathon, 7);
    App app = with_replays({stored(Mode::Marathon, true, replay)});
    Recorder audio;
    watch_first_paused(app, audio);
    for (int i = 0; i < GetParam().faster; ++i) press(app, audio, i % 2 == 0 ? RIGHT : R1);
    ASSERT_EQ(app.watch.playback->game, after(replay, 0).game) << "a speed change played while paused";
    press(app, audio, START);  // resumes, and plays its first frames
    for (int i = 0; i < 9; ++i) press(app, audio, 0);
    const std::size_t played = 10 * GetParam().per_frame;
    EXPECT_EQ(app.watch.playback->game, after(replay, played).game);
    EXPECT_NE(app.watch.playback->game, after(replay, played - 1).game);
    EXPECT_EQ(app.watch.playback->last, after(replay, played).last);
    EXPECT_EQ(WATCH_SPEEDS[app.watch.speed], GetParam().per_frame);
}

INSTANTIATE_TEST_SUITE_P(Speeds, WatchSpeed,
                         ::testing::Values(SpeedCase{0, 1}, SpeedCase{1, 2}, SpeedCase{2, 4}, SpeedCase{5, 4}),
                         [](const ::testing::TestParamInfo<SpeedCase>& param) {
                             return std::to_string(param.param.faster) + "Faster";
                         });

TEST(Watching, SlowerStopsAtOneFrameAFrame) {
    const Replay replay = scripted_run(Mode::Marathon, 7);
    App app = with_replays({stored(Mode::Marathon, true, replay)});
    Recorder audio;
    watch_first_paused(app, audio);
    press(app, audio, RIGHT);
    press(app, audio, RIGHT);
    press(app, audio, LEFT);
    EXPECT_EQ(WATCH_SPEEDS[app.watch.speed], 2u);
    press(app, audio, L1);
    press(app, audio, LEFT);
    EXPECT_EQ(WATCH_SPEEDS[app.watch.speed], 1u);
}

TEST(Watching, PauseHoldsTheBoardAndAStepsOneFrame) {
    const Replay replay = scripted_run(Mode::Practice, 11);
    App app = with_replays({stored(Mode::Practice, false, replay)});
    Recorder audio;
    open_replays(app, audio);
    press(app, audio, A);
    for (int i = 0; i < 30; ++i) press(app, audio, 0);
    press(app, audio, START);
    ASSERT_TRUE(app.watch.paused);
    EXPECT_EQ(app.watch.playback->game, after(replay, 30).game);
    for (int i = 0; i < 20; ++i) press(app, audio, 0);
    EXPECT_EQ(app.watch.playback->game, after(replay, 30).game) << "the board moved while paused";
    press(app, audio, A);
    EXPECT_EQ(app.watch.playback->game, after(replay, 31).game);
    press(app, audio, A);
    press(app, audio, A);
    EXPECT_EQ(app.watch.playback->game, after(replay, 33).game);
    press(app, audio, START);
    ASSERT_FALSE(app.watch.paused);
    press(app, audio, 0);
    EXPECT_EQ(app.watch.playback->game, after(replay, 35).game);
}

// Watched to its end, a replay stands on the run's own numbers with its
// end's sound, and nothing of the progress file or of the App's record has
// changed on the way there and back.
// Runs to their top-out, plain and with a countdown, a pause and new
// handling on the way.
struct EndCase {
    const char* name;
    Replay replay;
};
void PrintTo(const EndCase& end, std::ostream* out) { *out << end.name; }

class WatchToTheEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(WatchToTheEnd, EndsOnTheRunsNumbersAndWritesNothing) {
    const Replay& replay = GetParam().replay;
    ASSERT_TRUE(play_through(replay.recording).ended) << "the script did not end its run";
    const bool breaks = replay.recording.entries.front().frame.countdown;
    for (const EntryKind kind : {EntryKind::Resume, EntryKind::Handling}) {
        EXPECT_EQ(std::ranges::count(replay.recording.entries, kind, &ReplayEntry::kind), breaks ? 1 : 0);
    }
    TempDir dir;
    const std::filesystem::path file = dir.path / "progress.json";
    write_file(file,
               R"({"options":{"music":false,"sound":true,"ghost":false,"motion":true},"best_score":4000,"best_sprint":61.5,"checkpoint":null})");
    App app = App::load(saving_in(dir.path), SaveLog::calls());
    app.replays.stored = {stored(replay.recording.start.mode, true, replay)};
    const std::string bytes = read_file(file);
    const Data data = app.data;
    const int renames = SaveLog::renames;

    Recorder audio;
    open_replays(app, audio);
    press(app, audio, A);
    ASSERT_EQ(app.scene, Scene::Watch);
    press(app, audio, RIGHT);
    press(app, audio, RIGHT);
    const std::uint64_t frames = replay.recording.frames();
    for (std::uint64_t i = 0; i < frames / 4 + 2; ++i) press(app, audio, 0);
    ASSERT_TRUE(app.watch.playback->done(replay.recording));
    EXPECT_TRUE(same_numbers(replay.result, app.watch.playback->game));
    EXPECT_EQ(app.watch.playback->game, play_through(replay.recording));
    ASSERT_FALSE(audio.cues.empty());
    EXPECT_EQ(audio.cues.back(), replay.result.won ? Cue::Win : Cue::TopOut);
    // At its end the board stays and no sound repeats.
    const std::size_t cues = audio.cues.size();
    press(app, audio, 0);
    EXPECT_EQ(audio.cues.size(), cues);
    EXPECT_EQ(app.watch.playback->game, play_through(replay.recording));

    // a there watches it again from the start.
    press(app, audio, A);
    EXPECT_EQ(app.watch.playback->game, after(replay, 0).game);
    press(app, audio, 0);
    EXPECT_EQ(app.watch.playback->game, after(replay, 4).game);

    press(app, audio, B);
    EXPECT_EQ(app.scene, Scene::Replays);
    EXPECT_FALSE(app.watch.playback.has_value());
    press(app, audio, B);
    EXPECT_EQ(app.scene, Scene::Home);
    EXPECT_EQ(app.data, data);
    EXPECT_FALSE(app.store.dirty);
    EXPECT_EQ(SaveLog::renames, renames);
    EXPECT_EQ(read_file(file), bytes);
}

INSTANTIATE_TEST_SUITE_P(Runs, WatchToTheEnd,
                         ::testing::Values(EndCase{"Marathon", scripted_run(Mode::Marathon, 3)},
                                           EndCase{"MarathonWithBreaks", scripted_run(Mode::Marathon, 12, true)},
                                           EndCase{"PracticeWithBreaks", scripted_run(Mode::Practice, 8, true)},
                                           EndCase{"Sprint", scripted_run(Mode::Sprint, 21)}),
                         [](const ::testing::TestParamInfo<EndCase>& param) { return std::string(param.param.name); });

TEST(Watching, BackReturnsToTheRowItWasChosenFrom) {
    const Replay replay = scripted_run(Mode::Marathon, 4);
    App app = with_replays({stored(Mode::Marathon, true, replay), stored(Mode::Marathon, false, replay),
                            stored(Mode::Marathon, false, replay)});
    Recorder audio;
    open_replays(app, audio);
    press(app, audio, UP);
    press(app, audio, A);
    ASSERT_EQ(app.scene, Scene::Watch);
    press(app, audio, B);
    EXPECT_EQ(app.scene, Scene::Replays);
    EXPECT_EQ(app.menu.choice, 2u);
}

// The Result offers to watch the run just ended only when it has its replay,
// between "Play again" and "Main menu", which stays the last row.
TEST(ResultWatch, OffersTheRunJustEndedAndComesBackToIt) {
    App app = playing(Mode::Marathon);
    app.game = doomed_run(Mode::Marathon);
    Recorder audio;
    press(app, audio, UP);
    ASSERT_EQ(app.scene, Scene::Result);
    const Game finished = *app.game;
    const auto past_guard = [&] { frame(app, audio, 0, 0, 0.6f); };
    past_guard();
    press(app, audio, DOWN);
    press(app, audio, DOWN);
    EXPECT_EQ(app.menu.choice, 0u) << "a row to watch without a replay";

    const Replay replay = scripted_run(Mode::Marathon, 6);
    app.replays.ended = replay;
    press(app, audio, UP);
    EXPECT_EQ(app.menu.choice, 2u) << "Main menu is no longer the last row";
    press(app, audio, DOWN);
    press(app, audio, DOWN);
    EXPECT_EQ(app.menu.choice, 1u);
    press(app, audio, A);
    ASSERT_EQ(app.scene, Scene::Watch);
    EXPECT_EQ(*app.watch.replay, replay);
    for (int i = 0; i < 5; ++i) press(app, audio, 0);
    EXPECT_EQ(app.watch.playback->game, after(replay, 5).game);
    EXPECT_EQ(*app.game, finished) << "watching touched the finished run";
    press(app, audio, B);
    EXPECT_EQ(app.scene, Scene::Result);
    EXPECT_EQ(app.menu.choice, 1u);
    past_guard();
    press(app, audio, DOWN);
    press(app, audio, A);
    EXPECT_EQ(app.scene, Scene::Home) << "Main menu moved";
}

}  // namespace
}  // namespace nyrel::test
