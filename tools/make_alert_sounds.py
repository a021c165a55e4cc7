#!/usr/bin/env python3
"""Writes the client's alert sounds (the folder given, <name>.wav) as short
tones: each sound is a few notes of sine waves with a soft attack and decay,
16-bit mono at 44.1 kHz. The ring ("call") is two rising notes and a pause,
made to loop. The build runs it, so the repository holds only this script."""

import math
import pathlib
import struct
import sys
import wave

RATE = 44100

# Each sound: a list of (frequency in Hz, seconds, loudness 0..1); a
# frequency of 0 is a pause.
SOUNDS = {
    "join": [(660, 0.09, 0.5), (880, 0.12, 0.5)],
    "leave": [(880, 0.09, 0.5), (660, 0.12, 0.5)],
    "message": [(988, 0.08, 0.45), (1319, 0.10, 0.4)],
    "mention": [(1047, 0.07, 0.5), (1319, 0.07, 0.5), (1568, 0.12, 0.45)],
    "call": [(784, 0.35, 0.55), (0, 0.08, 0), (988, 0.35, 0.55), (0, 0.9, 0)],
    "disconnect": [(523, 0.10, 0.5), (392, 0.16, 0.5)],
    "mute": [(740, 0.08, 0.45), (554, 0.08, 0.45)],
    "unmute": [(554, 0.08, 0.45), (740, 0.08, 0.45)],
    "deafen": [(622, 0.08, 0.45), (466, 0.12, 0.45)],
    "undeafen": [(466, 0.08, 0.45), (622, 0.12, 0.45)],
}


def note(frequency, seconds, loudness):
    count = int(RATE * seconds)
    ramp = max(1, int(RATE * 0.01))
    for index in range(count):
        if frequency == 0:
            yield 0
            continue
        envelope = min(1.0, index / ramp, (count - index) / ramp)
        # A gentle decay keeps a tone from sounding like a test signal.
        envelope *= math.exp(-2.5 * index / count)
        value = math.sin(2 * math.pi * frequency * index / RATE)
        value += 0.25 * math.sin(4 * math.pi * frequency * index / RATE)
        yield int(max(-1.0, min(1.0, value / 1.25 * loudness * envelope)) * 32767)


def main():
    folder = pathlib.Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    for name, notes in SOUNDS.items():
        samples = [sample for part in notes for sample in note(*part)]
        with wave.open(str(folder / f"{name}.wav"), "wb") as out:
            out.setnchannels(1)
            out.setsampwidth(2)
            out.setframerate(RATE)
            out.writeframes(struct.pack(f"<{len(samples)}h", *samples))


if __name__ == "__main__":
    main()
