// How the renderer letters its texts: a text in both languages, the letter
// spacing, which font a text takes, whether raylib's text buffer holds it,
// and the arrows a key chip draws as strokes instead of letters.
#pragma once

#include <cstddef>
#include <string_view>

namespace nyrel::kit {

// One text in both languages.
struct Pair {
    std::string_view en;
    std::string_view zh;
};

inline constexpr float SPACING = 0.42f;  // letter spacing of every text

// The first character that selects the Han font.
inline constexpr int FIRST_HAN = 0x2e80;
// Whether a text holds a character that selects the Han font.
bool has_han(std::string_view s);

// raylib's text calls take a NUL-terminated copy of this many bytes at most.
inline constexpr std::size_t TEXT_BUFFER = 256;
// A text is drawn only when it fits the text buffer with its NUL.
bool fits_text_buffer(std::string_view s);

// The four arrow characters a chip draws as strokes, with their directions.
struct Arrow {
    int codepoint;
    float dx;
    float dy;
};
// The arrow a character stands for, or null.
const Arrow* arrow_of(int codepoint);
// Whether a chip's text holds an arrow, and so is drawn as strokes.
bool is_arrow_chip(std::string_view s);

// Width of a key chip for s, given the width of s at size 14.
float chip_width(std::string_view s, float text_width);

}  // namespace nyrel::kit
