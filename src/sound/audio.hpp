// The sound bank of Nyrel Stack: eleven short effects synthesized at start-up
// from tables of tones, and one looping music track compiled into the
// program. Without an audio device the bank is empty and stays silent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <raylib.h>

#include "app/cue.hpp"

namespace nyrel {

// Sample rate of the synthesized effects (16-bit signed, one channel).
inline constexpr unsigned EFFECT_RATE = 22050;

// Samples of one tone of the given duration: the single-precision product
// with the rate, truncated (0.06 s gives 1323).
std::size_t tone_samples(float seconds);

// The samples of one effect slot; empty for a slot past the last one.
std::vector<std::int16_t> synthesize(std::size_t slot);
std::vector<std::int16_t> synthesize(Cue cue);

// The music track as carried in the program: an MP3 file.
std::span<const unsigned char> music_file();

// One frame of the music fade: 18 % of the remaining distance to the target.
float music_step(float volume, float target);

class Audio : public CuePlayer {
public:
    std::vector<Sound> sounds;   // in slot order; empty without a device
    std::optional<Music> track;  // the looping stream, when raylib took it
    bool device_ready = false;
    float volume = 0.0f;
    float effects = 1.0f;  // the effects' volume, 0 .. 1, raylib's own at start

    // Starts the device, synthesizes the effects and starts the music at
    // volume 0. Never fails: without a device the result is silent.
    static Audio open();

    Audio() = default;
    Audio(Audio&& other) noexcept;
    Audio& operator=(Audio&& other) noexcept;
    Audio(const Audio&) = delete;
    Audio& operator=(const Audio&) = delete;
    ~Audio() override;

    void play(Cue cue) override;
    // Plays the sound of a raw slot number; a slot past the loaded sounds, or
    // a sound raylib did not accept, does nothing.
    void play_slot(std::size_t slot);
    // Moves the music volume one step toward the target and feeds the stream.
    void update_music(float target);
    // Sets the volume every effect plays at (0 .. 1), when it changes.
    void set_effects_volume(float level);

private:
    void release();
};

}  // namespace nyrel
