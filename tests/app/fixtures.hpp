// What the tests of the App share: frames of controls, scripted save calls,
// a launch that saves in a directory, and runs set up for their cases.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.hpp"
#include "support.hpp"

namespace nyrel::test {

using input::Control;
using namespace controls;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::string_view DEFAULT_FILE =
    R"({"options":{"music":true,"sound":true,"ghost":true,"motion":true},"best_score":0,"best_sprint":null,"checkpoint":null})";

using Recorder = RecordingPlayer<CuePlayer, Cue>;

// One updated frame: pressed controls count as held too, as they do when the
// frame loop folds a real press.
inline void frame(App& app, Recorder& audio, std::uint32_t held, std::uint32_t pressed, float dt) {
    app.update(Controls{held | pressed, pressed}, audio, dt);
}

inline void press(App& app, Recorder& audio, std::uint32_t pressed) { frame(app, audio, 0, pressed, 0.016f); }

// Save calls that count completed writes of the progress file (renames) and
// open files, and can be told to fail one call or to write in small pieces.
struct SaveLog {
    enum class Call { None, MakeDirectory, Open, Write, Sync, Close, Rename };
    static inline int renames = 0;
    static inline int writes = 0;
    static inline int open_files = 0;
    static inline Call failing = Call::None;
    static inline int failure = 0;      // the errno of the failing call
    static inline bool choppy = false;  // at most 7 bytes a write, every other call EINTR

    static bool fails(Call call) {
        if (failing != call) return false;
        errno = failure;
        return true;
    }
    static SaveCalls calls() {
        renames = writes = open_files = failure = 0;
        failing = Call::None;
        choppy = false;
        SaveCalls calls = SaveCalls::real();
        calls.make_directory = [](const char* path, mode_t mode) {
            return fails(Call::MakeDirectory) ? -1 : ::mkdir(path, mode);
        };
        calls.open = [](const char* path, int flags, mode_t mode) {
            if (fails(Call::Open)) return -1;
            const int fd = ::open(path, flags, mode);
            if (fd >= 0) ++open_files;
            return fd;
        };
        calls.write = [](int fd, const void* data, size_t size) -> ssize_t {
            ++writes;
            if (fails(Call::Write)) return -1;
            if (!choppy) return ::write(fd, data, size);
            if (writes % 2 == 1) {
                errno = EINTR;
                return -1;
            }
            return ::write(fd, data, std::min<size_t>(size, 7));
        };
        calls.sync = [](int fd) { return fails(Call::Sync) ? -1 : ::fsync(fd); };
        calls.close = [](int fd) {
            --open_files;
            const int result = ::close(fd);
            return fails(Call::Close) ? -1 : result;
        };
        calls.rename = [](const char* from, const char* to) {
            if (fails(Call::Rename)) return -1;
            ++renames;
            return ::rename(from, to);
        };
        return calls;
    }
};

// A launch whose only variable is PELLAN_SAVE_DIR.
inline Launch saving_in(const std::filesystem::path& directory) {
    Launch launch;
    launch.save_dir = directory.string();
    return launch;
}

// A run whose stack reaches the spawn rows (column 9 left open so that no row
// is full): the next lock tops it out.
inline Game doomed_run(Mode mode) {
    Game game(mode, 3);
    for (int row = HIDDEN; row < H; ++row) {
        for (int col = 0; col < W - 1; ++col) game.grid[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)] = 1;
    }
    return game;
}

// A run in which a hard drop of the active I clears the bottom row.
inline Game one_row_from_clear(Mode mode) {
    Game game(mode, 3);
    for (int col = 0; col < W; ++col) {
        if (col < 3 || col > 6) game.grid[H - 1][static_cast<std::size_t>(col)] = 2;
    }
    game.active = Piece{Kind::I, 0, 3, 2};
    return game;
}

// An App in play, past the countdown, with a run of free space around a T.
inline App playing(Mode mode = Mode::Practice) {
    App app;
    app.game = Game(mode, 42);
    app.game->active = Piece{Kind::T, 0, 0, 4};
    app.enter_play();
    app.play.ready = 0.0f;
    return app;
}

inline bool is_menu_scene(Scene scene) {
    return scene == Scene::Home || scene == Scene::Select || scene == Scene::Guide || scene == Scene::Options ||
           scene == Scene::Replays;
}

}  // namespace nyrel::test
