/*
 * Walks a text one code point at a time to decide how it is lettered: which font it needs, and
 * whether a chip draws strokes. The walks rely on next_codepoint to move the index forward, since
 * the loops do not.
 */
#include "visual/lettering.hpp"

#include <algorithm>
#include <array>

#include "text/utf8.hpp"

namespace nyrel::kit {

namespace {

constexpr std::array<Arrow, 4> ARROWS{{
    {0x2190, -1.0f, 0.0f},  // left
    {0x2191, 0.0f, -1.0f},  // up
    {0x2192, 1.0f, 0.0f},   // right
    {0x2193, 0.0f, 1.0f},   // down
}};

std::size_t codepoint_count(std::string_view s) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < s.size(); next_codepoint(s, i)) ++count;
    return count;
}

}  // namespace

bool has_han(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        if (next_codepoint(s, i) >= FIRST_HAN) return true;
    }
    return false;
}

bool fits_text_buffer(std::string_view s) { return s.size() < TEXT_BUFFER; }

const Arrow* arrow_of(int codepoint) {
    for (const Arrow& arrow : ARROWS) {
        if (arrow.codepoint == codepoint) return &arrow;
    }
    return nullptr;
}

bool is_arrow_chip(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        if (arrow_of(next_codepoint(s, i)) != nullptr) return true;
    }
    return false;
}

// Arrow chips ignore text_width: "↓" is 23 wide, while "↑↓" and "← →" both take 36. Other texts
// get 13 of padding, so a width of 40 gives 53.
float chip_width(std::string_view s, float text_width) {
    if (is_arrow_chip(s)) return codepoint_count(s) == 1 ? 23.0f : 36.0f;
    return std::max(text_width + 13.0f, 23.0f);
}

}  // namespace nyrel::kit
