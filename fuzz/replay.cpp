// Fuzzes the replay file reader, on each input as it is and on the same
// input with its body's length and checksum set right, so that mutations
// reach the entries behind the checksum. A file it accepts must encode again to
// bytes that decode, of the same kind, and encode to the same bytes again
// (every float compared by its bits, NaN among them). Its recording is then
// played through the rules, as a playback or --verify would play it, for a
// bounded number of frames: whatever the file holds, the rules must not
// crash on it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check.hpp"
#include "game/replay.hpp"
#include "game/replay_file.hpp"

namespace {

using nyrel::fuzz::require;

// A file's count of frames may reach the reader's bound; each input plays
// at most this many.
constexpr int MOST_FRAMES = 1 << 12;

void play(const nyrel::Recording& recording) {
    nyrel::Playback playback(recording);
    for (int frame = 0; frame < MOST_FRAMES && playback.next(recording); ++frame) {
    }
}

// The input with the length of what follows its header and the checksum
// at its end made right: the magic and a version of one byte, then
// whatever the length's varint was, the body up to the last four bytes.
std::optional<std::string> sealed(std::string_view file) {
    if (file.size() < 10 || !file.starts_with("NYRP")) return std::nullopt;
    std::size_t at = 5;
    while (at < file.size() && (static_cast<std::uint8_t>(file[at]) & 0x80u) != 0) ++at;
    if (at + 5 > file.size()) return std::nullopt;
    const std::string_view body = file.substr(at + 1, file.size() - at - 5);
    std::string out(file.substr(0, 5));
    for (std::size_t length = body.size();; length >>= 7) {
        out.push_back(static_cast<char>(length >= 0x80 ? (length & 0x7f) | 0x80 : length));
        if (length < 0x80) break;
    }
    out += body;
    const std::uint32_t sum = nyrel::crc32(out);
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(sum >> shift));
    return out;
}

void check(std::string_view file) {
    const nyrel::DecodedRecording recording = nyrel::decode_recording(file);
    const nyrel::DecodedReplay replay = nyrel::decode_replay(file);
    require(!replay.replay || recording.recording, "a finished replay is a recording too");
    if (!recording.recording) return;

    if (replay.replay) {
        const std::string again = nyrel::encode(*replay.replay);
        const nyrel::DecodedReplay back = nyrel::decode_replay(again);
        require(back.replay.has_value(), "an encoded replay decodes");
        require(nyrel::encode(*back.replay) == again, "an encoded replay decodes to the same replay");
    } else {
        require(replay.fault == nyrel::ReplayFault::InPlay, "a recording that is no finished replay is in play");
        const std::string again = nyrel::encode(*recording.recording);
        const nyrel::DecodedRecording back = nyrel::decode_recording(again);
        require(back.recording.has_value(), "an encoded recording decodes");
        require(!nyrel::decode_replay(again).replay, "a recording in play stays in play");
        require(nyrel::encode(*back.recording) == again, "an encoded recording decodes to the same recording");
    }
    play(*recording.recording);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view file(reinterpret_cast<const char*>(bytes), size);
    check(file);
    if (const std::optional<std::string> fixed = sealed(file)) check(*fixed);
    return 0;
}
