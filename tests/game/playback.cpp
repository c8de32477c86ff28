// A recording played back reaches the same run as the frames it recorded,
// with its marks applied at the same moments.

#include <random>
#include <vector>

#include "fixtures.hpp"
#include "game/replay.hpp"
#include "game/run.hpp"

namespace nyrel {
namespace {

// One frame of mashed controls: a held set that changes now and then, some
// presses, and uneven frame times.
RunFrame random_frame(std::mt19937_64& rng, std::uint8_t& held) {
    if (rng() % 6 == 0) held = static_cast<std::uint8_t>(rng() & (keys::LEFT | keys::RIGHT | keys::SOFT_DROP));
    RunFrame frame;
    frame.held = held;
    const std::uint64_t roll = rng() % 40;
    if (roll < 7) frame.pressed = static_cast<std::uint8_t>(1u << roll);
    frame.held |= frame.pressed;
    frame.dt = rng() % 4 == 0 ? 0.001f * static_cast<float>(rng() % 60) : 1.0f / 60.0f;
    frame.countdown = rng() % 40 == 0;
    return frame;
}

TEST(Playback, ReachesTheRecordedRunInEveryModeAcrossMarksOfPlayAndHandling) {
    for (std::size_t value = 0; value < MODE_COUNT; ++value) {
        for (const std::uint64_t seed : {1ull, 77ull, 0x9e3779b97f4a7c15ull}) {
            const Mode mode = static_cast<Mode>(value);
            SCOPED_TRACE(std::string(rules(mode).name) + " seed " + std::to_string(seed));
            std::mt19937_64 rng(seed);
            Handling handling;
            handling.charge_ready = true;
            Game game(mode, seed);
            Steering steering;
            Recording recording(mode, seed, handling, "test");
            std::uint8_t held = 0;
            for (int i = 0; i < 6000 && !game.ended; ++i) {
                if (i % 300 == 150) {
                    // Back from a pause: the steering starts afresh.
                    steering = Steering{};
                    recording.resume();
                }
                if (i % 400 == 100) {
                    handling.repeat_delay = handling.repeat_interval > 0.0f ? 0.03f : REPEAT_DELAY;
                    handling.repeat_interval = handling.repeat_interval > 0.0f ? 0.0f : 0.02f;
                    handling.soft_drop = handling.soft_drop > 0.0f ? 0.0f : SOFT_DROP_INTERVAL;
                }
                recording.handling(handling);
                const RunFrame frame = random_frame(rng, held);
                recording.frame(frame);
                advance(game, steering, frame, handling);
            }
            EXPECT_GT(game.pieces, 10u);
            EXPECT_LT(recording.entries.size(), recording.frames());
            const Game replayed = play_through(recording);
            EXPECT_EQ(replayed, game);
        }
    }
}

TEST(Playback, AResumeMarkForgetsTheHeldDirectionsRepeat) {
    // Right held for twelve frames steps at once and twice more once its
    // delay has run; after a mark in the middle the held key is a new
    // direction again, which steps at once and waits its delay afresh.
    const Handling handling;
    Recording recording(Mode::Practice, 5, handling, "test");
    for (int i = 0; i < 12; ++i) recording.frame({keys::RIGHT, 0, 1.0f / 60.0f, false});
    Playback without(recording);
    while (without.next(recording)) {
    }
    recording.entries.clear();
    for (int i = 0; i < 6; ++i) recording.frame({keys::RIGHT, 0, 1.0f / 60.0f, false});
    recording.resume();
    for (int i = 0; i < 6; ++i) recording.frame({keys::RIGHT, 0, 1.0f / 60.0f, false});
    Playback with(recording);
    while (with.next(recording)) {
    }
    EXPECT_EQ(recording.frames(), 12u);
    EXPECT_EQ(with.steering.dir, 1);
    // Six frames into a fresh delay against one run out three frames ago.
    EXPECT_FLOAT_EQ(with.steering.repeat, 0.145f - 5.0f / 60.0f);
    EXPECT_GT(with.steering.repeat - without.steering.repeat, 0.04f);
    EXPECT_TRUE(with.done(recording));
}

TEST(Recording, KeepsIdenticalFramesAsOneEntryAndRedundantMarksOut) {
    Recording recording(Mode::Sprint, 3, Handling{}, "test");
    recording.resume();  // nothing before it to forget
    recording.handling(Handling{});
    const RunFrame still{0, 0, 1.0f / 60.0f, false};
    for (int i = 0; i < 100; ++i) recording.frame(still);
    recording.resume();
    recording.resume();
    recording.frame(still);
    ASSERT_EQ(recording.entries.size(), 3u);
    EXPECT_EQ(recording.entries[0].count, 100u);
    EXPECT_EQ(recording.entries[1].kind, EntryKind::Resume);
    EXPECT_EQ(recording.frames(), 101u);
}

}  // namespace
}  // namespace nyrel
