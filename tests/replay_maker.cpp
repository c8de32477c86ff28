// Makes replay files of scripted runs, and checks replay files against the
// final states they were made with, so that a replay recorded on one machine
// can be played on another:
//
//   replay_maker write DIR           plays the scripted runs (fixed seeds,
//                                    every mode) and writes DIR/<run>.replay
//                                    and DIR/<run>.end, the snapshot of the
//                                    run's final state; fails unless the runs
//                                    hold a T-spin, a four-row clear, a hold
//                                    and a top-out
//   replay_maker check DIR           plays each DIR/<run>.replay through and
//                                    compares its final state with <run>.end
//   replay_maker alter score IN OUT  IN with one point more in its result
//   replay_maker alter in-play IN OUT  IN's recording as a run still in play
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "game/game.hpp"
#include "game/replay.hpp"
#include "game/replay_file.hpp"
#include "placing_player.hpp"

namespace {

namespace fs = std::filesystem;
using namespace nyrel;

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

struct Named {
    std::string name;
    test::Script script;
};

// For each mode: a careful run of two minutes (Sprint's to its goal), a
// careless one to its top-out with a pause and new handling on the way, and
// one at 50 Hz.
std::vector<Named> scripts() {
    std::vector<Named> runs;
    for (std::size_t mode = 0; mode < MODE_COUNT; ++mode) {
        const std::string name(rules(static_cast<Mode>(mode)).name);
        test::Script careful;
        careful.mode = static_cast<Mode>(mode);
        careful.seed = 0x5eed0000u + mode;
        careful.most_frames = 60 * 120;
        runs.push_back({name + "-careful", careful});
        test::Script careless = careful;
        careless.seed = 0xfedcba9876543210u - mode;
        careless.blunders_in_100 = 30;
        careless.most_frames = 60 * 600;
        careless.pause_at = 300;
        careless.handling_at = 400;
        runs.push_back({name + "-careless", careless});
        test::Script fifty = careful;
        fifty.seed = 50 + mode;
        fifty.blunders_in_100 = 5;
        fifty.dt_ticks = 96;
        fifty.most_frames = 50 * 60;
        runs.push_back({name + "-50hz", fifty});
    }
    return runs;
}

bool holds(const Recording& recording) {
    return std::any_of(recording.entries.begin(), recording.entries.end(), [](const ReplayEntry& entry) {
        return entry.kind == EntryKind::Frames && !entry.frame.countdown && (entry.frame.pressed & keys::HOLD) != 0;
    });
}

int write_runs(const fs::path& directory) {
    std::error_code error;
    fs::create_directories(directory, error);
    bool twist = false;
    bool quad = false;
    bool hold = false;
    bool top_out = false;
    for (const Named& run : scripts()) {
        const test::ScriptedRun played = test::play_script(run.script);
        if (!write_file(directory / (run.name + ".replay"), encode(played.replay)) ||
            !write_file(directory / (run.name + ".end"), snapshot(played.game) + "\n")) {
            std::fprintf(stderr, "replay_maker: cannot write in %s\n", directory.c_str());
            return 1;
        }
        twist = twist || played.game.twists > 0;
        quad = quad || played.game.quads > 0;
        hold = hold || holds(played.replay.recording);
        top_out = top_out || (played.game.ended && !played.game.won);
        std::printf("%s: %u pieces, %u lines, score %u, %u T-spins, %u four-row clears%s\n", run.name.c_str(),
                    played.game.pieces, played.game.lines, played.game.score, played.game.twists, played.game.quads,
                    played.game.ended ? (played.game.won ? ", won" : ", topped out") : "");
    }
    if (!twist || !quad || !hold || !top_out) {
        std::fprintf(stderr, "replay_maker: the runs lack a%s%s%s%s\n", twist ? "" : " T-spin",
                     quad ? "" : " four-row clear", hold ? "" : " hold", top_out ? "" : " top-out");
        return 1;
    }
    return 0;
}

int check_runs(const fs::path& directory) {
    std::vector<fs::path> files;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, error)) {
        if (entry.path().extension() == ".replay") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "replay_maker: no replay in %s\n", directory.c_str());
        return 1;
    }
    int status = 0;
    for (const fs::path& file : files) {
        const std::optional<std::string> bytes = read_file(file);
        const std::optional<std::string> end = read_file(fs::path(file).replace_extension(".end"));
        const DecodedReplay decoded = bytes ? decode_replay(*bytes) : DecodedReplay{};
        if (!decoded.replay || !end) {
            std::fprintf(stderr, "replay_maker: %s: %s\n", file.c_str(),
                         decoded.replay ? "no .end beside it" : describe(decoded.fault));
            status = 1;
            continue;
        }
        const Game played = play_through(decoded.replay->recording);
        const bool same = snapshot(played) + "\n" == *end;
        std::printf("%s: %s\n", file.filename().c_str(), same ? "the same final state" : "another final state");
        if (!same) status = 1;
    }
    return status;
}

int alter(const std::string& how, const fs::path& from, const fs::path& to) {
    const std::optional<std::string> bytes = read_file(from);
    DecodedReplay decoded = bytes ? decode_replay(*bytes) : DecodedReplay{};
    if (!decoded.replay || (how != "score" && how != "in-play")) return 2;
    ++decoded.replay->result.score;
    return write_file(to, how == "score" ? encode(*decoded.replay) : encode(decoded.replay->recording)) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "write") == 0) return write_runs(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "check") == 0) return check_runs(argv[2]);
    if (argc == 5 && std::strcmp(argv[1], "alter") == 0) return alter(argv[2], argv[3], argv[4]);
    std::fprintf(stderr, "usage: %s write DIR | check DIR | alter score|in-play IN OUT\n", argv[0]);
    return 2;
}
