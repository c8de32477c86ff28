// Writes the fuzzers' seed corpora with the program's own writers:
//   <out>/progress  progress files from serialize() of real records,
//   <out>/snapshot  snapshot() of runs played for a while in every mode,
//   <out>/replay    replay files of scripted runs in every mode, ended and in play,
//   <out>/mapping   the carried default mapping and configurations built on it,
//   <out>/font      fonts made for the renderer's Han set: a plain one, and the
//                   kinds hostile platform fonts were, at the check's bounds
//                   and one step past them.
// Usage: fuzz_seeds <out>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "font_build.hpp"
#include "game/replay_file.hpp"
#include "placing_player.hpp"
#include "text/json.hpp"
#include "visual/art.hpp"

namespace nyrel::embedded {
extern const unsigned char default_mapping[];
extern const std::size_t default_mapping_size;
extern const unsigned char reserved_keys[];
extern const std::size_t reserved_keys_size;
}  // namespace nyrel::embedded

namespace {

namespace fs = std::filesystem;

void write_seed(const fs::path& directory, const std::string& name, std::string_view bytes) {
    fs::create_directories(directory);
    std::ofstream(directory / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A run played with a fixed mix of moves until it has locked `locks` pieces
// (or ended); the states along the way are the snapshots of real play.
std::vector<nyrel::Game> play(nyrel::Mode mode, std::uint64_t seed, int locks) {
    std::vector<nyrel::Game> states;
    nyrel::Game game(mode, seed);
    std::uint64_t state = seed * 0x9e3779b97f4a7c15u + 1;
    int locked = 0;
    while (!game.ended && locked < locks) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        bool did_lock = false;
        switch (state % 6) {
        case 0: game.shift(-1); break;
        case 1: game.shift(1); break;
        case 2: game.rotate((state >> 8) % 2 == 0); break;
        case 3: game.hold(); break;
        case 4: did_lock = game.hard_drop().has_value(); break;
        default: did_lock = game.step((state >> 8) % 2 == 0, false, 0.06f).has_value(); break;
        }
        if (did_lock) {
            ++locked;
            if (locked % 3 == 0) states.push_back(game);
        }
    }
    states.push_back(game);
    return states;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <out>\n", argv[0]);
        return 2;
    }
    const fs::path out = argv[1];

    // Runs in every mode, fresh and after some play, from small and full-width seeds.
    std::vector<nyrel::Game> runs;
    constexpr std::array<nyrel::Mode, 4> modes{nyrel::Mode::Marathon, nyrel::Mode::Sprint, nyrel::Mode::Practice,
                                               nyrel::Mode::Ultra};
    for (const nyrel::Mode mode : modes) {
        runs.emplace_back(mode, 1);
        for (const std::uint64_t seed : {std::uint64_t{7}, std::uint64_t{0xfedcba9876543210u}}) {
            for (const nyrel::Game& game : play(mode, seed, 30)) runs.push_back(game);
        }
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        write_seed(out / "snapshot", "run-" + std::to_string(i), nyrel::snapshot(runs[i]));
    }

    // Replays of scripted runs: short ones that end by a top-out, Sprint's
    // forty lines and the time they were given, each with a pause and new
    // handling on the way, and the same runs still in play.
    for (std::size_t mode = 0; mode < nyrel::MODE_COUNT; ++mode) {
        for (const int blunders : {0, 40}) {
            nyrel::test::Script script;
            script.mode = static_cast<nyrel::Mode>(mode);
            script.seed = 5 + mode;
            script.blunders_in_100 = blunders;
            script.most_frames = 60 * 60;
            script.pause_at = 200;
            script.handling_at = 300;
            script.dt_ticks = blunders == 0 ? 80 : 96;
            const nyrel::test::ScriptedRun run = nyrel::test::play_script(script);
            const std::string name = std::string(nyrel::rules(script.mode).name) + "-" + std::to_string(blunders);
            write_seed(out / "replay", name, nyrel::encode(run.replay));
            write_seed(out / "replay", name + "-in-play", nyrel::encode(run.replay.recording));
        }
    }

    // Progress records: defaults, settings and records, and checkpoints.
    std::vector<nyrel::Data> records;
    records.emplace_back();
    nyrel::Data settings;
    settings.options = {false, true, false, true};
    settings.best(nyrel::Mode::Marathon).score = 4294967295u;
    settings.best(nyrel::Mode::Sprint).time = 83.45f;
    settings.best(nyrel::Mode::Ultra).score = 61250;
    records.push_back(settings);
    // Handling away from its defaults, soft drop at its instant end.
    nyrel::Data handling;
    handling.options.repeat_delay = 0.05f;
    handling.options.repeat_interval = 0.0f;
    handling.options.soft_drop = 0.0f;
    records.push_back(handling);
    // The player's bindings: a key swapped between two controls, a pad
    // button given to a hidden control.
    nyrel::Data bindings;
    bindings.remap.keyboard[static_cast<std::size_t>(nyrel::input::Control::left)] =
        std::vector<std::size_t>{*nyrel::input::key_index("KeyJ")};
    bindings.remap.keyboard[static_cast<std::size_t>(nyrel::input::Control::b)] = std::vector<std::size_t>{
        *nyrel::input::key_index("Backspace"), *nyrel::input::key_index("ArrowLeft"), *nyrel::input::key_index("KeyA")};
    bindings.remap.pad[static_cast<std::size_t>(nyrel::input::Control::x)] =
        std::vector<std::size_t>{static_cast<std::size_t>(nyrel::input::PadInput::east)};
    records.push_back(bindings);
    // The program stores only live runs as checkpoints.
    for (std::size_t i = 0; i < runs.size(); i += 2) {
        if (runs[i].ended) continue;
        nyrel::Data data;
        data.best(nyrel::Mode::Marathon).score = static_cast<std::uint32_t>(i * 1000);
        if (i % 2 == 0) data.best(nyrel::Mode::Sprint).time = 40.0f + static_cast<float>(i) / 7.0f;
        data.checkpoint = runs[i];
        records.push_back(data);
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        write_seed(out / "progress", "record-" + std::to_string(i), nyrel::serialize(records[i]));
    }

    // The carried mapping documents and configurations derived from the default.
    const std::string_view default_mapping(reinterpret_cast<const char*>(nyrel::embedded::default_mapping),
                                           nyrel::embedded::default_mapping_size);
    const std::string_view reserved(reinterpret_cast<const char*>(nyrel::embedded::reserved_keys),
                                    nyrel::embedded::reserved_keys_size);
    write_seed(out / "mapping", "default", default_mapping);
    write_seed(out / "mapping", "reserved", reserved);
    const std::optional<nlohmann::json> document = nyrel::parse_json(default_mapping);
    if (document) {
        nlohmann::json edited = *document;
        edited["keyboard"]["a"] = {"Escape", "KeyL", "KeyL", 5, "KeyM"};
        edited["gamepad"]["b"] = nlohmann::json::array();
        edited["sticks"]["left"]["deadzone"] = 1.5;
        edited["sticks"]["right"]["deadzone"] = -0.25;
        write_seed(out / "mapping", "edited", edited.dump());
        nlohmann::json sections = nlohmann::json::object();
        sections["version"] = 1;
        sections["keyboard"] = (*document)["keyboard"];
        write_seed(out / "mapping", "keyboard-only", sections.dump());
    }

    // Fonts for every character of the Han set.
    namespace fonts = nyrel::testing::fonts;
    const std::vector<int> set = nyrel::han_set(nyrel::visual_source());
    const int budget = static_cast<int>(nyrel::FONT_WORK_PER_CHARACTER);
    const std::pair<const char*, nyrel::testing::FontDescription> made[] = {
        {"plain", fonts::plain(set)},
        {"deep-composites", fonts::deep_composites(set)},
        {"composites-8-deep", fonts::deep_composites(set, 8, 1)},
        {"composite-chain", fonts::deep_composites(set, 30000, 1)},
        {"wide-composite", fonts::wide_composite(set)},
        {"wide-composite-of-points", fonts::wide_composite(set, 65000, true)},
        {"composite-of-the-budget", fonts::wide_composite(set, budget - 1)},
        {"far-points", fonts::far_points(set)},
        {"flat-metrics", fonts::flat_metrics(set)},
        {"lone-control-point", fonts::lone_control_point(set)},
        {"zigzag-of-the-budget", fonts::zigzag(set, budget - 2)},
        {"zigzag-past-the-budget", fonts::zigzag(set, budget - 1)},
    };
    for (const auto& [name, description] : made) {
        const std::vector<unsigned char> font = nyrel::testing::build_font(description);
        write_seed(out / "font", std::string(name) + ".ttf",
                   std::string_view(reinterpret_cast<const char*>(font.data()), font.size()));
    }
    return 0;
}
