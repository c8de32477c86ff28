/*
 * Keeps one running hash for the frame in progress: begin_look restarts it, note folds bytes into
 * it in call order, and end_look hands it out.
 */
#include "visual/look.hpp"

namespace nyrel::kit {

namespace {

// The look of the frame being drawn: a 64-bit FNV-1a hash.
constexpr std::uint64_t LOOK_START = 14695981039346656037ull;
constexpr std::uint64_t LOOK_PRIME = 1099511628211ull;
struct Look {
    std::uint64_t hash = LOOK_START;
    bool paint = true;
};
Look current_look;

}  // namespace

void begin_look(bool paint) { current_look = Look{LOOK_START, paint}; }

// Resetting to a fresh Look turns painting back on for calls made between frames.
std::uint64_t end_look() {
    const std::uint64_t hash = current_look.hash;
    current_look = Look{};
    return hash;
}

bool painting() { return current_look.paint; }

void note(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::uint64_t hash = current_look.hash;
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * LOOK_PRIME;
    current_look.hash = hash;
}

}  // namespace nyrel::kit
