#!/usr/bin/python3
"""Composes and renders Nyrel Stack's background music, then encodes it.

    /usr/bin/python3 tools/assets/compose_music.py [output.mp3] [--wav rendered.wav]

The track is 16 bars of 4/4 at 96 beats per minute in C major: exactly 40 s,
1,280,000 samples at 32 kHz, one channel. A bell-like lead plays the tune over
a plucked arpeggio, a soft pad, a round bass line and a light drum kit (kick,
brushed snare, closed and open hats). The loop is mastered to an RMS of
-22.5 dBFS with its peaks near -10 dBFS, so that in the game it sits under the
sound effects.

The loop is seamless by construction: every voice is mixed into one circular
buffer of exactly 16 bars, a note that rings past the last bar wraps around to
the first, and the echo runs around the same circle, so sample N-1 flows into
sample 0 as any other pair of neighbours does. LAME writes its encoder delay
and padding into the Info tag, which the decoder uses to trim them, so the
decoded stream keeps the exact length of the circle.

Needs numpy (Debian python3-numpy) and lame. The output is deterministic: the
noise of the drums comes from a fixed seed. The build does not run this; the
encoded file is committed beside it.
"""

import math
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np

RATE = 32000
BPM = 96
BARS = 16
STEP = RATE * 60 // BPM // 4  # one sixteenth note: 5000 samples
BAR = 16 * STEP
LENGTH = BARS * BAR  # 1,280,000 samples, 40 s
TARGET_RMS = -22.5  # dBFS, of the whole loop
PEAK_LIMIT = -1.0   # dBFS, the highest sample may reach

rng = np.random.default_rng(20240611)


def hz(midi):
    return 440.0 * 2.0 ** ((midi - 69) / 12.0)


class Ring:
    """A circular mix buffer: whatever runs past the end continues at the start."""

    def __init__(self):
        self.data = np.zeros(LENGTH)

    def add(self, start, signal):
        index = (start + np.arange(len(signal))) % LENGTH
        self.data[index] += signal  # a signal is shorter than the ring: no index repeats


def envelope(count, attack, release_at, release):
    """Linear attack, held level, then a linear release starting at release_at."""
    t = np.arange(count) / RATE
    rise = np.minimum(t / attack, 1.0)
    fall = np.clip(1.0 - (t - release_at) / release, 0.0, 1.0)
    return rise * fall


# --- Voices -----------------------------------------------------------------

def bell(freq, length):
    """The lead: two-operator FM with a decaying index, like a soft mallet."""
    ring_out = 0.9
    count = int((length + ring_out) * RATE)
    t = np.arange(count) / RATE
    index = 1.6 * np.exp(-t / 0.12) + 0.25
    body = np.sin(2 * np.pi * freq * t + index * np.sin(2 * np.pi * freq * t))
    shimmer = 0.12 * np.sin(2 * np.pi * 4.0 * freq * t) * np.exp(-t / 0.08)
    amp = np.exp(-t / 0.55) * envelope(count, 0.004, length, 0.25)
    return (body + shimmer) * amp


def pluck(freq, length):
    """The arpeggio: a few harmonics that die away quickly."""
    count = int((length + 0.4) * RATE)
    t = np.arange(count) / RATE
    tone = np.zeros(count)
    for harmonic, level, decay in ((1, 1.0, 0.30), (2, 0.45, 0.16), (3, 0.22, 0.09), (4, 0.10, 0.05)):
        tone += level * np.sin(2 * np.pi * freq * harmonic * t) * np.exp(-t / decay)
    return tone * envelope(count, 0.003, length, 0.35)


def pad(freqs, length):
    """A held chord: slightly detuned additive voices with a slow swell."""
    release = 0.6
    count = int((length + release) * RATE)
    t = np.arange(count) / RATE
    tone = np.zeros(count)
    for freq in freqs:
        for detune in (-0.0018, 0.0018):
            f = freq * (1.0 + detune)
            for harmonic in range(1, 6):
                tone += np.sin(2 * np.pi * f * harmonic * t + harmonic) / (harmonic * harmonic)
    swell = envelope(count, 0.35, length, release)
    return tone * swell / (2 * len(freqs))


def bass(freq, length):
    """Round bass: sine with a little second and third harmonic, short release."""
    count = int((length + 0.06) * RATE)
    t = np.arange(count) / RATE
    tone = np.sin(2 * np.pi * freq * t) + 0.28 * np.sin(4 * np.pi * freq * t) + 0.08 * np.sin(6 * np.pi * freq * t)
    amp = (0.75 + 0.25 * np.exp(-t / 0.08)) * envelope(count, 0.006, length, 0.06)
    return np.tanh(1.3 * tone) * amp


def kick():
    count = int(0.35 * RATE)
    t = np.arange(count) / RATE
    freq = 45.0 + 80.0 * np.exp(-t / 0.035)
    phase = 2 * np.pi * np.cumsum(freq) / RATE
    return np.sin(phase) * np.exp(-t / 0.13) * np.minimum(t / 0.001, 1.0)


def highpass(signal, times):
    for _ in range(times):
        signal = np.diff(signal, prepend=0.0)
    return signal


def snare():
    count = int(0.25 * RATE)
    t = np.arange(count) / RATE
    raw = highpass(rng.standard_normal(count), 1)
    noise = (raw + np.roll(raw, 1) + np.roll(raw, 2)) * 0.12  # brushed: highs rolled off
    tone = np.sin(2 * np.pi * 190.0 * t) * np.exp(-t / 0.035)
    return (noise * np.exp(-t / 0.05) + 0.6 * tone) * np.minimum(t / 0.0015, 1.0)


def hat(decay):
    count = int((decay * 6) * RATE)
    t = np.arange(count) / RATE
    noise = highpass(rng.standard_normal(count), 2) * 0.25
    return noise * np.exp(-t / decay) * np.minimum(t / 0.0008, 1.0)


# --- The score --------------------------------------------------------------

# Chords as (bar, sixteenth, length in sixteenths, name).
CHORD_TONES = {
    "C": (60, 64, 67), "Am": (57, 60, 64), "F": (57, 60, 65), "G": (59, 62, 67),
    "Em": (59, 64, 67), "Dm": (57, 62, 65),
}
ROOTS = {"C": 36, "Am": 45, "F": 41, "G": 43, "Em": 40, "Dm": 38}
PROGRESSION = [
    ["C"], ["Am"], ["F"], ["G"],
    ["C"], ["Em"], ["F"], ["G"],
    ["Am"], ["F"], ["C"], ["G"],
    ["F"], ["G"], ["Em", "Am"], ["Dm", "G"],
]

# The tune, bar by bar: (sixteenth, length in sixteenths, MIDI note).
E5, F5, G5, A5, B5, C6, D6, E6 = 76, 77, 79, 81, 83, 84, 86, 88
B4, C5, D5 = 71, 72, 74
G4 = 67
MELODY = [
    [(0, 4, E5), (4, 2, G5), (6, 2, A5), (8, 4, G5), (12, 4, E5)],
    [(0, 2, C5), (2, 2, E5), (4, 4, A5), (8, 2, G5), (10, 2, E5), (12, 4, C5)],
    [(0, 4, F5), (4, 2, A5), (6, 2, C6), (8, 4, A5), (12, 2, F5), (14, 2, G5)],
    [(0, 6, D5), (6, 2, B4), (8, 4, D5), (12, 4, G4)],
    [(0, 4, E5), (4, 2, G5), (6, 2, C6), (8, 2, B5), (10, 2, G5), (12, 4, E5)],
    [(0, 2, B4), (2, 2, E5), (4, 4, G5), (8, 2, A5), (10, 2, G5), (12, 4, E5)],
    [(0, 4, A5), (4, 2, G5), (6, 2, F5), (8, 2, E5), (10, 2, F5), (12, 4, A5)],
    [(0, 8, G5), (8, 2, D5), (10, 2, E5), (12, 2, F5), (14, 2, D5)],
    [(0, 4, C6), (4, 2, B5), (6, 2, A5), (8, 4, E5), (12, 4, A5)],
    [(0, 2, A5), (2, 2, G5), (4, 2, F5), (6, 2, A5), (8, 8, C6)],
    [(0, 4, G5), (4, 2, E5), (6, 2, G5), (8, 2, C6), (10, 2, D6), (12, 4, E6)],
    [(0, 6, D6), (6, 2, B5), (8, 8, G5)],
    [(0, 2, F5), (2, 2, A5), (4, 4, C6), (8, 2, A5), (10, 2, G5), (12, 4, F5)],
    [(0, 2, G5), (2, 2, B5), (4, 4, D6), (8, 2, B5), (10, 2, A5), (12, 4, G5)],
    [(0, 4, E5), (4, 4, G5), (8, 4, A5), (12, 4, C6)],
    [(0, 4, D6), (4, 4, A5), (8, 4, G5), (12, 4, D5)],
]

# Bass pattern of one chord span of 8 sixteenths: (sixteenth, length, interval, level).
BASS_HALF = [(0, 3, 0, 1.0), (3, 1, 0, 0.55), (6, 2, 7, 0.8)]
ARP_ORDER = [0, 1, 2, 1, 0, 2, 1, 2]


def chords_of(bar):
    names = PROGRESSION[bar]
    span = 16 // len(names)
    return [(i * span, span, name) for i, name in enumerate(names)]


def render():
    lead, echo_send, arp, pads, low, drums = (Ring() for _ in range(6))
    seconds = STEP / RATE

    for bar in range(BARS):
        start = bar * BAR
        for step, length, note in MELODY[bar]:
            tone = bell(hz(note), length * seconds)
            lead.add(start + step * STEP, tone)
            echo_send.add(start + step * STEP, tone)

        for offset, span, name in chords_of(bar):
            tones = CHORD_TONES[name]
            pads.add(start + offset * STEP, pad([hz(n) for n in tones], span * seconds))
            for eighth in range(span // 2):
                pick = ARP_ORDER[(offset // 2 + eighth) % len(ARP_ORDER)]
                note = tones[pick] + 12
                level = 1.0 if eighth % 2 == 0 else 0.7
                arp.add(start + (offset + 2 * eighth) * STEP, level * pluck(hz(note), seconds * 1.5))
            root = ROOTS[name]
            for half in range(0, span, 8):
                for step, length, interval, level in BASS_HALF:
                    at = offset + half + step
                    low.add(start + at * STEP, level * bass(hz(root + interval), length * seconds))
            if span == 16:  # a pickup an octave up at the end of a whole-bar chord
                low.add(start + 14 * STEP, 0.7 * bass(hz(root + 12), 2 * seconds))

        for step in (0, 8):
            drums.add(start + step * STEP, kick())
        if bar % 4 == 3:
            drums.add(start + 10 * STEP, 0.6 * kick())
        for step in (4, 12):
            drums.add(start + step * STEP, 0.5 * snare())
        for step in range(0, 16, 2):
            if step == 14 and bar % 2 == 1:
                drums.add(start + step * STEP, 0.35 * hat(0.09))
            else:
                drums.add(start + step * STEP, (0.35 if step % 4 == 0 else 0.5) * hat(0.018))

    # A dotted-eighth echo on the lead, run twice around the circle so that the
    # echoes of the last bars land in the first ones.
    delay = 3 * STEP
    feedback = 0.35
    wet = np.zeros(LENGTH)
    for _ in range(2):
        for begin in range(0, LENGTH, delay):
            end = min(begin + delay, LENGTH)
            source = (np.arange(begin, end) - delay) % LENGTH
            wet[begin:end] = echo_send.data[source] * 0.5 + feedback * wet[source]
    # Soften the echo's highs a little with a short moving average (circular).
    wet = sum(np.roll(wet, k) for k in range(4)) / 4.0

    mix = (0.30 * lead.data + 0.12 * wet + 0.11 * arp.data + 0.09 * pads.data
           + 0.34 * low.data + 0.42 * drums.data)
    mix = np.tanh(1.4 * mix / np.max(np.abs(mix))) / math.tanh(1.4)
    return master(mix)


def dbfs(level):
    return 20.0 * math.log10(level)


def master(mix):
    """Sets the track's loudness: the music sits under the sound effects.

    The game plays the music at volume 0.54 and the effects at volume 1, with
    an RMS of -23.2 to -23.7 dBFS each. At TARGET_RMS the music at 0.54 stays
    about 4 dB under every effect, so a rotation, a lock or a clear is heard
    over it. The shaping above keeps the peaks far below PEAK_LIMIT at this
    level; the check guards a change of the mix.
    """
    out = mix * (10.0 ** (TARGET_RMS / 20.0) / np.sqrt(np.mean(mix * mix)))
    peak = np.max(np.abs(out))
    if dbfs(peak) > PEAK_LIMIT:
        raise SystemExit(f"peak {dbfs(peak):.2f} dBFS is above {PEAK_LIMIT} dBFS at RMS {TARGET_RMS} dBFS")
    return out


def write_wav(path, samples):
    pcm = np.clip(np.round(samples * 32767.0), -32768, 32767).astype("<i2")
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(pcm.tobytes())


def main(argv):
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    output = os.path.join(root, "assets", "music.mp3")
    keep_wav = None
    args = list(argv)
    while args:
        arg = args.pop(0)
        if arg == "--wav":
            keep_wav = args.pop(0)
        else:
            output = arg
    samples = render()
    with tempfile.TemporaryDirectory() as scratch:
        wav = keep_wav or os.path.join(scratch, "music.wav")
        write_wav(wav, samples)
        # MPEG-1 Layer III, one channel, 32 kHz, variable bit rate.
        subprocess.run(["lame", "--quiet", "-m", "m", "-V", "6", "-q", "2", "--resample", "32",
                        wav, output], check=True)
    print(f"{output}: {os.path.getsize(output)} bytes, {LENGTH} samples at {RATE} Hz, "
          f"RMS {dbfs(np.sqrt(np.mean(samples * samples))):.2f} dBFS, peak {dbfs(np.max(np.abs(samples))):.2f} dBFS")


if __name__ == "__main__":
    main(sys.argv[1:])
