"""xolr4 status and set on set-ups running in a private PipeWire that stands
in for a user's session (tests/pipewire/live_session.py): what a command reports
must be what is so, and what it refuses it leaves alone.

Two drop-ins written by `xolr4 new`: a three-way whose --target has a typo
(WirePlumber then links it to the null sink, the session's default), and a
mono set-up whose --target names that sink rightly. In turn:
  - status says of the three-way, prominently, that its outputs are not
    where the file sends them and that no node has the file's name; of the
    mono set-up it says nothing of the kind;
  - set refuses, changing nothing, a command that gives one control two
    values and any value of the three-way's all-pass of its own;
  - set moves the all-pass with its crossover, takes the slope words of
    `new` (12, 24) for every crossover at once, and a negative level as a
    value, not an option.

usage: live_values_check.py XOLR4_BINARY LV2_PATH [--keep]
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import setup_splits_check as pc  # noqa: E402
import live_session as ls  # noqa: E402
from collected_failures import Checks  # noqa: E402

DEADLINE_SECONDS = 120.0
THREE_WAY = "xolr4_3way_lr4"
MONO = "xolr4_mono_2way"
TYPO = ls.TEST_SINK + "x"  # one letter too many, as a user types it


def block_of(status_text, sink):
    """The lines status prints for one set-up."""
    blocks = status_text.split("\n\n")
    return next((b for b in blocks if b.startswith(sink)), "")


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        sys.exit(2)
    binary, lv2_path = (os.path.abspath(a) for a in sys.argv[1:3])
    keep = "--keep" in sys.argv[3:]
    checks = Checks()
    root = ls.begin_check("xolr4-live-values-", DEADLINE_SECONDS)
    try:
        session = ls.UserSession(root, lv2_path)
        os.makedirs(session.dropin_dir, exist_ok=True)
        for args in (["3way", "--target", TYPO], ["mono", "--target", ls.TEST_SINK]):
            path = os.path.join(session.dropin_dir, args[0] + ".conf")
            r = ls.run_shown(session, binary, ["new"] + args + ["-o", path])
            if r.returncode != 0:
                pc.fail("xolr4 new %s failed" % " ".join(args))
        session.start_session()
        watched = [("pipewire", session.daemon)]
        session.wait_linked("the three-way's outputs linked to the null sink, the default",
                            [("%s.output:output_%s" % (THREE_WAY, p), "%s:playback_%s"
                              % (ls.TEST_SINK, p)) for p in ("FL", "FR", "RL")], watched)
        session.wait_linked("the mono set-up's outputs linked to its target",
                            [("%s.output:output_%s" % (MONO, p), "%s:playback_%s"
                              % (ls.TEST_SINK, p)) for p in ("FL", "FR")], watched)

        # status: the wrong device said, first thing, of the one set-up
        # whose target is wrong.
        r = ls.run_shown(session, binary, ["status"])
        three, mono = block_of(r.stdout, THREE_WAY), block_of(r.stdout, MONO)
        checks.expect(r.returncode == 1 and three and mono,
                      "status did not show both set-ups and exit 1 for the wrong device")
        lines = three.splitlines()
        checks.expect(len(lines) > 1 and lines[1].startswith("  WRONG DEVICE:"),
                      "status does not say right under the three-way's name that it plays on "
                      "the wrong device")
        for words in ('target.object "%s"' % TYPO, "no node of that name exists",
                      '"%s"' % ls.TEST_SINK):
            checks.expect(words in three, "status of the three-way does not say: " + words)
        checks.expect("WRONG DEVICE" not in mono, "status calls the mono set-up's device wrong")
        checks.expect(THREE_WAY in r.stderr and TYPO in r.stderr and MONO not in r.stderr,
                      "status does not warn on stderr of the three-way alone")
        r = ls.run_shown(session, binary, ["status", MONO])
        checks.expect(r.returncode == 0 and "WRONG DEVICE" not in r.stdout + r.stderr,
                      "status of the mono set-up alone, whose device is right, is not clean")

        # set: refusals that change nothing.
        before = session.props_of(THREE_WAY)
        for args, words in [
            (["mid.level", "-3", "split2:lowLevel", "-4"], "split2:lowLevel is set twice"),
            (["cutoff", "1000", "cutoff", "1000"], "ambiguous"),
            (["woofer.level", "-3", "woofer.level", "-4"], "split1:lowLevel is set twice"),
            (["allpass2:cutoff", "2500"], "allpass2 is split2's all-pass"),
            (["allpass2:highLevel", "-3"], "allpass2 is split2's all-pass"),
            (["split2:cutoff", "2500", "allpass2:cutoff", "2500"], "allpass2 is split2's all-pass"),
        ]:
            r = ls.run_shown(session, binary, ["set", THREE_WAY] + args)
            checks.expect(r.returncode == 1 and words in r.stderr
                          and len([x for x in r.stderr.splitlines() if x.strip()]) == 1,
                          "set %s: not refused with one message saying '%s'" % (" ".join(args), words))
        checks.expect(session.props_of(THREE_WAY) == before, "a refused set changed the values")

        # set: the all-pass moves with its crossover; one slope word for all.
        for args, want in [
            (["split2:cutoff", "2500"], {"split2:cutoff": 2500.0, "allpass2:cutoff": 2500.0}),
            (["slope", "12"], {"split1:slope": 0.0, "split2:slope": 0.0, "allpass2:slope": 0.0}),
            (["split2:slope", "24"], {"split2:slope": 1.0, "allpass2:slope": 1.0}),
            (["woofer.level", "-3"], {"split1:lowLevel": -3.0}),
        ]:
            r = ls.run_shown(session, binary, ["set", THREE_WAY] + args)
            checks.expect(r.returncode == 0, "set %s failed" % " ".join(args))
            props = session.props_of(THREE_WAY) or {}
            for control, value in want.items():
                checks.expect(props.get(control) == value, "after set %s, %s is %r, not %r"
                              % (" ".join(args), control, props.get(control), value))
    finally:
        ls.end_check(root, keep)
    sys.exit(checks.exit_status())


if __name__ == "__main__":
    main()
