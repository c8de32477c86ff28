// The player's bindings over the platform's mapping: laying them over it,
// binding one input to one control with its swap, and their object in the
// progress file.
#include "app/remap.hpp"

#include <algorithm>
#include <bitset>
#include <span>

#include <nlohmann/json.hpp>

namespace nyrel {
namespace {

using nlohmann::json;
using List = std::vector<std::size_t>;

// Works on lists of input indices, one list per control, for keyboard and pad alike. remapped
// copies the platform's mapping and lays the player's lists over it; difference goes the other
// way, so laying its result over the same platform mapping gives the edited lists back. assign
// edits a mapping in place, and difference can then turn that edit into a Remap. read_remap and
// write_remap carry a Remap from and to JSON, with names in the text and indices in memory.
// Nothing here keeps state between calls.
template <std::size_t N>
void lay_over(std::array<List, N>& lists, const std::array<std::optional<List>, N>& replacements) {
    for (std::size_t control = 0; control < N; ++control) {
        if (replacements[control]) lists[control] = *replacements[control];
    }
}

template <std::size_t N>
void differing(const std::array<List, N>& platform, const std::array<List, N>& lists,
               std::array<std::optional<List>, N>& out) {
    for (std::size_t control = 0; control < N; ++control) {
        // The comparison includes order: {4, 9} against {9, 4} counts as a difference and is kept.
        if (lists[control] != platform[control]) out[control] = lists[control];
    }
}

bool holds(const List& list, std::size_t input) { return std::find(list.begin(), list.end(), input) != list.end(); }

// The rule of assign on one device's lists.
Assignment assign_in(std::span<List> lists, std::size_t control, std::size_t input) {
    List& own = lists[control];
    // Only a list of exactly this input counts as unchanged. With {7, 9} and input 7 the work goes
    // on, and 9 is given up.
    if (own.size() == 1 && own[0] == input) return {Assigned::Unchanged, std::nullopt};
    List given_up;
    for (std::size_t old : own) {
        if (old != input) given_up.push_back(old);
    }
    // The swap is worked out on a copy, so that a refusal further down can return with the
    // caller's lists untouched.
    std::vector<List> next(lists.begin(), lists.end());
    next[control] = List{input};
    std::optional<std::size_t> swapped;
    // With control 0 at {4} and control 1 at {7, 9}, binding 7 to control 0 gives up 4. Control 0
    // becomes {7}, the 7 of control 1 turns into 4, and control 1 ends as {4, 9}; the result is
    // Changed with other = 1.
    for (std::size_t other = 0; other < next.size(); ++other) {
        if (other == control || !holds(next[other], input)) continue;
        if (!swapped) swapped = other;
        List changed;
        for (std::size_t entry : next[other]) {
            if (entry != input) {
                if (!holds(changed, entry)) changed.push_back(entry);
                continue;
            }
            // The control's old inputs take the place of the one it took.
            for (std::size_t old : given_up) {
                // The second test looks at the whole old list, not just the part rebuilt so far:
                // in {7, 4}, giving up 4 for 7 must not add a second 4 ahead of the one still to
                // come.
                if (!holds(changed, old) && !holds(next[other], old)) changed.push_back(old);
            }
        }
        next[other] = std::move(changed);
    }
    // A list that was empty before does not count as a loss. If control 0 has nothing and control
    // 1 has {7}, binding 7 to control 0 leaves control 1 empty, so the answer is Refused with
    // other = 1.
    for (std::size_t other = 0; other < next.size(); ++other) {
        if (!lists[other].empty() && next[other].empty()) return {Assigned::Refused, other};
    }
    // The span views the mapping's own arrays, so this is the step that changes the caller's
    // mapping.
    std::move(next.begin(), next.end(), lists.begin());
    return {Assigned::Changed, swapped};
}

// A control's list as stored: a non-empty array of distinct known names, no
// reserved key among them; nothing otherwise.
template <class Lookup>
std::optional<List> stored_list(const json& value, Lookup lookup, const std::bitset<128>* reserved) {
    if (!value.is_array() || value.empty()) return std::nullopt;
    List list;
    for (const json& element : value) {
        if (!element.is_string()) return std::nullopt;
        const std::optional<std::size_t> index = lookup(element.get_ref<const std::string&>());
        // One bad element drops the whole list, not just itself, and the control then keeps the
        // platform's list.
        if (!index || holds(list, *index)) return std::nullopt;
        if (reserved != nullptr && (*reserved)[*index]) return std::nullopt;
        list.push_back(*index);
    }
    return list;
}

template <std::size_t N, class Lookup>
void read_section(const json& remap, std::string_view section, std::array<std::optional<List>, N>& lists,
                  Lookup lookup, const std::bitset<128>* reserved) {
    const auto found = remap.find(std::string(section));
    if (found == remap.end() || !found->is_object()) return;
    // The loop asks for known control names instead of walking the object, so unknown keys are
    // passed over. Both devices share CONTROL_NAMES, which means the pad's controls must be its
    // first N entries, in the same order.
    for (std::size_t control = 0; control < N; ++control) {
        const auto value = found->find(std::string(input::CONTROL_NAMES[control]));
        if (value != found->end()) lists[control] = stored_list(*value, lookup, reserved);
    }
}

// Names go out without escaping, so the name tables must hold no quote, backslash or control
// character. first_section is shared by successive calls and cleared only when a section is really
// written: with pad lists alone, the gamepad section comes first and gets no comma before it.
template <std::size_t N, std::size_t NAMES>
void write_section(std::string& out, std::string_view section, const std::array<std::optional<List>, N>& lists,
                   const std::array<std::string_view, NAMES>& names, bool& first_section) {
    if (std::none_of(lists.begin(), lists.end(), [](const auto& list) { return list.has_value(); })) return;
    if (!first_section) out += ',';
    first_section = false;
    out += '"';
    out += section;
    out += "\":{";
    bool first = true;
    for (std::size_t control = 0; control < N; ++control) {
        if (!lists[control]) continue;
        if (!first) out += ',';
        first = false;
        out += '"';
        out += input::CONTROL_NAMES[control];
        out += "\":[";
        for (std::size_t i = 0; i < lists[control]->size(); ++i) {
            if (i > 0) out += ',';
            out += '"';
            out += names[(*lists[control])[i]];
            out += '"';
        }
        out += ']';
    }
    out += '}';
}

constexpr std::string_view KEYBOARD_SECTION = "keyboard";
constexpr std::string_view PAD_SECTION = "gamepad";

}  // namespace

bool Remap::empty() const {
    const auto none = [](const auto& lists) {
        return std::none_of(lists.begin(), lists.end(), [](const auto& list) { return list.has_value(); });
    };
    return none(keyboard) && none(pad);
}

input::Mapping remapped(const input::Mapping& platform, const Remap& remap) {
    input::Mapping mapping = platform;
    lay_over(mapping.keyboard, remap.keyboard);
    lay_over(mapping.gamepad, remap.pad);
    return mapping;
}

Remap difference(const input::Mapping& platform, const input::Mapping& mapping) {
    Remap remap;
    differing(platform.keyboard, mapping.keyboard, remap.keyboard);
    differing(platform.gamepad, mapping.gamepad, remap.pad);
    return remap;
}

Assignment assign(input::Mapping& mapping, Device device, std::size_t control, std::size_t input) {
    switch (device) {
    case Device::Keyboard:
        // The range checks come before the lookup in reserved_keys and before the lists are
        // indexed, neither of which checks for itself. An index out of range returns the default
        // Assignment: Unchanged, with no other control.
        if (control >= input::CONTROL_COUNT || input >= input::KEY_COUNT) return {};
        if (input::reserved_keys()[input]) return {Assigned::Reserved, std::nullopt};
        return assign_in(mapping.keyboard, control, input);
    case Device::Pad:
        if (control >= input::BUTTON_COUNT || input >= input::PAD_INPUT_COUNT) return {};
        return assign_in(mapping.gamepad, control, input);
    }
    return {};
}

Remap read_remap(const json& value) {
    Remap remap;
    if (!value.is_object()) return remap;
    read_section(value, KEYBOARD_SECTION, remap.keyboard, input::key_index, &input::reserved_keys());
    // The pad has no reserved set. The reserved bits are indexed by key, so they would mean
    // nothing for pad-input indices.
    read_section(value, PAD_SECTION, remap.pad, input::pad_input_index, nullptr);
    return remap;
}

void write_remap(std::string& out, const Remap& remap) {
    out += '{';
    bool first = true;
    write_section(out, KEYBOARD_SECTION, remap.keyboard, input::KEYS, first);
    write_section(out, PAD_SECTION, remap.pad, input::PAD_INPUT_NAMES, first);
    out += '}';
}

}  // namespace nyrel
