#!/usr/bin/env python3
"""Seconds of sound in a raw recording (signed 16-bit little-endian mono):
the 50 ms windows whose RMS is above a floor, summed. Prints one number.
With `first`, the time of the first such window in the recording instead
(-1 when there is none).
  audio_level.py FILE RATE [first]"""
import array
import math
import sys

path, rate = sys.argv[1], int(sys.argv[2])
samples = array.array("h")
with open(path, "rb") as f:
    data = f.read()
samples.frombytes(data[: len(data) - len(data) % 2])
if sys.byteorder != "little":
    samples.byteswap()
window = rate // 20
loud = 0
first = -1.0
for start in range(0, len(samples) - window + 1, window):
    chunk = samples[start : start + window]
    rms = math.sqrt(sum(s * s for s in chunk) / window)
    if rms > 200:
        loud += 1
        if first < 0:
            first = start / rate
print(f"{first:.2f}" if sys.argv[3:] == ["first"] else f"{loud * window / rate:.2f}")
