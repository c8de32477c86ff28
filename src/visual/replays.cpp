// The Replays list and the screen of a replay being watched: the play screen
// of the run as it was played, marked as a replay with its speed, the
// controls of each moment beside the board, and the run's result at its end.
#include <array>
#include <bit>
#include <cstdio>
#include <ctime>
#include <string>

#include "text/utf8.hpp"
#include "visual/art.hpp"
#include "visual/colour.hpp"
#include "visual/draw.hpp"
#include "visual/layout.hpp"
#include "visual/lettering.hpp"
#include "visual/mode_texts.hpp"
#include "visual/numbers.hpp"
#include "visual/palette.hpp"

namespace nyrel {

using namespace kit;
using namespace layout;

namespace {

constexpr std::array<Art::Key, 3> REPLAYS_KEYS{{
    {"↑↓", "Move", "选择"},
    {"A", "Watch", "观看"},
    {"B", "Back", "返回"},
}};

constexpr std::array<Art::Key, 4> WATCH_KEYS{{
    {"START", "Pause", "暂停"},
    {"← →", "Speed", "速度"},
    {"A", "Step", "单帧"},
    {"B", "Back", "返回"},
}};

// The columns of a replay row: the mode and its kind of run at the left,
// then the date, the result (score or time), the lines and the pieces a
// second, each right-aligned at its x but the date.
constexpr float NAME_X = 40.0f;
constexpr float DATE_X = 200.0f;
constexpr float RESULT_RIGHT = 436.0f;
constexpr float LINES_RIGHT = 512.0f;
constexpr float RATE_RIGHT = 600.0f;
constexpr float SCROLL_X = 618.0f;

// The controls of play as the input display shows them, top to bottom.
struct InputKey {
    std::uint8_t key;
    std::string_view label;
};
constexpr std::array<InputKey, 7> INPUT_KEYS{{
    {keys::LEFT, "←"},
    {keys::RIGHT, "→"},
    {keys::SOFT_DROP, "↓"},
    {keys::HARD_DROP, "↑"},
    {keys::CLOCKWISE, "A"},
    {keys::COUNTER, "B"},
    {keys::HOLD, "L/R"},
}};
static_assert(INPUT_KEYS.size() == static_cast<std::size_t>(std::popcount(keys::ALL)),
              "every control of play has its cell");

// The local date and time a run ended, or "--" when its replay does not
// say.
std::string date_text(std::int64_t ended_at) {
    if (ended_at <= 0) return "--";
    const std::time_t when = static_cast<std::time_t>(ended_at);
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr) return "--";
    char text[32];
    if (std::strftime(text, sizeof text, "%Y-%m-%d  %H:%M", &local) == 0) return "--";
    return text;
}

}  // namespace

void Art::replays(const App& app) const {
    plate(in_language("Replays", "回放记录"), "04  /  FLIGHT RECORDER", "REPLAYS");

    const std::vector<std::size_t> rows = replay_rows(app.replays);
    if (rows.empty()) {
        center(in_language("No replays yet.", "还没有回放。"), 320.0f, 200.0f, 24.0f, rgb(INK));
        center(in_language("Every run that ends is kept here to watch again.", "每局结束后都会保存在这里，可随时重新观看。"),
               320.0f, 236.0f, 17.0f, rgb(SOFT));
        foot(std::span<const Key>(REPLAYS_KEYS).last(1), "");
        return;
    }

    write(in_language("RUN", "模式"), NAME_X, REPLAY_HEAD, 12.0f, rgb(DIM));
    write(in_language("DATE", "日期"), DATE_X, REPLAY_HEAD, 12.0f, rgb(DIM));
    right(in_language("RESULT", "成绩"), RESULT_RIGHT, REPLAY_HEAD, 12.0f, rgb(DIM));
    right(in_language("LINES", "行数"), LINES_RIGHT, REPLAY_HEAD, 12.0f, rgb(DIM));
    right(in_language("PIECES / SEC", "每秒方块"), RATE_RIGHT, REPLAY_HEAD, 12.0f, rgb(DIM));

    const std::size_t shown = std::min(rows.size() - std::min(app.watch.top, rows.size()), REPLAY_ROWS_SHOWN);
    for (std::size_t i = 0; i < shown; ++i) {
        const std::size_t row = app.watch.top + i;
        const StoredReplay& stored = app.replays.stored[rows[row]];
        const ModeTexts& mode_texts = texts(stored.mode);
        const bool selected = app.menu.choice == row;
        const std::uint32_t k = selected ? tile_color(mode_texts.piece) : EDGE;
        const float top = REPLAY_ROW_TOP + REPLAY_ROW_PITCH * static_cast<float>(i);

        rect(26.0f, top, 588.0f, REPLAY_ROW_HEIGHT, selected ? blend(PANEL, k, 0.15f) : PANEL);
        frame(26.0f, top, 588.0f, REPLAY_ROW_HEIGHT, k);
        if (selected) rect(26.0f, top, 3.0f, REPLAY_ROW_HEIGHT, k);
        write(in_language(mode_texts.title.en, mode_texts.title.zh), NAME_X, top + 2.0f, 17.0f, rgb(INK));
        write(stored.best ? in_language("BEST", "最佳纪录") : in_language("RECENT", "最近一局"), NAME_X, top + 20.0f, 11.0f,
            rgb(stored.best ? tile_color(mode_texts.piece) : DIM));

        if (!stored.replay) {
            write(in_language("NOT PLAYABLE", "无法播放"), DATE_X, top + 9.0f, 15.0f, rgb(DIM));
            continue;
        }
        const ReplayResult& result = stored.replay->result;
        write(date_text(result.ended_at), DATE_X, top + 9.0f, 15.0f, rgb(SOFT));
        const bool timed = rules(stored.mode).record == Record::Time;
        right(timed ? clock(result.elapsed) : six_digits(result.score), RESULT_RIGHT, top + 6.0f, 19.0f, rgb(INK));
        char text[32];
        std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(result.lines));
        right(text, LINES_RIGHT, top + 8.0f, 16.0f, rgb(INK));
        const float per_second = result.elapsed > 0.0f ? static_cast<float>(result.pieces) / result.elapsed : 0.0f;
        std::snprintf(text, sizeof text, "%.2f", static_cast<double>(per_second));
        right(text, RATE_RIGHT, top + 8.0f, 16.0f, rgb(INK));
    }

    // A longer list shows where the rows on screen stand in it.
    if (rows.size() > REPLAY_ROWS_SHOWN) {
        const float track = REPLAY_ROW_PITCH * static_cast<float>(REPLAY_ROWS_SHOWN - 1) + REPLAY_ROW_HEIGHT;
        const float count = static_cast<float>(rows.size());
        rect(SCROLL_X, REPLAY_ROW_TOP, 2.0f, track, EDGE);
        rect(SCROLL_X, REPLAY_ROW_TOP + track * static_cast<float>(app.watch.top) / count, 2.0f,
             track * static_cast<float>(REPLAY_ROWS_SHOWN) / count, GLOW);
    }

    char position[32];
    std::snprintf(position, sizeof position, "%02zu / %02zu", app.menu.choice + 1, rows.size());
    foot(REPLAYS_KEYS, position);
}

void Art::input_display(const RunFrame& shown, float x, float top, std::uint32_t c) const {
    for (std::size_t i = 0; i < INPUT_KEYS.size(); ++i) {
        const InputKey& input = INPUT_KEYS[i];
        const bool held = ((shown.held | shown.pressed) & input.key) != 0;
        const bool pressed = (shown.pressed & input.key) != 0;
        const float y = top + INPUT_PITCH * static_cast<float>(i);
        const std::uint32_t body = pressed ? c : held ? blend(PANEL, c, 0.3f) : blend(BLACK, SOFT, 0.10f);
        const std::uint32_t mark = pressed ? BLACK : held ? c : DIM;
        rect(x, y, INPUT_CELL, INPUT_CELL, body);
        frame(x, y, INPUT_CELL, INPUT_CELL, held ? c : blend(EDGE, SOFT, 0.29f));

        std::size_t at = 0;
        if (const Arrow* arrow = arrow_of(next_codepoint(input.label, at))) {
            // An arrow is drawn as strokes, as the key chips draw it.
            const float px = x + INPUT_CELL / 2.0f;
            const float py = y + INPUT_CELL / 2.0f;
            const float tx = px + 4.0f * arrow->dx;
            const float ty = py + 4.0f * arrow->dy;
            line(px - 4.0f * arrow->dx, py - 4.0f * arrow->dy, tx, ty, rgb(mark));
            for (const float e : {-1.0f, 1.0f}) {
                line(tx, ty, tx - 3.0f * arrow->dx - 3.0f * e * arrow->dy, ty - 3.0f * arrow->dy + 3.0f * e * arrow->dx,
                     rgb(mark));
            }
            continue;
        }
        const float size = input.label.size() > 1 ? 10.0f : 14.0f;
        center(input.label, x + INPUT_CELL / 2.0f, y + (INPUT_CELL - size) / 2.0f - 1.0f, size, rgb(mark));
    }
}

void Art::watch(const App& app) const {
    if (!app.watch.playback || !app.watch.replay) return;  // the scene always holds its replay
    const Playback& playback = *app.watch.playback;
    const Recording& recording = app.watch.replay->recording;
    const Game& run = playback.game;
    const std::uint32_t c = accent(run.level());

    // The play screen of the run as it was played, with the footer of the
    // replay's own keys and its time against the run's whole time.
    play_header(run.mode, c);
    board(app, run, c);
    statistics(run, c);
    banner_or_best(app, run, c);
    if (app.data.options.live_numbers) live_numbers(run);
    piece_boxes(run, c);
    foot(WATCH_KEYS, clock(run.elapsed) + " / " + clock(app.watch.replay->result.elapsed));
    input_display(playback.last, INPUT_X, INPUT_TOP, c);
    if (playback.last.countdown) get_ready(c);

    // The mark of a replay with its speed, over the middle of the header.
    char speed[16];
    std::snprintf(speed, sizeof speed, "%u×", static_cast<unsigned>(WATCH_SPEEDS[app.watch.speed]));
    const std::string_view label = in_language("REPLAY", "回放");
    const std::string_view state = app.watch.paused ? in_language("PAUSED", "已暂停") : "";
    const float gap = state.empty() ? 0.0f : 12.0f;
    const float w = width(label, 16.0f) + width(speed, 16.0f) + gap + width(state, 16.0f) + 32.0f;
    const float x = REPLAY_TAG_CENTRE - w / 2.0f;
    const float y = REPLAY_TAG_TOP;
    rect(x, y, w, 24.0f, blend(PANEL, c, 0.15f));
    frame(x, y, w, 24.0f, c);
    write(label, x + 10.0f, y + 3.0f, 16.0f, rgb(c));
    const float speed_x = x + 10.0f + width(label, 16.0f) + 12.0f;
    write(speed, speed_x, y + 3.0f, 16.0f, rgb(INK));
    if (!state.empty()) write(state, speed_x + width(speed, 16.0f) + gap, y + 3.0f, 16.0f, rgb(SOFT));

    if (playback.done(recording)) watch_result(run, c);
}

}  // namespace nyrel
