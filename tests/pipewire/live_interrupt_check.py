"""Every xolr4 command that changes a running set-up's values, ended by a
signal at a known moment, in a private PipeWire standing in for a user's
session (tests/pipewire/live_session.py): the signal table.

Each row runs one command with XOLR4_STOP_AT naming a moment (the command
stops itself there: the change recorded and nothing sent; the first values
sent and in force; for identify, every level given back), sends it one of
SIGINT, SIGTERM, SIGHUP, SIGPIPE or SIGKILL, and lets it go on. Then:
  - a signal a command can catch leaves the values exactly as they were
    before the command;
  - SIGKILL leaves them as they were, or `xolr4 status` names the values
    changed and `xolr4 unmute`;
  - `xolr4 save` writes no temporary level (a mute's, a burst's -60 dB) into
    the installed file;
  - `xolr4 unmute` then brings back exactly the values from before any
    temporary change.
One more row is `xolr4 identify | head -2` as a shell runs it: the reader
goes after the first burst's line (the second), and the next line the
command writes meets a closed pipe. And while identify runs (stopped at its first burst),
status names it and its process, save keeps the user's levels, and another
change waits its turn (refused). Two mutes at once both end recorded. And
where no record can be written, no command changes a value.

With --timed the signal comes a fixed time after the start instead (about
the moment, for identify), for a build of the command that knows no
moments.

usage: live_interrupt_check.py XOLR4_BINARY LV2_PATH SHIPPED_STEREO_CONF [--keep] [--timed]
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import setup_splits_check as pc  # noqa: E402
import live_session as ls  # noqa: E402
from collected_failures import Checks  # noqa: E402

DEADLINE_SECONDS = 280.0
SINK = "xolr4_stereo_2way"
MUTE_LEVEL_DB = -60.0
BURST_LINE = re.compile(r"^(.+): output (\S+)  \((\d+) Hz\)$")
# How long a command may take to reach a moment, and to end once signalled.
REACH_SECONDS = 15.0
END_SECONDS = 15.0
# Two commands at once lost a record about one time in three before they
# took turns.
SIDE_BY_SIDE_TRIES = 8

# --timed: seconds from the start to about each moment of identify's.
TIMED_SECONDS = {"recorded": 0.2, "changed": 1.2, "restored": 7.5}

SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE, signal.SIGKILL]
# (the command's arguments, what runs first to give it something to change,
#  its moments, whether the values it ends at when it completes are the
#  user's own from before every temporary change)
COMMANDS = [
    (["identify", SINK, "--burst", "0.5"], [], ["recorded", "changed", "restored"], False),
    (["mute", SINK, "tweeter"], [], ["recorded", "changed"], False),
    (["solo", SINK, "left.woofer"], [], ["recorded", "changed"], False),
    (["unmute", SINK], [["mute", SINK, "tweeter"]], ["recorded", "changed"], True),
    (["set", SINK, "cutoff", "1000", "left.woofer.level", "-3"], [], ["recorded", "changed"],
     False),
]
ROWS = [(args, prepare, moment, sig, ends_at_user)
        for args, prepare, moments, ends_at_user in COMMANDS
        for moment in moments for sig in SIGNALS]


def values_in_force(session):
    """The graph's controls (filter-chain's INSTANCE:SYMBOL ones)."""
    props = session.props_of(SINK) or {}
    return dict((k, v) for k, v in props.items() if ":" in k)


def state_of(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


def wait_stopped(proc, timed):
    """True once the process stopped itself; False when it ended first or
    did not stop in time (or, when timed, that many seconds passed)."""
    if timed is not None:
        time.sleep(timed)
        return proc.poll() is None
    limit = time.monotonic() + REACH_SECONDS
    while time.monotonic() < limit:
        if proc.poll() is not None:
            return False
        if state_of(proc.pid) == "T":
            return True
        time.sleep(pc.POLL_SECONDS)
    return False


def saved_levels(path):
    with open(path) as f:
        text = f.read()
    return [float(v) for v in re.findall(r'"(?:low|high)Level"\s*=\s*(-?[0-9.]+)', text)]


def check_after(checks, session, binary, label, pre, user, installed, installed_text, caught,
                ends_at_user):
    now = values_in_force(session)
    status = session.xolr4(binary, ["status", SINK]).stdout
    names_undo = "`xolr4 unmute %s`" % SINK in status or "unmute gives back" in status
    accepted = [pre, user] if ends_at_user else [pre]
    if caught:
        checks.expect(now in accepted, "%s: the values are not as before: %r, not %r"
                      % (label, now, pre))
    else:
        checks.expect(now in accepted or names_undo,
                      "%s: the values changed (%r, not %r) and status does not name unmute:\n%s"
                      % (label, now, pre, status))
    for control, value in now.items():
        if value == MUTE_LEVEL_DB and user.get(control) != MUTE_LEVEL_DB and now != pre:
            checks.expect(control.split(":")[1] in status and names_undo,
                          "%s: status does not name %s, left silent" % (label, control))
    # The file's presets hold levels of their own: the count of silent
    # levels is what tells.
    silent_before = saved_levels(installed).count(MUTE_LEVEL_DB)
    r = session.xolr4(binary, ["save", SINK])
    silent_after = saved_levels(installed).count(MUTE_LEVEL_DB)
    checks.expect(r.returncode == 0 and silent_after == silent_before,
                  "%s: save wrote a temporary level (%d levels at -60 dB in the file, not %d): %s%s"
                  % (label, silent_after, silent_before, r.stdout, r.stderr))
    with open(installed, "w") as f:
        f.write(installed_text)
    r = session.xolr4(binary, ["unmute", SINK])
    after = values_in_force(session)
    checks.expect(r.returncode == 0 and after == user,
                  "%s: after unmute the values are %r, not %r: %s%s"
                  % (label, after, user, r.stdout, r.stderr))
    if after != user:
        # The next row starts from the user's values again, whatever this
        # one left.
        reset = ["set", SINK]
        for control, value in user.items():
            reset += [control, repr(value)]
        session.xolr4(binary, reset)
        shutil.rmtree(os.path.join(session.env["XDG_STATE_HOME"], "xolr4"), ignore_errors=True)


def run_row(checks, session, binary, row, user, installed, installed_text, timed):
    args, prepare, moment, sig, ends_at_user = row
    label = "%s at %s by %s" % (" ".join(args[:1] + args[2:]), moment, signal.Signals(sig).name)
    for p in prepare:
        session.xolr4(binary, p)
    pre = values_in_force(session)
    env = dict(session.env, XOLR4_STOP_AT=moment)
    out_path = os.path.join(session.root, "row.out")
    with open(out_path, "w") as out:
        proc = subprocess.Popen([binary] + args, env=env, stdout=out, stderr=subprocess.STDOUT,
                                start_new_session=True)
    pc._started.append(("xolr4 " + args[0], proc))
    reached = wait_stopped(proc, TIMED_SECONDS[moment] if timed else None)
    if not timed:
        checks.expect(reached, "%s: the command did not stop at %s" % (label, moment))
    if proc.poll() is None:
        os.kill(proc.pid, sig)
        if sig != signal.SIGKILL:
            os.kill(proc.pid, signal.SIGCONT)
    try:
        proc.wait(timeout=END_SECONDS)
    except subprocess.TimeoutExpired:
        checks.fail("%s: the command did not end" % label)
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
    with open(out_path) as f:
        said = f.read().strip().splitlines()
    print("%-44s exit %4d  %s" % (label, proc.returncode, said[-1] if said else ""))
    # A command that ended well before the signal (only when timed) is
    # judged as one that may have made its change.
    caught = sig != signal.SIGKILL and not (timed and proc.returncode == 0)
    check_after(checks, session, binary, label, pre, user, installed, installed_text, caught,
                ends_at_user)


def run_pipe_row(checks, session, binary, user, installed, installed_text):
    """`xolr4 identify | head -2` in a shell: head goes after the first
    burst's line."""
    label = "identify | head -2"
    pre = values_in_force(session)
    try:
        r = subprocess.run(["sh", "-c", '"$0" identify "$1" --burst 0.5 | head -2', binary, SINK],
                           env=session.env, capture_output=True, text=True, timeout=END_SECONDS,
                           start_new_session=True)
    except subprocess.TimeoutExpired:
        pc.fail("%s did not end" % label)
    print("%-44s read %r" % (label, r.stdout.splitlines()))
    checks.expect(len(r.stdout.splitlines()) == 2 and BURST_LINE.match(r.stdout.splitlines()[1]),
                  "%s: head did not read the first burst's line" % label)
    check_after(checks, session, binary, label, pre, user, installed, installed_text, True, False)


def run_while_running(checks, session, binary, user, installed, installed_text, timed):
    """While identify holds a band silent (stopped at its first burst, so
    alive): status names it and the process, save keeps the user's levels,
    another change is refused; then Ctrl-C gives every level back."""
    label = "while identify runs"
    pre = values_in_force(session)
    env = dict(session.env, XOLR4_STOP_AT="changed")
    proc = subprocess.Popen([binary, "identify", SINK, "--burst", "0.5"], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    pc._started.append(("xolr4 identify", proc))
    reached = wait_stopped(proc, TIMED_SECONDS["changed"] if timed else None)
    checks.expect(reached, "%s: identify did not stop at its first burst" % label)
    status = session.xolr4(binary, ["status", SINK]).stdout
    checks.expect("xolr4 identify (process %d)" % proc.pid in status and "xo:highLevel" in status,
                  "%s: status does not name identify's process and the band it silences:\n%s"
                  % (label, status))
    silent_before = saved_levels(installed).count(MUTE_LEVEL_DB)
    r = session.xolr4(binary, ["save", SINK])
    checks.expect(r.returncode == 0 and saved_levels(installed).count(MUTE_LEVEL_DB) == silent_before,
                  "%s: save wrote a burst's silence: %s%s" % (label, r.stdout, r.stderr))
    with open(installed, "w") as f:
        f.write(installed_text)
    held = values_in_force(session)
    r = session.xolr4(binary, ["mute", SINK, "woofer"])
    checks.expect(r.returncode == 1 and "is changing" in r.stderr and values_in_force(session) == held,
                  "%s: mute was not refused with nothing changed: %s%s" % (label, r.stdout, r.stderr))
    if proc.poll() is None:
        os.kill(proc.pid, signal.SIGINT)
        os.kill(proc.pid, signal.SIGCONT)
    try:
        proc.wait(timeout=END_SECONDS)
    except subprocess.TimeoutExpired:
        checks.fail("%s: identify did not end on Ctrl-C" % label)
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
    print("%-44s exit %4d" % (label, proc.returncode))
    check_after(checks, session, binary, label, pre, user, installed, installed_text, True, False)


def run_side_by_side(checks, session, binary, user, installed, installed_text):
    """Two mutes started at once, each of its own driver: both take, both are
    recorded (neither writes the record over the other's), and unmute gives
    back exactly the levels from before. A race, so tried a few times."""
    for attempt in range(SIDE_BY_SIDE_TRIES):
        label = "mute tweeter & mute woofer, try %d" % (attempt + 1)
        procs = [subprocess.Popen([binary, "mute", SINK, driver], env=session.env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                 for driver in ("tweeter", "woofer")]
        for p in procs:
            pc._started.append(("xolr4 mute", p))
        errors = [p.communicate(timeout=END_SECONDS)[1] for p in procs]
        checks.expect(all(p.returncode == 0 for p in procs),
                      "%s: a mute failed: %r" % (label, errors))
        check_after(checks, session, binary, label, values_in_force(session), user, installed,
                    installed_text, True, False)


def run_unrecordable(checks, session, binary):
    """Where the record cannot be written (its folder is a file), no command
    changes a value: a change nobody can undo is not made."""
    state = os.path.join(session.root, "state-is-a-file")
    with open(state, "w") as f:
        f.write("not a folder\n")
    env = dict(session.env, XDG_STATE_HOME=state)
    pre = values_in_force(session)
    for args, _, _, _ in COMMANDS:
        if args[0] == "unmute":
            continue  # nothing recorded to give back, so nothing to change
        try:
            r = subprocess.run([binary] + args, env=env, capture_output=True, text=True,
                               timeout=END_SECONDS)
        except subprocess.TimeoutExpired:
            pc.fail("xolr4 %s did not end" % args[0])
        checks.expect(r.returncode == 1 and "nothing was changed" in r.stderr
                      and values_in_force(session) == pre,
                      "xolr4 %s with no place for its record: not refused with nothing changed "
                      "(exit %d): %s" % (args[0], r.returncode, r.stderr.strip()))


def main():
    if len(sys.argv) < 4:
        print(__doc__)
        sys.exit(2)
    binary, lv2_path, shipped = (os.path.abspath(a) for a in sys.argv[1:4])
    keep = "--keep" in sys.argv[4:]
    timed = "--timed" in sys.argv[4:]
    checks = Checks()
    root = ls.begin_check("xolr4-interrupt-", DEADLINE_SECONDS)
    try:
        session = ls.UserSession(root, lv2_path)
        os.makedirs(session.dropin_dir)
        installed = os.path.join(session.dropin_dir, os.path.basename(shipped))
        shutil.copy(shipped, installed)
        with open(installed) as f:
            installed_text = f.read()
        session.start_session()
        session.wait_linked("the links from %s to the null sink" % SINK, [
            ("%s.output:output_%s" % (SINK, p), "%s:playback_%s" % (ls.TEST_SINK, p))
            for p in ["FL", "FR", "RL", "RR"]], [("pipewire", session.daemon)])
        user = values_in_force(session)
        if not user or any(v == MUTE_LEVEL_DB for k, v in user.items() if k.endswith("Level")):
            pc.fail("the installed set-up does not start with every band sounding: %r" % user)
        for row in ROWS:
            run_row(checks, session, binary, row, user, installed, installed_text, timed)
        run_pipe_row(checks, session, binary, user, installed, installed_text)
        run_while_running(checks, session, binary, user, installed, installed_text, timed)
        run_side_by_side(checks, session, binary, user, installed, installed_text)
        run_unrecordable(checks, session, binary)
    finally:
        ls.end_check(root, keep)
    sys.exit(checks.exit_status())


if __name__ == "__main__":
    main()
