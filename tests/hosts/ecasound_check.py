"""ecasound as docs/wiring-by-hand.md tells a user to run it, offline:

    ecasound -f:f32,1,RATE -i in.wav -elv2:URI,v1,...,v7 -f:f32,2,RATE -o out.wav

with the seven control values in port order. Renders an impulse per case and
compares both bands with the closed form (scripts/crossover_model.py) from
the first sample on, which also shows that ecasound hands the plugin its
values before the first sample rather than gliding from the defaults. Two
cases keep its warnings honest: values left out become 0, not the
defaults, and a mono output format keeps the low band alone.

usage: ecasound_check.py BUNDLE_PARENT LV2_VOCABULARY_DIR
"""

import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import crossover_model as model  # noqa: E402
import wavio  # noqa: E402
from collected_failures import Checks  # noqa: E402
from tolerance import against_closed_form  # noqa: E402

LENGTH_SECONDS = 0.5  # long enough for the lowest cutoff here to die away
TIME_LIMIT_SECONDS = 30  # one render
# ecasound clips what it writes to [-1, 1], float files included; an impulse
# this small stays below that with any band at +2 dB.
IMPULSE = 0.5

# (what, rate, values after the URI, output channels, settings they mean)
CASES = [
    ("the documented two-way line", 48000, [2000, 1, 0, 0, 0, 0, 0], 2, {"cutoff": 2000}),
    ("every control moved", 44100, [1200, 0, -3, 2, 1, 0.5, 1], 2,
     {"cutoff": 1200, "slope": 0, "lowLevel": -3, "highLevel": 2, "lowDelay": 1, "highDelay": 0.5,
      "invertHigh": 1}),
    # The slope default is 1 (LR4), yet a value left out arrives as 0.
    ("cutoff alone: the rest become 0", 48000, [2000], 2, {"cutoff": 2000, "slope": 0}),
    ("a mono output format: the low band alone", 48000, [2000, 1, 0, 0, 0, 0, 0], 1,
     {"cutoff": 2000}),
]


def command(rate, values, channels, in_path, out_path):
    effect = ",".join(["-elv2:" + model.URI] + ["%g" % v for v in values])
    return ["ecasound", "-q", "-f:f32,1,%d" % rate, "-i", in_path, effect,
            "-f:f32,%d,%d" % (channels, rate), "-o", out_path]


def main():
    bundle_parent, vocabulary_dir = (os.path.abspath(a) for a in sys.argv[1:3])
    if shutil.which("ecasound") is None:
        print("FAIL: ecasound not found (Debian package ecasound)")
        return 1
    env = dict(os.environ, LV2_PATH=bundle_parent + ":" + vocabulary_dir)
    checks = Checks()
    with tempfile.TemporaryDirectory(prefix="xolr4-ecasound-") as tmp:
        env["HOME"] = tmp  # no ~/.ecasound of the user's
        for index, (what, rate, values, channels, controls) in enumerate(CASES):
            print("- " + what)
            n = int(LENGTH_SECONDS * rate)
            impulse = np.zeros(n)
            impulse[0] = IMPULSE
            in_path = os.path.join(tmp, "in-%d.wav" % rate)
            wavio.write_float(in_path, rate, [impulse])
            # A new file each time: ecasound updates an existing one in place,
            # keeping its format and whatever lies past the new end.
            out_path = os.path.join(tmp, "out-%d.wav" % index)
            cmd = command(rate, values, channels, in_path, out_path)
            run = subprocess.run(cmd, env=env, capture_output=True, text=True,
                                 timeout=TIME_LIMIT_SECONDS)
            if run.returncode != 0 or not os.path.exists(out_path):
                checks.fail("%s: `%s` failed (%d): %s" % (what, " ".join(cmd), run.returncode,
                                                            (run.stdout + run.stderr).strip()))
                continue
            out_rate, bands = wavio.read(out_path)
            if out_rate != rate or len(bands) != channels or len(bands[0]) < n:
                checks.fail("%s: wrote %d channels of %d samples at %d Hz"
                                % (what, len(bands), len(bands[0]), out_rate))
                continue
            s = model.settings(**controls)
            expected = [IMPULSE * h for h in model.impulse_responses(s, rate, n)[:channels]]
            tol = against_closed_form(rate, s["cutoff"], scale=IMPULSE)
            for band, got, ref in zip(("low", "high"), bands, expected):
                err = np.max(np.abs(np.asarray(got[:n]) - ref))
                print("  %s band: largest error %.3g (allowed %.3g)" % (band, err, tol))
                checks.expect(err <= tol, "%s: %s band is %.3g off the closed form of %s"
                              % (what, band, err, controls))
    return checks.exit_status()


if __name__ == "__main__":
    sys.exit(main())
