"""`xolr4 try` on set-up files, its report checked against the closed form.

Runs the command on each shipped set-up and on variants of them (other
cutoffs, slopes, levels, delays, polarity, a muted band) and compares every
number of its report with values worked out here from the design: the -6 dB
point of a Linkwitz-Riley band is its cutoff (and, for a band between two
cutoffs or under a second one, the point scripts/crossover_model.py's
transfer functions put at half the level); the level is the control's dB
plus the mixers' gains; the delay is round(rate x ms / 1000) samples.

Then bad input, each with its exit status and the words its message must
carry: a missing file, a file PipeWire's graph cannot run, no plugin where
the LV2 loader looks, command-line mistakes. After every run, and after a
Ctrl-C in the middle of one, no process it started may be left and its
temporary folder must be gone. After a SIGKILL, which leaves the folder, the
next run removes it, and none of the look-alikes beside it.

usage: try_check.py XOLR4_BINARY LV2_PATH [SETUP_DIR]
"""

import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import crossover_model as model  # noqa: E402
import setup_splits_check as pc  # noqa: E402
from collected_failures import Checks  # noqa: E402

RATE = 48000  # the private graph's rate when a file names none
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
RUN_TIMEOUT_SECONDS = 90  # one run of the command; it has its own limit of 60 s
CUTOFF_TOLERANCE = 0.003  # relative; the band's level read at DC is 0.01 dB off at 80 Hz
LEVEL_TOLERANCE_DB = 0.05
INTERRUPT_AFTER_SECONDS = 0.6

ROW = re.compile(r"^(\S+)\s+(\S+)\s+(\S+)\s+(low|mid|high|summed subwoofer|none \(silent\)|"
                 r"none \(full range\))\s*(.*)$")


def half_level_point(responses_of, lo, hi):
    """The frequency between lo and hi where |responses_of(f)| falls to half
    its value at the pass-band end, by bisection on the closed form."""
    for _ in range(60):
        mid = math.sqrt(lo * hi)
        if responses_of(mid) > 0.5:
            lo = mid
        else:
            hi = mid
    return math.sqrt(lo * hi)


def band(position, inputs, kind, edges, level_db=0.0, delay_ms=0.0, inverted=False, order=4,
         driver="-"):
    return {"position": position, "inputs": inputs, "band": kind, "edges": edges,
            "levels": [level_db],
            "delay": model.delay_samples(delay_ms, RATE), "inverted": inverted,
            "slope": "%d dB/oct" % (6 * order), "driver": driver}


def high3_edge(f1=500.0, f2=3000.0):
    """The three-way high band: the high band at f1, then at f2."""
    s1, s2 = model.settings(cutoff=f1), model.settings(cutoff=f2)
    return half_level_point(lambda f: abs(model.filters(s1, RATE, [f])[1][0]
                                           * model.filters(s2, RATE, [f])[1][0]), 2 * f2, f2 / 2)


def mm(offset):
    """A driver offset in mm as the rule of docs/tuning.md turns it into a delay:
    343 mm per ms."""
    return offset / 343.0


def edit(text, instance_changes):
    """The file with controls changed in every instance; "text" replaces
    (old, new) pairs instead."""
    for old, new in instance_changes.pop("text", []):
        assert old in text, old
        text = text.replace(old, new)
    for symbol, value in instance_changes.items():
        text, n = re.subn(r'("%s"\s*=\s*)-?[0-9.]+' % symbol, r"\g<1>%s" % value, text)
        assert n > 0, symbol
    return text


def shipped(name):
    return os.path.join(ROOT, "deploy", "pipewire", name)


SUB_DB = 20 * math.log10(0.5)  # the 2.1 file's summing gain

# (label, source file, control changes, expected rows, exit status, sums:
# "flat" or "not flat" per input). The shipped files are what `xolr4 new`
# writes, so they name their drivers.
CASES = [
    ("stereo as shipped", "xolr4-stereo-2way.conf", {},
     [band("FL", "FL", "low", [2000.0], driver="left.woofer"), band("FR", "FL", "high", [2000.0], driver="left.tweeter"),
      band("RL", "FR", "low", [2000.0], driver="right.woofer"), band("RR", "FR", "high", [2000.0], driver="right.tweeter")], 0,
     ["flat", "flat"]),
    ("stereo LR2 at 1234 Hz, woofer -3 dB, tweeter 0.087 ms later", "xolr4-stereo-2way.conf",
     {"cutoff": 1234.0, "slope": 0.0, "lowLevel": -3.0, "highDelay": 0.087},
     [band("FL", "FL", "low", [1234.0], level_db=-3.0, order=2, driver="left.woofer"),
      band("FR", "FL", "high", [1234.0], delay_ms=0.087, order=2, driver="left.tweeter"),
      band("RL", "FR", "low", [1234.0], level_db=-3.0, order=2, driver="right.woofer"),
      band("RR", "FR", "high", [1234.0], delay_ms=0.087, order=2, driver="right.tweeter")], 0, ["flat", "flat"]),
    ("stereo, tweeter inverted, woofer 30 ms later", "xolr4-stereo-2way.conf",
     {"invertHigh": 1.0, "lowDelay": 30.0, "highLevel": 4.5},
     [band("FL", "FL", "low", [2000.0], delay_ms=30.0, driver="left.woofer"),
      band("FR", "FL", "high", [2000.0], level_db=4.5, inverted=True, driver="left.tweeter"),
      band("RL", "FR", "low", [2000.0], delay_ms=30.0, driver="right.woofer"),
      band("RR", "FR", "high", [2000.0], level_db=4.5, inverted=True, driver="right.tweeter")], 0,
     ["not flat", "not flat"]),
    ("mono as shipped", "xolr4-mono-2way.conf", {},
     [band("FL", "MONO", "low", [2000.0], driver="woofer"), band("FR", "MONO", "high", [2000.0], driver="tweeter")], 0, ["flat"]),
    ("2.1 as shipped", "xolr4-2.1.conf", {},
     [band("FL", "FL", "high", [80.0], driver="left.satellite"), band("FR", "FR", "high", [80.0], driver="right.satellite"),
      band("LFE", "FL+FR", "summed subwoofer", [80.0], level_db=SUB_DB, driver="sub")], 0, ["flat", "flat"]),
    ("three-way as shipped", "xolr4-3way-lr4.conf", {},
     [band("FL", "MONO", "low", [500.0], driver="woofer"), band("FR", "MONO", "mid", [500.0, 3000.0], driver="mid"),
      band("RL", "MONO", "high", [high3_edge()], driver="tweeter")], 0, ["flat"]),
    ("stereo-3way as shipped", "xolr4-stereo-3way.conf", {},
     [band("FL", "FL", "low", [500.0], driver="left.woofer"),
      band("FR", "FL", "mid", [500.0, 3000.0], driver="left.mid"),
      band("RL", "FL", "high", [high3_edge()], driver="left.tweeter"),
      band("RR", "FR", "low", [500.0], driver="right.woofer"),
      band("FC", "FR", "mid", [500.0, 3000.0], driver="right.mid"),
      band("LFE", "FR", "high", [high3_edge()], driver="right.tweeter")], 0, ["flat", "flat"]),
    ("stereo with the bands swapped, each tweeter fed the low band", "xolr4-stereo-2way.conf",
     {"text": [('outputs = [ "xo:low" "xo:high" ]', 'outputs = [ "xo:high" "xo:low" ]')]},
     [band("FL", "FL", "high", [2000.0], driver="left.woofer"),
      band("FR", "FL", "low", [2000.0], driver="left.tweeter"),
      band("RL", "FR", "high", [2000.0], driver="right.woofer"),
      band("RR", "FR", "low", [2000.0], driver="right.tweeter")], 1, ["flat", "flat"]),
    ("stereo whose output is not passive, the graph running before the test plays, tweeter 1 ms "
     "later", "xolr4-stereo-2way.conf",
     {"text": [("node.passive     = true", "")], "highDelay": 1.0},
     [band("FL", "FL", "low", [2000.0], driver="left.woofer"),
      band("FR", "FL", "high", [2000.0], delay_ms=1.0, driver="left.tweeter"),
      band("RL", "FR", "low", [2000.0], driver="right.woofer"),
      band("RR", "FR", "high", [2000.0], delay_ms=1.0, driver="right.tweeter")], 0,
     ["flat", "flat"]),
    ("stereo cut at 1 kHz by hand below the tweeter floor of 1500 Hz its file records",
     "xolr4-stereo-2way.conf",
     {"text": [('xolr4.layout      = "stereo"',
                'xolr4.layout      = "stereo"\n xolr4.tweeter-min = 1500.0')], "cutoff": 1000.0},
     [band("FL", "FL", "low", [1000.0], driver="left.woofer"),
      band("FR", "FL", "high", [1000.0], driver="left.tweeter"),
      band("RL", "FR", "low", [1000.0], driver="right.woofer"),
      band("RR", "FR", "high", [1000.0], driver="right.tweeter")], 1, ["flat", "flat"]),
    ("stereo with the tweeters muted", "xolr4-stereo-2way.conf", {"highLevel": -60.0},
     [band("FL", "FL", "low", [2000.0], driver="left.woofer"), {"position": "FR", "band": "none (silent)"},
      band("RL", "FR", "low", [2000.0], driver="right.woofer"), {"position": "RR", "band": "none (silent)"}], 1,
     ["one", "one"]),
]


# `xolr4 new` with options, then `xolr4 check`, then `xolr4 try`:
# (label, arguments of new, expected rows, sums). The drivers come from what
# the file records; the numbers from the options given here.
NEW_CASES = [
    ("new mono", ["mono"],
     [band("FL", "MONO", "low", [2000.0], driver="woofer"),
      band("FR", "MONO", "high", [2000.0], driver="tweeter")], ["flat"]),
    ("new stereo, LR2 at 2.2 kHz, tweeters 30 mm behind, the left one 3 dB down",
     ["stereo", "--cutoff", "2200", "--slope", "12", "--delay", "tweeter=30mm",
      "--level", "left.tweeter=-3"],
     [band("FL", "FL", "low", [2200.0], order=2, driver="left.woofer"),
      band("FR", "FL", "high", [2200.0], order=2, level_db=-3.0, delay_ms=mm(30),
           driver="left.tweeter"),
      band("RL", "FR", "low", [2200.0], order=2, driver="right.woofer"),
      band("RR", "FR", "high", [2200.0], order=2, delay_ms=mm(30), driver="right.tweeter")],
     ["flat", "flat"]),
    ("new 2.1, subwoofer 30 mm behind, left satellite 3 dB down",
     ["2.1", "--delay", "sub=30mm", "--level", "left.satellite=-3"],
     [band("FL", "FL", "high", [80.0], level_db=-3.0, driver="left.satellite"),
      band("FR", "FR", "high", [80.0], driver="right.satellite"),
      band("LFE", "FL+FR", "summed subwoofer", [80.0], level_db=SUB_DB, delay_ms=mm(30),
           driver="sub")], ["flat", "flat"]),
    ("new 3way at 400 Hz and 2.5 kHz, tweeter 0.1 ms later",
     ["3way", "--cutoff", "400,2500", "--delay", "tweeter=0.1ms"],
     [band("FL", "MONO", "low", [400.0], driver="woofer"),
      band("FR", "MONO", "mid", [400.0, 2500.0], driver="mid"),
      band("RL", "MONO", "high", [high3_edge(400.0, 2500.0)], delay_ms=0.1, driver="tweeter")],
     ["flat"]),
    ("new stereo-3way on AUX channels of a named DAC, right woofer 50 mm behind",
     ["stereo-3way", "--channels", "aux", "--delay", "right.woofer=50mm", "--target",
      "alsa_output.usb-Test_DAC-00.pro-output-0"],
     [band("AUX0", "FL", "low", [500.0], driver="left.woofer"),
      band("AUX1", "FL", "mid", [500.0, 3000.0], driver="left.mid"),
      band("AUX2", "FL", "high", [high3_edge()], driver="left.tweeter"),
      band("AUX3", "FR", "low", [500.0], delay_ms=mm(50), driver="right.woofer"),
      band("AUX4", "FR", "mid", [500.0, 3000.0], driver="right.mid"),
      band("AUX5", "FR", "high", [high3_edge()], driver="right.tweeter")], ["flat", "flat"]),
]


class Runner:
    """Runs the command with TMPDIR in a folder of this check's, so that what
    it leaves behind (a process, a folder) can be found."""

    def __init__(self, binary, lv2_path, root):
        self.binary = binary
        self.root = root
        self.tmp = os.path.join(root, "tmp")
        os.makedirs(self.tmp)
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("PIPEWIRE_", "WIREPLUMBER_"))}
        self.env.update({"LV2_PATH": lv2_path, "TMPDIR": self.tmp})

    def run(self, args, env=None, command="try"):
        try:
            return subprocess.run([self.binary, command] + args, env=dict(self.env, **(env or {})),
                                  capture_output=True, text=True, timeout=RUN_TIMEOUT_SECONDS)
        except subprocess.TimeoutExpired as e:
            return subprocess.CompletedProcess(args, 124, e.stdout or "", "timed out")

    def leftovers(self):
        """Processes whose environment points into this check's folder, and
        what is left in the command's TMPDIR."""
        procs = []
        for pid in os.listdir("/proc"):
            if not pid.isdigit() or int(pid) == os.getpid():
                continue
            try:
                with open("/proc/%s/environ" % pid, "rb") as f:
                    if self.tmp.encode() in f.read():
                        with open("/proc/%s/cmdline" % pid, "rb") as c:
                            procs.append(pid + " " + c.read().replace(b"\0", b" ").decode())
            except OSError:
                continue
        return procs, os.listdir(self.tmp)


def check_clean(checks, runner, label):
    # A process that is being reaped may linger for a moment.
    for _ in range(50):
        procs, files = runner.leftovers()
        if not procs and not files:
            return
        time.sleep(0.02)
    checks.expect(not procs, "%s: processes left behind: %s" % (label, procs))
    checks.expect(not files, "%s: temporary files left behind: %s" % (label, files))
    for name in files:
        shutil.rmtree(os.path.join(runner.tmp, name), ignore_errors=True)


def check_killed_run_cleaned_up(checks, runner, binary, setup):
    """A run killed outright leaves its folder; the next run removes it, and
    nothing else of what stands beside it: each look-alike here is a name,
    an owner or a lock the command must leave alone."""
    proc = subprocess.Popen([binary, "try", setup], env=runner.env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    limit = time.monotonic() + RUN_TIMEOUT_SECONDS
    while time.monotonic() < limit and not any(
            os.path.isdir(os.path.join(runner.tmp, n, "logs")) for n in os.listdir(runner.tmp)):
        time.sleep(0.02)
    time.sleep(INTERRUPT_AFTER_SECONDS)
    proc.kill()
    proc.wait()
    killed = os.listdir(runner.tmp)
    checks.expect(len(killed) == 1, "SIGKILL: not one folder left behind to clean up: %r" % killed)
    elsewhere = os.path.join(runner.root, "elsewhere")
    os.makedirs(elsewhere)
    open(os.path.join(elsewhere, "owner.lock"), "w").close()
    alike = {"xolr4-try-Kept01": "folder", "xolr4-try-Held01": "folder", "xolr4-try-short": "folder",
             "xolr4-try-File01": "file", "xolr4-try-Link01": "link"}
    if os.geteuid() == 0:
        alike["xolr4-try-Othr01"] = "folder"
    for name, kind in alike.items():
        path = os.path.join(runner.tmp, name)
        if kind == "file":
            open(path, "w").close()
        elif kind == "link":
            os.symlink(elsewhere, path)
        else:
            os.makedirs(path)
            if name != "xolr4-try-Kept01":  # a folder kept for a look has no owner file
                open(os.path.join(path, "owner.lock"), "w").close()
    if "xolr4-try-Othr01" in alike:
        os.chown(os.path.join(runner.tmp, "xolr4-try-Othr01"), 12345, 12345)
    # A run going on now: its owner file is locked.
    holder = subprocess.Popen(
        [sys.executable, "-c", "import fcntl, sys, time; f = open(sys.argv[1]); "
         "fcntl.flock(f, fcntl.LOCK_EX); print('locked', flush=True); time.sleep(120)",
         os.path.join(runner.tmp, "xolr4-try-Held01", "owner.lock")], stdout=subprocess.PIPE, text=True)
    try:
        holder.stdout.readline()
        result = runner.run([setup])
    finally:
        holder.kill()
        holder.wait()
    print("== after a SIGKILL, the next run: exit %d" % result.returncode)
    checks.expect(result.returncode == 0, "the run after a SIGKILL: exit %d\n%s"
                  % (result.returncode, result.stderr))
    left = sorted(os.listdir(runner.tmp))
    checks.expect(left == sorted(alike), "the run after a SIGKILL left %r, not the look-alikes %r"
                  % (left, sorted(alike)))
    checks.expect(os.path.exists(os.path.join(elsewhere, "owner.lock")),
                  "the run after a SIGKILL removed what a look-alike links to")
    for name in os.listdir(runner.tmp):
        path = os.path.join(runner.tmp, name)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        else:
            os.remove(path)
    shutil.rmtree(elsewhere)
    check_clean(checks, runner, "SIGKILL")


def parse_rows(stdout):
    rows = {}
    for line in stdout.splitlines():
        m = ROW.match(line)
        if not m or m.group(1) == "output":
            continue
        position, driver, inputs, kind, rest = m.groups()
        row = {"driver": driver, "inputs": inputs, "band": kind}
        edges = re.match(r"([\d.]+) Hz(?: / ([\d.]+) Hz)?", rest)
        row["edges"] = [float(e) for e in edges.groups() if e] if edges else []
        slope = re.search(r"(\d+ dB/oct)", rest)
        row["slope"] = slope.group(1) if slope else None
        row["levels"] = [float(v) for v in re.findall(r"([+-]\d+\.\d+) dB(?!/)", rest)]
        delay = re.search(r"(\d+) smp ([\d.]+) ms", rest)
        row["delay"] = int(delay.group(1)) if delay else None
        row["delay_ms"] = float(delay.group(2)) if delay else None
        polarity = re.search(r"(normal|inverted)\s*$", rest)
        row["inverted"] = polarity.group(1) == "inverted" if polarity else None
        rows[position] = row
    return rows


def check_report(checks, label, result, expected_rows, sums):
    rows = parse_rows(result.stdout)
    for want in expected_rows:
        p = want["position"]
        got = rows.get(p)
        if got is None:
            checks.expect(False, "%s: no row for output %s" % (label, p))
            continue
        checks.expect(got["band"] == want["band"], "%s: %s carries %s, not %s"
                      % (label, p, got["band"], want["band"]))
        if want["band"].startswith("none"):
            continue
        checks.expect(got["inputs"] == want["inputs"], "%s: %s driven by %s, not %s"
                      % (label, p, got["inputs"], want["inputs"]))
        checks.expect(len(got["edges"]) == len(want["edges"]) and all(
            abs(g - w) <= CUTOFF_TOLERANCE * w for g, w in zip(got["edges"], want["edges"])),
            "%s: %s -6 dB at %s Hz, not %s" % (label, p, got["edges"], want["edges"]))
        checks.expect(got["slope"] == want["slope"], "%s: %s slope %s, not %s"
                      % (label, p, got["slope"], want["slope"]))
        checks.expect(len(got["levels"]) == len(want["levels"]) and all(
            abs(g - w) <= LEVEL_TOLERANCE_DB for g, w in zip(got["levels"], want["levels"])),
            "%s: %s level %s dB, not %s" % (label, p, got["levels"], want["levels"]))
        checks.expect(got["delay"] == want["delay"], "%s: %s delayed %s samples, not %d"
                      % (label, p, got["delay"], want["delay"]))
        checks.expect(got["delay_ms"] is not None
                      and abs(got["delay_ms"] - 1000.0 * want["delay"] / RATE) < 0.0005,
                      "%s: %s delay %s ms" % (label, p, got["delay_ms"]))
        checks.expect(got["inverted"] == want["inverted"], "%s: %s polarity %s"
                      % (label, p, "inverted" if got["inverted"] else "normal"))
        checks.expect(got["driver"] == want["driver"], "%s: %s driver %s, not %s"
                      % (label, p, got["driver"], want["driver"]))
    summary = [line for line in result.stdout.splitlines() if line.startswith("input ")]
    checks.expect(len(summary) == len(sums), "%s: %d input lines, not %d"
                  % (label, len(summary), len(sums)))
    for line, want in zip(summary, sums):
        if want == "flat":
            ok = " sum flat within " in line
        elif want == "not flat":
            ok = "do NOT sum flat" in line
        else:
            ok = "drives one output" in line
        checks.expect(ok, "%s: expected '%s' in: %s" % (label, want, line))
    took = re.search(r"^took ([\d.]+) s", result.stdout, re.M)
    checks.expect(took is not None, "%s: the time taken is not printed" % label)


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        sys.exit(2)
    binary, lv2_path = os.path.abspath(sys.argv[1]), sys.argv[2]
    checks = Checks()
    root = tempfile.mkdtemp(prefix="xolr4-try-check-")
    try:
        runner = Runner(binary, pc.private_lv2_dir(root, lv2_path), root)
        files = os.path.join(root, "files")
        os.makedirs(files)

        for label, source, changes, rows, status, sums in CASES:
            with open(shipped(source)) as f:
                text = edit(f.read(), changes)
            path = os.path.join(files, re.sub(r"\W+", "-", label) + ".conf")
            with open(path, "w") as f:
                f.write(text)
            result = runner.run([path])
            print("== %s: exit %d\n%s" % (label, result.returncode, result.stdout.rstrip()))
            if result.returncode != status:
                print(result.stderr)
            checks.expect(result.returncode == status, "%s: exit %d, not %d"
                          % (label, result.returncode, status))
            check_report(checks, label, result, rows, sums)
            for want in rows:
                if "driver" in want and status != 0 and want["driver"].endswith("tweeter") \
                        and want["band"] == "low":
                    checks.expect("PROBLEM: %s feeds the %s" % (want["position"], want["driver"])
                                  in result.stdout, "%s: no problem said of %s"
                                  % (label, want["position"]))
            if "tweeter floor" in label:
                for p in ("FR", "RR"):
                    checks.expect("PROBLEM: %s's high band reaches down to 1000.0 Hz, below the "
                                  "tweeter floor of 1500.0 Hz" % p in result.stdout,
                                  "%s: the floor is not said of %s" % (label, p))
            check_clean(checks, runner, label)

        for label, args, rows, sums in NEW_CASES:
            path = os.path.join(files, re.sub(r"\W+", "-", label) + ".conf")
            written = runner.run(args + ["-o", path], command="new")
            checks.expect(written.returncode == 0, "%s: xolr4 new exit %d: %s"
                          % (label, written.returncode, written.stderr))
            if written.returncode != 0:
                continue
            checked = runner.run([path], command="check")
            checks.expect(checked.returncode == 0, "%s: xolr4 check exit %d: %s%s"
                          % (label, checked.returncode, checked.stdout, checked.stderr))
            result = runner.run([path])
            print("== %s: exit %d\n%s" % (label, result.returncode, result.stdout.rstrip()))
            if result.returncode != 0:
                print(result.stderr)
            checks.expect(result.returncode == 0, "%s: exit %d" % (label, result.returncode))
            check_report(checks, label, result, rows, sums)
            if "--target" in args:
                target = args[args.index("--target") + 1]
                checks.expect('its target.object, a null sink "%s"' % target in result.stdout,
                              "%s: the DAC is not stood in for by its name" % label)
            check_clean(checks, runner, label)

        # A three-way whose all-pass no longer matches its crossover (moved
        # by hand, or by a live change that broke the link): the bands no
        # longer sum flat, and the report must say by how much, as the
        # closed form does, instead of taking the woofer's lost phase for a
        # delay or a level and evening it out. The sum of the closed form:
        # L1 (La + Ha) + H1 (L2 + H2), La and Ha the all-pass's bands with
        # its own level.
        with open(shipped("xolr4-3way-lr4.conf")) as f:
            three = f.read()
        at = three.index("name   = allpass2")
        freqs = 20.0 * 2.0 ** (np.arange(0, 10 * 200 + 1) / 200.0)
        low1, high1 = model.filters(model.settings(cutoff=500.0), RATE, freqs)
        low2, high2 = model.filters(model.settings(cutoff=3000.0), RATE, freqs)
        for symbol, old, new in [("cutoff", "3000.0", 1000.0), ("cutoff", "3000.0", 700.0),
                                 ("slope", "1.0", 0.0), ("lowLevel", "0.0", -6.0)]:
            label = "three-way with allpass2's %s at %g, split2's left alone" % (symbol, new)
            written = '"%s"%s= %s' % (symbol, " " * (11 - len(symbol)), old)
            where = three.index(written, at)
            text = three[:where] + written.replace(old, "%.1f" % new) + three[where + len(written):]
            path = os.path.join(files, re.sub(r"\W+", "-", label) + ".conf")
            with open(path, "w") as f:
                f.write(text)
            moved = model.settings(**{"cutoff": 3000.0, symbol: new})
            low_a, high_a = model.responses(moved, RATE, freqs)
            total = 20 * np.log10(np.abs(low1 * (low_a + high_a) + high1 * (low2 + high2)))
            worst = float(total[np.argmax(np.abs(total))])
            result = runner.run([path])
            print("== %s: exit %d\n%s\n   closed form: %+.2f dB" % (
                label, result.returncode, result.stdout.rstrip(), worst))
            flat = re.search(r"sum flat within ([\d.]+) dB", result.stdout)
            off = re.search(r"do NOT sum flat: ([+-][\d.]+) dB", result.stdout)
            got = float(off.group(1)) if off else float(flat.group(1)) if flat else None
            checks.expect(got is not None and abs(abs(got) - abs(worst)) <= 0.1
                          and (off is not None) == (abs(worst) > 0.1),
                          "%s: the report's sum is %s dB, the closed form's %+.2f dB"
                          % (label, got, worst))
            check_clean(checks, runner, label)

        # Bad input: (label, arguments, extra environment, exit status, words);
        # a tuple of words is met by any one of them.
        broken = os.path.join(files, "channels.conf")
        with open(shipped("xolr4-stereo-2way.conf")) as f:
            text = f.read()
        with open(broken, "w") as f:
            f.write(text.replace("audio.channels   = 4", "audio.channels   = 3")
                    .replace("[ FL FR RL RR ]", "[ FL FR RL ]"))
        unclosed = os.path.join(files, "unclosed.conf")
        with open(unclosed, "w") as f:
            f.write(text[:text.rindex("]")])
        empty_lv2 = os.path.join(root, "empty-lv2")
        os.makedirs(empty_lv2)
        missing = os.path.join(files, "no-such.conf")
        stereo = shipped("xolr4-stereo-2way.conf")
        bad = [
            ("a missing file", [missing], {}, 1, [missing, "No such file"]),
            # PipeWire's own words for it: "invalid channels" up to 0.3,
            # "invalid ports" from 1.4, where the graph moved into SPA.
            ("a graph PipeWire cannot run", [broken], {}, 1,
             ["graph did not run", ("invalid channels", "invalid ports")]),
            ("no plugin where the LV2 loader looks", [stereo], {"LV2_PATH": empty_lv2}, 1,
             ["graph did not run", "can't load plugin", empty_lv2]),
            ("a syntax error", [unclosed], {}, 1, [unclosed + ":"]),
            ("no file", [], {}, 2, ["usage: xolr4 try FILE"]),
            ("two files", [stereo, stereo], {}, 2, ["one file at a time"]),
            ("an unknown option", ["--fast", stereo], {}, 2, ["unknown option '--fast'"]),
            ("a time limit that is no number", ["--timeout", "soon", stereo], {}, 2,
             ["--timeout takes seconds", "'soon'"]),
        ]
        for label, args, env, status, words in bad:
            result = runner.run(args, env)
            print("== %s: exit %d\n%s" % (label, result.returncode, result.stderr.rstrip()))
            checks.expect(result.returncode == status, "%s: exit %d, not %d"
                          % (label, result.returncode, status))
            for w in words:
                either = w if isinstance(w, tuple) else (w,)
                checks.expect(any(e in result.stderr for e in either),
                              "%s: the message does not say '%s'" % (label, "' or '".join(either)))
            check_clean(checks, runner, label)

        help_result = runner.run(["--help"])
        checks.expect(help_result.returncode == 0 and "usage: xolr4 try" in help_result.stdout,
                      "--help does not print the usage")

        # Ctrl-C in the middle of a run: everything stops, nothing stays.
        proc = subprocess.Popen([binary, "try", stereo], env=runner.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        time.sleep(INTERRUPT_AFTER_SECONDS)
        proc.send_signal(signal.SIGINT)
        try:
            _, err = proc.communicate(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            _, err = proc.communicate()
        print("== Ctrl-C: exit %d\n%s" % (proc.returncode, err.rstrip()))
        checks.expect(proc.returncode == 130, "Ctrl-C: exit %d, not 130" % proc.returncode)
        check_clean(checks, runner, "Ctrl-C")

        check_killed_run_cleaned_up(checks, runner, binary, stereo)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    sys.exit(checks.exit_status())


if __name__ == "__main__":
    main()
