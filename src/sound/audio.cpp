#include "sound/audio.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace nyrel::embedded {
extern const unsigned char music_track[];
extern const std::size_t music_track_size;
}  // namespace nyrel::embedded

namespace nyrel {

namespace {

struct Tone {
    float frequency = 0.0f;  // hertz
    float duration = 0.0f;   // seconds; a tone of no samples adds nothing
};

struct Effect {
    std::array<Tone, 4> tones;
    float level = 9000.0f;  // peak amplitude
    bool falling = false;   // the pitch sinks across each tone
};

// The effect of every cue slot, in slot order (note names for orientation).
constexpr std::array<Effect, CUE_COUNT> EFFECTS{{
    /* MenuMove    */ {{{{440.0f, 0.045f}}}},                                           // A4
    /* MenuConfirm */ {{{{523.25f, 0.061f}, {783.99f, 0.085f}}}},                       // C5 G5
    /* Shift       */ {{{{280.0f, 0.033f}}}, 3000.0f},
    /* Rotate      */ {{{{690.0f, 0.049f}}}},
    /* Hold        */ {{{{391.995f, 0.06f}, {523.25f, 0.08f}}}},                        // G4 C5
    /* Lock        */ {{{{139.0f, 0.071f}}}, 9000.0f, true},
    /* Clear       */ {{{{587.33f, 0.067f}, {880.0f, 0.103f}}}},                        // D5 A5
    /* BigClear    */ {{{{523.25f, 0.06f}, {659.25f, 0.06f}, {1046.5f, 0.14f}}}},       // C5 E5 C6
    /* LevelUp     */ {{{{493.88f, 0.065f}, {659.25f, 0.07f}, {987.77f, 0.15f}}}},      // B4 E5 B5
    /* Win         */ {{{{523.25f, 0.11f}, {659.25f, 0.11f}, {783.99f, 0.11f}, {1046.5f, 0.25f}}}},  // C5 E5 G5 C6
    /* TopOut      */ {{{{349.23f, 0.11f}, {293.67f, 0.12f}, {196.0f, 0.22f}}}},        // F4 D4 G3
}};

constexpr float RATE = static_cast<float>(EFFECT_RATE);
constexpr float TWO_PI = 6.2831855f;
constexpr float ATTACK = 350.0f;  // the attack rises over 1/350 s
constexpr float BEND = 0.18f;     // a falling tone's phase shrinks by up to 18 %
constexpr float MUSIC_STEP = 0.18f;

// Appends one tone: a short linear attack, a quadratic fall to silence, the
// fundamental with a little of the octave.
void append_tone(std::vector<std::int16_t>& out, const Tone& tone, float level, bool falling) {
    const std::size_t count = tone_samples(tone.duration);
    const float length = static_cast<float>(count);
    for (std::size_t k = 0; k < count; ++k) {
        const float index = static_cast<float>(k);
        const float t = index / RATE;
        const float w = index / length;
        const float envelope = std::min(t * ATTACK, 1.0f) * ((1.0f - w) * (1.0f - w));
        const float bend = falling ? 1.0f - BEND * w : 1.0f;
        const float phase = (TWO_PI * tone.frequency) * t * bend;
        const float value = envelope * (0.82f * std::sin(phase) + 0.18f * std::sin(2.0f * phase + 0.4f));
        const auto sample = static_cast<std::int32_t>(level * value);  // truncated towards zero
        out.push_back(static_cast<std::int16_t>(std::clamp<std::int32_t>(sample, -32768, 32767)));
    }
}

// ALSA reports a missing sound card with a page of diagnostics on standard
// error. The game runs silently without a device and keeps standard error for
// its own two messages, so ALSA's error output is switched off before the
// audio device is opened. libasound stays loaded for the life of the process
// (the audio backend loads the same library), so the handler stays in place.
void silent_alsa_error(const char*, int, const char*, int, const char*, ...) {}

void silence_alsa_errors() {
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    void* alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
    if (alsa == nullptr) return;
    if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"))) set(&silent_alsa_error);
}

}  // namespace

std::size_t tone_samples(float seconds) {
    return static_cast<std::size_t>(seconds * RATE);
}

std::vector<std::int16_t> synthesize(std::size_t slot) {
    std::vector<std::int16_t> samples;
    if (slot >= EFFECTS.size()) return samples;
    const Effect& effect = EFFECTS[slot];
    std::size_t total = 0;
    for (const Tone& tone : effect.tones) total += tone_samples(tone.duration);
    samples.reserve(total);
    for (const Tone& tone : effect.tones) append_tone(samples, tone, effect.level, effect.falling);
    return samples;
}

std::vector<std::int16_t> synthesize(Cue cue) {
    return synthesize(static_cast<std::size_t>(cue));
}

std::span<const unsigned char> music_file() { return {embedded::music_track, embedded::music_track_size}; }

float music_step(float volume, float target) {
    return volume + (target - volume) * MUSIC_STEP;
}

Audio Audio::open() {
    Audio audio;
    silence_alsa_errors();
    InitAudioDevice();
    if (!IsAudioDeviceReady()) return audio;

    audio.sounds.reserve(CUE_COUNT);
    for (std::size_t slot = 0; slot < CUE_COUNT; ++slot) {
        std::vector<std::int16_t> samples = synthesize(slot);
        Wave wave{};
        wave.frameCount = static_cast<unsigned>(samples.size());
        wave.sampleRate = EFFECT_RATE;
        wave.sampleSize = 16;
        wave.channels = 1;
        wave.data = samples.data();
        audio.sounds.push_back(LoadSoundFromWave(wave));  // raylib keeps its own copy
    }

    const std::span<const unsigned char> file = music_file();
    Music music = LoadMusicStreamFromMemory(".mp3", file.data(), static_cast<int>(file.size()));
    if (IsMusicValid(music)) {
        music.looping = true;
        SetMusicVolume(music, 0.0f);
        PlayMusicStream(music);
        audio.track = music;
    }

    audio.volume = 0.0f;
    audio.device_ready = true;
    return audio;
}

Audio::Audio(Audio&& other) noexcept
    : sounds(std::exchange(other.sounds, {})),
      track(std::exchange(other.track, std::nullopt)),
      device_ready(std::exchange(other.device_ready, false)),
      volume(other.volume),
      effects(other.effects) {}

Audio& Audio::operator=(Audio&& other) noexcept {
    if (this != &other) {
        release();
        sounds = std::exchange(other.sounds, {});
        track = std::exchange(other.track, std::nullopt);
        device_ready = std::exchange(other.device_ready, false);
        volume = other.volume;
        effects = other.effects;
    }
    return *this;
}

Audio::~Audio() {
    release();
}

// The stream first, then every sound raylib accepted, then the device; a bank
// whose device never started owns nothing.
void Audio::release() {
    if (device_ready) {
        if (track) UnloadMusicStream(*track);
        for (const Sound& sound : sounds) {
            if (IsSoundValid(sound)) UnloadSound(sound);
        }
        CloseAudioDevice();
    }
    sounds.clear();
    track.reset();
    device_ready = false;
}

void Audio::play(Cue cue) {
    play_slot(static_cast<std::size_t>(cue));
}

void Audio::play_slot(std::size_t slot) {
    if (slot < sounds.size() && IsSoundValid(sounds[slot])) PlaySound(sounds[slot]);
}

void Audio::update_music(float target) {
    if (!track) return;
    volume = music_step(volume, target);
    SetMusicVolume(*track, volume);
    UpdateMusicStream(*track);
}

void Audio::set_effects_volume(float level) {
    if (level == effects) return;
    effects = level;
    for (const Sound& sound : sounds) {
        if (IsSoundValid(sound)) SetSoundVolume(sound, level);
    }
}

}  // namespace nyrel
