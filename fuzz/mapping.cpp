// Fuzzes Mapping::parse. Whatever it accepts: every list is free of
// duplicates and holds only known indices, no keyboard list holds a reserved
// key, both deadzones lie within [0, 0.9], and the result is marked custom.
// A text it refuses for a byte-order mark or a NUL is never accepted; a text
// the JSON library reads by itself reads into the same value through the
// readers' text rule (which differs only for numbers past the double range).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "check.hpp"
#include "input.hpp"
#include "text/json.hpp"

namespace {

using nyrel::fuzz::require;

bool duplicate_free(std::vector<std::size_t> list) {
    std::sort(list.begin(), list.end());
    return std::adjacent_find(list.begin(), list.end()) == list.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    if (!nyrel::fuzz::has_mark_or_nul(text)) {
        const nlohmann::json direct = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
        if (!direct.is_discarded()) {
            require(nyrel::parse_json(text, nyrel::RepeatedKeys::last_wins) == direct,
                    "the text rule reads what the library reads");
        }
    }
    const std::optional<nyrel::input::Mapping> mapping = nyrel::input::Mapping::parse(text);
    if (!mapping) return 0;
    require(!nyrel::fuzz::has_mark_or_nul(text), "a text with a byte-order mark or a NUL is refused");

    const std::bitset<128>& reserved = nyrel::input::reserved_keys();
    for (const std::vector<std::size_t>& keys : mapping->keyboard) {
        require(duplicate_free(keys), "a keyboard list is duplicate-free");
        for (const std::size_t key : keys) {
            require(key < nyrel::input::KEY_COUNT, "a keyboard list holds known keys");
            require(!reserved[key], "a keyboard list holds no reserved key");
        }
    }
    for (const std::vector<std::size_t>& inputs : mapping->gamepad) {
        require(duplicate_free(inputs), "a gamepad list is duplicate-free");
        for (const std::size_t input : inputs) {
            require(input < nyrel::input::PAD_INPUT_COUNT, "a gamepad list holds known pad inputs");
        }
    }
    require(mapping->left_deadzone >= 0.0f && mapping->left_deadzone <= 0.9f, "left deadzone in [0, 0.9]");
    require(mapping->right_deadzone >= 0.0f && mapping->right_deadzone <= 0.9f, "right deadzone in [0, 0.9]");
    require(mapping->custom, "a parsed mapping is custom");
    return 0;
}
