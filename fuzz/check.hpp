// A property check inside a fuzz target: a failed one prints what broke and
// aborts, which libFuzzer records as a crash with the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace nyrel::fuzz {

inline void require(bool holds, const char* property) {
    if (holds) return;
    std::fprintf(stderr, "property broken: %s\n", property);
    std::abort();
}

// What every JSON reader refuses before parsing: a byte-order mark at the
// start, or a NUL byte anywhere.
inline bool has_mark_or_nul(std::string_view text) {
    return text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos;
}

}  // namespace nyrel::fuzz
