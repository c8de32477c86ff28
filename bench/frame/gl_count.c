// Built into one preloaded library with frame_clock.c (a dlsym of its own
// must be in the same library as every caller that asks for RTLD_NEXT,
// which glibc resolves from its caller): counts what its
// frames ask of the GL driver and keeps the totals so far in the file named
// by NYREL_GL_COUNTS, one line rewritten in place at every input poll:
//
//   frames polls calls draws uploads upload_bytes programs textures flushes
//
// frames: buffer swaps (glXSwapBuffers, eglSwapBuffers); polls: raylib input polls (one a frame, drawn or
// not); calls: every GL function the program called through a pointer it
// got from the driver; draws: glDrawElements and glDrawArrays; uploads:
// glBufferSubData, with their bytes; programs: glUseProgram; textures:
// glBindTexture; flushes: raylib's batch draws (rlDrawRenderBatch) that
// hold vertices.
//
// raylib reaches GL only through pointers that GLFW's loader asks of
// glXGetProcAddress or eglGetProcAddress, or (the core functions of OpenGL
// ES) of dlsym on the GL library it opened, and GLFW finds the first two
// with dlsym in the libraries it opens itself. So dlsym is wrapped: it hands out
// the wrappers of those two, which hand out a counting wrapper for every GL
// function: a thunk (x86-64 only) that counts the call and jumps on to the
// driver's function with the caller's arguments untouched, and for the five
// functions counted by name, a typed wrapper.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef void (*Function)(void);
typedef Function (*GetProcAddress)(const char*);

static struct {
    unsigned long long frames, polls, calls, draws, uploads, upload_bytes, programs, textures, flushes;
} counts;

// --- Thunks: count, then jump to the real function ------------------------

enum { SLOTS = 4096 };
// Hidden, so that the thunks reach them relative to their own address.
__attribute__((visibility("hidden"))) uint64_t nyrel_gl_calls_total;  // the thunks add to it
__attribute__((visibility("hidden"))) Function nyrel_gl_slots[SLOTS];  // the real functions, by thunk
static const char* slot_names[SLOTS];
static int slots_used;

#if defined(__x86_64__)
// SLOTS thunks of 16 bytes each: add to the total, jump through the slot.
__asm__(
    ".text\n"
    ".balign 16\n"
    "nyrel_gl_thunks:\n"
    ".set slot, 0\n"
    ".rept 4096\n"
    ".balign 16\n"
    "addq $1, nyrel_gl_calls_total(%rip)\n"
    "jmp *(nyrel_gl_slots + 8 * slot)(%rip)\n"
    ".set slot, slot + 1\n"
    ".endr\n");
extern char nyrel_gl_thunks[] __attribute__((visibility("hidden")));
#endif

static Function thunk_for(const char* name, Function real) {
#if defined(__x86_64__)
    for (int i = 0; i < slots_used; ++i) {
        if (strcmp(slot_names[i], name) == 0) {
            nyrel_gl_slots[i] = real;
            return (Function)(void*)(nyrel_gl_thunks + 16 * i);
        }
    }
    if (slots_used == SLOTS) return real;
    const int i = slots_used++;
    slot_names[i] = strdup(name);
    nyrel_gl_slots[i] = real;
    return (Function)(void*)(nyrel_gl_thunks + 16 * i);
#else
    (void)name;
    return real;
#endif
}

// --- The functions counted by name ------------------------------------------

static void (*real_draw_elements)(unsigned, int, unsigned, const void*);
static void (*real_draw_arrays)(unsigned, int, int);
static void (*real_buffer_sub_data)(unsigned, ptrdiff_t, ptrdiff_t, const void*);
static void (*real_use_program)(unsigned);
static void (*real_bind_texture)(unsigned, unsigned);

static void draw_elements(unsigned mode, int count, unsigned type, const void* indices) {
    ++counts.draws;
    ++nyrel_gl_calls_total;
    real_draw_elements(mode, count, type, indices);
}
static void draw_arrays(unsigned mode, int first, int count) {
    ++counts.draws;
    ++nyrel_gl_calls_total;
    real_draw_arrays(mode, first, count);
}
static void buffer_sub_data(unsigned target, ptrdiff_t offset, ptrdiff_t size, const void* data) {
    ++counts.uploads;
    counts.upload_bytes += (unsigned long long)size;
    ++nyrel_gl_calls_total;
    real_buffer_sub_data(target, offset, size, data);
}
static void use_program(unsigned program) {
    ++counts.programs;
    ++nyrel_gl_calls_total;
    real_use_program(program);
}
static void bind_texture(unsigned target, unsigned texture) {
    ++counts.textures;
    ++nyrel_gl_calls_total;
    real_bind_texture(target, texture);
}

// The wrapper handed out for one GL function of the driver.
static Function wrap(const char* name, Function real) {
    if (real == NULL || strncmp(name, "gl", 2) != 0 || strncmp(name, "glX", 3) == 0) return real;
    struct Named {
        const char* name;
        void* real;
        Function wrapper;
    };
    const struct Named named[] = {
        {"glDrawElements", &real_draw_elements, (Function)draw_elements},
        {"glDrawArrays", &real_draw_arrays, (Function)draw_arrays},
        {"glBufferSubData", &real_buffer_sub_data, (Function)buffer_sub_data},
        {"glUseProgram", &real_use_program, (Function)use_program},
        {"glBindTexture", &real_bind_texture, (Function)bind_texture},
    };
    for (size_t i = 0; i < sizeof named / sizeof named[0]; ++i) {
        if (strcmp(name, named[i].name) == 0) {
            *(Function*)named[i].real = real;
            return named[i].wrapper;
        }
    }
    return thunk_for(name, real);
}

// A raylib built for OpenGL ES links its GL library and calls these five by
// name: the preloaded definitions come first. (Its other GL functions are
// counted by the thunks that tools/bench/bench_frame.sh generates for the names the
// library imports.)
static Function next_function(const char* name);
#define NYREL_DIRECT(real, type) \
    if (!real) *(void**)&real = (void*)next_function(type)

void glDrawElements(unsigned mode, int count, unsigned type, const void* indices) {
    NYREL_DIRECT(real_draw_elements, "glDrawElements");
    draw_elements(mode, count, type, indices);
}
void glDrawArrays(unsigned mode, int first, int count) {
    NYREL_DIRECT(real_draw_arrays, "glDrawArrays");
    draw_arrays(mode, first, count);
}
void glBufferSubData(unsigned target, ptrdiff_t offset, ptrdiff_t size, const void* data) {
    NYREL_DIRECT(real_buffer_sub_data, "glBufferSubData");
    buffer_sub_data(target, offset, size, data);
}
void glUseProgram(unsigned program) {
    NYREL_DIRECT(real_use_program, "glUseProgram");
    use_program(program);
}
void glBindTexture(unsigned target, unsigned texture) {
    NYREL_DIRECT(real_bind_texture, "glBindTexture");
    bind_texture(target, texture);
}

// --- The loaders -------------------------------------------------------------

static GetProcAddress real_glx_proc, real_glx_proc_arb, real_egl_proc;
static void (*real_glx_swap)(void*, unsigned long);
static unsigned (*real_egl_swap)(void*, void*);

static void glx_swap(void* display, unsigned long drawable) {
    ++counts.frames;
    real_glx_swap(display, drawable);
}
static unsigned egl_swap(void* display, void* surface) {
    ++counts.frames;
    return real_egl_swap(display, surface);
}

static Function glx_proc(const char* name) { return wrap(name, real_glx_proc(name)); }
static Function glx_proc_arb(const char* name) { return wrap(name, real_glx_proc_arb(name)); }
static Function egl_proc(const char* name) { return wrap(name, real_egl_proc(name)); }

static void* (*real_dlsym)(void*, const char*);

static void find_real_dlsym(void) {
    if (real_dlsym) return;
    *(void**)&real_dlsym = dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.34");
    if (!real_dlsym) *(void**)&real_dlsym = dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.2.5");
}

static Function next_function(const char* name) {
    find_real_dlsym();
    return (Function)real_dlsym(RTLD_NEXT, name);
}

void* dlsym(void* handle, const char* name) {
    find_real_dlsym();
    void* found = real_dlsym(handle, name);
    if (!found) return found;
    if (strcmp(name, "glXGetProcAddress") == 0) {
        *(void**)&real_glx_proc = found;
        return (void*)glx_proc;
    }
    if (strcmp(name, "glXGetProcAddressARB") == 0) {
        *(void**)&real_glx_proc_arb = found;
        return (void*)glx_proc_arb;
    }
    if (strcmp(name, "eglGetProcAddress") == 0) {
        *(void**)&real_egl_proc = found;
        return (void*)egl_proc;
    }
    if (strcmp(name, "glXSwapBuffers") == 0) {
        *(void**)&real_glx_swap = found;
        return (void*)glx_swap;
    }
    if (strcmp(name, "eglSwapBuffers") == 0) {
        *(void**)&real_egl_swap = found;
        return (void*)egl_swap;
    }
    // GLFW takes the core functions of OpenGL ES straight from the library
    // it opened (libGLESv2) before it asks eglGetProcAddress.
    if (handle != RTLD_NEXT && handle != RTLD_DEFAULT) return (void*)wrap(name, (Function)found);
    return found;
}

// --- raylib ------------------------------------------------------------------

static int out = -2;

static void write_counts(void) {
    if (out == -2) {
        const char* path = getenv("NYREL_GL_COUNTS");
        out = path ? open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
    }
    if (out < 0) return;
    char line[256];
    // Fixed widths, so that the line rewritten in place never leaves the
    // tail of a longer one behind.
    const int n = snprintf(line, sizeof line, "%14llu %14llu %14llu %14llu %14llu %14llu %14llu %14llu %14llu\n",
                           counts.frames, counts.polls, (unsigned long long)nyrel_gl_calls_total, counts.draws,
                           counts.uploads, counts.upload_bytes, counts.programs, counts.textures, counts.flushes);
    if (n > 0 && pwrite(out, line, (size_t)n, 0) < 0) out = -1;
}

// Called by frame_clock.c after every raylib input poll.
__attribute__((visibility("hidden"))) void nyrel_gl_count_poll(void) {
    ++counts.polls;
    write_counts();
}

// The head of raylib's rlRenderBatch and rlDrawCall (rlgl.h), enough to
// tell a batch that holds vertices from an empty one.
struct DrawCall {
    int mode;
    int vertex_count;
    int vertex_alignment;
    unsigned texture_id;
};
struct RenderBatch {
    int buffer_count;
    int current_buffer;
    void* vertex_buffer;
    struct DrawCall* draws;
    int draw_counter;
};

// Only a batch that holds vertices is drawn (raylib returns at once from
// an empty one, as at every BeginMode2D): those are the flushes counted.
void rlDrawRenderBatch(struct RenderBatch* batch) {
    static void (*real)(struct RenderBatch*);
    if (!real) *(void**)&real = dlsym(RTLD_NEXT, "rlDrawRenderBatch");
    if (batch && batch->draws && (batch->draw_counter > 1 || batch->draws[0].vertex_count > 0)) ++counts.flushes;
    real(batch);
}
