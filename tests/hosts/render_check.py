"""End to end through a real LV2 host: renders impulses and noise with the
controls set on the host's command line and compares the two bands the host
wrote against the closed-form responses of scripts/crossover_model.py.

usage: render_check.py HOST RATE [LV2_PATH]    HOST: lv2apply or lv2file
"""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import crossover_model as model  # noqa: E402
import lv2host  # noqa: E402
from collected_failures import Checks  # noqa: E402
from tolerance import against_closed_form  # noqa: E402

LENGTH_SECONDS = 0.5  # long enough for a 40 Hz response to die away in double precision

# Impulse renders, one per row; which properties are checked follows from the
# settings (see check_impulse).
IMPULSE_CASES = [
    ("LR4 at the defaults", {}),
    ("LR4 at 80 Hz", {"cutoff": 80}),
    ("LR4 at 8 kHz", {"cutoff": 8000}),
    ("LR2 at 1200 Hz", {"cutoff": 1200, "slope": 0}),
    ("LR2 at 40 Hz", {"cutoff": 40, "slope": 0}),
    ("LR4 with the high band inverted", {"cutoff": 2000, "invertHigh": 1}),
    ("LR2 with the high band inverted", {"cutoff": 700, "slope": 0, "invertHigh": 1}),
    ("low band muted, high band +6 dB", {"lowLevel": -60, "highLevel": 6}),
    ("high band muted, LR2", {"highLevel": -60, "slope": 0, "cutoff": 300}),
    ("levels off 0 dB both ways", {"lowLevel": -12.5, "highLevel": 3, "cutoff": 150}),
]

# Delayed renders compared with the undelayed one at the same filter settings.
DELAY_CASES = [
    {"lowDelay": 10},
    {"highDelay": 50},
    {"lowDelay": 2.51, "highDelay": 0.1},  # rounds up at one rate, down at another
]

# The factory presets, as docs/hosts.md describes them (lv2file loads presets).
PRESETS = {
    "Subwoofer 80 Hz": {"cutoff": 80, "slope": 1},
    "Two-way 2 kHz": {"cutoff": 2000, "slope": 1},
    "Two-way 2 kHz, tweeter delayed": {"cutoff": 2000, "slope": 1, "highDelay": 0.1},
    "Gentle 3 kHz, 12 dB/oct": {"cutoff": 3000, "slope": 0, "highLevel": -2},
}


def dtft(h, freqs, rate):
    n = np.arange(len(h))
    return np.array([np.dot(h, np.exp(-2j * np.pi * f * n / rate)) for f in np.atleast_1d(freqs)])


def check_impulse(c, rate, name, s, low, high):
    ref_low, ref_high = model.impulse_responses(s, rate, len(low))
    tol = against_closed_form(rate, s["cutoff"])
    for band, got, ref in (("low", low, ref_low), ("high", high, ref_high)):
        err = np.max(np.abs(got - ref))
        c.expect(err <= tol, "%s: %s band is %.3g off the closed form (allowed %.3g)"
                 % (name, band, err, tol))

    g_low = model.level_gain(s["lowLevel"])
    g_high = model.level_gain(s["highLevel"])
    # A muted band is silence, not a signal 60 dB down.
    for band, got, gain in (("low", low, g_low), ("high", high, g_high)):
        if gain == 0.0:
            c.expect(np.all(got == 0.0), "%s: muted %s band is not exactly silent (peak %.3g)"
                     % (name, band, np.max(np.abs(got))))

    fc = s["cutoff"]
    # Both bands of both orders are 6.02 dB down at the cutoff: at 1% below
    # it the low band is above that and the high band below, at 1% above the
    # other way round.
    half = 0.5
    for band, got, gain, falling in (("low", low, g_low, True), ("high", high, g_high, False)):
        if gain == 0.0:
            continue
        below, above = np.abs(dtft(got, [0.99 * fc, 1.01 * fc], rate)) / gain
        if falling:
            ok = below > half > above
        else:
            ok = below < half < above
        c.expect(ok, "%s: %s band is not -6 dB within 1%% of %g Hz (%.4f dB at -1%%, %.4f dB at +1%%)"
                 % (name, band, fc, 20 * np.log10(below), 20 * np.log10(above)))

    if g_low == 1.0 and g_high == 1.0:
        total = np.fft.rfft(low + high)
        if s["invertHigh"] <= 0.5:
            # An allpass: unit magnitude at every frequency.
            dev = np.max(np.abs(20 * np.log10(np.abs(total))))
            allowed = 1e-4 * rate / fc + 1e-4
            c.expect(dev <= allowed, "%s: low + high deviates %.4g dB from flat (allowed %.3g dB)"
                     % (name, dev, allowed))
        else:
            # Inverting the high band turns the allpass into a notch at the
            # cutoff, where both bands are equal in size and phase.
            at_fc = np.abs(dtft(low + high, fc, rate))[0]
            c.expect(at_fc < 1e-3, "%s: low + high is %.3g at the cutoff, not a notch" % (name, at_fc))


def main():
    host, rate = sys.argv[1], int(sys.argv[2])
    lv2_path = sys.argv[3] if len(sys.argv) > 3 else None
    n = int(LENGTH_SECONDS * rate)
    impulse = np.zeros(n)
    impulse[0] = 1.0
    c = Checks()

    def render(x, controls=None, preset=None):
        r = lv2host.render(host, rate, x, controls=controls, preset=preset, lv2_path=lv2_path)
        # Whatever the host does before the signal starts, silence in must
        # give silence out: the glide toward lv2file's settings moves no state.
        c.expect(np.all(r.lead_low == 0.0) and np.all(r.lead_high == 0.0),
                 "output during the silent lead-in is not silent")
        return r.low, r.high

    print("%s at %d Hz" % (host, rate))
    for name, controls in IMPULSE_CASES:
        print("- impulse, " + name)
        low, high = render(impulse, controls)
        check_impulse(c, rate, name, model.settings(**controls), low, high)

    base_low, base_high = render(impulse)
    for controls in DELAY_CASES:
        s = model.settings(**controls)
        print("- impulse, delayed " + ", ".join("%s %g ms" % kv for kv in controls.items()))
        low, high = render(impulse, controls)
        for band, got, base, ms in (("low", low, base_low, s["lowDelay"]),
                                    ("high", high, base_high, s["highDelay"])):
            d = model.delay_samples(ms, rate)
            # The delay line only moves samples: the delayed band is the
            # undelayed one shifted, bit for bit.
            ok = np.all(got[:d] == 0.0) and np.array_equal(got[d:], base[:len(base) - d])
            c.expect(ok, "%s band with %g ms is not the undelayed band shifted by %d samples"
                     % (band, ms, d))

    print("- noise, LR4 at 1200 Hz, high band -3 dB, low band delayed 1 ms")
    rng = np.random.default_rng(5)
    noise = rng.uniform(-0.5, 0.5, n)
    controls = {"cutoff": 1200, "highLevel": -3, "lowDelay": 1}
    s = model.settings(**controls)
    low, high = render(noise, controls)
    ref_low, ref_high = model.apply(s, rate, noise)
    # Each output sample sums many rounded products: allow the impulse
    # tolerance times the largest output.
    tol = against_closed_form(rate, s["cutoff"], scale=8.0 * max(np.max(np.abs(ref_low)), np.max(np.abs(ref_high))))
    for band, got, ref in (("low", low, ref_low), ("high", high, ref_high)):
        err = np.max(np.abs(got - ref))
        c.expect(err <= tol, "noise: %s band is %.3g off the closed form (allowed %.3g)" % (band, err, tol))

    if host == "lv2file":
        for label, controls in PRESETS.items():
            print("- impulse, preset " + label)
            low, high = render(impulse, preset=label)
            s = model.settings(**controls)
            ref_low, ref_high = model.impulse_responses(s, rate, n)
            tol = against_closed_form(rate, s["cutoff"])
            for band, got, ref in (("low", low, ref_low), ("high", high, ref_high)):
                err = np.max(np.abs(got - ref))
                c.expect(err <= tol, "preset %s: %s band is %.3g off the closed form of %s"
                         % (label, band, err, controls))

    return c.exit_status()


if __name__ == "__main__":
    sys.exit(main())
