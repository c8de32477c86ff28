// Fuzzes the system font check, then hands every font it lets through to
// raylib's own TrueType reader (LoadFontData: outlines, boxes, advances and
// the glyph bitmaps) and atlas builder (GenImageFontAtlas; no GL) with the
// Han set the game loads at 56 pixels: everything LoadFontFromMemory does
// before the texture upload. The run gives each input a time and memory
// budget (fuzz/fuzz.sh), so a font the check lets through that keeps the
// reader busy or takes much memory is a finding as much as a crash is.
// raylib is not built with the sanitizers, so the data sits right before a
// page that may not be touched: a read past its end stops at once. Where the
// build has raylib's source, the same reader (its bundled stb_truetype.h) is
// also compiled in here, with the sanitizers, and driven through the calls
// LoadFontData makes, so that a read past any of its own buffers shows too.
// Properties: every character of the set loads (the check takes only fonts
// that map them all), and no glyph bitmap is larger than the check allows.
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include <raylib.h>

#include "check.hpp"
#include "visual/art.hpp"

#ifdef NYREL_STB_TRUETYPE
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Weverything"
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include NYREL_STB_TRUETYPE
#pragma clang diagnostic pop
#endif

namespace {

constexpr int SIZE = 56;

void require_small(int width, int height) {
    nyrel::fuzz::require(width <= 2 * SIZE && height <= 2 * SIZE, "no glyph bitmap is larger than the check allows");
}

#ifdef NYREL_STB_TRUETYPE
// What LoadFontData asks of the reader for each character of the set.
void read_as_raylib_does(const unsigned char* bytes, const std::vector<int>& set) {
    stbtt_fontinfo info{};
    if (!stbtt_InitFont(&info, bytes, 0)) return;
    const float scale = stbtt_ScaleForPixelHeight(&info, static_cast<float>(SIZE));
    int ascent = 0, descent = 0, gap = 0;
    stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
    for (const int codepoint : set) {
        if (stbtt_FindGlyphIndex(&info, codepoint) <= 0) continue;
        int width = 0, height = 0, x = 0, y = 0, advance = 0;
        unsigned char* bitmap = stbtt_GetCodepointBitmap(&info, scale, scale, codepoint, &width, &height, &x, &y);
        stbtt_GetCodepointHMetrics(&info, codepoint, &advance, nullptr);
        if (bitmap != nullptr) require_small(width, height);
        stbtt_FreeBitmap(bitmap, nullptr);
    }
}
#endif

// The data copied to the end of a private mapping, followed by a guard page.
class Fenced {
public:
    Fenced(const std::uint8_t* data, std::size_t size) {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        length_ = (size + page - 1) / page * page + page;
        void* base = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        nyrel::fuzz::require(base != MAP_FAILED, "the fuzz target maps its buffer");
        base_ = static_cast<unsigned char*>(base);
        nyrel::fuzz::require(mprotect(base_ + length_ - page, page, PROT_NONE) == 0, "the guard page is set");
        bytes_ = base_ + length_ - page - size;
        if (size > 0) std::memcpy(bytes_, data, size);
    }
    ~Fenced() { munmap(base_, length_); }
    Fenced(const Fenced&) = delete;
    Fenced& operator=(const Fenced&) = delete;

    const unsigned char* bytes() const { return bytes_; }

private:
    unsigned char* base_ = nullptr;
    unsigned char* bytes_ = nullptr;
    std::size_t length_ = 0;
};

}  // namespace

// raylib's LoadFontData gives U+0020 and U+3000 a blank image as wide as
// their advance, put over the bitmap it has just rasterised for them: a font
// whose space has an outline leaks that bitmap, a few kilobytes once per
// load. That is raylib's own, harmless in the game (two fonts, loaded once),
// and no finding of this target; the leak checker passes over it. Leaks
// anywhere else, the font check's included, still count.
extern "C" const char* __lsan_default_suppressions() { return "leak:LoadFontData\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<int> set = [] {
        SetTraceLogLevel(LOG_NONE);
        return nyrel::han_set(nyrel::visual_source());
    }();
    if (size > static_cast<std::size_t>(INT_MAX)) return 0;
    const Fenced font(data, size);
    if (!nyrel::usable_font(std::span<const unsigned char>(font.bytes(), size), set, SIZE)) return 0;

#ifdef NYREL_STB_TRUETYPE
    read_as_raylib_does(font.bytes(), set);
#endif
    int count = 0;
    GlyphInfo* glyphs = LoadFontData(font.bytes(), static_cast<int>(size), SIZE, set.data(),
                                     static_cast<int>(set.size()), FONT_DEFAULT, &count);
    nyrel::fuzz::require(glyphs != nullptr && count == static_cast<int>(set.size()),
                         "every character of the set loads");
    for (int i = 0; i < count; ++i) require_small(glyphs[i].image.width, glyphs[i].image.height);
    // The atlas as LoadFontFromMemory builds it: 4 pixels around each glyph.
    Rectangle* recs = nullptr;
    Image atlas = GenImageFontAtlas(glyphs, &recs, count, SIZE, 4, 0);
    nyrel::fuzz::require(atlas.data != nullptr && recs != nullptr, "the atlas is built");
    UnloadImage(atlas);
    MemFree(recs);
    UnloadFontData(glyphs, count);
    return 0;
}
