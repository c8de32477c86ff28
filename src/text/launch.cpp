// The launcher's variables, read from the environment.
#include "text/launch.hpp"

#include <cstdlib>

namespace nyrel {

// Copies the environment into a value of its own through one lookup helper, so later changes to
// the environment do not reach it.
Launch Launch::from_environment() {
    const auto variable = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        // Keeps unset apart from set but empty, which gives an empty string.
        if (value == nullptr) return std::nullopt;
        // Copied because a later setenv or putenv may invalidate getenv's pointer.
        return std::string(value);
    };
    Launch launch;
    // No field falls back on another: with only LANG=de set, lang holds "de" and pellan_lang stays
    // nullopt.
    launch.pellan_lang = variable("PELLAN_LANG");
    launch.lang = variable("LANG");
    launch.save_dir = variable("PELLAN_SAVE_DIR");
    launch.data_home = variable("XDG_DATA_HOME");
    launch.home = variable("HOME");
    launch.font_dir = variable("PELLAN_FONT_DIR");
    launch.input_config = variable("PELLAN_INPUT_CONFIG");
    launch.swap_ab = variable("PELLAN_SWAP_AB");
    launch.volume_keys_device = variable("PELLAN_VOLUME_KEYS_DEVICE");
    return launch;
}

}  // namespace nyrel
