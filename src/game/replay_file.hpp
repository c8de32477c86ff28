// The bytes of a replay file: a finished run's Replay, or the Recording of a
// run still in play (the checkpoint keeps that one). Binary and compact: a
// two-minute run is a few KB. Every float keeps its bits, so a decoded
// replay plays exactly as the run did. Pure: reading and writing the file
// itself is the caller's business.
//
// Layout (integers are LEB128 varints, floats their IEEE bits in 4 bytes,
// little end first):
//   magic "NYRP", format version, length of the body, body, CRC-32 of all
//   bytes before it (4 bytes, little end first).
// Body:
//   state (0 in play, 1 ended), mode (1 byte), seed, handling, program
//   (length, then its bytes); when ended the result: score, lines, pieces,
//   elapsed (float), won (1 byte), ended_at (zigzag); then the entries to
//   the end of the body.
// Handling: a flags byte (bit 0 charge_ready), then repeat_delay,
// repeat_interval and soft_drop as floats.
// An entry starts with one head byte:
//   0x00-0x7f  frames held with these keys (the byte), with the frame time
//              and the countdown of the frames before; then the count. The
//              keys not held in the frames before are pressed on the first
//              frame: a count of more than one is then that frame and the
//              frames the keys are held for after it, pressing nothing
//   0x80-0x8f  frames in full: bits 0-1 the frame time (0 as before, 1 a
//              count of ticks follows, 2 the float follows), bit 2 the
//              countdown, bit 3 a pressed byte (else pressed are the keys
//              not held before, on every frame); then held, [pressed],
//              [frame time], count
//   0x90       a new stretch of play
//   0xa0       new handling, the handling follows
// Before the first entry, "the frames before" held nothing, lasted 80 ticks
// (1/60 s) and were no countdown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "game/replay.hpp"

namespace nyrel {

// The tick of frame times: 60 Hz and 50 Hz frames are whole counts of it.
inline constexpr std::uint32_t TICKS_PER_SECOND = 4800;
// The largest count of ticks a frame time is written as (longer frames keep
// their float).
inline constexpr std::uint32_t MOST_TICKS = 1u << 20;

// What a file may claim: its body's length, its entries (some five hours of
// fast play, at 30 entries a second), the frames of all its entries (a
// count is a few bytes, and every frame is a step of the rules to play) and
// the length of its program string. A longer body is refused before any of
// it is read; the entries and frames as they are read. A recording past
// these is written, and read as damaged.
inline constexpr std::size_t REPLAY_MAX_BODY = 1u << 20;
inline constexpr std::size_t REPLAY_MAX_ENTRIES = 1u << 19;
inline constexpr std::uint64_t REPLAY_MAX_FRAMES = 1u << 22;
inline constexpr std::size_t REPLAY_MAX_PROGRAM = 255;
// The most bytes a whole replay file can hold, for the bounded read.
inline constexpr std::size_t REPLAY_FILE_LIMIT = REPLAY_MAX_BODY + 32;

// The frame time of a count of ticks, and the count of ticks whose frame
// time is exactly dt (nothing when there is none up to MOST_TICKS).
float tick_time(std::uint32_t ticks);
std::optional<std::uint32_t> whole_ticks(float dt);

// The CRC-32 (of zip and PNG) that closes a replay file.
std::uint32_t crc32(std::string_view bytes);

// Why a file decodes to nothing.
enum class ReplayFault : std::uint8_t {
    Damaged,      // the bytes are all there but wrong (checksum, field, trailing bytes)
    CutShort,     // it ends before its last byte
    NewerFormat,  // written by a program with a newer format
    NotReplay,    // no replay file at all
    InPlay,       // the recording of a run still in play, where a finished run was asked for
};
// A few words for a fault, for a line on stderr.
const char* describe(ReplayFault fault);

std::string encode(const Replay& replay);
// The recording of a run still in play, with no result.
std::string encode(const Recording& recording);

struct DecodedReplay {
    std::optional<Replay> replay;
    ReplayFault fault = ReplayFault::Damaged;  // without replay
};
struct DecodedRecording {
    std::optional<Recording> recording;
    ReplayFault fault = ReplayFault::Damaged;  // without recording
};

// A finished run's replay.
DecodedReplay decode_replay(std::string_view bytes);
// The recording of a file, of a run in play or ended.
DecodedRecording decode_recording(std::string_view bytes);

}  // namespace nyrel
