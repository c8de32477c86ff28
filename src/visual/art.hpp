// The renderer of Nyrel Stack: draws every frame from a read-only App on a
// 640 x 480 logical canvas that is scaled uniformly and centred on the
// display. Owns the fonts; everything else is drawn immediate-mode.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <raylib.h>

#include "app/app.hpp"
#include "game/game.hpp"
#include "game/run.hpp"
#include "text/launch.hpp"
#include "visual/font_check.hpp"
#include "visual/shaders.hpp"

// The two fonts carried in the program: the Latin one, and the Han one that
// holds exactly the characters of the renderer's own texts.
namespace nyrel::embedded {
extern const unsigned char latin_font[];
extern const std::size_t latin_font_size;
extern const unsigned char han_font[];
extern const std::size_t han_font_size;
}  // namespace nyrel::embedded

namespace nyrel {

// --- Pure functions of the renderer, reachable without a window ----------
// (the drawing kit's arithmetic is in visual/colour.hpp, visual/numbers.hpp,
// visual/canvas.hpp and visual/lettering.hpp)

// Where a preview box of height h at (x, y) puts a kind in orientation 0:
// the cell at offset (dx, dy) is drawn at (x + (dx - first) * pitch,
// y + (dy - top) * pitch).
struct Placement {
    float x = 0.0f;
    float y = 0.0f;
    float pitch = 0.0f;
    int first = 0;
    int top = 0;
};
Placement preview_placement(Kind kind, float x, float y, float h);

// The system font check (usable_font) is visual/font_check.hpp.

// The next mipmap level of an image of width x height texels of `channels`
// bytes each, both sides powers of two: a side of 1 stays 1, others halve.
// Each texel is the mean of its 2 x 2 block (2 x 1 or 1 x 2 where a side is
// 1), taken as the rounded mean of each row's two texels and then the
// rounded mean of those two, halves rounding up: the arithmetic of Mesa's
// llvmpipe when it builds mipmaps, to the bit.
std::vector<std::uint8_t> next_mipmap(std::span<const std::uint8_t> texels, int width, int height, int channels);

// The glyph sets the fonts are rasterised with.
std::vector<int> latin_set();
std::vector<int> han_set(std::string_view source);
// The renderer's own source text, as carried in the program.
std::string_view visual_source();

// --- The renderer -----------------------------------------------------------

struct Art {
    Font latin{};
    std::optional<Font> han;
    bool zh = false;
    // The renderer's own shaders, those the GL driver took.
    kit::Shaders shaders;

    // Loads the fonts and the shaders; needs an open window. Never fails.
    // The launcher may name a directory holding a system Han font.
    Art(bool zh, const Launch& launch);
    ~Art();
    Art(const Art&) = delete;
    Art& operator=(const Art&) = delete;
    Art(Art&&) = delete;
    Art& operator=(Art&&) = delete;

    // One whole frame: fits the canvas to the display and draws the scene.
    // Returns the frame's look (kit::begin_look): the same for two frames
    // that paint the same pixels on the same display.
    std::uint64_t draw(const App& app) const;
    // The look of the frame that draw would paint now, without a GL call.
    std::uint64_t look(const App& app) const;
    void stage(const App& app) const;

    // Text.
    // The English or the Chinese text, as the interface is.
    std::string_view in_language(std::string_view en, std::string_view zh_text) const;
    const Font& font(std::string_view text) const;
    // Draws `text` with its top-left corner at (x, y), in the font it takes.
    void write(std::string_view text, float x, float y, float size, Color colour) const;
    float width(std::string_view text, float size) const;
    void center(std::string_view text, float x, float y, float size, Color colour) const;
    void right(std::string_view text, float x, float y, float size, Color colour) const;

    // Widgets shared by the screens.
    float chip(std::string_view text, float x, float y, std::uint32_t colour) const;
    void button(std::string_view text, float x, float y, float w, bool selected, std::uint32_t accent_colour) const;
    void plate(std::string_view title, std::string_view kicker, std::string_view tag) const;
    // A footer entry: the key chip and its label in both languages.
    struct Key {
        std::string_view key;
        std::string_view en;
        std::string_view zh;
    };
    void foot(std::span<const Key> pairs, std::string_view right_text) const;

    // Play screen, in painting order: the header, the board (its well, the
    // stack, the ghost and the falling piece, the clear flash and the
    // motes), the panels left of it, the hold and next boxes right of it,
    // the footer with the retry gauge, and GET READY over the board.
    void playfield(const App& app, const Game& run, std::uint32_t accent_colour) const;
    void play_header(Mode mode, std::uint32_t accent_colour) const;
    void board(const App& app, const Game& run, std::uint32_t accent_colour) const;
    // Score, level or time, lines, and the progress bar with its caption.
    void statistics(const Game& run, std::uint32_t accent_colour) const;
    // The banner of the last scoring lock, or else the mode's best.
    void banner_or_best(const App& app, const Game& run, std::uint32_t accent_colour) const;
    // The run's time, pieces a second and pieces, under the left-hand panels.
    void live_numbers(const Game& run) const;
    void piece_boxes(const Game& run, std::uint32_t accent_colour) const;
    void get_ready(std::uint32_t accent_colour) const;
    // A statistic panel: its title over its value.
    void statistic(std::string_view title, std::string_view value, float x, float y, float w,
                   std::uint32_t value_colour) const;
    // A hold or next box of height h with its piece, or a dash for none.
    void preview(std::string_view label, std::optional<Kind> kind, float x, float y, float h,
                 std::uint32_t label_colour) const;
    // The mode's name in the play screen's header and on the result.
    std::string_view mode_name(Mode mode) const;
    // Where the best run stood at this moment of its run, and the gap to
    // it, under the next boxes.
    void race(const Race& race, const Game& run, std::uint32_t accent_colour) const;

    // Menus and dialogs.
    // Home; the orbit turns with `orbit_time`.
    void home(const App& app, float orbit_time) const;
    void mode_select(const App& app) const;
    void guide() const;
    void options(const App& app) const;
    // A switch's state at the right end of its settings row.
    void switch_state(bool on, float top) const;
    void handling(const App& app) const;
    void controls(const App& app) const;
    // Chips of a control's bindings from x on, those that do not fit before
    // end counted instead; returns where they end.
    float binding_chips(std::span<const std::string_view> caps, float x, float end, float y,
                        std::uint32_t colour) const;
    // A handling number with its unit, for row `row` of the Handling page.
    std::string handling_value(std::size_t row, float value) const;
    void modal(float y, float h, std::string_view kicker, std::string_view title, std::uint32_t accent_colour) const;
    void pause(const App& app) const;
    void confirm(const App& app) const;
    void result(const App& app, std::uint32_t accent_colour) const;
    // The numbers of a finished run in a dialog whose panel stands at y: its
    // result line, how it ended, and its counts two to a row; returns the top
    // of the row under them.
    float run_summary(const Game& run, float y, std::uint32_t accent_colour) const;
    // The title of a finished run's result: time up, target reached, or
    // topped out.
    std::string_view result_title(const Game& run) const;
    // The run's time across the row at top.
    void run_time(const Game& run, float top) const;

    // The Replays list, and a replay being watched with its controls beside
    // the board and, at its end, its result.
    void replays(const App& app) const;
    void watch(const App& app) const;
    // The controls of play of one recorded frame, one cell each, in a column
    // from top: lit while held, bright in the frame they were pressed.
    void input_display(const RunFrame& frame, float x, float top, std::uint32_t c) const;
    // The result of a replay watched to its end, as the run had it.
    void watch_result(const Game& run, std::uint32_t accent_colour) const;
};

}  // namespace nyrel
