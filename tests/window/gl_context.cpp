// Why the window did not open, as the program says it: a display that opened
// without the GL context the program draws with has a message of its own,
// apart from a display that could not be opened at all.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.hpp"

namespace nyrel::testing {
namespace {

struct Failure {
    const char* name;
    Environment environment;
    const char* message;
};

// Mesa caps desktop GL below the 3.3 of the desktop build, and OpenGL ES below
// the 2.0 of the ES build, so either build fails to make its context.
const std::vector<Failure> FAILURES = {
    {"GlCappedBelowWhatTheProgramAsksFor",
     Environment{{{"MESA_GL_VERSION_OVERRIDE", "2.1"}, {"MESA_GLES_VERSION_OVERRIDE", "1.1"}}, {}},
     "Error: \"could not create an OpenGL context\"\n"},
    {"NoDisplayToOpen", Environment{{}, {"DISPLAY"}}, "Error: \"could not open the display\"\n"},
};

void PrintTo(const Failure& failure, std::ostream* out) { *out << failure.name; }

class WindowFailure : public ::testing::TestWithParam<Failure> {};

TEST_P(WindowFailure, IsReportedByItsOwnLineAndStatusOne) {
    Session game({.environment = GetParam().environment});
    EXPECT_EQ(game.wait_exit(), 1);
    EXPECT_EQ(game.stderr_text(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Window, WindowFailure, ::testing::ValuesIn(FAILURES),
                         [](const ::testing::TestParamInfo<Failure>& failure) { return failure.param.name; });

}  // namespace
}  // namespace nyrel::testing
