// The replay file: recorded runs of every mode come back bit for bit and
// play to the same end, every kind of damage is refused with its reason, and
// a two-minute run fits in 8 KB.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "game/replay_file.hpp"
#include "placing_player.hpp"

namespace nyrel {
namespace {

using namespace test;

// Writes the low seven bits first and sets the high bit on each byte but the last. 300 becomes
// 0xAC 0x02, a value below 128 is a single byte, and 0 is one zero byte.
void varint(std::string& out, std::uint64_t value) {
    // The cast keeps just the low eight bits: seven of the value and the mark that more bytes
    // follow.
    for (; value >= 0x80; value >>= 7) out.push_back(static_cast<char>(value | 0x80));
    out.push_back(static_cast<char>(value));
}

// A file around a body, with its length and checksum right.
std::string wrap(const std::string& body, std::uint64_t version = REPLAY_FORMAT) {
    // The version is a parameter so that a test can ask for one the encoder would not write and
    // still get a right length and checksum.
    std::string file = "NYRP";
    varint(file, version);
    varint(file, body.size());
    file += body;
    // The sum is taken before its own bytes are added, so it covers the magic, the version, the
    // length and the body. It is then stored in four bytes, lowest first.
    const std::uint32_t sum = crc32(file);
    for (int shift = 0; shift < 32; shift += 8) file.push_back(static_cast<char>(sum >> shift));
    return file;
}

// The body of a file the encoder wrote.
std::string body_of(const std::string& file) {
    // Needs a whole file from the encoder. The loop below skips the length bytes that have their
    // high bit set and looks for no end of the string.
    std::size_t at = 5;  // the magic and a version of one byte
    while ((static_cast<std::uint8_t>(file[at]) & 0x80) != 0) ++at;
    // Steps over the last byte of the length, the one with a clear high bit, so that the offset is
    // the body's first byte.
    ++at;
    // The 4 taken off the end are the checksum.
    return file.substr(at, file.size() - at - 4);
}

// A short finished run by hand, with frames of each form: compact (a fresh
// press and the frames it is held for), full with a count of ticks, full
// with a float, countdown, a fresh press of two frames, and pressed keys
// that are no fresh press.
Replay small_replay() {
    Replay replay;
    Recording& recording = replay.recording;
    // The seed fills all 64 bits and its bytes all differ, so a lost half or a changed byte order
    // shows when the replay is compared.
    recording = Recording(Mode::Sprint, 0x1234'5678'9abc'def0u, Handling{}, "0.1");
    recording.frame({0, 0, tick_time(80), true});
    recording.frame({keys::LEFT, keys::LEFT, tick_time(80), true});
    recording.resume();
    // Two equal frames in a row at 50 Hz, with LEFT held since before the pause and not pressed
    // anew.
    recording.frame({keys::LEFT, 0, tick_time(96), false});
    recording.frame({keys::LEFT, 0, tick_time(96), false});
    recording.handling({0.2f, 0.0f, 0.0f, true});
    // HARD_DROP is pressed but not among the held keys, so the pressed keys can't be worked out
    // from the held ones. 0.0173 s is about 83.04 ticks, no whole count, so the time has to be
    // kept as a float.
    recording.frame({0, keys::HARD_DROP, 0.0173f, false});
    for (int i = 0; i < 2; ++i) recording.frame({keys::CLOCKWISE, keys::CLOCKWISE, 0.0173f, false});
    for (int i = 0; i < 3; ++i) recording.frame({keys::CLOCKWISE, 0, 0.0173f, false});
    recording.frame({keys::CLOCKWISE | keys::HOLD, keys::HOLD, 0.0173f, false});
    recording.frame({keys::CLOCKWISE | keys::HOLD, 0, 0.0173f, false});
    // These numbers are made up and don't come from playing the frames above. The tests that use
    // this replay compare what is encoded and decoded; none may play it and expect this result.
    replay.result = {120, 3, 7, 2.5f, false, -5};
    return replay;
}

// --- round trips ----------------------------------------------------------------

TEST(ReplayFile, RecordedRunsOfEveryModeComeBackBitForBitAndPlayToTheirEnd) {
    struct Case {
        const char* what;
        Script script;
    };
    std::vector<Case> cases;
    // One Script is changed step by step and copied into the list at each push, so a setting stays
    // until it is overwritten. The third case of each mode therefore still has the pause at 300
    // and the new handling at 400, both within its 1800 frames.
    for (std::size_t mode = 0; mode < MODE_COUNT; ++mode) {
        Script script;
        script.mode = static_cast<Mode>(mode);
        script.seed = 11 + mode;
        script.most_frames = 60 * 90;
        cases.push_back({"ninety seconds, or Sprint's forty lines", script});
        script.blunders_in_100 = 30;
        script.seed = 7 * mode + 3;
        script.most_frames = 60 * 600;
        script.pause_at = 300;
        script.handling_at = 400;
        cases.push_back({"blunders to the top, a pause and new handling", script});
        script.blunders_in_100 = 10;
        // A second is 4800 ticks, so 96 ticks are a frame of 1/50 s. The 1800 frames set below are
        // then 36 seconds of play, not 30.
        script.dt_ticks = 96;
        script.most_frames = 60 * 30;
        cases.push_back({"at 50 Hz", script});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", mode " + std::string(rules(c.script.mode).name));
        const ScriptedRun run = play_script(c.script);
        const std::string file = encode(run.replay);
        const auto has = [&run](EntryKind kind) {
            return std::ranges::any_of(run.replay.recording.entries,
                                       [kind](const ReplayEntry& e) { return e.kind == kind; });
        };
        // Also proves that the run lasted long enough to reach its pause. A script that ended
        // sooner would leave the entry out, and the round trip would pass without having tried it.
        EXPECT_EQ(has(EntryKind::Resume), c.script.pause_at.has_value());
        EXPECT_EQ(has(EntryKind::Handling), c.script.handling_at.has_value());

        const DecodedReplay decoded = decode_replay(file);
        // ASSERT and not EXPECT, since the lines below dereference the optional.
        ASSERT_TRUE(decoded.replay.has_value()) << describe(decoded.fault);
        EXPECT_TRUE(*decoded.replay == run.replay);
        // Encoding the decoded replay must give the same bytes, which also catches a difference
        // that == would let through, such as the sign of a zero.
        EXPECT_EQ(encode(*decoded.replay), file);
        // Plays what was decoded, not what was recorded, so the file alone must be enough to reach
        // the same end and the same result.
        const Game end = play_through(decoded.replay->recording);
        expect_identical(end, run.game);
        EXPECT_TRUE(same_numbers(decoded.replay->result, end));

        // The same run still in play, as the checkpoint keeps it.
        const std::string in_play = encode(run.replay.recording);
        const DecodedRecording recording = decode_recording(in_play);
        ASSERT_TRUE(recording.recording.has_value()) << describe(recording.fault);
        EXPECT_TRUE(*recording.recording == run.replay.recording);
        EXPECT_EQ(encode(*recording.recording), in_play);
        // A run in play is sound but has no result, so it gets a reason of its own and not
        // Damaged.
        EXPECT_EQ(decode_replay(in_play).fault, ReplayFault::InPlay);
        EXPECT_FALSE(decode_replay(in_play).replay.has_value());
    }
}

// The first part can use == because the small replay holds no NaN. The loop can't: NaN differs
// from itself and -0.0f equals 0.0f, so it compares encoded bytes and bit patterns.
TEST(ReplayFile, EveryFloatKeepsItsBits) {
    const DecodedReplay small = decode_replay(encode(small_replay()));
    ASSERT_TRUE(small.replay.has_value());
    EXPECT_TRUE(*small.replay == small_replay());
    const float odd[] = {-0.0f,
                         std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::denorm_min(),
                         -1.5f,
                         tick_time(MOST_TICKS) * 2.0f};
    for (const float value : odd) {
        SCOPED_TRACE(std::bit_cast<std::uint32_t>(value));
        Replay replay = small_replay();
        replay.recording.start.handling = {value, value, value, false};
        // The interval gets the opposite sign so that a decoder which mixes up the fields, or
        // returns the starting handling as the current one, is caught.
        replay.recording.handling({value, -value, value, true});
        replay.recording.frame({keys::ALL, keys::ALL, value, false});
        // This frame comes last and is the one entries.back() finds below. The frame before it is
        // covered by the comparison of bytes.
        replay.recording.frame({0, 0, value, true});
        replay.result.elapsed = value;
        const std::string file = encode(replay);
        const DecodedReplay decoded = decode_replay(file);
        ASSERT_TRUE(decoded.replay.has_value()) << describe(decoded.fault);
        EXPECT_EQ(encode(*decoded.replay), file);
        const auto bits = [](float f) { return std::bit_cast<std::uint32_t>(f); };
        const Recording& back = decoded.replay->recording;
        EXPECT_EQ(bits(back.start.handling.repeat_delay), bits(value));
        EXPECT_EQ(bits(back.current_handling().repeat_interval), bits(-value));
        EXPECT_EQ(bits(back.entries.back().frame.dt), bits(value));
        EXPECT_EQ(bits(decoded.replay->result.elapsed), bits(value));
    }
}

TEST(ReplayFile, FrameTimesOfWholeTicksAreTheirCount) {
    // 60 Hz and 50 Hz frames, and what 0 .. 0.06 s comes to in ticks.
    EXPECT_EQ(whole_ticks(tick_time(80)), 80u);
    // 96 / 4800 is 0.02 s.
    EXPECT_EQ(whole_ticks(tick_time(96)), 96u);
    EXPECT_EQ(whole_ticks(0.06f), 288u);
    EXPECT_EQ(whole_ticks(0.0f), 0u);
    // Each of these must fall back to a stored float. -0.0f is refused though it equals 0, because
    // a count of 0 would come back as +0.0f and lose the sign.
    for (const float dt : {-0.0f, 0.0173f, -tick_time(80), std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(), tick_time(MOST_TICKS) * 2.0f}) {
        EXPECT_FALSE(whole_ticks(dt).has_value()) << dt;
    }
    // Every count up to a full second must survive the trip through a float. ASSERT stops at the
    // first that doesn't instead of reporting thousands.
    for (std::uint32_t ticks = 0; ticks <= 4800; ++ticks) ASSERT_EQ(whole_ticks(tick_time(ticks)), ticks);
}

// --- damage ---------------------------------------------------------------------

TEST(ReplayFile, TheChecksumIsTheCrc32OfZipAndPng) {
    // The check value of the CRC-32 catalogue, and the empty input.
    EXPECT_EQ(crc32("123456789"), 0xcbf43926u);
    // With no input, the inversion at the start and the one at the end cancel out.
    EXPECT_EQ(crc32(""), 0u);
}

// A cut has to be told from damage, so a missing end must be noticed before a checksum is
// compared. Even a part of the magic, or no bytes at all, counts as cut short.
TEST(ReplayFile, AFileCutAtAnyByteIsCutShort) {
    const std::string file = encode(small_replay());
    ASSERT_TRUE(decode_replay(file).replay.has_value());
    for (std::size_t size = 0; size < file.size(); ++size) {
        const DecodedReplay decoded = decode_replay(std::string_view(file).substr(0, size));
        EXPECT_FALSE(decoded.replay.has_value()) << size;
        EXPECT_EQ(decoded.fault, ReplayFault::CutShort) << size;
        EXPECT_FALSE(decode_recording(std::string_view(file).substr(0, size)).recording.has_value()) << size;
    }
}

// In the version and the length just the refusal is checked, since the reason depends on the bit:
// a larger length can look like a cut file, another version like a newer format.
TEST(ReplayFile, AFlippedBitAnywhereIsRefused) {
    const std::string file = encode(small_replay());
    // The magic, the version and the body's length come before the body.
    const std::size_t body = file.size() - 4 - body_of(file).size();
    for (std::size_t at = 0; at < file.size(); ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            // A fresh copy each time, so exactly one bit differs from the good file.
            std::string flipped = file;
            flipped[at] = static_cast<char>(flipped[at] ^ (1 << bit));
            const DecodedReplay decoded = decode_replay(flipped);
            EXPECT_FALSE(decoded.replay.has_value()) << at << " " << bit;
            if (at < 4) {
                EXPECT_EQ(decoded.fault, ReplayFault::NotReplay) << at;
            } else if (at >= body) {
                // CRC-32 notices every single flipped bit, so one in the body or in the checksum
                // itself is always Damaged.
                EXPECT_EQ(decoded.fault, ReplayFault::Damaged) << at << " " << bit;
            }
        }
    }
}

TEST(ReplayFile, HostileFilesAreRefusedWithTheirReason) {
    const std::string good = encode(small_replay());
    const std::string body = body_of(good);
    // Shows that wrap rebuilds the encoder's file exactly. Without this, a case below could be
    // refused for its wrapping and not for the fault it is named after.
    ASSERT_EQ(wrap(body), good);
    // A body up to its entries: the small replay's without them.
    const std::string head = body_of(encode(Recording(Mode::Sprint, 1, Handling{}, "0.1")));
    const auto with_entries = [&head](const std::string& entries) { return wrap(head + entries); };
    // 4294967296, one more than 32 bits hold, takes five bytes as a varint.
    std::string count_over;
    varint(count_over, std::uint64_t{UINT32_MAX} + 1);
    std::string most_frames;
    varint(most_frames, REPLAY_MAX_FRAMES);
    using namespace std::string_literals;

    struct Case {
        const char* what;
        std::string bytes;
        ReplayFault fault;
    };
    // Files made by wrap have a right length and checksum, so the decoder has to find the fault in
    // the content. Literals with a zero byte inside need the s suffix: without it the string would
    // end at that zero and the case would test a shorter file. Body byte 0 is the state and byte 1
    // the mode, which the substr calls replace.
    const std::vector<Case> cases{
        {"empty", "", ReplayFault::CutShort},
        {"another magic", "NYRQ" + good.substr(4), ReplayFault::NotReplay},
        {"a text", "{\"best_score\": 1}", ReplayFault::NotReplay},
        {"a newer format", wrap(body, REPLAY_FORMAT + 1), ReplayFault::NewerFormat},
        {"a far newer format", wrap(body, std::uint64_t{1} << 40), ReplayFault::NewerFormat},
        {"format 0", wrap(body, 0), ReplayFault::Damaged},
        {"a byte after the checksum", good + '\0', ReplayFault::Damaged},
        {"a body longer than any replay", "NYRP\x01\xff\xff\xff\x7f", ReplayFault::Damaged},
        {"a varint longer than 64 bits", "NYRP\x01\xff\xff\xff\xff\xff\xff\xff\xff\xff\x7f", ReplayFault::Damaged},
        {"a length in a longer form than needed", "NYRP\x01\x80\x00"s, ReplayFault::Damaged},
        {"a mode past the last", wrap(body.substr(0, 1) + char(MODE_COUNT) + body.substr(2)), ReplayFault::Damaged},
        {"a state past ended", wrap('\x02' + body.substr(1)), ReplayFault::Damaged},
        {"a program longer than any version",
         encode(Recording(Mode::Sprint, 1, Handling{}, std::string(REPLAY_MAX_PROGRAM + 1, 'v'))),
         ReplayFault::Damaged},
        {"a count of 0 frames", with_entries("\x01\x00"s), ReplayFault::Damaged},
        {"a count past 32 bits", with_entries("\x01" + count_over), ReplayFault::Damaged},
        {"more frames than a file may hold", with_entries("\x01" + most_frames + "\x02\x01"), ReplayFault::Damaged},
        {"frames up to the most a file may hold", with_entries("\x01" + most_frames), ReplayFault::InPlay},
        {"a key past the last", with_entries("\x80\x80\x01"s), ReplayFault::Damaged},
        {"a pressed key past the last", with_entries("\x88\x00\x80\x01"s), ReplayFault::Damaged},
        {"a frame time of no form", with_entries("\x83\x00\x01"s), ReplayFault::Damaged},
        {"a frame time past the most ticks", with_entries("\x81\x00\x81\x80\x40\x01"s), ReplayFault::Damaged},
        {"a head byte of no entry", with_entries("\xb0"), ReplayFault::Damaged},
        {"a mark with fields", with_entries("\x91"), ReplayFault::Damaged},
        {"a frame cut inside the body", with_entries("\x80\x01"), ReplayFault::Damaged},
        {"a charge flag past 1", with_entries("\xa0\x02"s + std::string(12, '\0')), ReplayFault::Damaged},
        {"more entries than a file may hold", with_entries(std::string(REPLAY_MAX_ENTRIES + 1, '\x90')),
         ReplayFault::Damaged},
        {"as many entries as a file may hold", with_entries(std::string(REPLAY_MAX_ENTRIES, '\x90')),
         ReplayFault::InPlay},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DecodedReplay decoded = decode_replay(c.bytes);
        EXPECT_FALSE(decoded.replay.has_value());
        // Compares the descriptions, so a mismatch prints both reasons in words.
        EXPECT_EQ(describe(decoded.fault), std::string(describe(c.fault)));
        // What is refused as a finished run is refused as a recording too,
        // but for a run still in play.
        EXPECT_EQ(decode_recording(c.bytes).recording.has_value(), c.fault == ReplayFault::InPlay);
    }
}

// --- size -----------------------------------------------------------------------

TEST(ReplayFile, TwoMinutesOfPlayAt60HzFitIn8KB) {
    Script script;
    script.mode = Mode::Marathon;
    script.seed = 2026;
    // 7200 frames at 60 Hz. The limit below leaves about 1.14 bytes for each, so most frames have
    // to share an entry with others.
    script.most_frames = 60 * 120;
    const ScriptedRun run = play_script(script);
    // A run that ended early, or one that placed few pieces, would give a small file and meet the
    // limit without proving anything. 150 pieces are 1.25 a second.
    ASSERT_FALSE(run.game.ended);
    ASSERT_GE(run.game.pieces, 150u);
    const std::string file = encode(run.replay);
    // Puts the sizes into the test report, where growth can be seen before the limit is passed.
    RecordProperty("bytes", static_cast<int>(file.size()));
    RecordProperty("entries", static_cast<int>(run.replay.recording.entries.size()));
    std::printf("two minutes: %u pieces, %zu entries, %zu bytes\n", run.game.pieces,
                run.replay.recording.entries.size(), file.size());
    EXPECT_LE(file.size(), 8192u);
}

}  // namespace
}  // namespace nyrel
