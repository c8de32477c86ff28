/*
 * Checks the sound effects as computed samples, the music track as decoded audio, the per-frame
 * fade of its volume, and the bank that owns the audio device. The synthesis tests share one table
 * of tone lengths and levels, and compare four single-tone effects with a double-precision model
 * of the tone rule. The level test decodes the embedded track without a device and sets its
 * loudness against the effects. The device tests swap in their own ALSA configuration, which must
 * be in place before the bank is opened and stay until the bank is gone.
 */
#include "sound/audio.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace nyrel {
namespace {

// The sample count of every tone of every slot, and the peak level.
struct Expected {
    Cue cue;
    // In playing order, with no gap between tones: their sum is the length of the whole effect,
    // and a running sum gives the sample where each tone starts.
    std::vector<std::size_t> tones;
    // An upper bound for the absolute sample value on the 16-bit scale. The tests also derive
    // lower bounds from it, so raising it alone can fail them.
    int level;
};

// Each row names its own cue, so the order of the rows is free, but a new cue needs a row: the
// count is compared with CUE_COUNT before the lengths are checked.
const std::vector<Expected>& expected_effects() {
    static const std::vector<Expected> table = {
        {Cue::MenuMove, {992}, 9000},
        {Cue::MenuConfirm, {1345, 1874}, 9000},
        {Cue::Shift, {727}, 3000},
        {Cue::Rotate, {1080}, 9000},
        {Cue::Hold, {1323, 1764}, 9000},
        {Cue::Lock, {1565}, 9000},
        {Cue::Clear, {1477, 2271}, 9000},
        {Cue::BigClear, {1323, 1323, 3087}, 9000},
        {Cue::LevelUp, {1433, 1543, 3307}, 9000},
        {Cue::Win, {2425, 2425, 2425, 5512}, 9000},
        {Cue::TopOut, {2425, 2646, 4851}, 9000},
    };
    return table;
}

// The product must be rounded to single precision before it is cut. 0.06f lies just under 0.06, so
// in double precision 0.06f * 22050 is about 1322.99997 and would truncate to 1322; as a float it
// rounds to 1323.
TEST(Synthesis, ToneLengthsTruncateTheSinglePrecisionProduct) {
    EXPECT_EQ(tone_samples(0.06f), 1323u);
    EXPECT_EQ(tone_samples(0.12f), 2646u);
    EXPECT_EQ(tone_samples(0.045f), 992u);  // 992.25
    EXPECT_EQ(tone_samples(0.0f), 0u);
}

TEST(Synthesis, EverySlotHasTheSampleCountsOfItsTones) {
    ASSERT_EQ(expected_effects().size(), CUE_COUNT);
    for (const Expected& effect : expected_effects()) {
        SCOPED_TRACE(static_cast<int>(effect.cue));
        const std::vector<std::int16_t> samples = synthesize(effect.cue);
        EXPECT_EQ(samples.size(), std::accumulate(effect.tones.begin(), effect.tones.end(), std::size_t{0}));
        // The slot-number overload must give the same samples as the cue overload.
        EXPECT_EQ(synthesize(static_cast<std::size_t>(effect.cue)), samples);
    }
    EXPECT_EQ(synthesize(Cue::MenuConfirm).size(), 3219u);
    EXPECT_EQ(synthesize(Cue::Win).size(), 12787u);
    // CUE_COUNT is the first number past the last slot: an unknown slot yields an empty effect,
    // not an error.
    EXPECT_TRUE(synthesize(CUE_COUNT).empty());
    EXPECT_TRUE(synthesize(std::size_t{200}).empty());
}

// Tones are joined without a gap, so a tone that began or ended away from zero would click at the
// seam. The last sample has a fade of (1/count) squared: for 9000 and 992 samples that is about
// 0.009, which truncates to 0.
TEST(Synthesis, EveryToneStartsAtZeroAndFadesToNearZero) {
    for (const Expected& effect : expected_effects()) {
        SCOPED_TRACE(static_cast<int>(effect.cue));
        const std::vector<std::int16_t> samples = synthesize(effect.cue);
        std::size_t begin = 0;
        for (const std::size_t count : effect.tones) {
            // Stops the test before a wrong table or a short effect makes the indexing below run
            // past the end.
            ASSERT_LE(begin + count, samples.size());
            EXPECT_EQ(samples[begin], 0) << "tone at " << begin;
            EXPECT_LE(std::abs(samples[begin + count - 1]), 1) << "tone at " << begin;
            // The tone is audible in between: the attack is over after 1/350 s.
            const auto loudest = std::max_element(samples.begin() + static_cast<long>(begin),
                                                  samples.begin() + static_cast<long>(begin + count),
                                                  [](auto a, auto b) { return std::abs(a) < std::abs(b); });
            // Half the level is 4500 for most effects and 1500 for Shift; a silent tone would pass
            // the two checks above but not this one.
            EXPECT_GT(std::abs(*loudest), effect.level / 2);
            begin += count;
        }
    }
}

TEST(Synthesis, ShiftIsAThirdAsLoudAsTheOthers) {
    for (const Expected& effect : expected_effects()) {
        SCOPED_TRACE(static_cast<int>(effect.cue));
        const std::vector<std::int16_t> samples = synthesize(effect.cue);
        int peak = 0;
        for (const std::int16_t s : samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
        EXPECT_LE(peak, effect.level);
        // Multiplied before it is divided, since 7 / 10 alone is 0 in integers: 9000 gives 6300
        // and 3000 gives 2100. The peak stays below the full level because the fade has already
        // begun when the attack ends.
        EXPECT_GT(peak, effect.level * 7 / 10);
    }
}

// The same rule in double precision: every sample within one unit of it.
std::vector<double> reference(double frequency, std::size_t count, double level, bool falling) {
    std::vector<double> out;
    for (std::size_t k = 0; k < count; ++k) {
        const double t = static_cast<double>(k) / 22050.0;
        const double w = static_cast<double>(k) / static_cast<double>(count);
        // The attack rises linearly and is full at 1/350 s, or 63 samples; the squared fade runs
        // over the whole tone from its first sample. The smaller of the ramp and 1 keeps the
        // attack from growing further.
        const double envelope = std::min(t * 350.0, 1.0) * (1.0 - w) * (1.0 - w);
        // The factor bends the phase, not the frequency, so the pitch sinks twice as fast as 0.18
        // suggests: the momentary frequency is frequency * (1 - 0.36 * w). At three quarters of
        // Lock that is 139 * 0.73, about 101 Hz.
        const double phase = 2.0 * M_PI * frequency * t * (falling ? 1.0 - 0.18 * w : 1.0);
        // The weights 0.82 and 0.18 add up to 1, so the sum of the two sines cannot exceed the
        // level.
        out.push_back(level * envelope * (0.82 * std::sin(phase) + 0.18 * std::sin(2.0 * phase + 0.4)));
    }
    return out;
}

// The cases are effects of a single tone, so sample k of the effect is sample k of the model. The
// model is truncated as the samples are, and the one unit left over absorbs rounding that tips a
// value across a whole number.
TEST(Synthesis, SamplesFollowTheToneRule) {
    struct Case {
        Cue cue;
        double frequency;
        std::size_t count;
        double level;
        bool falling;
    };
    for (const Case& c : {Case{Cue::MenuMove, 440.0, 992, 9000.0, false}, Case{Cue::Shift, 280.0, 727, 3000.0, false},
                          Case{Cue::Lock, 139.0, 1565, 9000.0, true}, Case{Cue::Rotate, 690.0, 1080, 9000.0, false}}) {
        SCOPED_TRACE(static_cast<int>(c.cue));
        const std::vector<std::int16_t> samples = synthesize(c.cue);
        const std::vector<double> model = reference(c.frequency, c.count, c.level, c.falling);
        ASSERT_EQ(samples.size(), model.size());
        for (std::size_t k = 0; k < model.size(); ++k) {
            ASSERT_NEAR(samples[k], std::trunc(model[k]), 1.0) << "sample " << k;
        }
    }
}

// Distances between the rising zero crossings of a tone: its periods. The
// last quarter is left out, where the fading samples truncate to 0.
std::vector<std::size_t> periods(const std::vector<std::int16_t>& samples) {
    std::vector<std::size_t> crossings;
    for (std::size_t k = 1; k < samples.size() * 3 / 4; ++k) {
        // The opening sample is 0, not negative, so the start of a tone does not count as a
        // crossing and the first distance begins one period in.
        if (samples[k - 1] < 0 && samples[k] >= 0) crossings.push_back(k);
    }
    std::vector<std::size_t> out;
    for (std::size_t i = 1; i < crossings.size(); ++i) out.push_back(crossings[i] - crossings[i - 1]);
    return out;
}

TEST(Synthesis, OnlyLockFallsInPitch) {
    const std::vector<std::size_t> lock = periods(synthesize(Cue::Lock));
    // Also guards front() and back() below, which need a non-empty list.
    ASSERT_GE(lock.size(), 5u);
    EXPECT_TRUE(std::is_sorted(lock.begin(), lock.end())) << "periods grow as the pitch falls";
    // 139 Hz is 159 samples a period, and the pitch has already sunk a little
    // by the end of the first whole period.
    EXPECT_NEAR(static_cast<double>(lock.front()), 22050.0 / 139.0, 15.0);
    EXPECT_GT(static_cast<double>(lock.back()) / static_cast<double>(lock.front()), 1.15);

    for (const Cue steady : {Cue::MenuMove, Cue::Shift, Cue::Rotate}) {
        SCOPED_TRACE(static_cast<int>(steady));
        const std::vector<std::size_t> p = periods(synthesize(steady));
        ASSERT_GE(p.size(), 5u);
        const auto [shortest, longest] = std::minmax_element(p.begin(), p.end());
        // Crossings fall on whole samples, so even a steady pitch varies by one: 440 Hz has a
        // period of 50.11 samples, seen as 50 or 51.
        EXPECT_LE(*longest - *shortest, 1u);
    }
}

// Level of a signal in decibels relative to full scale.
double dbfs(double level) { return 20.0 * std::log10(level); }

// Needs at least one sample; an empty list would divide zero by zero and give NaN.
double rms(const std::vector<float>& samples) {
    double sum = 0.0;
    for (const float s : samples) sum += static_cast<double>(s) * s;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

// Brings 16-bit samples to the -1 to 1 range of the decoded track, so both can be compared in
// dBFS; 9000 becomes about 0.275.
std::vector<float> full_scale(const std::vector<std::int16_t>& samples) {
    std::vector<float> out;
    for (const std::int16_t s : samples) out.push_back(static_cast<float>(s) / 32768.0f);
    return out;
}

// The track decoded the way the game's stream decodes it, without a device.
std::vector<float> decoded_music(unsigned& rate, unsigned& channels) {
    const std::span<const unsigned char> file = music_file();
    SetTraceLogLevel(LOG_WARNING);
    Wave wave = LoadWaveFromMemory(".mp3", file.data(), static_cast<int>(file.size()));
    // On failure the result is empty and rate and channels keep the caller's values.
    if (!IsWaveValid(wave)) return {};
    rate = wave.sampleRate;
    channels = wave.channels;
    float* samples = LoadWaveSamples(wave);
    // Samples are interleaved, so the length is frames times channels. They are copied out because
    // raylib's buffer must be freed separately from the wave.
    std::vector<float> out(samples, samples + static_cast<std::size_t>(wave.frameCount) * wave.channels);
    UnloadWaveSamples(samples);
    UnloadWave(wave);
    return out;
}

// The game plays the music at 0.54 under effects at full scale: the effects
// that answer the player's every move must stand clear of it.
TEST(Music, SitsUnderTheEffectsOfPlay) {
    unsigned rate = 0;
    unsigned channels = 0;
    const std::vector<float> music = decoded_music(rate, channels);
    ASSERT_FALSE(music.empty()) << "the embedded MP3 does not decode";
    // One channel of 32 kHz, exactly 40 s: the loop closes without a gap.
    EXPECT_EQ(rate, 32000u);
    EXPECT_EQ(channels, 1u);
    EXPECT_EQ(music.size(), 1'280'000u);

    float peak = 0.0f;
    for (const float s : music) peak = std::max(peak, std::abs(s));
    EXPECT_LE(dbfs(rms(music)), -20.0);
    EXPECT_LE(dbfs(peak), -1.0);

    // The factor 0.54 lowers the level by about 5.4 dB, so a track at the -20 dBFS limit plays at
    // about -25.4.
    const double in_game = dbfs(0.54 * rms(music));
    for (const Cue cue : {Cue::Rotate, Cue::Lock, Cue::Clear, Cue::MenuMove}) {
        SCOPED_TRACE(static_cast<int>(cue));
        const double effect = dbfs(rms(full_scale(synthesize(cue))));
        EXPECT_LE(in_game, effect - 3.0) << "music at 0.54: " << in_game << " dBFS, effect: " << effect << " dBFS";
    }
}

TEST(MusicFade, MovesEighteenPercentOfTheWayEachFrame) {
    EXPECT_NEAR(music_step(0.0f, 0.54f), 0.0972f, 1e-6f);
    float volume = 0.0f;
    for (int frame = 1; frame <= 14; ++frame) {
        volume = music_step(volume, 0.54f);
        if (frame == 13) {
            EXPECT_LT(volume, 0.5f);
        }
    }
    EXPECT_GT(volume, 0.5f);
    EXPECT_LT(volume, 0.54f);
    EXPECT_NEAR(music_step(0.54f, 0.0f), 0.54f * 0.82f, 1e-6f);
    // Exact equality: a volume that has reached its target must not drift.
    EXPECT_EQ(music_step(0.54f, 0.54f), 0.54f);
}

TEST(Bank, DefaultBankIsEmptyAndHarmless) {
    Audio audio;
    EXPECT_FALSE(audio.device_ready);
    audio.play(Cue::Win);
    audio.play_slot(0);
    audio.update_music(0.54f);
    // Without a track the fade does not advance either.
    EXPECT_EQ(audio.volume, 0.0f);
}

// Points ALSA at a configuration of our own for the life of the fixture, so
// the tests do not depend on the machine's sound hardware.
class AlsaDevice : public ::testing::Test {
protected:
    void use_config(const std::string& name, const std::string& text) {
        // One file per process: the cases run in parallel processes, and one
        // truncating the file while another's ALSA reads it loses the device.
        const std::string path =
            ::testing::TempDir() + "nyrel-sound-" + name + "-" + std::to_string(getpid()) + ".conf";
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the variable below points to it.
        std::ofstream(path) << text;
        files_.push_back(path);
        alsa_config_.emplace("ALSA_CONFIG_PATH", path.c_str());
        // A sound server, where one runs, would be chosen before ALSA.
        pulse_server_.emplace("PULSE_SERVER", "unix:/nonexistent/nyrel-test");
        SetTraceLogLevel(LOG_WARNING);
    }

    void TearDown() override {
        for (const auto& file : files_) std::remove(file.c_str());
        pulse_server_.reset();
        alsa_config_.reset();
    }

private:
    // Optional, so that use_config can create them once the path is known and TearDown can end
    // them at a set moment.
    std::optional<test::ScopedEnv> alsa_config_;
    std::optional<test::ScopedEnv> pulse_server_;
    std::vector<std::string> files_;
};

// ALSA's null device opens like a real one and discards what is played.
constexpr const char* NULL_DEVICE = "pcm.!default { type null }\n";
// With a configuration that defines no default device, opening one fails.
constexpr const char* NO_DEVICE = "# no device at all\n";

TEST_F(AlsaDevice, NullDeviceLoadsEverySoundAndTheLoopingTrack) {
    use_config("null", NULL_DEVICE);
    {
        Audio audio = Audio::open();
        ASSERT_TRUE(audio.device_ready);
        ASSERT_EQ(audio.sounds.size(), CUE_COUNT);
        for (const Sound& sound : audio.sounds) EXPECT_TRUE(IsSoundValid(sound));
        ASSERT_TRUE(audio.track.has_value());
        EXPECT_TRUE(IsMusicValid(*audio.track));
        EXPECT_TRUE(audio.track->looping);
        // The decoder trims the encoder's delay and padding: the stream is
        // exactly 40 s of 32 kHz, so the loop closes without a gap.
        EXPECT_EQ(audio.track->frameCount, 1'280'000u);
        EXPECT_EQ(audio.volume, 0.0f);

        for (std::size_t slot = 0; slot < CUE_COUNT; ++slot) audio.play(static_cast<Cue>(slot));
        // The first slot past the end and one far beyond must both be ignored.
        audio.play_slot(CUE_COUNT);
        audio.play_slot(1000);

        audio.update_music(0.54f);
        EXPECT_NEAR(audio.volume, 0.0972f, 1e-6f);
        // Thirty frames shrink 0.0972 by 0.82 each, to about 0.0003.
        for (int frame = 0; frame < 30; ++frame) audio.update_music(0.0f);
        EXPECT_LT(audio.volume, 0.01f);
        EXPECT_TRUE(IsMusicStreamPlaying(*audio.track)) << "a silent track keeps running";
    }
    EXPECT_FALSE(IsAudioDeviceReady()) << "destroying the bank closes the device";
}

// raylib has one audio device for the whole process, so a bank that still released it after being
// moved from would close it under the new owner.
TEST_F(AlsaDevice, MovedFromBankReleasesNothing) {
    use_config("null", NULL_DEVICE);
    std::optional<Audio> first(Audio::open());
    ASSERT_TRUE(first->device_ready);
    Audio second(std::move(*first));
    EXPECT_FALSE(first->device_ready);
    EXPECT_TRUE(first->sounds.empty());
    EXPECT_FALSE(first->track.has_value());
    // Destroys the moved-from bank while the second is alive; the device must survive that.
    first.reset();
    EXPECT_TRUE(IsAudioDeviceReady());
    EXPECT_TRUE(IsSoundValid(second.sounds[0]));
    second.play(Cue::MenuMove);

    Audio third;
    third = std::move(second);
    EXPECT_FALSE(second.device_ready);
    EXPECT_TRUE(third.device_ready);
    EXPECT_TRUE(IsAudioDeviceReady());
    third = Audio();  // releases the bank it held
    EXPECT_FALSE(IsAudioDeviceReady());
}

TEST_F(AlsaDevice, WithoutADeviceTheBankIsSilentAndHarmless) {
    use_config("none", NO_DEVICE);
    {
        Audio audio = Audio::open();
        EXPECT_FALSE(audio.device_ready);
        EXPECT_TRUE(audio.sounds.empty());
        EXPECT_FALSE(audio.track.has_value());
        for (std::size_t slot = 0; slot < CUE_COUNT; ++slot) audio.play(static_cast<Cue>(slot));
        audio.play_slot(11);
        for (int frame = 0; frame < 3; ++frame) audio.update_music(0.54f);
        EXPECT_EQ(audio.volume, 0.0f);
    }
    EXPECT_FALSE(IsAudioDeviceReady());
}

}  // namespace
}  // namespace nyrel
