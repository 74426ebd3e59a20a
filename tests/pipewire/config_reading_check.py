"""What a private PipeWire 0.3.65 makes of set-up files that bend SPA-JSON's
rules, against what `xolr4 check` says of them and what `save` rewrites.

Each case is the shipped mono set-up, under a sink name of its own and with
`flags = [ nofail ]` (as new writes it: a case PipeWire refuses does not stop
the daemon), changed in one place. All are drop-ins of one daemon
(tests/pipewire/live_session.py). Per case the table gives the controls
PipeWire must hold (pw-dump's Props of the node), whether the sink must
exist at all, and what check must say. Then `set` and `save` on the set-up
whose cutoff is written twice, a restart, and the saved value must be the one
in force.

usage: config_reading_check.py XOLR4_BINARY LV2_PATH SHIPPED_MONO_CONF [--keep]
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import setup_splits_check as pc  # noqa: E402
import live_session as ls  # noqa: E402
from collected_failures import Checks  # noqa: E402

DEADLINE_SECONDS = 120.0
CUTOFF_LINE = '"cutoff"     = 2000.0'
SLOPE_LINE = '"slope"      = 1.0'
LOW_LEVEL_LINE = '"lowLevel"   = 0.0'
HIGH_DELAY_LINE = '"highDelay"  = 0.0'
CONTROL_OPEN = "control = {\n"
LAST = "]\n"
MARK_FILE = "context-exec-ran"

# name, [(text replaced, by this) ...], controls PipeWire holds, sink
# exists, words check's output carries (None: no error at all)
CASES = [
    # The last of a key counts, in a control block as everywhere.
    ("dup_control", [(CUTOFF_LINE, '"cutoff" = 1000.0 "cutoff" = 2500.0')],
     {"cutoff": 2500.0}, True, "'cutoff' is written again"),
    # And of a node's control blocks, only the last one is read at all.
    ("dup_block", [(CONTROL_OPEN, 'control = { "cutoff" = 1000.0 "slope" = 0.0 }\n control = {\n')],
     {"cutoff": 2000.0, "slope": 1.0}, True, "'control' is written again"),
    # A control is found by its number too ("0", the first), and a port named
    # twice takes the last.
    ("by_number", [(CUTOFF_LINE, '"0" = 1200.0')], {"cutoff": 1200.0}, True, None),
    ("number_and_name", [(CUTOFF_LINE, '"cutoff" = 2000.0 "0x0" = 1300.0')], {"cutoff": 1300.0},
     True, "are both 'cutoff'"),
    # "NODE:SYMBOL" names the control of an earlier node, set after that
    # node's own block; a node's own name is no node yet while it is made.
    ("own_node_and_symbol", [(CUTOFF_LINE, '"xo:cutoff" = 1400.0')], {"cutoff": 500.0}, True,
     "no control 'xo:cutoff', so PipeWire ignores it"),
    ("other_node_sets", [("                ]\n                inputs",
                          '{ type = builtin name = m label = mixer control = { "xo:cutoff" = 1400.0 } }\n'
                          "                ]\n                inputs")], {"cutoff": 1400.0}, True,
     "PipeWire sets 'xo''s \"cutoff\" from this block"),
    # A float is what strtof takes of +-0123456789.Ee; 0x1 is no number.
    ("number_forms", [(CUTOFF_LINE, '"cutoff" = +1.5e3'), (LOW_LEVEL_LINE, '"lowLevel" = -.5'),
                      (HIGH_DELAY_LINE, '"highDelay" = 0x1')],
     {"cutoff": 1500.0, "lowLevel": -0.5, "highDelay": 0.0}, True, "is not a number"),
    # ':' and ',' are blanks, as '=' is.
    ("separators", [(CUTOFF_LINE + "\n", '"cutoff": 1200,\n'), (SLOPE_LINE + "\n", '"slope": 0.0,\n')],
     {"cutoff": 1200.0, "slope": 0.0}, True, None),
    # Ends in a comment with no newline: PipeWire reads the file.
    ("trailing_comment", [(LAST, "] # the end")], {"cutoff": 2000.0}, True, None),
    # A NUL byte ends the module's text there: the sink never appears under
    # its name.
    ("nul_byte", [(SLOPE_LINE, "\0" + SLOPE_LINE)], None, False, "a NUL byte"),
    # A drop-in key ending in context.modules is loaded as context.modules.
    ("suffix_key", [("context.modules = [", "my.context.modules = [")], {"cutoff": 2000.0}, True,
     "is read by PipeWire as context.modules"),
]


def case_text(base, name, changes):
    text = base.replace('"xolr4_mono_2way', '"' + name, 2)
    if "flags = [ nofail ]" not in text:
        text = text.replace("name = libpipewire-module-filter-chain",
                            "name = libpipewire-module-filter-chain\n        flags = [ nofail ]", 1)
    for before, after in changes:
        if before == LAST:
            text = text[:text.rindex(LAST)] + after
            continue
        # The real line, not the preset comments above it.
        at = text.find(before, text.index("context.modules"))
        if at < 0:
            pc.fail("the mono set-up has no %r to change" % before)
        text = text[:at] + after + text[at + len(before):]
    return text


# The sink's channels as PipeWire reads audio.channels (pw_properties_get_int32:
# the whole text in C's base 0, quotes gone) and audio.position (an array, or
# a string holding one). The capture side is given instead of its one MONO
# channel, the playback side four channels: two channels read give two
# copies of the graph and a sink with two input ports; one (a value PipeWire
# ignores) gives no whole number of copies, and no ports.
CAPTURE_CHANNELS = "audio.channels = 1\n                audio.position = [ MONO ]"
PLAYBACK_CHANNELS = "audio.channels   = 2\n                audio.position   = [ FL FR ]"
FOUR_OUT = "audio.channels = 4 audio.position = [ FL FR RL RR ]"
CHANNEL_CASES = [
    ("ch_quoted", 'audio.channels = "2"', 2, None),
    ("ch_hex", "audio.channels = 0x2", 2, None),
    ("ch_position_string", 'audio.position = "FL,FR"', 2, None),
    ("ch_float", "audio.channels = 2.0", None, "PipeWire ignores '2.0'"),
]


FEEDS = 'xolr4.feeds       = "FL=woofer@xo:low FR=tweeter@xo:high"'


def channel_text(base, name, capture):
    # Four outputs no longer match the two drivers new recorded.
    return case_text(base, name, [(CAPTURE_CHANNELS, capture), (PLAYBACK_CHANNELS, FOUR_OUT),
                                  (FEEDS, "")])


def input_ports(session, name):
    node = session.node(name)
    if node is None:
        return None
    return sum(1 for obj in session.dump() if obj.get("type") == "PipeWire:Interface:Port"
               and obj.get("info", {}).get("direction") == "input"
               and obj.get("info", {}).get("props", {}).get("node.id") == node["id"])


def glued_text(base):
    """Two filter-chains, glued_a and glued_b, the first entry's args closed
    by "}}": conf.c writes a NUL over the entry's own '}', and glued_b is read
    as part of glued_a's entry."""
    start = base.index("context.modules = [\n") + len("context.modules = [\n")
    entry = base[start:base.rindex("]\n")].rstrip()
    if not entry.endswith("}\n    }"):
        pc.fail("the mono set-up's module entry does not end as expected")
    first = entry.replace('"xolr4_mono_2way', '"glued_a')[:-len("}\n    }")] + "}}\n"
    second = entry.replace('"xolr4_mono_2way', '"glued_b') + "\n"
    return base[:start] + first + second + "]\n"


def controls_of(session, name):
    props = session.props_of(name)
    if props is None:
        return None
    return dict((k.split(":", 1)[1], v) for k, v in props.items() if k.startswith("xo:"))


def main():
    binary, lv2_path, mono_conf = sys.argv[1], sys.argv[2], sys.argv[3]
    keep = "--keep" in sys.argv[4:]
    root = ls.begin_check("xolr4-reading-", DEADLINE_SECONDS)
    checks = Checks()
    base = open(mono_conf).read()
    try:
        session = ls.UserSession(root, lv2_path)
        os.makedirs(session.dropin_dir, exist_ok=True)
        files = {}
        for name, change, _, _, _ in CASES:
            files[name] = os.path.join(session.dropin_dir, name + ".conf")
            with open(files[name], "w") as f:
                f.write(case_text(base, name, change))
        for name, capture, _, _ in CHANNEL_CASES:
            files[name] = os.path.join(session.dropin_dir, name + ".conf")
            with open(files[name], "w") as f:
                f.write(channel_text(base, name, capture))
        glued = os.path.join(session.dropin_dir, "glued.conf")
        with open(glued, "w") as f:
            f.write(glued_text(base))
        # context.exec in a drop-in: the daemon runs it at start.
        mark = os.path.join(root, MARK_FILE)
        exec_file = os.path.join(session.dropin_dir, "exec.conf")
        with open(exec_file, "w") as f:
            f.write(case_text(base, "exec_case", [("context.modules = [", "context.exec = [ { path = "
                                                    "\"/usr/bin/touch\" args = \"%s\" } ]\n"
                                                    "context.modules = [" % mark)]))
        session.start_session()
        watched = [("pipewire", session.daemon)]

        for name, _, want, exists, words in CASES:
            if exists:
                got = session.wait_for("the sink of case " + name,
                                       lambda: controls_of(session, name), watched)
                for symbol, value in want.items():
                    checks.expect(abs(got.get(symbol, float("nan")) - value) < 1e-6,
                                  "%s: PipeWire holds %s = %r, not %r" % (name, symbol,
                                                                          got.get(symbol), value))
            r = session.xolr4(binary, ["check", files[name]])
            if words is None:
                checks.expect(r.returncode == 0 and "error:" not in r.stdout,
                              "%s: check finds an error in a file PipeWire reads:\n%s" % (name, r.stdout))
            else:
                checks.expect(r.returncode == 1 and words in r.stdout,
                              "%s: check does not say %r:\n%s" % (name, words, r.stdout))
        for name, _, _, exists, _ in CASES:
            if not exists:
                checks.expect(session.node(name) is None,
                              "%s: PipeWire made the sink, read past the NUL byte" % name)
        for name, _, ports, words in CHANNEL_CASES:
            if ports is not None:
                got = session.wait_for("%d input ports on %s" % (ports, name),
                                       lambda: input_ports(session, name) == ports or None, watched)
            else:
                got = input_ports(session, name)
                checks.expect(not got, "%s: PipeWire made %r input ports of a count it ignores"
                              % (name, got))
            r = session.xolr4(binary, ["check", files[name]])
            if words is None:
                checks.expect(r.returncode == 0, "%s: check finds an error:\n%s" % (name, r.stdout))
            else:
                checks.expect(r.returncode == 1 and words in r.stdout,
                              "%s: check does not say %r:\n%s" % (name, words, r.stdout))
        session.wait_for("the first of two glued chains", lambda: session.node("glued_a"), watched)
        checks.expect(session.node("glued_b") is None,
                      "PipeWire made the second of two glued chains: the overwritten '}' is not so")
        r = session.xolr4(binary, ["check", glued])
        checks.expect(r.returncode == 1 and "with a NUL written over the '}'" in r.stdout,
                      "check does not say that the second chain is lost:\n" + r.stdout)
        session.wait_for("the context.exec of a drop-in to run", lambda: os.path.exists(mark),
                         watched)
        r = session.xolr4(binary, ["check", exec_file])
        checks.expect(r.returncode == 1 and "'context.exec' starts the programs" in r.stdout,
                      "check lets a context.exec pass:\n" + r.stdout)
        r = session.xolr4(binary, ["try", exec_file])
        checks.expect(r.returncode == 1 and "try runs nothing else" in r.stderr,
                      "try does not refuse a file with context.exec:\n" + r.stderr)

        # save rewrites the value PipeWire uses: after a restart, the saved
        # cutoff is in force.
        r = session.xolr4(binary, ["set", "dup_control", "cutoff", "3000"])
        checks.expect(r.returncode == 0, "set on dup_control failed: " + r.stderr)
        r = session.xolr4(binary, ["save", "dup_control"])
        checks.expect(r.returncode == 0, "save of dup_control failed: " + r.stderr)
        os.remove(mark)
        session.restart_pipewire()
        got = session.wait_for("dup_control after the restart",
                               lambda: controls_of(session, "dup_control"), watched)
        checks.expect(abs(got.get("cutoff", 0.0) - 3000.0) < 1e-6,
                      "after save and a restart PipeWire holds cutoff %r, not the saved 3000"
                      % got.get("cutoff"))
    finally:
        ls.end_check(root, keep)
    sys.exit(checks.exit_status())


if __name__ == "__main__":
    main()
