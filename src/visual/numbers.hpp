// How the screens write numbers: a time as a clock, a score in six digits.
#pragma once

#include <cstdint>
#include <string>

namespace nyrel {

// minutes:seconds.hundredths, e.g. 01:23.45; negative and NaN read 00:00.00.
std::string clock(float seconds);

// A number with at least six digits, zero-padded.
std::string six_digits(std::uint32_t value);

}  // namespace nyrel
