// The drawing kit: colour arithmetic, the canvas fit, text classification,
// raylib wrappers and the drawings every screen shares (cells, background).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "text/text.hpp"
#include "visual/kit.hpp"

#include <rlgl.h>  // after raylib.h, whose Matrix it takes

namespace nyrel {

using namespace kit;

namespace {

inline constexpr float CANVAS_W = 640.0f;
inline constexpr float CANVAS_H = 480.0f;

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

// --- Text classification ----------------------------------------------------

bool has_han(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        if (next_codepoint(s, i) >= FIRST_HAN) return true;
    }
    return false;
}

namespace {
constexpr std::array<Arrow, 4> ARROWS{{
    {0x2190, -1.0f, 0.0f},  // left
    {0x2191, 0.0f, -1.0f},  // up
    {0x2192, 1.0f, 0.0f},   // right
    {0x2193, 0.0f, 1.0f},   // down
}};
}  // namespace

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

// --- Primitives -------------------------------------------------------------

namespace {

// The look of the frame being drawn: a 64-bit FNV-1a hash.
constexpr std::uint64_t LOOK_START = 14695981039346656037ull;
constexpr std::uint64_t LOOK_PRIME = 1099511628211ull;
struct Look {
    std::uint64_t hash = LOOK_START;
    bool paint = true;
};
Look current_look;

// Each call names itself in the look, so that two calls with the same
// arguments are told apart.
enum class Call : std::uint8_t { Box, Fill, Frame, Line, Grad, Ring, Tri, Opaque };

}  // namespace

void begin_look(bool paint) { current_look = Look{LOOK_START, paint}; }

std::uint64_t end_look() {
    const std::uint64_t hash = current_look.hash;
    current_look = Look{};
    return hash;
}

bool painting() { return current_look.paint; }

void note(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::uint64_t hash = current_look.hash;
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * LOOK_PRIME;
    current_look.hash = hash;
}

void box_(float x, float y, float w, float h, std::uint32_t v) {
    note_values(Call::Box, x, y, w, h, v);
    if (painting()) DrawRectangleRec(Rectangle{x, y, w, h}, rgb(v));
}

void fill(float x, float y, float w, float h, Color c) {
    note_values(Call::Fill, x, y, w, h, c.r, c.g, c.b, c.a);
    if (painting()) DrawRectangleRec(Rectangle{x, y, w, h}, c);
}

void frame(float x, float y, float w, float h, std::uint32_t v) {
    note_values(Call::Frame, x, y, w, h, v);
    if (painting()) DrawRectangleLinesEx(Rectangle{x, y, w, h}, 1.0f, rgb(v));
}

std::optional<Rectangle> line_quad(float x1, float y1, float x2, float y2, Fit canvas) {
    const auto whole = [](float v) { return std::isfinite(v) && v == std::round(v); };
    const bool on_pixels = whole(canvas.x + x1 * canvas.scale) && whole(canvas.y + y1 * canvas.scale) &&
                           whole(canvas.x + x2 * canvas.scale) && whole(canvas.y + y2 * canvas.scale);
    if (!on_pixels || !(canvas.scale > 0.0f)) return std::nullopt;
    const float pixel = 1.0f / canvas.scale;
    if (x1 == x2 && y1 != y2) return Rectangle{x1 - pixel, std::min(y1, y2), pixel, std::abs(y2 - y1)};
    if (y1 == y2 && x1 != x2) return Rectangle{std::min(x1, x2), y1, std::abs(x2 - x1), pixel};
    return std::nullopt;
}

void line(float x1, float y1, float x2, float y2, Color c) {
    note_values(Call::Line, x1, y1, x2, y2, c.r, c.g, c.b, c.a);
    if (painting()) DrawLineV(Vector2{x1, y1}, Vector2{x2, y2}, c);
}

// The same pixels as `line`, noted in the look as a line. As a quad from
// the shapes' white texels it joins the draw call of the shapes and text
// around it, where raylib draws GL lines as a draw call of their own.
void rule(float x1, float y1, float x2, float y2, Color c) {
    note_values(Call::Line, x1, y1, x2, y2, c.r, c.g, c.b, c.a);
    if (!painting()) return;
    const Fit canvas = fit(static_cast<float>(GetScreenWidth()), static_cast<float>(GetScreenHeight()));
    if (const std::optional<Rectangle> quad = line_quad(x1, y1, x2, y2, canvas)) {
        DrawRectangleRec(*quad, c);
    } else {
        DrawLineV(Vector2{x1, y1}, Vector2{x2, y2}, c);
    }
}

void grad(int x, int y, int w, int h, std::uint32_t top, std::uint32_t bottom) {
    note_values(Call::Grad, x, y, w, h, top, bottom);
    if (painting()) DrawRectangleGradientV(x, y, w, h, rgb(top), rgb(bottom));
}

void ring(float cx, float cy, float r, Color c) {
    note_values(Call::Ring, cx, cy, r, c.r, c.g, c.b, c.a);
    if (painting()) DrawCircleLinesV(Vector2{cx, cy}, r, c);
}

void tri(Vector2 a, Vector2 b, Vector2 c, std::uint32_t v) {
    note_values(Call::Tri, a.x, a.y, b.x, b.y, c.x, c.y, v);
    if (painting()) DrawTriangle(a, b, c, rgb(v));
}

namespace {

// The shaders of one GL version: a vertex shader of the renderer's own
// (none: raylib's), the flat fragment shader, and the fragment shader of the
// base shader (none: no base shader).
struct ShaderSources {
    const char* vertex;
    const char* flat;
    const char* base;
};

// OpenGL ES 2.0: raylib's attribute and uniform names, so that raylib finds
// them as in its own shader.
constexpr const char* ES2_VERTEX =
    "#version 100\nprecision highp float;\n"
    "attribute vec3 vertexPosition;\nattribute vec2 vertexTexCoord;\nattribute vec4 vertexColor;\n"
    "varying vec2 fragTexCoord;\nvarying vec4 fragColor;\nuniform mat4 mvp;\n"
    "void main() {\n"
    "    fragTexCoord = vertexTexCoord;\n"
    "    fragColor = vertexColor;\n"
    "    gl_Position = mvp * vec4(vertexPosition, 1.0);\n"
    "}\n";
// The fragment stage in highp where the GPU has it (an OpenGL ES 2.0 GPU
// need not), else in mediump.
constexpr const char* ES2_FLAT =
    "#version 100\n#ifdef GL_FRAGMENT_PRECISION_HIGH\nprecision highp float;\n#else\nprecision mediump float;\n#endif\n"
    "varying vec2 fragTexCoord;\nvarying vec4 fragColor;\n"
    "void main() { gl_FragColor = fragColor; }\n";
constexpr const char* ES2_BASE =
    "#version 100\n#ifdef GL_FRAGMENT_PRECISION_HIGH\nprecision highp float;\n#else\nprecision mediump float;\n#endif\n"
    "varying vec2 fragTexCoord;\nvarying vec4 fragColor;\nuniform sampler2D texture0;\nuniform vec4 colDiffuse;\n"
    "void main() { gl_FragColor = texture2D(texture0, fragTexCoord) * colDiffuse * fragColor; }\n";

// The same GLSL dialect as raylib's default shader for the GL it runs on;
// nothing for OpenGL 1.1, which has no shaders.
std::optional<ShaderSources> sources_for(int version) {
    switch (version) {
        case RL_OPENGL_21:
            return ShaderSources{nullptr,
                                 "#version 120\nvarying vec2 fragTexCoord;\nvarying vec4 fragColor;\n"
                                 "void main() { gl_FragColor = fragColor; }\n",
                                 nullptr};
        case RL_OPENGL_33:
        case RL_OPENGL_43:
            return ShaderSources{nullptr,
                                 "#version 330\nin vec2 fragTexCoord;\nin vec4 fragColor;\nout vec4 finalColor;\n"
                                 "void main() { finalColor = fragColor; }\n",
                                 nullptr};
        case RL_OPENGL_ES_20: return ShaderSources{ES2_VERTEX, ES2_FLAT, ES2_BASE};
        case RL_OPENGL_ES_30:
            return ShaderSources{nullptr,
                                 "#version 300 es\nprecision mediump float;\nin vec2 fragTexCoord;\nin vec4 fragColor;\n"
                                 "out vec4 finalColor;\nvoid main() { finalColor = fragColor; }\n",
                                 nullptr};
        default: return std::nullopt;
    }
}

std::optional<Shader> load_shader(const char* vertex, const char* fragment) {
    if (fragment == nullptr) return std::nullopt;
    const Shader shader = LoadShaderFromMemory(vertex, fragment);
    if (IsShaderValid(shader) && shader.id != rlGetShaderIdDefault()) return shader;
    UnloadShader(shader);  // leaves raylib's default shader alone
    return std::nullopt;
}

// The shader outside the opaque layers: the base shader, or raylib's.
void resume_base(const Shaders& shaders) {
    if (shaders.base) {
        BeginShaderMode(*shaders.base);
    } else {
        EndShaderMode();
    }
}

}  // namespace

Shaders load_shaders() {
    const std::optional<ShaderSources> sources = sources_for(rlGetVersion());
    if (!sources) return {};
    Shaders shaders;
    shaders.base = load_shader(sources->vertex, sources->base);
    // A flat shader whose vertex stage rounds otherwise than the base
    // shader's would move the opaque layers against the rest: with no base
    // shader, none of the renderer's vertex shaders is used.
    shaders.flat = load_shader(shaders.base ? sources->vertex : nullptr, sources->flat);
    return shaders;
}

void unload_shaders(const Shaders& shaders) {
    if (shaders.flat) UnloadShader(*shaders.flat);
    if (shaders.base) UnloadShader(*shaders.base);
}

void begin_shading(const Shaders& shaders) {
    if (shaders.base && painting()) BeginShaderMode(*shaders.base);
}

void end_shading(const Shaders& shaders) {
    if (shaders.base && painting()) EndShaderMode();
}

void begin_opaque(const Shaders& shaders) {
    note_values(Call::Opaque, true);
    if (!painting()) return;
    rlDrawRenderBatchActive();
    if (shaders.flat) BeginShaderMode(*shaders.flat);
    rlDisableColorBlend();
}

void end_opaque(const Shaders& shaders) {
    note_values(Call::Opaque, false);
    if (!painting()) return;
    rlDrawRenderBatchActive();
    if (shaders.flat) resume_base(shaders);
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

void backdrop(float t, std::uint32_t accent_colour, const Shaders& shaders) {
    opaque(shaders, [] { grad(0, 0, 640, 480, 0x102836, BLACK); });

    const Color grid = rgba(0x558495, 17);
    for (int i = 0; i <= 18; ++i) {
        const float x = 6.0f + 34.0f * static_cast<float>(i);
        rule(x, 0.0f, x, 480.0f, grid);
    }
    for (int i = 0; i <= 15; ++i) {
        const float y = 31.0f * static_cast<float>(i);
        rule(0.0f, y, 640.0f, y, grid);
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
        rule(corner.x, corner.y, corner.x + 9.0f * corner.dx, corner.y, mark);
        rule(corner.x, corner.y, corner.x, corner.y + 9.0f * corner.dy, mark);
    }
}

std::string six_digits(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%06u", static_cast<unsigned>(value));
    return text;
}

}  // namespace kit

}  // namespace nyrel
