"""Writes the built-in demo signal, or a test signal, as a mono float WAV.

usage: make_signal.py KIND OUT.wav [RATE] [SECONDS]
KIND: demo (a sweep from 20 Hz to 20 kHz, then noise), impulse, noise
"""

import math
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wavio  # noqa: E402


def demo(rate, seconds):
    sweep_len = int(rate * seconds * 0.6)
    f0, f1 = 20.0, min(20000.0, 0.45 * rate)
    k = math.log(f1 / f0)
    out = []
    for i in range(sweep_len):
        t = i / rate
        duration = sweep_len / rate
        phase = 2 * math.pi * f0 * duration / k * (math.exp(t / duration * k) - 1)
        out.append(0.5 * math.sin(phase))
    rng = random.Random(1)
    out += [0.25 * rng.uniform(-1, 1) for _ in range(int(rate * seconds) - sweep_len)]
    return out


def main():
    kind, path = sys.argv[1], sys.argv[2]
    rate = int(sys.argv[3]) if len(sys.argv) > 3 else 48000
    seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 3.0
    length = int(rate * seconds)
    if kind == "demo":
        samples = demo(rate, seconds)
    elif kind == "impulse":
        samples = [1.0] + [0.0] * (length - 1)
    elif kind == "noise":
        rng = random.Random(2)
        samples = [0.5 * rng.uniform(-1, 1) for _ in range(length)]
    else:
        sys.exit("unknown signal kind: " + kind)
    wavio.write_float(path, rate, [samples])


if __name__ == "__main__":
    main()
