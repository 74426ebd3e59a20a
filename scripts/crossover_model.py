"""The crossover as closed-form transfer functions, in double precision.

This is what the plugin is meant to compute, written down from the design
(bilinear transform with pre-warping, LR2 = one Q 0.5 section per band with
the high band inverted, LR4 = two Butterworth sections per band) and not from
the plugin's code. The host tests compare rendered audio against it, the demo
and the precision measurement use it as the ideal.

The frequency clamps of the plugin (a design frequency of at most 0.45 times
the rate) are not modelled: every cutoff of the control range is below them
from 17.8 kHz on.
"""

import math

import numpy as np

URI = "https://xolr4.dev/plugins/xolr4"

# symbol: (minimum, maximum, default), as the port table of docs/hosts.md states it.
CONTROLS = {
    "cutoff": (40.0, 8000.0, 500.0),
    "slope": (0.0, 1.0, 1.0),
    "lowLevel": (-60.0, 12.0, 0.0),
    "highLevel": (-60.0, 12.0, 0.0),
    "lowDelay": (0.0, 50.0, 0.0),
    "highDelay": (0.0, 50.0, 0.0),
    "invertHigh": (0.0, 1.0, 0.0),
}

BUTTERWORTH_Q = 1.0 / math.sqrt(2.0)
LR2_Q = 0.5


def settings(**changes):
    """The defaults with the given controls changed, clamped as the plugin does."""
    unknown = set(changes) - set(CONTROLS)
    if unknown:
        raise KeyError("no control named " + ", ".join(sorted(unknown)))
    out = {k: v[2] for k, v in CONTROLS.items()}
    for k, v in changes.items():
        lo, hi, _ = CONTROLS[k]
        out[k] = min(max(float(v), lo), hi)
    return out


def is_lr4(s):
    return s["slope"] > 0.5


def level_gain(db):
    """-60 dB and below is silence, not 0.001."""
    return 0.0 if db <= -60.0 else 10.0 ** (db / 20.0)


def delay_samples(ms, rate):
    """Whole samples, halves away from zero."""
    return int(math.floor(rate * ms / 1000.0 + 0.5))


def section(kind, cutoff, rate, q):
    """(b, a) of one second-order section, a[0] = 1."""
    k = math.tan(math.pi * cutoff / rate)
    n = 1.0 / (1.0 + k / q + k * k)
    a = np.array([1.0, 2.0 * (k * k - 1.0) * n, (1.0 - k / q + k * k) * n])
    if kind == "low":
        b = k * k * n * np.array([1.0, 2.0, 1.0])
    else:
        b = n * np.array([1.0, -2.0, 1.0])
    return b, a


def _section_response(ba, z1):
    b, a = ba
    return (b[0] + z1 * (b[1] + z1 * b[2])) / (a[0] + z1 * (a[1] + z1 * a[2]))


def filters(s, rate, freqs):
    """Low and high band transfer functions of the filters alone (no level,
    delay or polarity switch) at the frequencies in Hz."""
    z1 = np.exp(-2j * np.pi * np.asarray(freqs, dtype=float) / rate)
    if is_lr4(s):
        low = _section_response(section("low", s["cutoff"], rate, BUTTERWORTH_Q), z1) ** 2
        high = _section_response(section("high", s["cutoff"], rate, BUTTERWORTH_Q), z1) ** 2
    else:
        low = _section_response(section("low", s["cutoff"], rate, LR2_Q), z1)
        # The LR2 high band leaves the section inverted, so that the two bands
        # sum to an allpass.
        high = -_section_response(section("high", s["cutoff"], rate, LR2_Q), z1)
    return low, high


def responses(s, rate, freqs):
    """Low and high outputs per unit input, with levels, delays and polarity."""
    freqs = np.asarray(freqs, dtype=float)
    low, high = filters(s, rate, freqs)
    w = 2.0 * np.pi * freqs / rate
    low = low * level_gain(s["lowLevel"]) * np.exp(-1j * w * delay_samples(s["lowDelay"], rate))
    high = high * level_gain(s["highLevel"]) * np.exp(-1j * w * delay_samples(s["highDelay"], rate))
    if s["invertHigh"] > 0.5:
        high = -high
    return low, high


def impulse_responses(s, rate, n):
    """The first n samples of both outputs for a unit impulse at sample 0.

    Sampled from the transfer functions on an n-point circle, so n must be
    long enough for the responses (and delays) to have died away: the tail
    past n folds onto the start. Half a second is ample from 40 Hz up."""
    grid = np.arange(n // 2 + 1) * rate / n
    low, high = responses(s, rate, grid)
    return np.fft.irfft(low, n), np.fft.irfft(high, n)


def apply(s, rate, x):
    """Both outputs for the input x: a linear convolution through the
    frequency domain, padded so that no tail wraps onto the start."""
    x = np.asarray(x, dtype=float)
    pad = len(x) + max(rate // 2, 2 * delay_samples(50.0, rate))
    n = 1 << int(math.ceil(math.log2(pad)))
    grid = np.arange(n // 2 + 1) * rate / n
    low, high = responses(s, rate, grid)
    spectrum = np.fft.rfft(x, n)
    return (np.fft.irfft(spectrum * low, n)[:len(x)],
            np.fft.irfft(spectrum * high, n)[:len(x)])
