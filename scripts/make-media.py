#!/usr/bin/env python3
"""Writes the event sounds of Media/: short, soft tones made of a few sine partials with a
bell-like decay. Deterministic: running it again gives the same bytes.

Usage: python3 scripts/make-media.py [output folder]   (default: Media/ beside scripts/)
"""
import math
import os
import struct
import sys
import wave

RATE = 22050
PEAK = 0.42  # of full scale: event sounds should not startle


def note(name):
    """Frequency of a note such as "C5" or "F#4" (A4 = 440 Hz)."""
    steps = {"C": -9, "C#": -8, "D": -7, "D#": -6, "E": -5, "F": -4, "F#": -3, "G": -2,
             "G#": -1, "A": 0, "A#": 1, "B": 2}
    pitch, octave = name[:-1], int(name[-1])
    return 440.0 * 2 ** ((steps[pitch] + 12 * (octave - 4)) / 12)


def tone(freq, start, length, decay, level=1.0):
    """A tone of `length` seconds starting at `start`, fading with time constant `decay`."""
    return (freq, start, length, decay, level)


def render(tones, total):
    """Mixes the tones (each a fundamental plus two quieter partials, 5 ms attack) into
    `total` seconds of 16-bit mono samples, scaled to PEAK."""
    count = int(total * RATE)
    out = [0.0] * count
    for freq, start, length, decay, level in tones:
        first = int(start * RATE)
        n = min(int(length * RATE), count - first)
        for i in range(n):
            t = i / RATE
            attack = min(1.0, t / 0.005)
            release = min(1.0, (n - i) / (0.01 * RATE))  # no click at the cut
            env = level * attack * release * math.exp(-t / decay)
            s = (math.sin(2 * math.pi * freq * t)
                 + 0.30 * math.sin(2 * math.pi * 2 * freq * t)
                 + 0.12 * math.sin(2 * math.pi * 3 * freq * t))
            out[first + i] += env * s / 1.42
    peak = max(abs(v) for v in out) or 1.0
    scale = PEAK / peak
    return b"".join(struct.pack("<h", int(round(v * scale * 32767))) for v in out)


SOUNDS = {
    # Ready: a rising major arpeggio.
    "GetReady.wav": ([tone(note("C5"), 0.00, 0.35, 0.18), tone(note("E5"), 0.10, 0.35, 0.18),
                      tone(note("G5"), 0.20, 0.35, 0.20), tone(note("C6"), 0.30, 0.50, 0.25)],
                     0.80),
    # A peer came online: two notes up a fourth.
    "GetOnline.wav": ([tone(note("G5"), 0.00, 0.30, 0.14), tone(note("C6"), 0.12, 0.40, 0.18)],
                      0.52),
    # A peer went offline: the same two notes going down, a little lower and softer.
    "GetOffline.wav": ([tone(note("C5"), 0.00, 0.30, 0.14, 0.9),
                        tone(note("G4"), 0.12, 0.40, 0.18, 0.9)], 0.52),
    # A chat starts: two quick light blips.
    "StartChat.wav": ([tone(note("E6"), 0.00, 0.12, 0.05), tone(note("A6"), 0.11, 0.20, 0.07)],
                      0.32),
    # A transfer is done: a soft two-note chime over a fifth.
    "Done.wav": ([tone(note("A5"), 0.00, 0.70, 0.30), tone(note("E6"), 0.00, 0.70, 0.25, 0.6),
                  tone(note("A6"), 0.08, 0.60, 0.20, 0.3)], 0.75),
}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "Media")
    os.makedirs(folder, exist_ok=True)
    for name, (tones, total) in SOUNDS.items():
        path = os.path.join(folder, name)
        with wave.open(path, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes(render(tones, total))
        print(f"{path}: {os.path.getsize(path)} bytes")


if __name__ == "__main__":
    main()
