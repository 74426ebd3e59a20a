"""Set-ups written by `xolr4 new` with a speaker's own options, each loaded as
a drop-in in a private PipeWire and every output checked sample by sample.

For one layout, writes the file with `xolr4 new` (cutoffs, slopes, driver
levels, delays in mm, ms and samples, polarity, sides that differ), then
runs it exactly as setup_splits_check.py runs the shipped files: a private D-Bus
bus, PipeWire on a dummy clock, WirePlumber's linking policy, a null sink in
the DAC's shape, the file as its own client process. Two things are checked
on the recording (and, before it runs, that PipeWire's own parser reads
the filter-chain's flags as nofail, so a missing plugin cannot stop PipeWire):

  - every output, sample by sample, against the file's graph worked out with
    scripts/crossover_model.py (each plugin instance at its controls, each
    mixer at its gains, PipeWire's graph copies one per input channel);
  - every driver, from the options given here alone: the output the file
    says feeds it carries that driver's band at the level, the whole-sample
    delay and the polarity asked for, read against the same graph with every
    level and delay at zero. A delay in mm must land on round(rate x mm / 343
    / 1000) samples, the rule of docs/tuning.md, and a setting given for one side on
    that side only.

usage: new_with_options_check.py CASE XOLR4_BINARY LV2_PATH
"""

import json
import math
import os
import shutil
import signal
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import setup_splits_check as pw  # noqa: E402
from setup_splits_check import model  # noqa: E402
from collected_failures import Checks  # noqa: E402

RATE = pw.RATE
LEVEL_TOLERANCE_DB = 0.01
SOUND_MM_PER_MS = 343.0


def mm_samples(mm):
    """The rule of docs/tuning.md: 343 mm per ms, in whole samples."""
    return model.delay_samples(mm / SOUND_MM_PER_MS, RATE)


# CASE: (arguments of xolr4 new, {driver: expectations}). Drivers not named
# are at 0 dB, undelayed and in their normal polarity.
CASES = {
    "mono": (["mono", "--cutoff", "1800", "--delay", "tweeter=25mm", "--level", "woofer=-1.5"],
             {"woofer": {"level": -1.5}, "tweeter": {"delay": mm_samples(25)}}),
    "stereo": (["stereo", "--cutoff", "2400", "--slope", "12", "--delay", "left.tweeter=30mm",
                "--delay", "right.tweeter=4smp", "--level", "right.woofer=-2", "--invert",
                "left.tweeter"],
               {"left.tweeter": {"delay": mm_samples(30), "inverted": True},
                "right.tweeter": {"delay": 4}, "right.woofer": {"level": -2.0}}),
    "2.1": (["2.1", "--cutoff", "100", "--delay", "sub=120mm", "--level", "left.satellite=-3",
             "--sub-gain", "1.0"],
            {"sub": {"delay": mm_samples(120)}, "left.satellite": {"level": -3.0}}),
    "3way": (["3way", "--cutoff", "350,2800", "--slope", "24,12", "--delay", "tweeter=20mm",
              "--delay", "mid=0.05ms", "--level", "mid=-1"],
             {"tweeter": {"delay": mm_samples(20)},
              "mid": {"delay": model.delay_samples(0.05, RATE), "level": -1.0}}),
    "stereo-3way": (["stereo-3way", "--channels", "aux", "--delay", "right.woofer=50mm",
                     "--level", "left.tweeter=-2.5"],
                    {"right.woofer": {"delay": mm_samples(50)},
                     "left.tweeter": {"level": -2.5}}),
}


def read_setup(path):
    """The file as PipeWire reads it (spa-json-dump, PipeWire's own parser)."""
    result = subprocess.run(["spa-json-dump", path], capture_output=True, text=True)
    if result.returncode != 0:
        pw.fail("spa-json-dump %s: %s" % (path, result.stderr))
    conf = json.loads(result.stdout)
    for module in conf["context.modules"]:
        if module["name"] == "libpipewire-module-filter-chain":
            # Without nofail a missing plugin would stop PipeWire at start.
            if "nofail" not in module.get("flags", []):
                pw.fail("%s loads its filter-chain without flags = [ nofail ]" % path)
            return module["args"]
    pw.fail("no filter-chain module in " + path)


def feeds(capture):
    """{output position: driver} from the xolr4.feeds property."""
    out = {}
    for entry in capture.get("xolr4.feeds", "").split():
        position, rest = entry.split("=", 1)
        out[position] = rest.split("@", 1)[0]
    return out


def simulate(graph, x, zero_levels_and_delays=False):
    """The playback channels the graph gives for the capture channels x:
    one copy of the graph per len(inputs) capture channels, each node worked
    out in double precision."""
    nodes = {n["name"]: n for n in graph["nodes"]}
    feeding = {}
    for link in graph.get("links", []):
        feeding.setdefault(link["input"], []).append(link["output"])
    copies = x.shape[0] // len(graph["inputs"])
    rows = []
    for copy in range(copies):
        known = {}
        for i, port in enumerate(graph["inputs"]):
            known[port] = x[copy * len(graph["inputs"]) + i]

        def port_value(port):
            if port in known:
                return known[port]
            name, _ = port.split(":", 1)
            node = nodes[name]
            control = dict(node.get("control", {}))
            if node["type"] == "lv2":
                if zero_levels_and_delays:
                    control.update(lowLevel=0.0, highLevel=0.0, lowDelay=0.0, highDelay=0.0,
                                   invertHigh=0.0)
                low, high = model.apply(model.settings(**control), RATE, input_of(name + ":in"))
                known[name + ":low"], known[name + ":high"] = low, high
            elif node.get("label") == "mixer":
                total = np.zeros(x.shape[1])
                for k in range(1, 9):
                    source = "%s:In %d" % (name, k)
                    if source in feeding:
                        total = total + control.get("Gain %d" % k, 1.0) * input_of(source)
                known[name + ":Out"] = total
            else:
                pw.fail("a node of type %s the check cannot work out" % node["type"])
            return known[port]

        def input_of(port):
            if port in known:
                return known[port]
            total = np.zeros(x.shape[1])
            for source in feeding.get(port, []):
                total = total + port_value(source)
            return total

        rows.extend(port_value(port) for port in graph["outputs"])
    return np.array(rows)


def check_driver(checks, label, got, neutral, want, spacing_parts):
    """The output's shift, gain and sign against the graph with every level
    and delay at zero, within each impulse's part."""
    expected_shift = want.get("delay", 0)
    best = None
    # The impulse that drives it most (the closed form is not exactly 0 elsewhere).
    start, end = max(spacing_parts, key=lambda p: float(np.dot(neutral[p[0]:p[1]],
                                                               neutral[p[0]:p[1]])))
    ref = neutral[start:end]
    if np.any(ref):
        for shift in range(0, 4 * expected_shift + 8):
            seg = got[start + shift:end + shift]
            if len(seg) < len(ref):
                break
            gain = float(np.dot(seg, ref) / np.dot(ref, ref))
            err = float(np.max(np.abs(seg - gain * ref)))
            if best is None or err < best[0]:
                best = (err, shift, gain)
    if best is None:
        checks.expect(False, "%s: nothing to compare" % label)
        return
    err, shift, gain = best
    level = 20 * math.log10(max(abs(gain), 1e-30))
    print("  %-16s delayed %d samples (asked %d), level %+.3f dB (asked %+.1f), %s, residual %.1e"
          % (label, shift, expected_shift, level, want.get("level", 0.0),
             "inverted" if gain < 0 else "normal", err))
    checks.expect(shift == expected_shift, "%s is delayed %d samples, not %d"
                  % (label, shift, expected_shift))
    checks.expect(abs(level - want.get("level", 0.0)) <= LEVEL_TOLERANCE_DB,
                  "%s is at %+.3f dB, not %+.1f" % (label, level, want.get("level", 0.0)))
    checks.expect((gain < 0) == want.get("inverted", False), "%s has the wrong polarity" % label)


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in CASES:
        print(__doc__)
        print("cases: " + " ".join(CASES))
        sys.exit(2)
    case, binary, lv2_path = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3]
    args, drivers = CASES[case]
    checks = Checks()
    root = tempfile.mkdtemp(prefix="xolr4-new-pw-")
    pw.atexit.register(pw.stop_all)
    signal.signal(signal.SIGALRM, pw.on_deadline)
    signal.signal(signal.SIGTERM, pw.on_deadline)
    signal.alarm(int(pw.DEADLINE_SECONDS))
    try:
        path = os.path.join(root, "xolr4-%s.conf" % case)
        written = subprocess.run([binary, "new"] + args + ["-o", path], capture_output=True,
                                 text=True)
        print("xolr4 new %s\n%s" % (" ".join(args), written.stderr.rstrip()))
        if written.returncode != 0:
            pw.fail("xolr4 new exit %d" % written.returncode)
        conf = read_setup(path)
        capture, playback = conf["capture.props"], conf["playback.props"]
        graph = conf["filter.graph"]
        inputs, outputs = capture["audio.position"], playback["audio.position"]
        fed = feeds(capture)
        per_copy = len(graph["outputs"])
        setup = {"inputs": inputs, "outputs": outputs,
                 "bands": [(c // per_copy, fed.get(p, "?")) for c, p in enumerate(outputs)]}
        checks.expect(set(fed) == set(outputs), "xolr4.feeds names %s, the outputs are %s"
                      % (sorted(fed), outputs))
        for driver in drivers:
            checks.expect(driver in fed.values(), "no output feeds %s" % driver)

        x, impulses = pw.test_signal(len(inputs))
        session_root = os.path.join(root, "session")
        os.makedirs(session_root)
        session = pw.Session(session_root, lv2_path)
        session.start_bus()
        session.start_pipewire()
        session.start_wireplumber()
        session.create_sink(outputs)
        watched = [("pipewire", session.daemon)]
        chain = session.start_chain(path)
        watched.append(("filter-chain", chain))
        session.wait_linked("the links from %s to the null sink" % playback["node.name"],
                            [("%s:output_%s" % (playback["node.name"], p),
                              "%s:playback_%s" % (pw.TEST_SINK, p)) for p in outputs], watched)
        recorded = pw.run_once(session, os.path.join(root, "recorded.wav"), capture["node.name"],
                               setup, x, watched)
    finally:
        pw.stop_all()
        shutil.rmtree(root, ignore_errors=True)

    expected = simulate(graph, x)
    lowest = min(n["control"]["cutoff"] for n in graph["nodes"] if n["type"] == "lv2")
    tol = pw.AMPLITUDE * (4 * 2.0 ** -20 + 1e-6 * RATE / lowest)
    spacing = int(pw.IMPULSE_SPACING_SECONDS * RATE)
    parts = [(0, impulses[0])] + [(at, at + spacing) for at in impulses]
    got = pw.compare(checks, "as written by xolr4 new", setup, recorded, expected, parts, tol)
    neutral = simulate(graph, x, zero_levels_and_delays=True)
    impulse_parts = [(at, at + spacing) for at in impulses]
    for c, position in enumerate(outputs):
        driver = fed.get(position, "?")
        check_driver(checks, "%s (%s)" % (driver, position), got[c], neutral[c],
                     drivers.get(driver, {}), impulse_parts)
    sys.exit(checks.exit_status())


if __name__ == "__main__":
    main()
