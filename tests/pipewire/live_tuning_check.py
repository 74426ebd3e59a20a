"""xolr4 status, set, mute, solo, unmute and save on a set-up running in a
private PipeWire that stands in for a user's session (tests/pipewire/live_session.py),
each checked by what reaches the DAC against scripts/crossover_model.py.

The set-up is the shipped stereo file (which records its drivers' names as
`xolr4 new` does) with a tweeter floor added, installed as a drop-in of the
private daemon. In turn:
  - no PipeWire, then no set-up: one clear message each, a non-zero exit;
  - status: the sink, its file, the controls in force, the outputs' drivers;
  - set: the output before and after against the closed form at the old
    and the new values; a delay in mm lands on its sample;
  - mute, solo, unmute (each a new run of the command): silent bands exactly
    zero, the others and then all of them at the closed form of the levels
    from before;
  - bad input: one message, a non-zero exit, nothing changed in the graph
    (status prints the same) or on disk;
  - save, with the tweeters muted: the file carries the values (one of them
    added, since the file left it out) and the levels from before the mute,
    the rest of its text unchanged, the backup is the file before, and a
    restarted daemon comes up at them; the mute from before the restart is
    then known for stale;
  - save into a drop-in that is a link to a file elsewhere (mode 0640,
    another user's when run as root): the link stays a link, the file it
    points to gets the values and keeps its mode and owner, the file before
    is kept as FILE.~N~ beside it, numbered on from the backups there, and a
    leftover of a killed save there is removed;
    a second save in the same run of PipeWire saves again; after an edit
    by hand, and on a read-only file, save refuses and changes nothing, and
    --force saves, keeping the file before and the mode;
  - align --sink --apply on the left speaker's two drivers, measured (in
    closed form) through the set-up at the values then in force: the result
    goes in through set's own path (its message for a shared instance), the
    cutoff and with it the tweeter floor stay, and the true drivers then sum
    flat across the crossover; the graph's outputs recorded at the new values
    and heard through the drivers sum as predicted.

usage: live_tuning_check.py XOLR4_BINARY LV2_PATH SHIPPED_STEREO_CONF [--keep]
"""

import difflib
import os
import re
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import setup_splits_check as pc  # noqa: E402
import live_session as ls  # noqa: E402
from setup_splits_check import model  # noqa: E402
from collected_failures import Checks  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tool"))
import align_cli_check as synthetic  # noqa: E402

DEADLINE_SECONDS = 150.0
SINK = "xolr4_stereo_2way"
SETUP = pc.SETUPS["xolr4-stereo-2way.conf"]
TWEETER_FLOOR_HZ = 900
# The shipped file records its drivers as `new` does; a tweeter floor is
# added, as `new --tweeter-min 900` records it.
RECORDED = """                xolr4.tweeter-min = %d
""" % TWEETER_FLOOR_HZ
FEEDS = "FL=left.woofer@xo:low FR=left.tweeter@xo:high RL=right.woofer@xo:low RR=right.tweeter@xo:high"
# The live change: a cutoff, a tweeter delay in mm (30 mm at 343 m/s is
# 0.0875 ms, 4.2 samples at 48 kHz: sample 4) and a woofer level.
SET_ARGS = ["cutoff", "1000", "tweeter.delay", "30mm", "left.woofer.level", "-3"]
SET_VALUES = {"cutoff": 1000.0, "highDelay": 30.0 / 343.0, "lowLevel": -3.0}
SET_DELAY_SAMPLES = 4
HIGH_DELAY_LINE = '                            "highDelay"  = 0.0\n'
# The mode of the user's own file, private to them: save must keep it.
REAL_MODE = 0o640
READ_ONLY_MODE = 0o440
OTHER_OWNER = (12345, 12345)
INVERT_LINE = '                            "invertHigh" = 0.0\n'


def impulses_signal():
    lead_in = int(pc.RUNTIME_LEAD_IN_SECONDS * pc.RATE)
    spacing = int(pc.IMPULSE_SPACING_SECONDS * pc.RATE)
    n = len(SETUP["inputs"])
    x = np.zeros((n, lead_in + n * spacing + int(pc.TAIL_SECONDS * pc.RATE)))
    at = [lead_in + c * spacing for c in range(n)]
    for c, a in enumerate(at):
        x[c, a] = pc.AMPLITUDE
    return x, at


def expected(values, x):
    instances = {"xo": model.settings(**dict(values))}
    return instances, pc.expected_outputs(SETUP, instances, {}, x)


def check_audio(checks, session, label, values, silent=(), watched=()):
    """Plays impulses into the set-up and compares every output with the
    closed form at `values`; the outputs in `silent` must be exactly zero."""
    x, at = impulses_signal()
    recorded = ls.record(session, SETUP["outputs"], pc.RATE, x, SINK, list(watched),
                         os.path.join(session.root, "rec-%s.wav" % re.sub(r"\W+", "-", label)))
    instances, want = expected(values, x)
    for c in silent:
        want[c] = 0.0
        peak = float(np.max(np.abs(recorded[c])))
        print("  %s: %s peak %.3g (silent)" % (label, SETUP["outputs"][c], peak))
        checks.expect(peak == 0.0, "%s: output %s is not exactly silent (peak %.3g)"
                      % (label, SETUP["outputs"][c], peak))
    spacing = int(pc.IMPULSE_SPACING_SECONDS * pc.RATE)
    return pc.compare(checks, label, SETUP, recorded, want, [(a, a + spacing) for a in at],
                      pc.tolerance(instances)), x, at


def with_cutoff(text, cutoff):
    line = '"cutoff"     = %s' % np.format_float_positional(np.float32(cutoff), min_digits=1)
    return re.sub(r'"cutoff"     = [0-9.]+', line, text, count=1)


def folder_of(path):
    """{name: (text, "MODE UID:GID")} of the regular files beside path, links aside."""
    folder = os.path.dirname(path)
    found = {}
    for name in os.listdir(folder):
        full = os.path.join(folder, name)
        if os.path.isfile(full) and not os.path.islink(full):
            st = os.stat(full)
            with open(full) as f:
                found[name] = (f.read(), "%o %d:%d" % (st.st_mode & 0o7777, st.st_uid, st.st_gid))
    return found


def check_save_through_link(checks, session, binary, installed, real, saved_text):
    """Each row: a cutoff set live, an edit made by hand to the file first (or
    none), save's arguments, its exit status and words, and the files beside
    the link's target after (a backup beside earlier ones, a killed save's
    leftover gone)."""
    base = os.path.basename(real)
    folder = os.path.dirname(real)
    leftover = os.path.join(folder, "." + base + ".xolr4-tmp-Ab12Cd")
    with open(leftover, "w") as f:
        f.write("half a file")
    with open(real + ".~3~", "w") as f:
        f.write("a backup made by hand\n")
    os.chmod(real + ".~3~", REAL_MODE)
    # As root the file is given to another user, whose it must stay.
    owner = OTHER_OWNER if os.geteuid() == 0 else (os.geteuid(), os.getegid())
    for path in (real, real + ".~3~"):
        os.chown(path, *owner)

    def meta(mode):
        return "%o %d:%d" % ((mode,) + owner)
    hand = with_cutoff(with_cutoff(saved_text, 1200.0), 1500.0)
    files = {base + ".~3~": ("a backup made by hand\n", meta(REAL_MODE))}
    rows = [
        # Nothing to write: the leftover of a killed save goes all the same.
        (1000.0, None, REAL_MODE, [], 0, "holds the values in force already", saved_text, {}),
        (1100.0, None, REAL_MODE, [], 0, "wrote into " + real, with_cutoff(saved_text, 1100.0),
         {base + ".~4~": saved_text}),
        # The file is save's own since, in this run of PipeWire: saved again.
        (1200.0, None, REAL_MODE, [], 0, base + ".~5~", with_cutoff(saved_text, 1200.0),
         {base + ".~5~": with_cutoff(saved_text, 1100.0)}),
        (1300.0, hand, REAL_MODE, [], 1, "edited since PipeWire loaded it", hand, {}),
        (1300.0, None, REAL_MODE, ["--force"], 0, base + ".~6~", with_cutoff(saved_text, 1300.0),
         {base + ".~6~": hand}),
        (1400.0, None, READ_ONLY_MODE, [], 1, "is read-only", with_cutoff(saved_text, 1300.0), {}),
        (1400.0, None, READ_ONLY_MODE, ["--force"], 0, base + ".~7~",
         with_cutoff(saved_text, 1400.0), {base + ".~7~": with_cutoff(saved_text, 1300.0)}),
    ]
    for cutoff, edit, mode, args, status, words, text, backups in rows:
        label = "save %s at %g Hz%s, mode %o" % (" ".join(args), cutoff,
                                                 " after an edit by hand" if edit else "", mode)
        if edit is not None:
            with open(real, "w") as f:
                f.write(edit)
        os.chmod(real, mode)
        r = ls.run_shown(session, binary, ["set", "cutoff", "%g" % cutoff])
        checks.expect(r.returncode == 0, label + ": set failed")
        r = ls.run_shown(session, binary, ["save"] + args)
        checks.expect(r.returncode == status, "%s: exit %d, not %d" % (label, r.returncode, status))
        checks.expect(words in r.stdout + r.stderr, "%s: the message does not say %r" % (label, words))
        checks.expect(os.path.islink(installed) and os.readlink(installed) == real,
                      label + ": the drop-in is no longer the link to " + real)
        files.update((name, (t, meta(mode))) for name, t in backups.items())
        files[base] = (text, meta(mode))
        got = folder_of(real)
        checks.expect(got == files, "%s: beside the file:\n%s" % (label, "".join(difflib.unified_diff(
            ["%s %s\n%s" % (n, files[n][1], files[n][0]) for n in sorted(files)],
            ["%s %s\n%s" % (n, got[n][1], got[n][0]) for n in sorted(got)], "expected", "got"))))


def check_align_through_set(checks, session, binary, watched):
    """Two drivers with their own arrivals and levels, measured through the
    running set-up; align --apply must leave them summing flat."""
    symbols = ["cutoff", "slope", "lowLevel", "highLevel", "lowDelay", "highDelay", "invertHigh"]
    props = session.props_of(SINK) or {}
    in_force = model.settings(**dict((k, props.get("xo:" + k, model.CONTROLS[k][2])) for k in symbols))
    fc = in_force["cutoff"]
    drivers = {"left.woofer": ((30.0, fc * 16), 3.3011, 0.0), "left.tweeter": ((fc / 16, None), 3.0987, 3.0)}

    def acoustic(name, freqs):
        (lo, hi), arrival, level = drivers[name]
        return 10 ** (level / 20) * synthetic.natural(lo, hi, freqs) * np.exp(-2j * np.pi * freqs * arrival * 1e-3)

    n = synthetic.LENGTH
    freqs = np.arange(n // 2 + 1) * pc.RATE / n
    low, high = model.responses(in_force, pc.RATE, freqs)
    room = 1 + 10 ** (-6 / 20) * np.exp(-2j * np.pi * freqs * 3e-3)
    args = ["align", "--sink", SINK, "--apply"]
    folder = os.path.join(session.env["HOME"], "measurements")
    os.makedirs(folder, exist_ok=True)
    for seed, (name, band) in enumerate((("left.woofer", low), ("left.tweeter", high))):
        ir = np.fft.irfft(acoustic(name, freqs) * band * room
                          * np.exp(2j * np.pi * freqs * synthetic.START_SECONDS), n)
        ir += np.random.default_rng(seed).normal(0.0, np.max(np.abs(ir)) * 1e-4, n)
        path = os.path.join(folder, name + ".txt")
        synthetic.write_rew(path, ir)
        args.append("%s=%s" % (name, path))
    r = ls.run_shown(session, binary, args)
    print(r.stdout)
    checks.expect(r.returncode == 0, "align --sink --apply failed: " + r.stderr)
    checks.expect("shared with right" in r.stdout, "align --apply did not go through set's path")
    props = session.props_of(SINK) or {}
    after = model.settings(**dict((k, props.get("xo:" + k, model.CONTROLS[k][2])) for k in symbols))
    checks.expect(after["cutoff"] == in_force["cutoff"], "align moved the cutoff")
    grid = fc * 2 ** np.linspace(-1, 1, 97)
    low, high = model.responses(after, pc.RATE, grid)
    total = acoustic("left.woofer", grid) * low + acoustic("left.tweeter", grid) * high
    db = 20 * np.log10(np.abs(total))
    worst = float(np.max(np.abs(db - db.mean())))
    print("  after align --apply: %s; the true sum within %.3f dB of flat" % (
        ", ".join("%s %g" % (k, after[k]) for k in symbols), worst))
    checks.expect(worst < 0.5, "after align --apply the drivers sum %.2f dB off flat" % worst)
    # The graph itself at the new values: each output recorded, heard through
    # its driver, summed, against the closed-form prediction.
    check_audio(checks, session, "after align --apply", after, watched=watched)
    x, at = impulses_signal()
    recorded = ls.record(session, SETUP["outputs"], pc.RATE, x, SINK, list(watched),
                         os.path.join(session.root, "rec-after-align.wav"))
    spacing = int(pc.IMPULSE_SPACING_SECONDS * pc.RATE)
    heard = np.zeros(len(grid), dtype=complex)
    for name, channel in (("left.woofer", 0), ("left.tweeter", 1)):
        h = np.asarray(recorded[channel][at[0]:at[0] + spacing], dtype=float) / pc.AMPLITUDE
        spectrum = np.exp(-2j * np.pi * np.outer(grid, np.arange(len(h))) / pc.RATE) @ h
        heard += acoustic(name, grid) * spectrum
    mismatch = float(np.max(np.abs(20 * np.log10(np.abs(heard)) - db)))
    print("  the recorded sum, heard through the drivers, within %.3f dB of the prediction" % mismatch)
    checks.expect(mismatch < 0.1, "the recorded sum after align is %.2f dB off the prediction" % mismatch)


def main():
    if len(sys.argv) < 4:
        print(__doc__)
        sys.exit(2)
    binary, lv2_path, shipped = (os.path.abspath(a) for a in sys.argv[1:4])
    keep = "--keep" in sys.argv[4:]
    checks = Checks()
    root = ls.begin_check("xolr4-live-", DEADLINE_SECONDS)
    with open(shipped) as f:
        text = f.read()
    marker = '                node.name      = "%s"\n' % SINK
    if marker not in text or FEEDS not in text:
        pc.fail("the shipped stereo file no longer names its sink and drivers as this check expects")
    # The file leaves highDelay out (PipeWire starts it at the plugin's
    # default, 0): save must add it.
    setup_text = text.replace(marker, marker + RECORDED).replace(HIGH_DELAY_LINE, "")
    if HIGH_DELAY_LINE in setup_text or INVERT_LINE not in setup_text:
        pc.fail("the shipped stereo file no longer writes its controls as this check expects")
    # The file save must write, worked out here: the two numbers replaced,
    # highDelay added on a line of its own after the last control, as the
    # shortest decimal that reads back as the same float.
    saved_text = (setup_text
                  .replace('"cutoff"     = 2000.0', '"cutoff"     = 1000.0')
                  .replace('"lowLevel"   = 0.0', '"lowLevel"   = -3.0')
                  .replace(INVERT_LINE, INVERT_LINE + '                            "highDelay" = %s\n'
                           % np.format_float_positional(np.float32(SET_VALUES["highDelay"]))))
    base = dict(zip(["cutoff", "slope", "lowLevel", "highLevel", "lowDelay", "highDelay",
                     "invertHigh"], [2000.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0]))
    try:
        session = ls.UserSession(root, lv2_path)
        session.start_bus()

        # No PipeWire, then a PipeWire without a set-up.
        r = ls.run_shown(session, binary, ["status"])
        checks.expect(r.returncode == 1 and "PipeWire is not running" in r.stderr,
                      "status without PipeWire: not one clear message and exit 1")
        session.start_user_pipewire()
        session.start_wireplumber()
        for args in (["status"], ["set", "cutoff", "1000"], ["mute", "tweeter"]):
            r = ls.run_shown(session, binary, args)
            checks.expect(r.returncode == 1 and "no xolr4 set-up is running" in r.stderr,
                          "%s without a set-up: not one clear message and exit 1" % args[0])

        os.makedirs(session.dropin_dir, exist_ok=True)
        installed = os.path.join(session.dropin_dir, "xolr4-stereo-2way.conf")
        with open(installed, "w") as f:
            f.write(setup_text)
        session.restart_pipewire()
        watched = [("pipewire", session.daemon)]
        session.wait_linked("the links from the set-up to the null sink",
                            [("%s.output:output_%s" % (SINK, p), "%s:playback_%s" % (ls.TEST_SINK, p))
                             for p in SETUP["outputs"]], watched)

        r = ls.run_shown(session, binary, ["status"])
        for words in (SINK, "file      " + installed, "layout    stereo, tweeter floor 900 Hz",
                      "instance xo", "cutoff      2000 Hz", "highDelay   0 ms (0 samples at",
                      "FR    left.tweeter   xo:high            -> %s:playback_FR" % ls.TEST_SINK,
                      "RL    right.woofer   xo:low             -> %s:playback_RL" % ls.TEST_SINK):
            checks.expect(words in r.stdout, "status does not say: " + words)
        check_audio(checks, session, "as installed", base, watched=watched)

        # set: all three in one command, then the output at the new values.
        r = ls.run_shown(session, binary, ["set"] + SET_ARGS)
        checks.expect(r.returncode == 0, "set failed")
        checks.expect("shared with right.woofer" in r.stdout,
                      "set does not say that the shared instance moves the right woofer too")
        tuned = dict(base, **SET_VALUES)
        got, x, at = check_audio(checks, session, "after set", tuned, watched=watched)
        undelayed = expected(dict(tuned, highDelay=0.0), x)[1]
        for k, a in enumerate(at):
            pc.check_delay(checks, SETUP, got, undelayed, k, a, {"highDelay": SET_VALUES["highDelay"]})
        checks.expect(model.delay_samples(SET_VALUES["highDelay"], pc.RATE) == SET_DELAY_SAMPLES,
                      "30 mm is not %d samples at 48 kHz in the model" % SET_DELAY_SAMPLES)

        # mute, solo, unmute: each a new run of the command.
        r = ls.run_shown(session, binary, ["mute", "tweeter"])
        checks.expect(r.returncode == 0, "mute failed")
        check_audio(checks, session, "tweeters muted", tuned, silent=(1, 3), watched=watched)
        r = ls.run_shown(session, binary, ["solo", SINK, "left.tweeter"])
        checks.expect(r.returncode == 0, "solo failed")
        checks.expect("right.tweeter shares" in r.stdout,
                      "solo does not say that the right tweeter sounds too")
        check_audio(checks, session, "left tweeter solo", tuned, silent=(0, 2), watched=watched)
        r = ls.run_shown(session, binary, ["status"])
        checks.expect("muted by xolr4; unmute gives back -3 dB" in r.stdout,
                      "status does not show the woofers' level from before the solo")
        r = ls.run_shown(session, binary, ["unmute"])
        checks.expect(r.returncode == 0, "unmute failed")
        check_audio(checks, session, "after unmute", tuned, watched=watched)
        r = ls.run_shown(session, binary, ["unmute"])
        checks.expect(r.returncode == 0 and "nothing of" in r.stdout,
                      "a second unmute does not say that nothing is muted")

        # Bad input: nothing changes in the graph or on disk.
        before_status = ls.run_shown(session, binary, ["status"]).stdout
        before_disk = ls.snapshot(session.env["HOME"])
        bad = [
            (["set", "no_such_sink", "cutoff", "1000"], 1, "no xolr4 set-up 'no_such_sink'"),
            (["set", "cutoff", "20"], 1, "out of cutoff's range, 40 to 8000 Hz"),
            (["set", "cutoff", "800"], 1, "below xolr4_stereo_2way's tweeter floor of 900 Hz"),
            (["set", "left.woofer.level", "13"], 1, "out of lowLevel's range"),
            (["set", "tweeter.delay", "51ms"], 1, "out of highDelay's range"),
            (["set", "cutoff", "1000", "tweeter.delay", "3 parsecs"], 1, "tweeter.delay"),
            (["set", "mid.level", "-3"], 1, "no driver 'mid'"),
            (["set", "xo:nothing", "1"], 1, "no control 'xo:nothing'"),
            (["set", "woofer.polarity", "inverted"], 1, "no polarity control"),
            (["set", "cutoff"], 2, "usage: xolr4 set"),
            (["set", "cutoff", "1000", "tweeter.delay"], 2, "NAME VALUE come in pairs"),
            # One control, two values: refused before anything is sent.
            (["set", "tweeter.level", "-3", "tweeter.level", "-4"], 1, "xo:highLevel is set twice"),
            (["set", "tweeter.level", "-3", "left.tweeter.level", "-4"], 1,
             "xo:highLevel is set twice, by tweeter.level and by left.tweeter.level"),
            (["set", "--frobnicate"], 2, "unknown option '--frobnicate'"),
            (["mute", "subwoofer"], 1, "no driver 'subwoofer'"),
            (["solo", "tweeter", "woofer"], 2, "usage: xolr4 solo"),
            (["save", "no_such_sink"], 1, "no xolr4 set-up 'no_such_sink'"),
        ]
        for args, status, words in bad:
            r = ls.run_shown(session, binary, args)
            lines = [line for line in r.stderr.splitlines() if line.strip()]
            checks.expect(r.returncode == status, "xolr4 %s: exit %d, not %d"
                          % (" ".join(args), r.returncode, status))
            checks.expect(words in r.stderr, "xolr4 %s: the message does not say '%s'"
                          % (" ".join(args), words))
            checks.expect(status == 2 or len(lines) == 1, "xolr4 %s: not one message" % " ".join(args))
        checks.expect(ls.run_shown(session, binary, ["status"]).stdout == before_status,
                      "bad input changed the values in force")
        checks.expect(ls.snapshot(session.env["HOME"]) == before_disk, "bad input wrote a file")

        # save with the tweeters muted: the levels from before the mute are
        # saved; then a restart of the daemon from the file.
        r = ls.run_shown(session, binary, ["mute", "tweeter"])
        checks.expect(r.returncode == 0, "mute before save failed")
        r = ls.run_shown(session, binary, ["save"])
        checks.expect(r.returncode == 0, "save failed")
        checks.expect("saved as they were before the mute" in r.stdout,
                      "save does not say that it saved the levels from before the mute")
        with open(installed + ".~1~") as f:
            checks.expect(f.read() == setup_text, "the backup is not the file before")
        with open(installed) as f:
            saved = f.read()
        checks.expect(saved == saved_text, "the saved file is not the file before with the three "
                      "values written in:\n" + "".join(difflib.unified_diff(
                          saved_text.splitlines(True), saved.splitlines(True), "expected", "saved")))
        # The user keeps the file elsewhere, private to them, and links it in.
        speakers = os.path.join(session.env["HOME"], "speakers")
        real = os.path.join(speakers, os.path.basename(installed))
        os.makedirs(speakers)
        os.rename(installed, real)
        os.chmod(real, REAL_MODE)
        os.symlink(real, installed)
        session.restart_pipewire()
        watched = [("pipewire", session.daemon)]
        session.wait_linked("the links from the restarted set-up to the null sink",
                            [("%s.output:output_%s" % (SINK, p), "%s:playback_%s" % (ls.TEST_SINK, p))
                             for p in SETUP["outputs"]], watched)
        props = session.props_of(SINK) or {}
        for symbol, value in SET_VALUES.items():
            got_value = props.get("xo:" + symbol)
            print("  after the restart xo:%s = %r (set %r)" % (symbol, got_value, value))
            checks.expect(got_value is not None and abs(got_value - np.float32(value)) <= 1e-6 * max(1, abs(value)),
                          "after the restart xo:%s is %r, not %r" % (symbol, got_value, value))
        check_audio(checks, session, "after save and restart", tuned, watched=watched)
        # The mute from before the restart is known for stale.
        r = ls.run_shown(session, binary, ["unmute"])
        checks.expect(r.returncode == 0 and "before PipeWire restarted" in r.stdout,
                      "unmute after a restart does not say the mute is from before it")
        checks.expect(not os.path.exists(os.path.join(session.env["XDG_STATE_HOME"], "xolr4", "muted",
                                                      SINK + ".state")),
                      "the stale mute is still recorded")
        check_save_through_link(checks, session, binary, installed, real, saved_text)
        check_align_through_set(checks, session, binary, [("pipewire", session.daemon)])
    finally:
        ls.end_check(root, keep)
    sys.exit(checks.exit_status())


if __name__ == "__main__":
    main()
