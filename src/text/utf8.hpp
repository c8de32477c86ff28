// UTF-8: decoding a character and checking a text.
#pragma once

#include <cstddef>
#include <string_view>

namespace nyrel {

// One character of a UTF-8 text: its code point and the bytes it takes. An
// ill-formed sequence (a stray continuation byte, a cut-short sequence, an
// overlong form, a UTF-16 surrogate, a value past U+10FFFF) has no code
// point (-1), and its length is that of its maximal subpart, at least 1: a
// reader that replaces each with one mark follows the Unicode practice.
struct Utf8Char {
    int codepoint = -1;
    std::size_t length = 1;
};
// The character at text[at], which must lie inside text.
Utf8Char decode_utf8(std::string_view text, std::size_t at);

// Decodes the character at text[at] and moves at past it; -1 for an
// ill-formed sequence.
int next_codepoint(std::string_view text, std::size_t& at);

// Whether bytes are well-formed UTF-8 throughout.
bool is_utf8(std::string_view bytes);

}  // namespace nyrel
