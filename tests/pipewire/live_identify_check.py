"""xolr4 identify on a set-up running in a private PipeWire standing in for a
user's session (tests/pipewire/live_session.py), every output channel recorded
while it runs.

For the stereo, three-way and 2.1 set-ups: each burst lands on its channel and on no other (the
others exactly zero meanwhile), in the order identify names them; a high
band's burst has nothing above the bound below the cutoff; every burst's
peak lies within its bound (at or below the level asked, and no more than
the crossover's own loss at the burst's frequency below it); afterwards the
controls are as they were. Then Ctrl-C during the first burst: the command
stops at once and leaves every control as it was. Bad options: one message,
exit 2.

usage: live_identify_check.py XOLR4_BINARY LV2_PATH STEREO_CONF THREEWAY_CONF TWO_ONE_CONF [--keep]
"""

import math
import os
import re
import shutil
import signal
import subprocess
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import setup_splits_check as pc  # noqa: E402
import live_session as ls  # noqa: E402
from collected_failures import Checks  # noqa: E402

DEADLINE_SECONDS = 170.0
LEVEL_DBFS = -30.0
# Below a high band's cutoff, the recording's spectrum stays this far under
# the burst's peak. The burst (Hann-windowed, two octaves above the cutoff)
# has nothing there; what is there is the plugin's single-precision
# rounding, shaped by its poles near the cutoff, which for the 2.1's 80 Hz
# at 48 kHz lies near -97 dB (about -127 dBFS, under any DAC's noise). A
# burst with real content below the cutoff (the low band's, or one too
# close to the cutoff) is within 40 dB of the peak there.
BELOW_CUTOFF_BOUND_DB = -90.0
# A burst is at the level asked less the crossover's loss at its frequency
# (an LR4 an octave inside its band: 0.26 dB; a mid between two crossovers
# loses more): within this much below the bound.
LEVEL_WINDOW_DB = 3.0
# A sample counts as sound above this (the bursts peak near 3e-2).
SILENCE = 0.0
BURST_LINE = re.compile(r"^(.+): output (\S+)  \((\d+) Hz\)$")

CASES = [
    # (file argument index, sink, its DAC channels, each output's band:
    #  which instance's cutoff bounds it from below, or None; the gain
    #  outside the plugin on an output's path, from the file's mixers)
    (2, "xolr4_stereo_2way", ["FL", "FR", "RL", "RR"],
     {"FL": None, "FR": "xo", "RL": None, "RR": "xo"}, {}),
    (3, "xolr4_3way_lr4", ["FL", "FR", "RL"],
     {"FL": None, "FR": "split1", "RL": "split2"}, {}),
    # The summed subwoofer: one side's low band through "sum" (gain 1) and
    # "sub" (0.5), so its burst is 6 dB under the bound.
    (4, "xolr4_2_1", ["FL", "FR", "LFE"],
     {"FL": "left", "FR": "right", "LFE": None}, {"LFE": 0.5}),
]


def db(v):
    return 20 * math.log10(max(v, 1e-30))


def bursts_of(channel):
    """(start, end) sample ranges where a channel is not silent."""
    loud = np.flatnonzero(np.abs(channel) > SILENCE)
    if loud.size == 0:
        return []
    runs, start = [], loud[0]
    for a, b in zip(loud[:-1], loud[1:]):
        if b - a > pc.RATE // 10:
            runs.append((start, a + 1))
            start = b
    runs.append((start, loud[-1] + 1))
    return runs


def controls_in(status):
    """The control lines of `xolr4 status`: the values in force, without the
    node's state and rate, which the bursts change from suspended to running."""
    return [line.split(" (")[0] for line in status.splitlines()
            if line.startswith("    ") and "->" not in line]


def other_controls(status):
    """The names under "other controls" in `xolr4 status` (NAME VALUE lines)."""
    names, inside = [], False
    for line in status.splitlines():
        if not line.startswith("    "):
            inside = line.strip() == "other controls"
        elif inside:
            names.append(line.strip().rsplit(None, 1)[0])
    return names


def check_setup(checks, session, binary, sink, positions, lower, gains, setup_text):
    cutoffs = dict((m.group(1), float(m.group(2))) for m in re.finditer(
        r'name\s*=\s*(\w+)\s+plugin[^{]*control\s*=\s*\{[^}]*"cutoff"\s*=\s*([0-9.]+)', setup_text))
    status = session.xolr4(binary, ["status", sink]).stdout
    before = controls_in(status)
    # Before it has run (1.4 reports such a node's Props twice): once each.
    names = other_controls(status)
    checks.expect(len(names) == len(set(names)) and (names or sink != "xolr4_2_1"),
                  "status of %s before it ran lists its controls %s" % (sink, names))
    path = os.path.join(session.root, "identify-%s.wav" % sink)
    recorder = session.start("pw-record", [
        "pw-record", "--target", ls.TEST_SINK, "--rate", str(pc.RATE), "--format", "f32",
        "--channels", str(len(ls.DAC_POSITIONS)), "--channel-map", pc.channel_map(ls.DAC_POSITIONS),
        "-P", "{ stream.capture.sink = true node.passive = true node.name = xolr4_test_recorder }",
        path])
    session.wait_linked("the recorder's links", [
        ("%s:monitor_%s" % (ls.TEST_SINK, p), "xolr4_test_recorder:input_%s" % p)
        for p in ls.DAC_POSITIONS], [("pw-record", recorder)])
    r = session.xolr4(binary, ["identify", sink, "--level", str(LEVEL_DBFS)], timeout=60)
    print("$ xolr4 identify %s  -> %d\n%s%s" % (sink, r.returncode, r.stdout, r.stderr))
    os.killpg(recorder.pid, signal.SIGINT)
    recorder.wait(timeout=5)
    checks.expect(r.returncode == 0, "identify %s failed" % sink)
    named = [m.groups() for m in map(BURST_LINE.match, r.stdout.splitlines()) if m]
    checks.expect([p for _, p, _ in named] == positions,
                  "identify %s named outputs %r, not %r" % (sink, [p for _, p, _ in named], positions))
    _, channels = pc.wavio.read(path)
    rec = np.array(channels, dtype=float)
    found = []  # (start, end, channel)
    for c, p in enumerate(ls.DAC_POSITIONS):
        for start, end in bursts_of(rec[c]):
            found.append((start, end, p))
    found.sort()
    print("  bursts found: %s" % ", ".join("%s %.2f-%.2f s" % (p, a / pc.RATE, b / pc.RATE)
                                           for a, b, p in found))
    checks.expect([p for _, _, p in found] == positions,
                  "%s: the recorded bursts are on %r, not one each on %r in turn"
                  % (sink, [p for _, _, p in found], positions))
    for (start, end, p), (driver, _, hz) in zip(found, named):
        c = ls.DAC_POSITIONS.index(p)
        others = [q for q in range(len(ls.DAC_POSITIONS)) if q != c]
        leak = max(float(np.max(np.abs(rec[q, start:end]))) for q in others)
        peak = float(np.max(np.abs(rec[c, start:end])))
        print("  %s (%s, %s Hz): peak %.2f dBFS, other channels peak %.3g"
              % (p, driver, hz, db(peak), leak))
        checks.expect(leak == 0.0, "%s: while %s sounds another channel is not silent" % (sink, p))
        bound = LEVEL_DBFS + db(gains.get(p, 1.0))
        checks.expect(bound - LEVEL_WINDOW_DB <= db(peak) <= bound + 0.01,
                      "%s: the burst on %s peaks at %.2f dBFS, outside its bound" % (sink, p, db(peak)))
        instance = lower.get(p)
        if instance is not None:
            segment = rec[c, start:end]
            spectrum = np.abs(np.fft.rfft(segment * np.hanning(len(segment))))
            freqs = np.fft.rfftfreq(len(segment), 1.0 / pc.RATE)
            mask = (freqs < cutoffs[instance]) & (freqs > 0)
            below = spectrum[mask]
            worst = db(float(np.max(below)) / float(np.max(spectrum)))
            print("  %s: below the %.0f Hz cutoff at most %.1f dB under the burst's peak (at %.1f Hz)"
                  % (p, cutoffs[instance], worst, freqs[mask][np.argmax(below)]))
            checks.expect(worst <= BELOW_CUTOFF_BOUND_DB,
                          "%s: %s's burst reaches %.1f dB below the cutoff" % (sink, p, worst))
    checks.expect(controls_in(session.xolr4(binary, ["status", sink]).stdout) == before,
                  "identify %s did not leave every control as it was" % sink)

    # Ctrl-C during the first burst.
    proc = subprocess.Popen([binary, "identify", sink, "--burst", "5"], env=session.env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            start_new_session=True)
    pc._started.append(("identify", proc))
    first = None
    limit = time.monotonic() + pc.STEP_TIMEOUT_SECONDS
    while time.monotonic() < limit:
        line = proc.stdout.readline()
        if not line or BURST_LINE.match(line.strip()):
            first = line
            break
    checks.expect(bool(first), "identify named no first burst")
    time.sleep(0.5)
    stopped_at = time.monotonic()
    os.killpg(proc.pid, signal.SIGINT)
    try:
        proc.wait(timeout=3)
    except subprocess.TimeoutExpired:
        checks.expect(False, "identify did not stop on Ctrl-C")
        return
    took = time.monotonic() - stopped_at
    rest = proc.stdout.read()
    print("  Ctrl-C: exit %d after %.2f s: %s" % (proc.returncode, took, rest.strip()))
    checks.expect("every level is as it was" in rest, "identify does not say it restored the levels")
    checks.expect(controls_in(session.xolr4(binary, ["status", sink]).stdout) == before,
                  "after Ctrl-C the controls are not as they were")


def main():
    if len(sys.argv) < 6:
        print(__doc__)
        sys.exit(2)
    binary, lv2_path = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    files = [os.path.abspath(a) for a in sys.argv[1:6]]
    keep = "--keep" in sys.argv[6:]
    checks = Checks()
    root = ls.begin_check("xolr4-identify-", DEADLINE_SECONDS)
    try:
        session = ls.UserSession(root, lv2_path)
        os.makedirs(session.dropin_dir)
        texts = {}
        for index, sink, positions, lower, gains in CASES:
            shutil.copy(files[index], session.dropin_dir)
            with open(files[index]) as f:
                texts[sink] = f.read()
        session.start_session()
        for index, sink, positions, lower, gains in CASES:
            session.wait_linked("the links from %s to the null sink" % sink, [
                ("%s.output:output_%s" % (sink, p), "%s:playback_%s" % (ls.TEST_SINK, p))
                for p in positions], [("pipewire", session.daemon)])
        for args, words in [(["identify", "--level", "-6"], "never"),
                            (["identify", "--level", "loud"], "takes a number"),
                            (["identify", "--burst", "0"], "--burst"),
                            # shorter bursts spread below a high band's cutoff
                            (["identify", "--burst", "0.2"], "between 0.5")]:
            r = session.xolr4(binary, args)
            checks.expect(r.returncode == 2 and len(r.stderr.strip().splitlines()) == 1
                          and words in r.stderr,
                          "xolr4 %s: not one message with %r and exit 2: %r"
                          % (" ".join(args), words, r.stderr))
        for index, sink, positions, lower, gains in CASES:
            check_setup(checks, session, binary, sink, positions, lower, gains, texts[sink])
    finally:
        ls.end_check(root, keep)
    sys.exit(checks.exit_status())


if __name__ == "__main__":
    main()
