// The launcher's variables, read once at start-up.
#pragma once

#include <optional>
#include <string>

namespace nyrel {

// The launcher's variables, read once at start-up and handed to the modules
// that depend on them. A field is empty when its variable is unset; values
// are the raw bytes, not necessarily UTF-8.
struct Launch {
    std::optional<std::string> pellan_lang;         // PELLAN_LANG
    std::optional<std::string> lang;                // LANG
    std::optional<std::string> save_dir;            // PELLAN_SAVE_DIR
    std::optional<std::string> data_home;           // XDG_DATA_HOME
    std::optional<std::string> home;                // HOME
    std::optional<std::string> font_dir;            // PELLAN_FONT_DIR
    std::optional<std::string> input_config;        // PELLAN_INPUT_CONFIG
    std::optional<std::string> swap_ab;             // PELLAN_SWAP_AB
    std::optional<std::string> volume_keys_device;  // PELLAN_VOLUME_KEYS_DEVICE

    // The variables of this process's environment.
    static Launch from_environment();
};

// A variable's value as the C library gives it: null when unset.
inline const char* c_value(const std::optional<std::string>& value) {
    return value ? value->c_str() : nullptr;
}

}  // namespace nyrel
