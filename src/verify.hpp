// The command line's check of a replay file: `nyrel-stack --verify FILE`
// plays the file's run through the rules, with no window and no sound, and
// says whether it comes to the numbers the file holds.
#pragma once

#include <cstdio>

namespace nyrel {

// Exit statuses of a verification.
inline constexpr int VERIFIED = 0;
inline constexpr int UNREADABLE = 1;  // no finished replay could be read from the file
inline constexpr int MISMATCH = 3;

// Reads the replay at path (bounded and non-blocking, like every file from
// outside), plays it through and prints one line to out: the mode, score,
// lines, time and pieces it came to, and whether they match the file's.
// A file that cannot be read is one line on err instead.
int verify_replay(const char* path, std::FILE* out, std::FILE* err);

// What `--help` prints.
void print_usage(std::FILE* out);

}  // namespace nyrel
