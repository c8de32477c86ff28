// Application state of Nyrel Stack: the scenes and menus, play control, the
// feedback effects of play, the progress store, and the decisions of the
// frame loop. Never calls raylib: sound goes out through CuePlayer.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <bitset>

#include <sys/types.h>

#include "app/remap.hpp"
#include "game/game.hpp"
#include "input.hpp"
#include "text/text.hpp"

namespace nyrel {

enum class Scene : std::uint8_t { Home, Select, Guide, Options, Play, Pause, Confirm, Result, Handling, Controls };

// Sound effect slots, in the order of the sound bank.
enum class Cue : std::uint8_t {
    MenuMove, MenuConfirm, Shift, Rotate, Hold, Lock, Clear, BigClear, LevelUp, Win, TopOut,
};
inline constexpr std::size_t CUE_COUNT = 11;

// Where the App sends its cues; the sound bank implements it, tests record.
struct CuePlayer {
    virtual ~CuePlayer() = default;
    virtual void play(Cue cue) = 0;
};

// Logical controls as two bit sets, bit i = input::Control i (0..15).
struct Controls {
    std::uint32_t held = 0;
    std::uint32_t pressed = 0;
    // The keyboard keys (bit i = input::KEYS[i]) and pad inputs (bit i =
    // input::PadInput i) held, and those that went down this frame: what
    // the Controls page binds.
    std::bitset<128> keys_held{};
    std::bitset<128> keys_pressed{};
    std::bitset<input::PAD_INPUT_COUNT> pads_held{};
    std::bitset<input::PAD_INPUT_COUNT> pads_pressed{};

    void update(const input::InputFrame& frame);
};

constexpr std::uint32_t bit(input::Control control) {
    return std::uint32_t{1} << static_cast<unsigned>(control);
}

// Masks of the single controls the App reads from a Controls set.
namespace controls {
inline constexpr std::uint32_t UP = bit(input::Control::up);
inline constexpr std::uint32_t DOWN = bit(input::Control::down);
inline constexpr std::uint32_t LEFT = bit(input::Control::left);
inline constexpr std::uint32_t RIGHT = bit(input::Control::right);
inline constexpr std::uint32_t A = bit(input::Control::a);
inline constexpr std::uint32_t B = bit(input::Control::b);
inline constexpr std::uint32_t L1 = bit(input::Control::l1);
inline constexpr std::uint32_t R1 = bit(input::Control::r1);
inline constexpr std::uint32_t SELECT = bit(input::Control::select);
inline constexpr std::uint32_t START = bit(input::Control::start);
}  // namespace controls

// Whether a control set holds any control of a mask.
constexpr bool any(std::uint32_t set, std::uint32_t mask) { return (set & mask) != 0; }

// The handling of play: how long a held direction waits before it repeats,
// seconds between repeated steps (0: straight to the wall), and seconds per
// row under soft drop (0: straight down to the ghost row, unlocked).
inline constexpr float REPEAT_DELAY = 0.145f;
inline constexpr float REPEAT_INTERVAL = 0.041f;
// The shortest repeat interval but 0, and the step the Handling page moves
// the interval by; a shorter one from the file reads as 0.
inline constexpr float SHORTEST_INTERVAL = 0.001f;

// The loudest level of the music and of the sound effects, and the quietest
// but off.
inline constexpr float LOUDEST = 10.0f;
inline constexpr float QUIETEST = 1.0f;

struct Options {
    bool music = true;
    bool sound = true;
    bool ghost = true;
    bool motion = true;
    float repeat_delay = REPEAT_DELAY;
    float repeat_interval = REPEAT_INTERVAL;
    float soft_drop = SOFT_DROP_INTERVAL;
    // The levels of the music and the effects while their switches are on.
    float music_volume = LOUDEST;
    float sound_volume = LOUDEST;
    // The run's time, pieces per second and pieces beside the board in play.
    bool live_numbers = false;
    // A direction held through GET READY charges its delay, and a rotation
    // or hold pressed then is applied to the first piece.
    bool charge_ready = false;
    bool operator==(const Options&) const = default;
};

// --- The settings: one row each, read by the menu, the store and the renderer

// A setting is a switch, or a number moved by a step within a range.
enum class SettingKind : std::uint8_t { Flag, Number };

// The page that lists a setting as one of its rows.
enum class Page : std::uint8_t { None, Options, Handling };

struct Setting {
    std::string_view key;    // its key inside its group's object in progress.json
    std::string_view group;  // the object of progress.json that holds it
    SettingKind kind = SettingKind::Flag;
    bool Options::*flag = nullptr;     // a Flag's field
    float Options::*number = nullptr;  // a Number's field
    // A Number's range (both ends included), the step a press moves it by,
    // and the value it takes when missing or out of range in the file.
    float min = 0.0f;
    float max = 0.0f;
    float step = 0.0f;
    float initial = 0.0f;
    // The range also has an end at 0, one press below min: soft drop's
    // "instant".
    bool zero_end = false;
    // How a value of the wrong type in the file reads: as this setting's
    // default alone (every setting added to the game), or as a file that
    // cannot be read at all (the four switches of the first file format).
    bool wrong_type_unreadable = false;
    Page page = Page::None;
    // A Number that is the level of a switch: its row reads 0 while the
    // switch is off, one press below the level's low end turns the switch
    // off, and one above 0 turns it on again at that low end. The file keeps
    // the switch as it always did, and the level beside it.
    bool Options::*level_of = nullptr;
};

// The group of the four switches, always written.
inline constexpr std::string_view OPTIONS_GROUP = "options";
// The groups added since, each written only when one of its settings is not
// at its default, so that a player who never changes them keeps the file of
// a game without them: the levels of the music and the effects, what the
// play screen shows, and the handling of play.
inline constexpr std::string_view VOLUME_GROUP = "levels";
inline constexpr std::string_view DISPLAY_GROUP = "display";
inline constexpr std::string_view HANDLING_GROUP = "handling";
inline constexpr std::array<std::string_view, 3> LATER_GROUPS{VOLUME_GROUP, DISPLAY_GROUP, HANDLING_GROUP};

// Every setting, in file order within its group and in the order of the page
// that lists it (the Options group's order is also its array form's). The
// four switches of the first file format make a file with a value of the
// wrong type unreadable, as they always have; every later setting falls back
// to its own default alone.
inline constexpr auto SETTINGS = std::to_array<Setting>({
    {.key = "music",
     .group = OPTIONS_GROUP,
     .kind = SettingKind::Flag,
     .flag = &Options::music,
     .wrong_type_unreadable = true},
    {.key = "music",
     .group = VOLUME_GROUP,
     .kind = SettingKind::Number,
     .number = &Options::music_volume,
     .min = QUIETEST,
     .max = LOUDEST,
     .step = 1.0f,
     .initial = LOUDEST,
     .page = Page::Options,
     .level_of = &Options::music},
    {.key = "sound",
     .group = OPTIONS_GROUP,
     .kind = SettingKind::Flag,
     .flag = &Options::sound,
     .wrong_type_unreadable = true},
    {.key = "sound",
     .group = VOLUME_GROUP,
     .kind = SettingKind::Number,
     .number = &Options::sound_volume,
     .min = QUIETEST,
     .max = LOUDEST,
     .step = 1.0f,
     .initial = LOUDEST,
     .page = Page::Options,
     .level_of = &Options::sound},
    {.key = "ghost",
     .group = OPTIONS_GROUP,
     .kind = SettingKind::Flag,
     .flag = &Options::ghost,
     .wrong_type_unreadable = true,
     .page = Page::Options},
    {.key = "motion",
     .group = OPTIONS_GROUP,
     .kind = SettingKind::Flag,
     .flag = &Options::motion,
     .wrong_type_unreadable = true,
     .page = Page::Options},
    {.key = "live_numbers",
     .group = DISPLAY_GROUP,
     .kind = SettingKind::Flag,
     .flag = &Options::live_numbers,
     .page = Page::Options},
    {.key = "repeat_delay",
     .group = HANDLING_GROUP,
     .kind = SettingKind::Number,
     .number = &Options::repeat_delay,
     .min = 0.05f,
     .max = 0.3f,
     .step = 0.005f,
     .initial = REPEAT_DELAY,
     .page = Page::Handling},
    {.key = "repeat_interval",
     .group = HANDLING_GROUP,
     .kind = SettingKind::Number,
     .number = &Options::repeat_interval,
     .min = 0.0f,
     .max = 0.1f,
     .step = SHORTEST_INTERVAL,
     .initial = REPEAT_INTERVAL,
     .page = Page::Handling},
    {.key = "soft_drop",
     .group = HANDLING_GROUP,
     .kind = SettingKind::Number,
     .number = &Options::soft_drop,
     .min = 0.002f,
     .max = SOFT_DROP_INTERVAL,
     .step = 0.002f,
     .initial = SOFT_DROP_INTERVAL,
     .zero_end = true,
     .page = Page::Handling},
    {.key = "charge_ready",
     .group = HANDLING_GROUP,
     .kind = SettingKind::Flag,
     .flag = &Options::charge_ready,
     .page = Page::Handling},
});

// The number of settings of a group.
constexpr std::size_t group_size(std::string_view group) {
    std::size_t count = 0;
    for (const Setting& setting : SETTINGS) count += setting.group == group ? 1 : 0;
    return count;
}

// The number of rows of a page.
constexpr std::size_t page_size(Page page) {
    std::size_t count = 0;
    for (const Setting& setting : SETTINGS) count += setting.page == page ? 1 : 0;
    return count;
}

// The rows of a page, in table order.
template <std::size_t COUNT>
constexpr std::array<const Setting*, COUNT> page_rows(Page page) {
    std::array<const Setting*, COUNT> rows{};
    std::size_t next = 0;
    for (const Setting& setting : SETTINGS) {
        if (setting.page == page) rows[next++] = &setting;
    }
    return rows;
}

// The setting rows of the Options menu. The menu lists two more rows after
// them, "Controls" and "Handling", which open their pages.
inline constexpr std::size_t OPTION_COUNT = page_size(Page::Options);
inline constexpr std::array<const Setting*, OPTION_COUNT> OPTION_ROWS = page_rows<OPTION_COUNT>(Page::Options);
inline constexpr std::size_t CONTROLS_ROW = OPTION_COUNT;
inline constexpr std::size_t HANDLING_ROW = OPTION_COUNT + 1;
inline constexpr std::size_t OPTION_MENU_COUNT = OPTION_COUNT + 2;

// The rows of the Handling page.
inline constexpr std::size_t HANDLING_COUNT = page_size(Page::Handling);
inline constexpr std::array<const Setting*, HANDLING_COUNT> HANDLING_ROWS = page_rows<HANDLING_COUNT>(Page::Handling);

// The value a number setting's row shows: 0 for a level whose switch is off.
float setting_value(const Options& options, const Setting& setting);
// A setting changed by one press: a switch flips; a number moves by one
// step toward direction (-1 or +1), held within its range.
void change_setting(Options& options, const Setting& setting, int direction);
// Whether value is one a number setting can take: within its range, or 0
// when the range has its zero end.
bool setting_accepts(const Setting& setting, float value);

// --- The menus: each scene's items, in row order ----------------------------

enum class HomeItem : std::uint8_t { Continue, NewRun, Guide, Settings, Exit };
// All Home items; "Continue" is listed only while a checkpoint is stored.
inline constexpr std::array<HomeItem, 5> HOME_ITEMS{
    HomeItem::Continue, HomeItem::NewRun, HomeItem::Guide, HomeItem::Settings, HomeItem::Exit};

// The rows of Home as they stand: without a checkpoint the list starts at
// "New run".
constexpr std::span<const HomeItem> home_items(bool can_continue) {
    static_assert(HOME_ITEMS[0] == HomeItem::Continue);
    return std::span<const HomeItem>(HOME_ITEMS).subspan(can_continue ? 0 : 1);
}

// The modes of the Select list, in row order.
inline constexpr auto SELECT_MODES = std::to_array<Mode>({Mode::Marathon, Mode::Sprint, Mode::Practice});
static_assert(SELECT_MODES.size() == MODE_COUNT, "every mode is offered on the Select list");
// The Select row of a mode.
constexpr std::size_t select_row(Mode mode) {
    std::size_t row = 0;
    while (row + 1 < SELECT_MODES.size() && SELECT_MODES[row] != mode) ++row;
    return row;
}

enum class PauseItem : std::uint8_t { Resume, Restart, SaveAndQuit };
inline constexpr std::array<PauseItem, 3> PAUSE_ITEMS{PauseItem::Resume, PauseItem::Restart, PauseItem::SaveAndQuit};

enum class ConfirmItem : std::uint8_t { Keep, StartNew };
inline constexpr std::array<ConfirmItem, 2> CONFIRM_ITEMS{ConfirmItem::Keep, ConfirmItem::StartNew};

enum class ResultItem : std::uint8_t { PlayAgain, MainMenu };
inline constexpr std::array<ResultItem, 2> RESULT_ITEMS{ResultItem::PlayAgain, ResultItem::MainMenu};

// A mode's personal best: the highest score of a mode that records one, the
// fastest winning time of a mode that records a time. The mode's row says
// which of the two it keeps; the other stays at its default.
struct Best {
    std::uint32_t score = 0;
    std::optional<float> time;
    bool operator==(const Best&) const = default;
};

// The stored progress record.
struct Data {
    Options options;
    // One best per mode, indexed by the mode's value.
    std::array<Best, MODE_COUNT> bests{};
    std::optional<Game> checkpoint;
    // The player's own bindings over the platform's mapping.
    Remap remap;
    bool operator==(const Data&) const = default;

    Best& best(Mode mode) { return bests[static_cast<std::size_t>(mode)]; }
    const Best& best(Mode mode) const { return bests[static_cast<std::size_t>(mode)]; }
};

// One particle of a lock burst, in cells of the visible field.
struct Mote {
    float x = 0.0f;
    float y = 0.0f;
    float vx = 0.0f;
    float vy = 0.0f;
    float life = 0.0f;
    Kind kind = Kind::I;
};

// The last scoring lock and how long it stays shown.
struct Banner {
    LockEvent event;
    float left = 0.0f;
};

inline constexpr std::size_t MOTE_CAP = 128;

// The kernel calls of a progress save and of the progress file's reads.
using SaveCalls = FileCalls;

// The thread that writes the progress file for the App (progress.cpp).
class ProgressWriter;

// The longest the end of the program waits for the progress file, within a
// launcher's usual grace before it kills the game.
inline constexpr std::chrono::milliseconds EXIT_WAIT{1500};

// Seconds select is held in Play or Pause to start the run again.
inline constexpr float RETRY_HOLD = 0.5f;
inline constexpr float RETRY_SPENT = -1.0f;

// The menus' state: the highlighted row, what the Confirm prompt acts on,
// and the moment in which Result takes no press.
struct MenuState {
    std::size_t choice = 0;
    bool replace = false;
    Mode pending = Mode::Marathon;
    Scene back = Scene::Home;
    // Seconds left in which the Result scene, and Home entered from it, take
    // no press as a choice, so that presses meant for the last moments of
    // play neither skip the result nor end the program.
    float result_guard = 0.0f;
    // The direction held on the Handling page (-1, 0, +1) and the time to
    // its next step.
    std::int8_t number_dir = 0;
    float number_repeat = 0.0f;
    // L or R held on the Result: the dialog gives way to the finished board.
    bool peek = false;
};

// Play control: the countdown, sideways auto-repeat, the periodic
// checkpoint, and whether the last finished run set a personal best.
struct PlayControl {
    float ready = 0.0f;
    std::int8_t dir = 0;
    float repeat = 0.0f;
    float autosave = 0.0f;
    // Seconds select has been held in Play or Pause; at RETRY_HOLD the same
    // mode starts again. RETRY_SPENT while the select that started the run,
    // or one held with start, is still held.
    float retry = 0.0f;
    // With charge_ready: the step of a direction pressed during the
    // countdown, owed to the first playing frame, and the rotation and hold
    // presses kept for it.
    bool charged = false;
    std::uint32_t kept = 0;
    bool is_record = false;
    // A finished Sprint's time minus the best time it was raced against
    // (negative: faster); none when the run did not finish or there was no
    // best time before it.
    std::optional<float> best_gap;
};

// The feedback effects of play.
struct Effects {
    std::optional<Banner> banner;
    float flash = 0.0f;
    std::vector<Mote> motes;  // room for MOTE_CAP reserved at creation
};

// The progress store's side of the App: where the file lives and whether
// it must be written.
struct Store {
    std::optional<std::filesystem::path> save_path;
    bool dirty = false;
    // The file at save_path was there but could not be read (damaged, too
    // large, not a regular file); the first save keeps it as
    // progress.json.bad before replacing it.
    bool damaged = false;
    // Nothing was read from save_path at start-up: no file was there (a card
    // mounted late, a sync tool yet to write it), or the system could not
    // read it (permission, I/O, no memory or descriptors), which is no fault
    // of its bytes. It is looked at again before a save would replace it and
    // before a new run is chosen; a record found then is merged into the
    // session's (see App::look_again), and while it still cannot be read no
    // save replaces it.
    bool unread = false;
    // The settings and bindings the session started with, to tell those the
    // player has changed since from those a record read later may set.
    Options loaded;
    Remap loaded_remap;
    SaveCalls save_calls = SaveCalls::real();
    // With a writer, saves are written on its thread: a save hands the
    // record's text over and returns. Without one (the tests' Apps), a save
    // writes the file before it returns.
    std::shared_ptr<ProgressWriter> writer;
    // The text last handed to the writer.
    std::string handed;
};

// The mapping the input layer uses: the platform's (its mapping file or the
// carried defaults, with its face-button swap), with the player's bindings
// laid over it.
struct Bindings {
    input::Mapping platform = input::Mapping::defaults();
    input::Mapping mapping = platform;
    // Counts the changes of mapping, so that the frame loop hands each one to
    // the input reader once; a loop that has handed none holds 0.
    std::uint32_t revision = 1;
};

// What the Controls page says under its rows after a choice.
enum class ControlsNotice : std::uint8_t { None, Swapped, Refused, Reserved, Reset };

// The Controls page: the row waiting for its new key or button, and what the
// last choice did.
struct ControlsPage {
    // Seconds left to press the new key or button of the highlighted row; 0
    // while no row waits.
    float listening = 0.0f;
    // After a choice nothing acts until every key and button is released, so
    // that the input just bound does not also act under its new control.
    bool settling = false;
    ControlsNotice notice = ControlsNotice::None;
    // The device and the control the notice speaks of.
    Device device = Device::Keyboard;
    std::size_t other = 0;
};

// Seconds the Controls page waits for the new key or button.
inline constexpr float LISTEN_TIME = 5.0f;

struct App {
    Scene scene = Scene::Home;
    MenuState menu;
    Data data;
    std::optional<Game> game;
    float time = 0.0f;
    Effects effects;
    PlayControl play;
    Store store;
    Bindings bindings;
    ControlsPage controls_page;
    bool zh = false;
    bool quit = false;

    App();

    // Language, save location and progress, from the launcher's variables
    // and the file, read through calls (kept for the saves).
    static App load(const Launch& launch, const SaveCalls& calls = SaveCalls::real());

    // One step: clock, effects, and the handler of the current scene.
    void update(const Controls& controls, CuePlayer& audio, float dt);
    void start_run(Mode mode);
    // A new run of the current run's mode, started by select.
    void retry_run();
    bool replace_prompt() const;

    // Stores a live run as the checkpoint when snapshot is set, then writes
    // the progress file if anything changed: at once, or with a writer by
    // handing the record over. dirty stays set until the file holds it.
    void save(bool snapshot);
    // Starts the writer thread for the saves from now on; without a thread
    // to be had, saves stay on the caller's.
    void write_in_background();
    // A save for the end of the program: returns once the file holds the
    // record, after a failed write has been tried once more, or once bound
    // has passed, whichever comes first. False when the writer is still in a
    // write at that moment (storage that no longer answers): the process
    // must then end without releasing the App, whose writer it would wait
    // for; the file holds the last record written whole.
    bool save_and_wait(bool snapshot, std::chrono::milliseconds bound = EXIT_WAIT);
    // Returns once the writer has no record waiting and none being written,
    // or once bound has passed (false then); hands nothing over itself.
    bool wait_for_writer(std::chrono::milliseconds bound = std::chrono::milliseconds::max());
    // When nothing could be read at start-up: reads the file again, and
    // merges a record found there into the session's, as if it had been read
    // at start-up beneath the player's changes since: its best results where
    // better, each of its settings unless the player has changed that one,
    // and its checkpoint unless the session holds a run of its own. False
    // (with the error) while the file still cannot be read.
    bool look_again(int& error);

    // Takes the platform's mapping, as the input layer read it, and lays the
    // stored bindings over it.
    void use_platform_mapping(const input::Mapping& platform);

    // Pieces of update, public so that tests drive them one at a time.
    void enter_play();
    void change_scene(Scene next);
    // Counts select held in Play or Pause and starts the run again once it
    // has been held for RETRY_HOLD; true when it did.
    bool hold_to_retry(const Controls& controls, float dt);
    // Select + Start is the exit hotkey of the handhelds' firmwares (their
    // stop signal follows): a start while select is held spends the hold, so
    // the run is neither started again nor dropped.
    void spend_retry_on_start(const Controls& controls);
    // The Play scene's handler: countdown, pause, controls, locks, run end.
    void update_play(const Controls& controls, CuePlayer& audio, float dt);
    // The Controls page's handler: choose a row, press its new key or button.
    void update_controls(const Controls& controls, CuePlayer& audio, float dt);
    // One countdown frame with charge_ready: a held direction runs down its
    // delay, rotation and hold presses are kept for the first piece.
    void charge(const Controls& controls, float dt);
    // Plays a cue when sound effects are on.
    void cue(CuePlayer& audio, Cue sound) const;
    // Flash, banner and motes, advanced by one frame.
    void step_effects(float dt);
    // Banner, flash and motes of one lock; returns the lock's cue.
    Cue lock_effects(const LockEvent& event);
};

// Up/down movement over a menu of count rows, wrapping at both ends, with its
// cue.
void move_choice(App& app, const Controls& controls, std::size_t count, CuePlayer& audio);

// --- Play control: the pure steps --------------------------------------------

// The sideways steps a held direction takes this frame: its repeat timer
// runs down by dt and is wound up by interval for each step.
int repeat_steps(float& repeat, float dt, float interval);

// --- Progress store: the pure steps, callable from bytes ---------------------

// Files larger than this are not read at all.
inline constexpr std::size_t PROGRESS_LIMIT = 32768;

// The language decision from the raw values of PELLAN_LANG and LANG (null when
// unset).
bool chinese_interface(const char* pellan_lang, const char* lang);
// The progress file's path from the raw values of PELLAN_SAVE_DIR,
// XDG_DATA_HOME and HOME, in this order (null when unset); nothing when none
// gives a location.
std::optional<std::filesystem::path> progress_location(const char* save_dir, const char* data_home,
                                                       const char* home);
// Reads a progress text by the lenient rules; nothing when it is not UTF-8,
// not well formed, or holds a duplicate key or a value of the wrong type.
// Not vetted.
std::optional<Data> parse_progress(std::string_view text);
// Drops a checkpoint that cannot be a state of play and a best time that is
// not a finite positive number.
void vet(Data& data);

// The better of two bests of a mode, as the mode's kind of record ranks them.
Best better_best(Mode mode, const Best& one, const Best& other);
// Makes a finished run its mode's best when it beats it; true when it did.
bool set_best(Best& best, const Game& run);
// The compact file text, keys in file order.
std::string serialize(const Data& data);
// The progress file at path, read, parsed and vetted; nothing when it is
// missing, too large, unreadable or damaged.
std::optional<Data> read_progress(const std::filesystem::path& path);

// --- Frame loop decisions, kept apart from the window so tests drive them ---

// A frame time clamped to 0 .. 0.06 s.
float clamp_dt(float dt);
// The volume the sound effects play at, 0 .. 1: their level, 0 while off.
float effects_volume(const Options& options);

// The controls held on the keyboard as the display server knows them, asked
// of the server itself rather than taken from the window's key events;
// nothing when no exact state can be had. The entry function asks the X
// server; tests script it.
struct KeyboardProbe {
    virtual ~KeyboardProbe() = default;
    virtual std::optional<std::array<bool, input::BUTTON_COUNT>> held() = 0;
};

// The input gate, the focus pause and the music target of one frame.
//
// The gate opens in the first focused frame in which no control is held or
// pressed. The event devices and gamepads report what is held when they are
// opened, but a keyboard key held since before the window took the focus is
// invisible to the window's key events until the X server's auto-repeat
// delivers it, as a fresh press, up to its repeat delay (660 ms by default)
// after the key went down. While the keyboard is the source, the gate
// therefore also asks the keyboard probe what is physically held, in every
// frame while it is closed. Only where the probe has no answer does it fall
// back to waiting until nothing has been held for KEYBOARD_SETTLE seconds, so
// that such a press arrives while the gate is still closed and is never taken
// as a choice.
inline constexpr float KEYBOARD_SETTLE = 0.75f;

struct FrameLoop {
    Controls controls;
    bool engaged = false;
    float quiet = 0.0f;  // focused time with nothing held while the gate is closed
    KeyboardProbe* keyboard = nullptr;  // none: no exact keyboard state
    // The input reader's mapping, kept equal to the App's after each update
    // (none: the App's bindings reach no reader), and the revision of the
    // App's bindings it holds.
    input::Mapping* mapping = nullptr;
    std::uint32_t mapping_revision = 0;

    // A focused frame: folds the input into the controls and updates the App
    // unless the gate still holds. Returns the music target.
    float focused(App& app, const input::InputFrame& frame, CuePlayer& audio, float dt);
    // An unfocused frame: clears the controls, pauses and checkpoints a run in
    // play, closes the gate. Returns the music target (0).
    float unfocused(App& app);
    // Hands the App's bindings to the input reader when they changed.
    void hand_mapping(const App& app);
};

}  // namespace nyrel
