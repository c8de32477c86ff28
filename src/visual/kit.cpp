// The drawing kit: colour arithmetic, raylib wrappers, text and the widgets
// shared by every screen, the background, and the frame entry with its scene
// dispatch.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "visual/art.hpp"
#include "visual/kit.hpp"
#include "text/text.hpp"

#include <rlgl.h>  // after raylib.h, whose Matrix it takes

namespace nyrel {

using namespace kit;

namespace {

inline constexpr float CANVAS_W = 640.0f;
inline constexpr float CANVAS_H = 480.0f;
inline constexpr std::size_t TEXT_BUFFER = 256;

bool has_han(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        if (next_codepoint(s, i) >= FIRST_HAN) return true;
    }
    return false;
}

// The four arrow characters a chip draws as strokes, with their directions.
struct Arrow {
    int codepoint;
    float dx;
    float dy;
};
constexpr std::array<Arrow, 4> ARROWS{{
    {0x2190, -1.0f, 0.0f},  // left
    {0x2191, 0.0f, -1.0f},  // up
    {0x2192, 1.0f, 0.0f},   // right
    {0x2193, 0.0f, 1.0f},   // down
}};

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

std::size_t codepoint_count(std::string_view s) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < s.size(); next_codepoint(s, i)) ++count;
    return count;
}

std::uint8_t alpha_of(float value) {
    if (!(value > 0.0f)) return 0;
    if (value >= 255.0f) return 255;
    return static_cast<std::uint8_t>(value);
}

}  // namespace

// --- Arithmetic -------------------------------------------------------------

std::uint32_t blend(std::uint32_t a, std::uint32_t b, float t) {
    std::uint32_t out = 0;
    for (const unsigned shift : {16u, 8u, 0u}) {
        const float l = static_cast<float>((a >> shift) & 0xff);
        const float r = static_cast<float>((b >> shift) & 0xff);
        const float mixed = std::clamp(std::round(l + (r - l) * t), 0.0f, 255.0f);
        out |= static_cast<std::uint32_t>(mixed) << shift;
    }
    return out;
}

std::string clock(float seconds) {
    const float scaled = seconds * 100.0f;
    std::uint32_t centis = 0;
    if (scaled >= 4294967296.0f) {
        centis = UINT32_MAX;
    } else if (scaled > 0.0f) {
        centis = static_cast<std::uint32_t>(scaled);
    }
    char text[24];
    std::snprintf(text, sizeof text, "%02u:%02u.%02u", static_cast<unsigned>(centis / 6000),
                  static_cast<unsigned>((centis / 100) % 60), static_cast<unsigned>(centis % 100));
    return text;
}

Fit fit(float sw, float sh) {
    const float scale = std::min(sw / CANVAS_W, sh / CANVAS_H);
    return Fit{scale, (sw - CANVAS_W * scale) / 2.0f, (sh - CANVAS_H * scale) / 2.0f};
}

bool fits_text_buffer(std::string_view s) { return s.size() < TEXT_BUFFER; }

float chip_width(std::string_view s, float text_width) {
    if (is_arrow_chip(s)) return codepoint_count(s) == 1 ? 23.0f : 36.0f;
    return std::max(text_width + 13.0f, 23.0f);
}

std::uint8_t flash_alpha(float flash) { return alpha_of(flash * 780.0f); }

std::uint8_t mote_alpha(float life) { return alpha_of(life * 500.0f); }

std::uint32_t accent(std::size_t level) {
    const std::size_t sector = level == 0 ? 0 : (level - 1) / 3;
    return SECTORS[std::min(sector, SECTORS.size() - 1)];
}

namespace kit {

// --- Primitives -------------------------------------------------------------

void box_(float x, float y, float w, float h, std::uint32_t v) { DrawRectangleRec(Rectangle{x, y, w, h}, rgb(v)); }

void fill(float x, float y, float w, float h, Color c) { DrawRectangleRec(Rectangle{x, y, w, h}, c); }

void frame(float x, float y, float w, float h, std::uint32_t v) {
    DrawRectangleLinesEx(Rectangle{x, y, w, h}, 1.0f, rgb(v));
}

void line(float x1, float y1, float x2, float y2, Color c) { DrawLineV(Vector2{x1, y1}, Vector2{x2, y2}, c); }

void grad(int x, int y, int w, int h, std::uint32_t top, std::uint32_t bottom) {
    DrawRectangleGradientV(x, y, w, h, rgb(top), rgb(bottom));
}

void ring(float cx, float cy, float r, Color c) { DrawCircleLinesV(Vector2{cx, cy}, r, c); }

void tri(Vector2 a, Vector2 b, Vector2 c, std::uint32_t v) { DrawTriangle(a, b, c, rgb(v)); }

std::optional<Shader> load_flat_shader() {
    // The same GLSL dialect as raylib's default shader for the GL it runs on.
    const char* source = nullptr;
    switch (rlGetVersion()) {
        case RL_OPENGL_21:
            source = "#version 120\nvarying vec2 fragTexCoord;\nvarying vec4 fragColor;\n"
                     "void main() { gl_FragColor = fragColor; }\n";
            break;
        case RL_OPENGL_33:
        case RL_OPENGL_43:
            source = "#version 330\nin vec2 fragTexCoord;\nin vec4 fragColor;\nout vec4 finalColor;\n"
                     "void main() { finalColor = fragColor; }\n";
            break;
        case RL_OPENGL_ES_20:
            source = "#version 100\nprecision mediump float;\nvarying vec2 fragTexCoord;\nvarying vec4 fragColor;\n"
                     "void main() { gl_FragColor = fragColor; }\n";
            break;
        case RL_OPENGL_ES_30:
            source = "#version 300 es\nprecision mediump float;\nin vec2 fragTexCoord;\nin vec4 fragColor;\n"
                     "out vec4 finalColor;\nvoid main() { finalColor = fragColor; }\n";
            break;
        default: return std::nullopt;  // OpenGL 1.1 has no shaders
    }
    const Shader shader = LoadShaderFromMemory(nullptr, source);
    if (IsShaderValid(shader) && shader.id != rlGetShaderIdDefault()) return shader;
    UnloadShader(shader);
    return std::nullopt;
}

void begin_opaque(const std::optional<Shader>& flat) {
    rlDrawRenderBatchActive();
    if (flat) BeginShaderMode(*flat);
    rlDisableColorBlend();
}

void end_opaque(const std::optional<Shader>& flat) {
    rlDrawRenderBatchActive();
    if (flat) EndShaderMode();
    rlEnableColorBlend();
}

// --- Shared drawings --------------------------------------------------------

void block(float x, float y, float s, std::uint32_t k, bool active) {
    const float x1 = x + 1.0f;
    const float y1 = y + 1.0f;
    const float d = s - 1.7f;
    box_(x1, y1, d, d, blend(k, BLACK, active ? 0.09f : 0.24f));          // body
    box_(x1, y1, d, 2.0f, blend(k, WHITE, active ? 0.56f : 0.29f));       // top light
    box_(x1, y1 + 2.0f, 1.5f, d - 3.0f, blend(k, WHITE, 0.15f));          // left light
    box_(x1, y1 + d - 2.0f, d, 2.0f, blend(k, BLACK, 0.49f));             // bottom shade
    if (s >= 15.0f) {
        const float g = std::max(0.22f * s, 3.0f);
        tri(Vector2{x1 + d - 1.0f, y1 + d - 2.0f}, Vector2{x1 + d - 1.0f, y1 + d - g},
            Vector2{x1 + d - g, y1 + d - 2.0f}, blend(k, BLACK, 0.53f));
        const float glint = s >= 30.0f ? 3.0f : 2.0f;
        fill(x1 + 4.0f, y1 + 4.0f, glint, glint, rgba(WHITE, active ? 150 : 79));
    }
}

void backdrop(float t, std::uint32_t accent_colour, const std::optional<Shader>& flat) {
    opaque(flat, [] { grad(0, 0, 640, 480, 0x102836, BLACK); });

    const Color grid = rgba(0x558495, 17);
    for (int i = 0; i <= 18; ++i) {
        const float x = 6.0f + 34.0f * static_cast<float>(i);
        line(x, 0.0f, x, 480.0f, grid);
    }
    for (int i = 0; i <= 15; ++i) {
        const float y = 31.0f * static_cast<float>(i);
        line(0.0f, y, 640.0f, y, grid);
    }

    for (int i = 0; i < 44; ++i) {
        const float x = static_cast<float>((83 * i + 43) % 599 + 21);
        const float y = static_cast<float>((119 * i + 47) % 407 + 23);
        const float pulse = std::sin(0.9f * t + static_cast<float>(i)) * 0.5f + 0.5f;
        const float w = i % 7 == 0 ? 2.0f : 1.0f;
        fill(x, y, w, 1.0f, rgba(accent_colour, static_cast<std::uint8_t>(22.0f + 43.0f * pulse)));
    }

    box_(0.0f, 0.0f, 640.0f, 3.0f, accent_colour);
    box_(0.0f, 477.0f, 640.0f, 3.0f, 0x112733);

    // Corner marks: from each corner point one stroke sideways, one vertical.
    struct Corner {
        float x, y, dx, dy;
    };
    constexpr std::array<Corner, 4> CORNERS{{
        {10.0f, 11.0f, 1.0f, 1.0f},
        {630.0f, 11.0f, -1.0f, 1.0f},
        {10.0f, 434.0f, 1.0f, -1.0f},
        {630.0f, 434.0f, -1.0f, -1.0f},
    }};
    const Color mark = rgba(accent_colour, 94);
    for (const Corner& corner : CORNERS) {
        line(corner.x, corner.y, corner.x + 9.0f * corner.dx, corner.y, mark);
        line(corner.x, corner.y, corner.x, corner.y + 9.0f * corner.dy, mark);
    }
}

std::string six_digits(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%06u", static_cast<unsigned>(value));
    return text;
}

}  // namespace kit

// --- Text -------------------------------------------------------------------

std::string_view Art::tr(std::string_view en, std::string_view zh_text) const { return zh ? zh_text : en; }

const Font& Art::font(std::string_view s) const {
    if (han && has_han(s)) return *han;
    return latin;
}

void Art::txt(std::string_view s, float x, float y, float size, Color colour) const {
    if (!fits_text_buffer(s)) return;
    std::array<char, TEXT_BUFFER> buffer{};
    std::memcpy(buffer.data(), s.data(), s.size());
    DrawTextEx(font(s), buffer.data(), Vector2{x, y}, size, SPACING, colour);
}

float Art::width(std::string_view s, float size) const {
    if (s.find('\0') != std::string_view::npos) return 0.0f;
    if (fits_text_buffer(s)) {
        std::array<char, TEXT_BUFFER> buffer{};
        std::memcpy(buffer.data(), s.data(), s.size());
        return MeasureTextEx(font(s), buffer.data(), size, SPACING).x;
    }
    const std::string copy(s);
    return MeasureTextEx(font(s), copy.c_str(), size, SPACING).x;
}

void Art::center(std::string_view s, float x, float y, float size, Color colour) const {
    txt(s, x - width(s, size) / 2.0f, y, size, colour);
}

void Art::right(std::string_view s, float x, float y, float size, Color colour) const {
    txt(s, x - width(s, size), y, size, colour);
}

// --- Widgets ----------------------------------------------------------------

float Art::chip(std::string_view s, float x, float y, std::uint32_t k) const {
    const bool arrows = is_arrow_chip(s);
    const float w = chip_width(s, arrows ? 0.0f : width(s, 14.0f));
    box_(x, y, w, 20.0f, blend(BLACK, k, 0.10f));
    frame(x, y, w, 20.0f, blend(EDGE, k, 0.29f));
    if (!arrows) {
        center(s, x + w / 2.0f, y + 2.0f, 14.0f, rgb(k));
        return w;
    }

    std::array<const Arrow*, TEXT_BUFFER> found{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size() && n < found.size();) {
        if (const Arrow* arrow = arrow_of(next_codepoint(s, i))) found[n++] = arrow;
    }
    const Color stroke = rgb(k);
    for (std::size_t i = 0; i < n; ++i) {
        const float dx = found[i]->dx;
        const float dy = found[i]->dy;
        const float px = x + w / 2.0f + (static_cast<float>(i) - static_cast<float>(n - 1) / 2.0f) * 12.0f;
        const float py = y + 10.0f;
        const float tx = px + 4.0f * dx;
        const float ty = py + 4.0f * dy;
        line(px - 4.0f * dx, py - 4.0f * dy, tx, ty, stroke);
        for (const float e : {-1.0f, 1.0f}) {
            line(tx, ty, tx - 3.0f * dx - 3.0f * e * dy, ty - 3.0f * dy + 3.0f * e * dx, stroke);
        }
    }
    return w;
}

void Art::button(std::string_view s, float x, float y, float w, bool selected, std::uint32_t accent_colour) const {
    opaque(flat, [&] {
        box_(x, y, w, 30.0f, selected ? blend(PANEL, accent_colour, 0.15f) : PANEL);
        frame(x, y, w, 30.0f, selected ? accent_colour : EDGE);
        if (selected) box_(x, y, 3.0f, 30.0f, accent_colour);
    });
    txt(s, x + 12.0f, y + 5.0f, 19.0f, rgb(selected ? accent_colour : INK));
    if (selected) right(">", x + w - 10.0f, y + 4.0f, 20.0f, rgb(accent_colour));
}

void Art::plate(std::string_view title, std::string_view kicker, std::string_view tag) const {
    txt(kicker, 26.0f, 18.0f, 14.0f, rgb(GLOW));
    txt(title, 26.0f, 33.0f, 39.0f, rgb(INK));
    right(tag, 614.0f, 50.0f, 14.0f, rgb(DIM));
    box_(26.0f, 81.0f, 588.0f, 1.0f, EDGE);
}

void Art::foot(std::span<const Key> pairs, std::string_view right_text) const {
    box_(24.0f, 444.0f, 592.0f, 1.0f, EDGE);
    float x = 24.0f;
    for (const Key& pair : pairs) {
        const std::string_view label = tr(pair.en, pair.zh);
        x += chip(pair.key, x, 454.0f, SOFT);
        txt(label, x + 6.0f, 455.0f, 16.0f, rgb(INK));
        x += width(label, 16.0f) + 20.0f;
    }
    right(right_text, 616.0f, 457.0f, 13.0f, rgb(DIM));
}

// --- Frame ------------------------------------------------------------------

void Art::draw(const App& app) const {
    const float sw = static_cast<float>(GetScreenWidth());
    const float sh = static_cast<float>(GetScreenHeight());
    const Fit canvas = fit(sw, sh);

    BeginDrawing();
    ClearBackground(rgb(BLACK));
    Camera2D camera{};
    camera.offset = Vector2{canvas.x, canvas.y};
    camera.target = Vector2{0.0f, 0.0f};
    camera.rotation = 0.0f;
    camera.zoom = canvas.scale;
    BeginMode2D(camera);
    stage(app);
    EndMode2D();
    EndDrawing();
}

void Art::stage(const App& app) const {
    const float orbit = app.data.options.motion ? app.time : 0.0f;
    const std::uint32_t colour = app.game ? accent(app.game->level()) : GLOW;
    backdrop(orbit, colour, flat);

    switch (app.scene) {
        case Scene::Home: home(app, orbit); break;
        case Scene::Select: mode_select(app); break;
        case Scene::Guide: guide(); break;
        case Scene::Options: options(app); break;
        case Scene::Handling: handling(app); break;
        case Scene::Play:
        case Scene::Pause:
        case Scene::Result:
            if (app.game) playfield(app, *app.game, colour);
            if (app.scene == Scene::Pause) pause(app);
            if (app.scene == Scene::Result) result(app, colour);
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

}  // namespace nyrel
