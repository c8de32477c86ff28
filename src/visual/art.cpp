// The renderer itself: its fonts (the Latin font always, and for the Chinese
// interface a Han font holding exactly the characters this module's own
// texts use) and the frame entry with its scene dispatch.
// A system font "PellanSans-Bold.ttf" in PELLAN_FONT_DIR replaces the
// built-in Han font when raylib loads it as a real font.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "text/files.hpp"
#include "text/utf8.hpp"
#include "visual/art.hpp"
#include "visual/backdrop.hpp"
#include "visual/canvas.hpp"
#include "visual/colour.hpp"
#include "visual/lettering.hpp"
#include "visual/look.hpp"
#include "visual/palette.hpp"
#include "visual/shaders.hpp"

namespace nyrel::embedded {
extern const unsigned char visual_source[];
extern const std::size_t visual_source_size;
}  // namespace nyrel::embedded

namespace nyrel {

using namespace kit;

namespace {

constexpr int BASE_SIZE = 56;
constexpr char SYSTEM_FONT[] = "PellanSans-Bold.ttf";

// Characters every font carries besides its own script: printable ASCII,
// the middle dot and the multiplication sign.
void append_common(std::vector<int>& set) {
    for (int c = 32; c <= 126; ++c) set.push_back(c);
    set.push_back(183);
    set.push_back(215);
}

bool power_of_two(int n) { return n > 0 && (n & (n - 1)) == 0; }

// The space raylib's own font loader leaves around each glyph of an atlas.
constexpr int GLYPH_PADDING = 4;

// A texture of a gray-alpha atlas image with its whole mipmap chain, built
// here from the image, before anything reaches the GPU. Mesa's llvmpipe builds
// the same chain, but compiles shaders for it first: some 85 ms, two thirds
// of the time from the window's mapping to the first frame. Reading an atlas
// back from its texture is no way round that: OpenGL ES 2.0 cannot read a
// gray-alpha texture back at all. An atlas of another kind is left to the
// driver to mipmap.
Texture2D mipmapped_texture(const Image& atlas) {
    constexpr int CHANNELS = 2;
    if (atlas.format != PIXELFORMAT_UNCOMPRESSED_GRAY_ALPHA || atlas.mipmaps != 1 || !power_of_two(atlas.width) ||
        !power_of_two(atlas.height)) {
        Texture2D texture = LoadTextureFromImage(atlas);
        GenTextureMipmaps(&texture);
        return texture;
    }
    const auto* base = static_cast<const std::uint8_t*>(atlas.data);
    const std::size_t base_size =
        std::size_t{CHANNELS} * static_cast<std::size_t>(atlas.width) * static_cast<std::size_t>(atlas.height);
    std::vector<std::uint8_t> chain(base, base + base_size);

    int levels = 1;
    std::size_t level_start = 0;
    for (int w = atlas.width, h = atlas.height; w > 1 || h > 1; ++levels) {
        const std::span<const std::uint8_t> level(chain.data() + level_start, chain.size() - level_start);
        const std::vector<std::uint8_t> next = next_mipmap(level, w, h, CHANNELS);
        level_start = chain.size();
        chain.insert(chain.end(), next.begin(), next.end());
        w = std::max(w / 2, 1);
        h = std::max(h / 2, 1);
    }
    const Image mipmapped{chain.data(), atlas.width, atlas.height, levels, atlas.format};
    return LoadTextureFromImage(mipmapped);
}

// The side of the block of white texels in the Latin atlas that raylib
// draws its shapes with (see white_block).
constexpr int WHITE_BLOCK = 64;
constexpr int BLOCK_MARGIN = 16;

// Paints a block of WHITE_BLOCK x WHITE_BLOCK opaque white texels into a
// gray-alpha atlas, at a place aligned to its side that lies BLOCK_MARGIN
// texels clear of every glyph's padding and of the atlas's edges (a glyph
// drawn small samples a smaller mipmap level, whose texels reach that far
// around it), and gives
// the one texel at its centre that shapes are
// drawn with; nothing when the atlas has no such place. With the shapes and
// the text on one texture, raylib puts both into one draw call. The atlas is
// mipmapped and sampled trilinearly: a shape thinner than a pixel samples a
// smaller mipmap level (one level for each halving), and the aligned block
// stays white around its centre through every level in which it is at least
// two texels wide, so a shape as thin as 2 / WHITE_BLOCK of a pixel still
// samples nothing but white.
std::optional<Rectangle> white_block(Image& atlas, const Font& font) {
    if (atlas.format != PIXELFORMAT_UNCOMPRESSED_GRAY_ALPHA) return std::nullopt;
    const auto free_at = [&](int x, int y) {
        for (int i = 0; i < font.glyphCount; ++i) {
            const Rectangle& r = font.recs[i];
            const float pad = static_cast<float>(font.glyphPadding + BLOCK_MARGIN);
            if (r.x - pad < static_cast<float>(x + WHITE_BLOCK) && static_cast<float>(x) < r.x + r.width + pad &&
                r.y - pad < static_cast<float>(y + WHITE_BLOCK) && static_cast<float>(y) < r.y + r.height + pad) {
                return false;
            }
        }
        return true;
    };
    auto* texels = static_cast<std::uint8_t*>(atlas.data);
    // From the bottom up, where the atlas packer leaves its free space; off
    // the atlas's edges too, since the texture repeats: a glyph at one edge
    // samples texels of the opposite one.
    const int last_x = atlas.width - WHITE_BLOCK - BLOCK_MARGIN;
    const int last_y = atlas.height - WHITE_BLOCK - BLOCK_MARGIN;
    for (int y = last_y - last_y % WHITE_BLOCK; y >= BLOCK_MARGIN; y -= WHITE_BLOCK) {
        for (int x = last_x - last_x % WHITE_BLOCK; x >= BLOCK_MARGIN; x -= WHITE_BLOCK) {
            if (!free_at(x, y)) continue;
            for (int row = y; row < y + WHITE_BLOCK; ++row) {
                for (int column = x; column < x + WHITE_BLOCK; ++column) {
                    const std::size_t at = (static_cast<std::size_t>(row) * static_cast<std::size_t>(atlas.width) +
                                            static_cast<std::size_t>(column)) * 2;
                    texels[at] = 255;
                    texels[at + 1] = 255;
                }
            }
            const float centre = static_cast<float>(WHITE_BLOCK / 2);
            return Rectangle{static_cast<float>(x) + centre, static_cast<float>(y) + centre, 1.0f, 1.0f};
        }
    }
    return std::nullopt;
}

// The atlases are rasterised at 56 px and drawn at 13 to 75 px. Minified
// four times with plain bilinear filtering, a glyph is sampled at a few texels
// of each 4 x 4 block and thin strokes of the Han characters drop out; with
// mipmaps and trilinear filtering every drawn pixel averages its whole block.
//
// The steps of raylib's LoadFontFromMemory for a TrueType font, with the
// atlas texture made with its mipmaps. Nothing when the font gives no glyph.
// With `shapes`, the atlas also gets the white block for raylib's shapes,
// and *shapes its texel (none when the atlas had no room).
std::optional<Font> load_font(std::span<const unsigned char> bytes, const std::vector<int>& set,
                              std::optional<Rectangle>* shapes = nullptr) {
    Font font{};
    font.baseSize = BASE_SIZE;
    font.glyphs = LoadFontData(bytes.data(), static_cast<int>(bytes.size()), BASE_SIZE, set.data(),
                               static_cast<int>(set.size()), FONT_DEFAULT, &font.glyphCount);
    if (font.glyphs == nullptr || font.glyphCount <= 0) {
        UnloadFontData(font.glyphs, font.glyphCount);
        return std::nullopt;
    }
    font.glyphPadding = GLYPH_PADDING;
    Image atlas = GenImageFontAtlas(font.glyphs, &font.recs, font.glyphCount, font.baseSize, font.glyphPadding, 0);
    if (shapes != nullptr) *shapes = white_block(atlas, font);
    font.texture = mipmapped_texture(atlas);
    // As raylib's loader does: each glyph's image becomes its part of the
    // atlas, which text drawn into images uses.
    for (int i = 0; i < font.glyphCount; ++i) {
        UnloadImage(font.glyphs[i].image);
        font.glyphs[i].image = ImageFromImage(atlas, font.recs[i]);
    }
    UnloadImage(atlas);
    if (font.texture.id == 0) {
        UnloadFont(font);
        return std::nullopt;
    }
    SetTextureFilter(font.texture, TEXTURE_FILTER_TRILINEAR);
    return font;
}

// A font carried in the program; it always loads.
Font built_in_font(const unsigned char* bytes, std::size_t size, const std::vector<int>& set,
                   std::optional<Rectangle>* shapes = nullptr) {
    std::optional<Font> font = load_font(std::span<const unsigned char>(bytes, size), set, shapes);
    if (!font && shapes != nullptr) *shapes = std::nullopt;
    return font ? *font : GetFontDefault();
}

// The system Han font, when the launcher names one that raylib loads as a
// real font. raylib answers data it cannot parse with its default font,
// which the texture comparison rejects.
std::optional<Font> system_font(const std::vector<int>& set, const std::optional<std::string>& dir) {
    if (!dir) return std::nullopt;
    const std::filesystem::path path = std::filesystem::path(*dir) / SYSTEM_FONT;
    if (path.string().find('\0') != std::string::npos) return std::nullopt;

    // Read like every other file from outside: a regular file only, never
    // waited on (a pipe or a device swapped in), and never more than a whole
    // face of a large Han font.
    static_assert(MAX_FONT_FILE <= INT_MAX, "raylib takes the size of a font file as an int");
    const std::optional<std::string> file = read_small_file(path, MAX_FONT_FILE);
    if (!file) return std::nullopt;
    const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(file->data()), file->size());
    // raylib's TrueType reader trusts every offset in the file and does all
    // the work the outlines ask for; only a font whose tables and outlines for
    // these characters check out, and that maps every one of them, is used.
    if (!usable_font(bytes, set, BASE_SIZE)) return std::nullopt;

    return load_font(bytes, set);
}

}  // namespace

std::vector<std::uint8_t> next_mipmap(std::span<const std::uint8_t> texels, int width, int height, int channels) {
    const auto mean = [](unsigned a, unsigned b) { return (a + b + 1) / 2; };
    const int next_width = std::max(width / 2, 1);
    const int next_height = std::max(height / 2, 1);
    const auto at = [&](int x, int y, int c) {
        return texels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) *
                          static_cast<std::size_t>(channels) +
                      static_cast<std::size_t>(c)];
    };
    std::vector<std::uint8_t> next(static_cast<std::size_t>(next_width) * static_cast<std::size_t>(next_height) *
                                   static_cast<std::size_t>(channels));
    std::size_t out = 0;
    for (int y = 0; y < next_height; ++y) {
        // A side of 1 takes its one texel twice.
        const int top = 2 * y, bottom = height > 1 ? 2 * y + 1 : 2 * y;
        for (int x = 0; x < next_width; ++x) {
            const int left = 2 * x, right = width > 1 ? 2 * x + 1 : 2 * x;
            for (int c = 0; c < channels; ++c) {
                next[out++] = static_cast<std::uint8_t>(mean(mean(at(left, top, c), at(right, top, c)),
                                                             mean(at(left, bottom, c), at(right, bottom, c))));
            }
        }
    }
    return next;
}

std::vector<int> latin_set() {
    std::vector<int> set;
    set.reserve(97);
    append_common(set);
    return set;
}

std::vector<int> han_set(std::string_view source) {
    std::vector<int> set;
    for (std::size_t i = 0; i < source.size();) {
        const int codepoint = next_codepoint(source, i);
        if (codepoint >= kit::FIRST_HAN) set.push_back(codepoint);
    }
    append_common(set);
    for (int arrow = 8592; arrow <= 8595; ++arrow) set.push_back(arrow);
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
    return set;
}

std::string_view visual_source() {
    return {reinterpret_cast<const char*>(embedded::visual_source), embedded::visual_source_size};
}

Art::Art(bool chinese, const Launch& launch) : zh(chinese) {
    shaders = kit::load_shaders();
    std::optional<Rectangle> shapes;
    latin = built_in_font(embedded::latin_font, embedded::latin_font_size, latin_set(), &shapes);
    // Shapes drawn from the Latin atlas share the text's draw calls.
    if (shapes) SetShapesTexture(latin.texture, *shapes);
    if (!zh) return;

    const std::vector<int> set = han_set(visual_source());
    std::optional<Font> chosen = system_font(set, launch.font_dir);
    han = chosen ? *chosen : built_in_font(embedded::han_font, embedded::han_font_size, set);
}

std::uint64_t Art::draw(const App& app) const {
    const float sw = static_cast<float>(GetScreenWidth());
    const float sh = static_cast<float>(GetScreenHeight());
    const Fit canvas = fit(sw, sh);

    begin_look(true);
    note_values(sw, sh);
    BeginDrawing();
    ClearBackground(rgb(BLACK));
    Camera2D camera{};
    camera.offset = Vector2{canvas.x, canvas.y};
    camera.target = Vector2{0.0f, 0.0f};
    camera.rotation = 0.0f;
    camera.zoom = canvas.scale;
    BeginMode2D(camera);
    begin_shading(shaders);
    stage(app);
    end_shading(shaders);
    EndMode2D();
    EndDrawing();
    return end_look();
}

std::uint64_t Art::look(const App& app) const {
    begin_look(false);
    note_values(static_cast<float>(GetScreenWidth()), static_cast<float>(GetScreenHeight()));
    stage(app);
    return end_look();
}

void Art::stage(const App& app) const {
    const float orbit = app.data.options.motion ? app.time : 0.0f;
    const std::uint32_t colour = app.game ? accent(app.game->level()) : GLOW;
    backdrop(orbit, colour, shaders);

    switch (app.scene) {
        case Scene::Home: home(app, orbit); break;
        case Scene::Select: mode_select(app); break;
        case Scene::Guide: guide(); break;
        case Scene::Options: options(app); break;
        case Scene::Handling: handling(app); break;
        case Scene::Controls: controls(app); break;
        case Scene::Play:
        case Scene::Pause:
        case Scene::Result:
            if (app.game) playfield(app, *app.game, colour);
            if (app.scene == Scene::Pause) pause(app);
            if (app.scene == Scene::Result && !app.menu.peek) result(app, colour);
            break;
        case Scene::Confirm:
            if (app.replace_prompt()) {
                mode_select(app);
            } else if (app.game) {
                playfield(app, *app.game, colour);
            }
            confirm(app);
            break;
    }
}

Art::~Art() {
    SetShapesTexture(Texture2D{}, Rectangle{});  // raylib's own white texel again
    if (han) UnloadFont(*han);
    UnloadFont(latin);
    kit::unload_shaders(shaders);
}

}  // namespace nyrel
