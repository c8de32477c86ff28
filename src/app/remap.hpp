// The player's own bindings: which keyboard keys and pad inputs stand for
// each logical control, changed one row at a time on the Controls page and
// laid over the platform's mapping. Pure rules, no device and no file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "input.hpp"

namespace nyrel {

// The two kinds of binding a control has.
enum class Device : std::uint8_t { Keyboard, Pad };

// The lists that replace the platform's, control by control; a control
// without one keeps the platform's list. Only lists that differ from the
// platform's are kept, so an untouched mapping is an empty Remap.
struct Remap {
    std::array<std::optional<std::vector<std::size_t>>, input::CONTROL_COUNT> keyboard;  // key indices
    std::array<std::optional<std::vector<std::size_t>>, input::BUTTON_COUNT> pad;        // pad-input indices

    bool empty() const;
    bool operator==(const Remap&) const = default;
};

// The platform's mapping with the player's lists in place of its own.
input::Mapping remapped(const input::Mapping& platform, const Remap& remap);
// The lists of mapping that differ from the platform's.
Remap difference(const input::Mapping& platform, const input::Mapping& mapping);

// The rows of the Controls page: every control that play or a menu reads,
// in the order a player meets them in play.
inline constexpr auto REMAP_ROWS = std::to_array<input::Control>({
    input::Control::left, input::Control::right, input::Control::down, input::Control::up,
    input::Control::a, input::Control::b, input::Control::l1, input::Control::r1,
    input::Control::start, input::Control::select,
});
// The row after them puts every binding back to the platform's.
inline constexpr std::size_t REMAP_RESET_ROW = REMAP_ROWS.size();
inline constexpr std::size_t REMAP_MENU_COUNT = REMAP_ROWS.size() + 1;

// What binding one input to one control did.
enum class Assigned : std::uint8_t {
    Changed,    // the control now has that input alone
    Unchanged,  // it had that input alone already
    Refused,    // it would have left another control with nothing on that device
    Reserved,   // a keyboard key no binding may take (Escape, Tab, F1..F12, modifiers)
};

struct Assignment {
    Assigned outcome = Assigned::Unchanged;
    // Changed: the first other control that held the input and took the
    // control's old inputs instead. Refused: the first control that would
    // have been left with nothing.
    std::optional<std::size_t> other;
};

// Binds input (a key index of input::KEYS, or a pad-input index) to control
// on one device: the control's list on that device becomes that input alone.
// Every other control that held the input takes the control's old inputs in
// its place, so no control loses a way to be reached and no input that was
// bound is left unbound but the ones the control itself gave up. A choice
// that would still leave a control with nothing on that device (one whose
// only input it was, when the control had none to give) is refused and
// changes nothing.
Assignment assign(input::Mapping& mapping, Device device, std::size_t control, std::size_t input);

// --- In the progress file ------------------------------------------------------

// The key of the player's bindings in progress.json.
inline constexpr std::string_view REMAP_KEY = "controls";

// Reads the bindings leniently: an object whose "keyboard" and "gamepad"
// objects give, per control name, a non-empty array of distinct key or
// pad-input names. A control whose value is anything else (an unknown name,
// a reserved key, a repeat, a value of the wrong type) keeps the platform's
// list; unknown control names and sections of the wrong type are skipped.
// Never refuses the file.
Remap read_remap(const nlohmann::json& value);
// The compact object of the bindings, sections and controls in table order,
// those without a list left out.
void write_remap(std::string& out, const Remap& remap);

}  // namespace nyrel
