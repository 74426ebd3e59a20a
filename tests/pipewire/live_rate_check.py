"""The fate of a value set live with `xolr4 set` across an idle period, a
suspend, and a switch of the graph from 48 to 44.1 kHz and back, on the
mono set-up installed in a private PipeWire standing in for a user's
session (tests/pipewire/live_session.py).

PipeWire 0.3.65 creates the plugin anew on every new format and on a resume
from suspend, handing the new instance the values in force. Each phase
plays a 300 Hz tone from its first sample, then an impulse, at the graph's
rate, and checks:
  - the split sample for sample against scripts/crossover_model.py at the
    live cutoff and that rate;
  - the first 20 ms of the tweeter's band (the tone's RMS) against the
    closed form from rest: a new instance that glided from the defaults
    (500 Hz) or from the file's value (2000 Hz) lets a different amount of
    the tone through;
  - the value in force, as the daemon reports it.
A later PipeWire that forgets live values, or starts the plugin gliding,
fails here.

usage: live_rate_check.py XOLR4_BINARY LV2_PATH MONO_CONF [--keep]
"""

import math
import os
import shutil
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import setup_splits_check as pc  # noqa: E402
import live_session as ls  # noqa: E402
from setup_splits_check import model  # noqa: E402
from collected_failures import Checks  # noqa: E402

DEADLINE_SECONDS = 150.0
SINK = "xolr4_mono_2way"
OUTPUTS = ["FL", "FR"]
FILE_VALUES = dict(cutoff=2000.0, slope=1.0, lowLevel=0.0, highLevel=0.0, lowDelay=0.0,
                   highDelay=0.0, invertHigh=0.0)
LIVE_CUTOFF_HZ = 1000.0
IDLE_SECONDS = 2.0
TONE_HZ = pc.STARTUP_TONE_HZ
TONE_SECONDS = pc.STARTUP_TONE_SECONDS
WINDOW_SECONDS = pc.STARTUP_WINDOW_SECONDS
GAP_SECONDS = pc.GAP_SECONDS
IMPULSE_SECONDS = pc.IMPULSE_SPACING_SECONDS


def signal_at(rate):
    tone = int(TONE_SECONDS * rate)
    start = tone + int(GAP_SECONDS * rate)
    x = np.zeros((1, start + int(IMPULSE_SECONDS * rate) + int(pc.TAIL_SECONDS * rate)))
    x[0, :tone] = pc.AMPLITUDE * np.sin(2 * np.pi * TONE_HZ * np.arange(tone) / rate)
    x[0, start] = pc.AMPLITUDE
    return x, start


def tolerance(rate, cutoff):
    return pc.AMPLITUDE * (4 * 2.0 ** -20 + 1e-6 * rate / cutoff)


def phase(checks, session, label, rate, watched):
    x, impulse = signal_at(rate)
    recorded = ls.record(session, ls.DAC_POSITIONS, rate, x, SINK, watched,
                         os.path.join(session.root, "rec-%s.wav" % label.replace(" ", "-")))[:2]
    settings = model.settings(**dict(FILE_VALUES, cutoff=LIVE_CUTOFF_HZ))
    low, high = model.apply(settings, rate, x[0])
    want = np.array([low, high])
    spacing = int(IMPULSE_SECONDS * rate)
    got = pc.compare(checks, label, {"bands": [(0, "xo:low"), (0, "xo:high")], "outputs": OUTPUTS},
                     recorded, want, [(0, impulse), (impulse, impulse + spacing)],
                     tolerance(rate, LIVE_CUTOFF_HZ))
    window = int(WINDOW_SECONDS * rate)
    tone_rms = pc.AMPLITUDE / math.sqrt(2)
    measured = pc.db(pc.rms(got[1, :window]) / tone_rms)
    from_rest = pc.db(pc.rms(want[1, :window]) / tone_rms)
    gliding = {}
    for name, start in (("defaults", 500.0), ("file", FILE_VALUES["cutoff"])):
        s0 = model.settings(**dict(FILE_VALUES, cutoff=start))
        gliding[name] = pc.db(pc.rms(model.apply(s0, rate, x[0, :window])[1]) / tone_rms)
    print("  %s: tweeter, %.0f Hz tone, first %.0f ms: %.2f dB RMS; closed form from rest at "
          "%.0f Hz %.2f dB (at the defaults' 500 Hz %.2f dB, at the file's 2000 Hz %.2f dB)"
          % (label, TONE_HZ, WINDOW_SECONDS * 1000, measured, LIVE_CUTOFF_HZ, from_rest,
             gliding["defaults"], gliding["file"]))
    checks.expect(abs(measured - from_rest) <= pc.STARTUP_TOLERANCE_DB,
                  "%s: the tweeter's first %.0f ms are not the closed form from rest at the live "
                  "cutoff" % (label, WINDOW_SECONDS * 1000))
    status = session.xolr4(binary_of(session), ["status"]).stdout
    ran_at = "at %d Hz" % rate
    print("  %s: status: %s" % (label, status.splitlines()[0] if status else "nothing"))
    checks.expect(ran_at in status.splitlines()[0] if status else False,
                  "%s: xolr4 status does not say the set-up ran %s" % (label, ran_at))
    props = session.props_of(SINK) or {}
    print("  %s: xo:cutoff in force %r" % (label, props.get("xo:cutoff")))
    checks.expect(props.get("xo:cutoff") == LIVE_CUTOFF_HZ,
                  "%s: the cutoff in force is %r, not the live %r"
                  % (label, props.get("xo:cutoff"), LIVE_CUTOFF_HZ))


def binary_of(session):
    return session.xolr4_binary


def main():
    if len(sys.argv) < 4:
        print(__doc__)
        sys.exit(2)
    binary, lv2_path, conf = (os.path.abspath(a) for a in sys.argv[1:4])
    keep = "--keep" in sys.argv[4:]
    checks = Checks()
    root = ls.begin_check("xolr4-rate-", DEADLINE_SECONDS)
    try:
        session = ls.UserSession(root, lv2_path)
        session.xolr4_binary = binary
        os.makedirs(session.dropin_dir)
        shutil.copy(conf, session.dropin_dir)
        session.start_session()
        watched = [("pipewire", session.daemon)]
        session.wait_linked("the links from the set-up to the null sink", [
            ("%s.output:output_%s" % (SINK, p), "%s:playback_%s" % (ls.TEST_SINK, p))
            for p in OUTPUTS], watched)
        r = session.xolr4(binary, ["set", "cutoff", str(LIVE_CUTOFF_HZ)])
        print(r.stdout + r.stderr)
        if r.returncode != 0:
            pc.fail("xolr4 set failed")
        ls.wait_until("the graph at rest after the set", lambda: session.node_state(SINK) != "running")
        time.sleep(IDLE_SECONDS)
        phase(checks, session, "after an idle period", 48000, watched)
        session.suspend(SINK)
        ls.wait_until("the set-up suspended", lambda: session.node_state(SINK) == "suspended")
        phase(checks, session, "after a suspend", 48000, watched)
        session.force_rate(44100)
        phase(checks, session, "at 44.1 kHz", 44100, watched)
        session.force_rate(0)
        phase(checks, session, "back at 48 kHz", 48000, watched)
    finally:
        ls.end_check(root, keep)
    sys.exit(checks.exit_status())


if __name__ == "__main__":
    main()
