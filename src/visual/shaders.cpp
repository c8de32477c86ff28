#include "visual/shaders.hpp"

#include "visual/look.hpp"

#include <rlgl.h>  // after raylib.h, whose Matrix it takes

namespace nyrel::kit {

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

}  // namespace nyrel::kit
