// Verifying a replay file from the command line.
#include "verify.hpp"

#include <cstring>
#include <string>

#include "game/replay.hpp"
#include "game/replay_file.hpp"
#include "text/files.hpp"

namespace nyrel {
namespace {

// Plays a recorded run again through the game's rules and reports whether it ends on the recorded
// numbers. verify_replay reads the file, decodes it, plays it and compares; a failure in the first
// two steps sets fault, which leads to one line on err and UNREADABLE. After that check a decoded
// replay is present, and either verdict goes to out. Both sets of numbers are formatted by the
// same helper, so they read alike.
std::string numbers(const ReplayResult& result) {
    char line[160];
    std::snprintf(line, sizeof line, "score %u, lines %u, time %.3f s, pieces %u%s", result.score, result.lines,
                  static_cast<double>(result.elapsed), result.pieces, result.won ? ", won" : "");
    return line;
}

}  // namespace

int verify_replay(const char* path, std::FILE* out, std::FILE* err) {
    const SmallFile file = read_small_file(path, REPLAY_FILE_LIMIT, FileCalls::real());
    const char* fault = nullptr;
    switch (file.found) {
    case SmallFile::Found::text: break;
    case SmallFile::Found::nothing: fault = "no such file"; break;
    case SmallFile::Found::refused: fault = "not a regular file of a replay's size"; break;
    case SmallFile::Found::failed: fault = std::strerror(file.error); break;
    }
    DecodedReplay decoded;
    // Decoding waits for a successful read, so a read fault keeps its own message.
    if (fault == nullptr) {
        decoded = decode_replay(file.text);
        if (!decoded.replay) fault = describe(decoded.fault);
    }
    if (fault != nullptr) {
        std::fprintf(err, "nyrel-stack: %s: %s\n", path, fault);
        return UNREADABLE;
    }

    // Refers into decoded, which must outlive every use of replay below.
    const Replay& replay = *decoded.replay;
    const Game end = play_through(replay.recording);
    // The verdict comes from same_numbers, not from the printed text, which rounds the time:
    // 61.2341 and 61.2344 would both print as 61.234.
    const bool match = same_numbers(replay.result, end);
    const std::string mode(rules(replay.recording.start.mode).name);
    const std::string played = numbers(result_of(end));
    if (match) {
        std::fprintf(out, "%s: %s: matches the replay\n", mode.c_str(), played.c_str());
    } else {
        std::fprintf(out, "%s: %s: the replay says %s\n", mode.c_str(), played.c_str(),
                     numbers(replay.result).c_str());
    }
    return match ? VERIFIED : MISMATCH;
}

// The exit codes are spelled out in this text, so a change to VERIFIED, UNREADABLE or MISMATCH has
// to be repeated here.
void print_usage(std::FILE* out) {
    std::fputs("usage: nyrel-stack [--verify FILE | --help]\n"
               "  (no option)     play\n"
               "  --verify FILE   play the replay in FILE through the rules, without a window or sound,\n"
               "                  and print its mode, score, lines, time and pieces and whether they\n"
               "                  match the file's: exit 0 when they do, 3 when not, 1 when FILE\n"
               "                  holds no finished replay that can be read\n"
               "  --help          print this and exit\n",
               out);
}

}  // namespace nyrel
