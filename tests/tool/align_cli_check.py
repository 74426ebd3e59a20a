"""`xolr4 align` as a user runs it on the shipped three-way set-up: synthetic
drivers measured through it (band-pass drivers with their own delays, levels
and a reversed mid, a late reflection and noise), written as REW's text
export; `--apply` writes the result into a copy of the file, keeping the file
before, after which the true drivers sum flat across both crossovers; and a
table of bad measurements, each refused with its reason and the file left as
it was.

usage: align_cli_check.py XOLR4_BINARY SOURCE_DIR OUT_DIR LV2_PATH [EMULATOR ARGS...]

The plot of the three-way case is left in OUT_DIR as align-cli-3way.svg.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import crossover_model as model  # noqa: E402
from collected_failures import Checks  # noqa: E402

RATE = 48000.0
LENGTH = 1 << 15
START_SECONDS = -0.0213217
TIMEOUT_SECONDS = 60
EMULATOR = []

F1, F2 = 500.0, 3000.0
LR4 = model.settings(slope=1.0)


def bands(cutoff, freqs):
    return model.filters(dict(LR4, cutoff=cutoff), RATE, freqs)


def chain(driver, freqs):
    low1, high1 = bands(F1, freqs)
    low2, high2 = bands(F2, freqs)
    return {"woofer": low1 * (low2 + high2), "mid": high1 * low2, "tweeter": high1 * high2}[driver]


def natural(low_hz, high_hz, freqs):
    h = np.ones(len(freqs), dtype=complex)
    if low_hz:
        s = 1j * freqs / low_hz
        h *= s * s / (s * s + np.sqrt(2.0) * s + 1.0)
    if high_hz:
        s = 1j * freqs / high_hz
        h *= 1.0 / (s * s + np.sqrt(2.0) * s + 1.0)
    return h


# name: (own roll-offs, arrival in ms, level in dB, reversed)
DRIVERS = {
    "woofer": ((30.0, F1 * 16), 3.5117, 0.0, False),
    "mid": ((F1 / 16, F2 * 16), 3.3089, 2.1, True),
    "tweeter": ((F2 / 16, None), 3.0523, 4.3, False),
}


def acoustic(name, freqs):
    (lo, hi), arrival, level, reversed_ = DRIVERS[name]
    return (10 ** (level / 20) * (-1 if reversed_ else 1) * natural(lo, hi, freqs)
            * np.exp(-2j * np.pi * freqs * arrival * 1e-3))


def measurement(name, seed, echo_ms=None):
    freqs = np.arange(LENGTH // 2 + 1) * RATE / LENGTH
    room = 1 + 10 ** (-6 / 20) * np.exp(-2j * np.pi * freqs * 3e-3)
    if echo_ms:
        # The driver heard again, nearly as loud: two arrivals to choose from.
        room = room * (1 + 10 ** (-0.5 / 20) * np.exp(-2j * np.pi * freqs * echo_ms * 1e-3))
    h = acoustic(name, freqs) * chain(name, freqs) * room * np.exp(2j * np.pi * freqs * START_SECONDS)
    ir = np.fft.irfft(h, LENGTH)
    rng = np.random.default_rng(seed)
    return ir + rng.normal(0.0, np.max(np.abs(ir)) * 1e-4, LENGTH)


def write_rew(path, ir, timing=" using loopback as timing reference", drop=None, interval=None,
              length=None):
    peak_index = int(np.argmax(np.abs(ir)))
    peak = abs(ir[peak_index])
    lines = ["* Impulse Response data saved by REW", "* IR is normalised",
             "* Excitation: 512k Log Swept Sine, 1 sweep" + timing,
             "%.9g // Peak value before normalisation" % peak,
             "%d // Peak index" % peak_index,
             "%d // Response length" % (len(ir) if length is None else length),
             "%.17g // Sample interval (seconds)" % (interval or 1.0 / RATE),
             "%.12g // Start time (seconds)" % START_SECONDS, "* Data start"]
    lines = [l for l in lines if drop is None or drop not in l]
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
        f.write("\n".join("%.9g" % v for v in ir / peak) + "\n")


def controls(text):
    found = {}
    for m in re.finditer(r'name\s*=\s*(\w+)\s+plugin\s*=\s*"[^"]+"\s+control\s*=\s*\{([^}]*)\}', text):
        found[m.group(1)] = dict((k, float(v)) for k, v in
                                 re.findall(r'"(\w+)"\s*=\s*(-?[0-9.]+)', m.group(2)))
    return found


def true_sum_worst_db(c):
    """The true drivers through the written set-up, summed, in closed form:
    the largest deviation from the mean within an octave of each crossover."""
    freqs = np.concatenate([f * 2 ** np.linspace(-1, 1, 97) for f in (F1, F2)])
    s1 = dict(LR4, **c["split1"])
    s2 = dict(LR4, **c["split2"])
    a2 = dict(LR4, **c["allpass2"])
    l1, h1 = model.responses(s1, RATE, freqs)
    l2, h2 = model.responses(s2, RATE, freqs)
    la, ha = model.responses(a2, RATE, freqs)
    total = (acoustic("woofer", freqs) * l1 * (la + ha) + acoustic("mid", freqs) * h1 * l2
             + acoustic("tweeter", freqs) * h1 * h2)
    db = 20 * np.log10(np.abs(total))
    return float(np.max(np.abs(db - db.mean())))


def main():
    global EMULATOR
    binary, source, out_dir, lv2_path = sys.argv[1:5]
    EMULATOR = sys.argv[5:]
    checks = Checks()
    shipped = os.path.join(source, "deploy", "pipewire", "xolr4-3way-lr4.conf")
    with tempfile.TemporaryDirectory() as tmp:
        setup = os.path.join(tmp, "three-way.conf")
        shutil.copy(shipped, setup)
        files = {}
        for seed, name in enumerate(DRIVERS):
            files[name] = os.path.join(tmp, name + ".txt")
            write_rew(files[name], measurement(name, seed))
        args = ["align", "--setup", setup] + ["%s=%s" % (n, p) for n, p in files.items()]

        def run(extra):
            return subprocess.run(EMULATOR + [binary] + args + extra, capture_output=True,
                                  text=True, timeout=TIMEOUT_SECONDS)

        print("three-way, measured through the shipped set-up")
        plot = os.path.join(out_dir, "align-cli-3way.svg")
        started = time.monotonic()
        r = run(["--plot", plot, "--apply"])
        seconds = time.monotonic() - started
        print(r.stdout)
        checks.expect(r.returncode == 0, "align --apply exits 0: " + r.stderr)
        checks.expect(os.path.exists(setup + ".~1~"), "the file before is kept as FILE.~1~")
        checks.expect(open(setup + ".~1~").read() == open(shipped).read(),
                      "the backup is the file as it was")
        c = controls(open(setup).read())
        # Truth, the drivers' own roll-offs' phase at the crossover taken in.
        # The mid is reversed and cannot be inverted: woofer and tweeter turn.
        checks.expect(abs(c["split2"]["lowLevel"] - -2.1) <= 0.2, "mid level %.2f" % c["split2"]["lowLevel"])
        checks.expect(abs(c["split2"]["highLevel"] - -4.3) <= 0.2, "tweeter level %.2f" % c["split2"]["highLevel"])
        checks.expect(abs(c["split1"]["lowLevel"]) <= 0.2, "woofer level %.2f" % c["split1"]["lowLevel"])
        checks.expect(c["split2"]["invertHigh"] == 1.0, "the tweeter is inverted")
        checks.expect("reverse the driver's wires" in r.stdout.split("woofer:")[1].split("mid:")[0],
                      "the woofer is to be wired the other way round")
        checks.expect(c["split1"]["lowDelay"] == 0.0, "the latest driver, the woofer, is not delayed")
        for band, truth in (("lowDelay", 0.2274), ("highDelay", 0.4926)):
            got = c["split2"][band]
            checks.expect(abs(got - truth) <= 0.02 + 0.5 / 48.0,
                          "split2 %s %.4f ms, truth %.4f ms" % (band, got, truth))
        # The woofer's wires reversed, as align says.
        DRIVERS["woofer"] = DRIVERS["woofer"][:3] + (True,)
        worst = true_sum_worst_db(c)
        DRIVERS["woofer"] = DRIVERS["woofer"][:3] + (False,)
        checks.expect(worst < 0.5, "the true drivers sum flat within 0.5 dB after apply: %.3f dB" % worst)
        checks.expect(os.path.getsize(plot) > 1000 and "sum after" in open(plot).read(), "the plot is drawn")
        check = subprocess.run(EMULATOR + [binary, "check", setup], capture_output=True, text=True,
                               timeout=TIMEOUT_SECONDS, env=dict(os.environ, LV2_PATH=lv2_path))
        checks.expect(check.returncode == 0, "check finds the applied file clean: " + check.stdout + check.stderr)
        print("align took %.2f s (three drivers of 32768 samples, from the files)" % seconds)

        print("bad measurements: each refused, the file unchanged")
        shutil.copy(shipped, setup)
        for backup in [p for p in os.listdir(tmp) if ".~" in p]:
            os.remove(os.path.join(tmp, backup))
        good = measurement("mid", 7)
        bad = os.path.join(tmp, "bad.txt")
        cases = [
            ("a missing header line", lambda: write_rew(bad, good, drop="Start time"), "mid=",
             "no 'start time (seconds)' line"),
            ("a wrong rate", lambda: write_rew(bad, good, interval=1e-3), "mid=", "sample rate of 1000"),
            ("a different rate", lambda: write_rew(bad, good, interval=1 / 44100.0), "mid=", "at one rate"),
            ("a different length", lambda: write_rew(bad, good[:-10]), "mid=", "samples"),
            ("no timing reference", lambda: write_rew(bad, good, timing=""), "mid=", "names no timing reference"),
            ("a driver named twice", lambda: write_rew(bad, good), "woofer=", "named twice"),
            ("silence", lambda: write_rew(bad, np.zeros(LENGTH) + 1e-300 * 0), "mid=", "silent"),
            ("NaN", lambda: write_rew(bad, np.where(np.arange(LENGTH) == 99, np.nan, good)), "mid=",
             "not a finite number"),
            ("an ambiguous delay", lambda: write_rew(bad, measurement("tweeter", 2, 1000.0 / F2)),
             "tweeter=", "ambiguous, so nothing was applied"),
        ]
        before = open(setup).read()
        for what, write, driver, says in cases:
            if what == "silence":
                with open(bad, "w") as f:
                    f.write("* REW\n* loopback as timing reference\n0.5 // Peak value before normalisation\n"
                            "0 // Peak index\n3 // Response length\n%.17g // Sample interval (seconds)\n"
                            "0 // Start time (seconds)\n0\n0\n0\n" % (1 / RATE))
            else:
                write()
            mine = [a for a in args[3:] if what == "a driver named twice" or not a.startswith(driver)]
            mine.append(driver + bad)
            r = subprocess.run(EMULATOR + [binary, "align", "--setup", setup, "--apply"] + mine,
                               capture_output=True, text=True, timeout=TIMEOUT_SECONDS)
            checks.expect(r.returncode == 1 and says in r.stderr and r.stderr.count("\n") == 1,
                          "%s: exit %d, %r" % (what, r.returncode, r.stderr))
            checks.expect(open(setup).read() == before and not any(".~" in p for p in os.listdir(tmp)),
                          what + ": the file is unchanged and no backup made")
    return checks.exit_status()


if __name__ == "__main__":
    sys.exit(main())
