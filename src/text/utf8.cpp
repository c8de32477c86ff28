// UTF-8 decoding.
#include "text/utf8.hpp"

namespace nyrel {

// Turns UTF-8 bytes into code points, one character at a time. decode_utf8 takes the length and
// top bits from the lead byte, then six bits from each byte after it. next_codepoint advances by
// the length it reports, and is_utf8 repeats that until the end or the first -1. Since a length is
// at least 1 even on failure, such a loop always ends.
Utf8Char decode_utf8(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(at);
    if (lead < 0x80) return {static_cast<int>(lead), 1};
    std::size_t length = 0;
    int value = 0;
    // The second byte's range rules out overlong forms (after E0 and F0),
    // surrogates (after ED) and values past U+10FFFF (after F4).
    unsigned low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = static_cast<int>(lead & 0x1Fu);
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = static_cast<int>(lead & 0x0Fu);
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = static_cast<int>(lead & 0x07u);
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        // 80 to C1 and F5 to FF cannot start a character; the defaults skip that one byte.
        return {};
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (at + k >= text.size()) return {-1, k};
        const unsigned next = byte(at + k);
        const unsigned lo = k == 1 ? low : 0x80;
        const unsigned hi = k == 1 ? high : 0xBF;
        // The offending byte is not counted, so the next decode starts on it: E2 41 gives -1 with
        // length 1, then 41.
        if (next < lo || next > hi) return {-1, k};
        // For E2 82 AC, value goes 2, 130, 8364 (U+20AC).
        value = (value << 6) | static_cast<int>(next & 0x3Fu);
    }
    return {value, length};
}

int next_codepoint(std::string_view text, std::size_t& at) {
    const Utf8Char character = decode_utf8(text, at);
    at += character.length;
    return character.codepoint;
}

bool is_utf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        if (next_codepoint(bytes, at) < 0) return false;
    }
    return true;
}

}  // namespace nyrel
