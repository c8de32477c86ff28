// The program's window and life cycle, seen from outside.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "harness.hpp"

// Runs the program as a separate process and judges it by its window, exit status and stderr. Two
// tests go through a Session, while the last spawns the program itself to control its whole
// environment.
extern char** environ;

namespace nyrel::testing {
namespace {

using namespace std::chrono_literals;

TEST(Window, FillsTheDisplayAndIsTitledNyrelStack) {
    Session game({.width = 1280, .height = 720});
    ASSERT_TRUE(game.start());
    EXPECT_EQ(game.window_size(), std::make_pair(1280, 720));
    EXPECT_EQ(game.window_title(), "Nyrel Stack");
}

TEST(Window, EscapeDoesNotCloseItButTheWindowManagerDoes) {
    Session game;
    ASSERT_TRUE(game.start());
    game.tap("Escape");
    // Closing would take a moment after the key, so an immediate check could pass too early.
    Program::wait(500ms);
    EXPECT_TRUE(game.running());

    game.close_window();
    const auto status = game.wait_exit();
    ASSERT_TRUE(status.has_value()) << "the program did not end after WM_DELETE_WINDOW";
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(game.stderr_text(), "");
}

TEST(Window, WithoutADisplayItSaysSoAndExitsWithOne) {
    const std::string program = program_path().string();
    const std::string err = ::testing::TempDir() + "/nyrel-no-display.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // O_TRUNC empties the file, so text left by an earlier run cannot satisfy the comparison
    // below.
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string home = "HOME=" + ::testing::TempDir();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    // HOME is the only variable passed, so a DISPLAY set for the test run does not reach the
    // program.
    char* envp[] = {home.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // WEXITSTATUS has meaning only after a normal exit; death by a signal stops the test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(read_file(err), "Error: \"could not open the display\"\n");
}

}  // namespace
}  // namespace nyrel::testing
