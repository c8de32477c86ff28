// The check a system font passes before raylib's TrueType reader is given
// it. Below the renderer: it reads bytes and knows nothing of Art.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace nyrel {

// Whether raylib's TrueType reader can load every character of codepoints
// from a font file at pixel_height without reading outside the data and
// within a bounded work and memory: a TrueType (glyf) font that maps each of
// those characters, whose tables, character map and glyph outlines for them
// all lie where they claim, whose points stay near their glyphs' boxes and
// whose outlines, parts expanded, cost at most FONT_WORK_PER_CHARACTER steps
// of the reader per character on the whole.
bool usable_font(std::span<const unsigned char> data, std::span<const int> codepoints, int pixel_height);
// A step is one glyph the reader builds, one point it decodes or one point it
// copies from a composite's part into the composite.
constexpr std::uint64_t FONT_WORK_PER_CHARACTER = 1000;
// The largest system font file that is read, in bytes: room for a whole face
// of a large Han font (a face of AR PL UMing is 20.7 MB).
constexpr std::size_t MAX_FONT_FILE = 32u << 20;

}  // namespace nyrel
