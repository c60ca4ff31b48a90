#!/usr/bin/env python3
"""Writes fx/modules/ShortRoomResponse.cpp: the stereo room response that the
reverb's short character plays, 19344 samples at 48 kHz (0.403 s).

The response is synthetic and fully determined by this script: Gaussian noise
from a fixed-seed generator, shaped to the level envelope below, with a few
sparse early reflections, the two channels made exactly uncorrelated and then
rounded to float32. Run it from the repository root; it prints the properties
of what it wrote.
"""
import math
import struct
import sys

LENGTH = 19344
RATE = 48000
WINDOW = 1920  # 40 ms

# RMS per 40 ms window, dB below full scale; the last window runs to the end.
TARGET_DB = {
    "left": [-26, -19, -20, -23, -27, -38, -49, -54, -55, -56],
    "right": [-24, -20, -21, -23, -27, -37, -48, -53, -55, -56],
}
ONSET = {"left": 716, "right": 58}  # first sample with content
PEAK = 0.95
ENERGY = 58.0  # sum of squares per channel
# The strongest reflection of each channel: position in samples and sign.
STRONGEST = {"left": (2467, 1.0), "right": (2221, -1.0)}


class Random:
    """splitmix64: the same numbers on every machine and Python version."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFFFFFFFFFF

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & 0xFFFFFFFFFFFFFFFF
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & 0xFFFFFFFFFFFFFFFF
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & 0xFFFFFFFFFFFFFFFF
        return z ^ (z >> 31)

    def uniform(self):
        return ((self.next() >> 11) + 0.5) / float(1 << 53)

    def gauss(self):
        u, v = self.uniform(), self.uniform()
        return math.sqrt(-2.0 * math.log(u)) * math.cos(2.0 * math.pi * v)


def windows():
    bounds = [k * WINDOW for k in range(10)] + [LENGTH]
    return list(zip(bounds[:-1], bounds[1:]))


def window_energy(x, a, b):
    return sum(v * v for v in x[a:b])


def smooth_gain(gains_db):
    """Per-sample gain from per-window dB values, linear in dB between window centres."""
    centres = [(a + b) / 2.0 for a, b in windows()]
    out = []
    k = 0
    for i in range(LENGTH):
        while k + 1 < len(centres) and i > centres[k + 1]:
            k += 1
        if i <= centres[0]:
            db = gains_db[0]
        elif k + 1 >= len(centres):
            db = gains_db[-1]
        else:
            t = (i - centres[k]) / (centres[k + 1] - centres[k])
            db = gains_db[k] + (gains_db[k + 1] - gains_db[k]) * t
        out.append(10.0 ** (db / 20.0))
    return out


def channel(name, rng):
    onset = ONSET[name]
    targets = TARGET_DB[name]
    # Shift every window by the same amount (well inside the tables' rounding)
    # so that the channel carries the wanted energy.
    raw = sum((10.0 ** (db / 10.0)) * (b - a) for db, (a, b) in zip(targets, windows()))
    offset = 10.0 * math.log10(ENERGY / raw)
    targets = [db + offset for db in targets]

    noise = [0.0] * LENGTH
    fade = 96
    for i in range(onset, LENGTH):
        ramp = min(1.0, (i - onset + 1) / fade)
        noise[i] = rng.gauss() * ramp

    # Sparse early reflections over the first 40 ms, before the field is dense.
    reflections = [0.0] * LENGTH
    reflections[onset] = 0.5
    for _ in range(14):
        at = onset + int(rng.uniform() * (WINDOW - onset))
        reflections[at] += (0.25 + 0.35 * rng.uniform()) * (1.0 if rng.uniform() < 0.5 else -1.0)

    gains_db = list(targets)
    x = []
    for _ in range(12):
        env = smooth_gain(gains_db)
        x = [noise[i] * env[i] + reflections[i] for i in range(LENGTH)]
        position, sign = STRONGEST[name]
        x[position] = sign * PEAK
        for k, (a, b) in enumerate(windows()):
            measured = 10.0 * math.log10(window_energy(x, a, b) / (b - a))
            gains_db[k] += targets[k] - measured
    return x


def main():
    rng = Random(0x5EED2026)
    left = channel("left", rng)
    right = channel("right", rng)

    # Remove what the right channel shares with the left; the left's silent
    # onset is untouched and the right's strongest reflection is kept.
    position, sign = STRONGEST["right"]
    c = sum(l * r for l, r in zip(left, right)) / sum(l * l for l in left)
    right = [r - c * l for l, r in zip(left, right)]
    right[position] = sign * PEAK

    def f32(v):
        return struct.unpack("<f", struct.pack("<f", v))[0]

    left = [f32(v) for v in left]
    right = [f32(v) for v in right]

    el = sum(v * v for v in left)
    er = sum(v * v for v in right)
    corr = sum(a * b for a, b in zip(left, right)) / math.sqrt(el * er)
    print(f"energy {el:.3f} {er:.3f}; peak {max(map(abs, left)):.4f} {max(map(abs, right)):.4f}; "
          f"correlation {corr:.2e}", file=sys.stderr)
    for (a, b) in windows():
        dl = 10 * math.log10(window_energy(left, a, b) / (b - a))
        dr = 10 * math.log10(window_energy(right, a, b) / (b - a))
        print(f"  {a * 1000 // RATE:4d} ms: {dl:6.2f} {dr:6.2f} dB", file=sys.stderr)

    def literal(v):
        s = f"{v:.9g}"
        if not any(ch in s for ch in ".e"):
            s += ".0"
        return s + "f"

    def table(values):
        lines = []
        for i in range(0, len(values), 8):
            lines.append("    " + ", ".join(literal(v) for v in values[i:i + 8]) + ",")
        return "\n".join(lines)

    with open("fx/modules/ShortRoomResponse.cpp", "w") as out:
        out.write("// Generated by tools/make_short_room.py; edit the script, not this file.\n")
        out.write('#include "fx/modules/ShortRoomResponse.h"\n\n')
        out.write("// clang-format off\n")
        out.write("namespace halvek::fx\n{\n")
        out.write("const float shortRoomLeft[shortRoomLength] = {\n" + table(left) + "\n};\n\n")
        out.write("const float shortRoomRight[shortRoomLength] = {\n" + table(right) + "\n};\n")
        out.write("} // namespace halvek::fx\n")
        out.write("// clang-format on\n")


if __name__ == "__main__":
    main()
