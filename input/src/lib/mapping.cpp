// Where the mapping comes from: the carried default document, the reserved
// keys, an optional configuration file and the face-button swap.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "input.hpp"
#include "text/files.hpp"
#include "text/json.hpp"
#include "text/launch.hpp"
#include "text/utf8.hpp"

namespace nyrel::embedded {
extern const unsigned char default_mapping[];
extern const std::size_t default_mapping_size;
extern const unsigned char reserved_keys[];
extern const std::size_t reserved_keys_size;
}  // namespace nyrel::embedded

namespace nyrel::input {
namespace {

using json = nlohmann::json;

// A configuration file is larger than this only by mistake (a device, a log).
constexpr std::size_t CONFIG_LIMIT = std::size_t{1} << 20;

// The text rule of every JSON reader; a key given twice in one object takes
// its last value. A discarded value when the text is not acceptable.
json parse_document(std::string_view text) {
    std::optional<json> parsed = parse_json(text, RepeatedKeys::last_wins);
    return parsed ? std::move(*parsed) : json(json::value_t::discarded);
}

const json* member(const json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(std::string(name));
    return found == object.end() ? nullptr : &*found;
}

const json* object_member(const json& object, std::string_view name) {
    const json* value = member(object, name);
    return value != nullptr && value->is_object() ? value : nullptr;
}

// The indices of a list's names, repeats and unknown names skipped; a list
// that names something but nothing known (a typo such as "Entr") gives
// nothing, so that its control keeps the keys it has.
template <class Lookup>
std::optional<std::vector<std::size_t>> names_to_indices(const json& array, Lookup lookup) {
    std::vector<std::size_t> indices;
    for (const json& element : array) {
        if (!element.is_string()) continue;
        const std::optional<std::size_t> index = lookup(element.get_ref<const std::string&>());
        if (!index || std::find(indices.begin(), indices.end(), *index) != indices.end()) continue;
        indices.push_back(*index);
    }
    if (indices.empty() && !array.empty()) return std::nullopt;
    return indices;
}

void apply_keyboard(const json& section, Mapping& mapping, const std::bitset<128>& reserved) {
    for (std::size_t control = 0; control < CONTROL_COUNT; ++control) {
        const json* list = member(section, CONTROL_NAMES[control]);
        if (list == nullptr || !list->is_array()) continue;
        std::optional<std::vector<std::size_t>> known = names_to_indices(*list, key_index);
        if (!known) continue;
        std::vector<std::size_t> keys = std::move(*known);
        const bool had_keys = !keys.empty();
        std::erase_if(keys, [&](std::size_t key) { return reserved[key]; });
        // A list made only of reserved keys keeps the control usable.
        if (had_keys && keys.empty()) continue;
        mapping.keyboard[control] = std::move(keys);
    }
}

void apply_gamepad(const json& section, Mapping& mapping) {
    for (std::size_t control = 0; control < BUTTON_COUNT; ++control) {
        const json* list = member(section, CONTROL_NAMES[control]);
        if (list == nullptr || !list->is_array()) continue;
        if (std::optional<std::vector<std::size_t>> inputs = names_to_indices(*list, pad_input_index)) {
            mapping.gamepad[control] = std::move(*inputs);
        }
    }
}

void apply_deadzone(const json& sticks, std::string_view side, float& deadzone) {
    const json* stick = member(sticks, side);
    if (stick == nullptr) return;
    const json* value = member(*stick, "deadzone");
    if (value == nullptr || !value->is_number()) return;
    const double number = value->get<double>();
    // Numbers beyond the float range become infinities, not an undefined cast.
    float level = 0.0f;
    if (number > FLT_MAX) {
        level = INFINITY;
    } else if (number < -FLT_MAX) {
        level = -INFINITY;
    } else {
        level = static_cast<float>(number);
    }
    deadzone = std::clamp(level, 0.0f, 0.9f);
}

void apply_sticks(const json& section, Mapping& mapping) {
    apply_deadzone(section, "left", mapping.left_deadzone);
    apply_deadzone(section, "right", mapping.right_deadzone);
}

bool is_version_one(const json& document) {
    const json* version = member(document, "version");
    return version != nullptr && version->is_number_unsigned() && version->get<std::uint64_t>() == 1;
}

std::string_view embedded_text(const unsigned char* bytes, std::size_t size) {
    return {reinterpret_cast<const char*>(bytes), size};
}

const Mapping& default_mapping() {
    static const Mapping built = [] {
        DefaultMapping result = build_default_mapping(
            embedded_text(embedded::default_mapping, embedded::default_mapping_size), reserved_keys());
        if (!result.error.empty()) stop_program(result.error);
        return result.mapping;
    }();
    return built;
}

// The configuration file's text: a regular file of at most CONFIG_LIMIT
// bytes. A pipe, a device or a huge file is never read.
std::optional<std::string> read_config_file(const std::string& path) { return read_small_file(path, CONFIG_LIMIT); }

}  // namespace

ReservedKeys build_reserved_keys(std::string_view document) {
    const json parsed = parse_document(document);
    if (parsed.is_discarded()) return {{}, "spec/reserved.json"};
    const json* keys = member(parsed, "keys");
    if (keys == nullptr || !keys->is_array()) return {{}, "spec/reserved.json keys"};
    ReservedKeys reserved;
    for (const json& element : *keys) {
        const std::optional<std::size_t> index =
            element.is_string() ? key_index(element.get_ref<const std::string&>()) : std::nullopt;
        if (!index) return {{}, "a reserved key in KEYS"};
        reserved.keys.set(*index);
    }
    return reserved;
}

DefaultMapping build_default_mapping(std::string_view document, const std::bitset<128>& reserved) {
    const json parsed = parse_document(document);
    if (parsed.is_discarded()) return {{}, "spec/default.json"};
    const json* keyboard = object_member(parsed, "keyboard");
    if (keyboard == nullptr) return {{}, "spec/default.json keyboard"};
    const json* gamepad = object_member(parsed, "gamepad");
    if (gamepad == nullptr) return {{}, "spec/default.json gamepad"};
    DefaultMapping result;
    apply_keyboard(*keyboard, result.mapping, reserved);
    apply_gamepad(*gamepad, result.mapping);
    if (const json* sticks = object_member(parsed, "sticks")) apply_sticks(*sticks, result.mapping);
    result.mapping.custom = false;
    return result;
}

const std::bitset<128>& reserved_keys() {
    static const std::bitset<128> built = [] {
        const ReservedKeys result =
            build_reserved_keys(embedded_text(embedded::reserved_keys, embedded::reserved_keys_size));
        if (!result.error.empty()) stop_program(result.error);
        return result.keys;
    }();
    return built;
}

Mapping Mapping::defaults() { return default_mapping(); }

std::optional<Mapping> Mapping::parse(std::string_view text) {
    const json parsed = parse_document(text);
    if (parsed.is_discarded() || !parsed.is_object() || !is_version_one(parsed)) return std::nullopt;
    Mapping mapping = defaults();
    mapping.custom = true;
    if (const json* keyboard = object_member(parsed, "keyboard")) apply_keyboard(*keyboard, mapping, reserved_keys());
    if (const json* gamepad = object_member(parsed, "gamepad")) apply_gamepad(*gamepad, mapping);
    if (const json* sticks = object_member(parsed, "sticks")) apply_sticks(*sticks, mapping);
    return mapping;
}

Mapping Mapping::load(const Launch& launch) {
    Mapping mapping = defaults();
    // A file that was read but refused (not UTF-8, not a mapping) leaves the
    // defaults as they would be without it, the swap included.
    bool damaged = false;
    if (launch.input_config && !launch.input_config->empty()) {
        if (const std::optional<std::string> text = read_config_file(*launch.input_config)) {
            std::optional<Mapping> parsed = is_utf8(*text) ? parse(*text) : std::nullopt;
            if (parsed) {
                mapping = std::move(*parsed);
            } else {
                damaged = true;
            }
        }
        mapping.custom = true;
    }
    if (launch.swap_ab == "1" && (!mapping.custom || damaged)) {
        constexpr auto south = static_cast<std::size_t>(PadInput::south);
        constexpr auto east = static_cast<std::size_t>(PadInput::east);
        mapping.swapped_ab = true;
        for (std::vector<std::size_t>& list : mapping.gamepad) {
            for (std::size_t& input : list) {
                if (input == south) {
                    input = east;
                } else if (input == east) {
                    input = south;
                }
            }
        }
    }
    return mapping;
}

}  // namespace nyrel::input
