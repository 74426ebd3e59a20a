"""xolr4 install and uninstall against a private PipeWire daemon standing in
for a user's session (tests/pipewire/live_session.py), in a temporary HOME.

The daemon reads HOME/.config/pipewire, drop-ins included, and is not run by
systemd: the command must say so and what to restart, and with --wait wait
for the sink while this harness restarts the daemon as the user would. In
turn:
  - install with no PipeWire running, a missing file, a misnamed file, an
    unknown option, the plugin not where PipeWire looks (check's error);
    uninstall of nothing installed: one message each, a non-zero exit,
    nothing written;
  - install: the file lands in the drop-in folder, unchanged, and after the
    restart the sink is there;
  - a second install of another file of that name keeps the first, and so
    does an install of another file defining the same sink; with --force
    the other file replaces it and the first is kept as NAME.conf.~1~, and
    with --no-guard the DAC guard is taken out and status says so; a
    second --force keeps the file it replaces as NAME.conf.~2~, the first
    original untouched;
  - uninstall by the sink's name: after the restart the sink has gone; a
    second uninstall keeps the copy of the first as .uninstalled.~1~;
  - a DAC guard left behind by a drop-in deleted by hand: status says so,
    and uninstall NAME takes it out on its own;
  - nothing outside the temporary HOME was written (the daemon's own
    runtime folder and the logs aside), and nothing in the user's real
    configuration.

usage: live_install_check.py XOLR4_BINARY LV2_PATH SETUP_CONF [--keep]
"""

import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import setup_splits_check as pc  # noqa: E402
import live_session as ls  # noqa: E402
from collected_failures import Checks  # noqa: E402

DEADLINE_SECONDS = 120.0
WAIT_SECONDS = ls.RESTART_WAIT_SECONDS


def main():
    if len(sys.argv) < 4:
        print(__doc__)
        sys.exit(2)
    binary, lv2_path, setup_conf = (os.path.abspath(a) for a in sys.argv[1:4])
    keep = "--keep" in sys.argv[4:]
    checks = Checks()
    root = ls.begin_check("xolr4-install-", DEADLINE_SECONDS)
    with open(setup_conf) as f:
        setup_text = f.read()
    name = os.path.basename(setup_conf)
    sink = [line.split('"')[1] for line in setup_text.splitlines()
            if line.strip().startswith("node.name") and '"' in line][0]
    real_user = [os.path.expanduser(p) for p in ("~/.config/pipewire", "~/.local/state/xolr4")]
    real_before = {p: ls.snapshot(p) for p in real_user}
    try:
        session = ls.UserSession(root, lv2_path)
        home = session.env["HOME"]
        # The daemon's runtime folder, the logs and WirePlumber's configuration
        # are the harness's, written anew at each restart.
        outside = [home, session.run_dir, session.log_dir, os.path.join(root, "wireplumber")]
        # Another file of the same name, and another name for the same sink.
        other_dir = os.path.join(root, "other")
        os.makedirs(other_dir)
        other_same_name = os.path.join(other_dir, name)
        other_text = setup_text.replace('"cutoff"     = 2000.0', '"cutoff"     = 2500.0')
        with open(other_same_name, "w") as f:
            f.write(other_text)
        same_sink = os.path.join(other_dir, "renamed-" + name)
        shutil.copy(setup_conf, same_sink)
        empty_lv2 = os.path.join(other_dir, "empty-lv2")
        os.makedirs(empty_lv2)
        misnamed = os.path.join(other_dir, "setup.txt")
        shutil.copy(setup_conf, misnamed)
        installed = os.path.join(session.dropin_dir, name)
        session.start_bus()
        before_root = ls.snapshot(root, skip=outside)
        r = ls.run_shown(session, binary, ["install", "--target", ls.TEST_SINK, setup_conf])
        checks.expect(r.returncode == 1 and "PipeWire is not running" in r.stderr,
                      "install without PipeWire: not one clear message and exit 1")
        checks.expect(not os.path.exists(session.dropin_dir),
                      "install without PipeWire wrote into the drop-in folder")
        session.start_user_pipewire()
        session.start_wireplumber()

        for args, status, words in [
                (["install", os.path.join(other_dir, "missing.conf")], 1, "missing.conf"),
                (["install", misnamed], 1, "only files named *.conf"),
                (["install", "--bogus", setup_conf], 2, "unknown option '--bogus'"),
                (["uninstall", sink], 1, "no set-up '%s' is installed" % sink)]:
            r = ls.run_shown(session, binary, args)
            checks.expect(r.returncode == status and words in r.stderr,
                          "xolr4 %s: exit %d, not %d, or the message lacks '%s'"
                          % (" ".join(args), r.returncode, status, words))
        # The plugin where PipeWire's LV2 loader does not find it.
        r = subprocess.run([binary, "install", setup_conf], capture_output=True, text=True,
                           timeout=ls.TOOL_TIMEOUT_SECONDS, env=dict(session.env, LV2_PATH=empty_lv2))
        print("$ LV2_PATH=(empty) xolr4 install  -> %d\n%s%s" % (r.returncode, r.stdout, r.stderr))
        checks.expect(r.returncode == 1 and "no LV2 plugin" in r.stdout + r.stderr
                      and "was not installed" in r.stderr,
                      "install without the plugin: not refused with check's message")
        checks.expect(not os.path.exists(session.dropin_dir), "bad input wrote into the drop-in folder")

        status, out, err, restarted = ls.run_with_restart(
            session, binary, ["install", "--target", ls.TEST_SINK, "--wait", str(WAIT_SECONDS),
                              setup_conf])
        checks.expect(restarted, "install did not say that PipeWire is not run by systemd")
        checks.expect(status == 0 and ("running: " + sink) in out,
                      "install did not wait for the sink and name it")
        with open(installed) as f:
            checks.expect(f.read() == setup_text, "the installed file is not the file given")
        checks.expect(session.node(sink) is not None, "the sink is not in the restarted PipeWire")

        for args, words in [(["install", "--target", ls.TEST_SINK, other_same_name],
                             "holds a different set-up"),
                            (["install", "--target", ls.TEST_SINK, same_sink],
                             "defines that sink already")]:
            r = ls.run_shown(session, binary, args)
            checks.expect(r.returncode == 1 and words in r.stderr,
                          "xolr4 %s: not refused with '%s'" % (" ".join(args), words))
            with open(installed) as f:
                checks.expect(f.read() == setup_text, "xolr4 %s replaced the first file" % " ".join(args))
        checks.expect(sorted(os.listdir(session.dropin_dir)) == [name],
                      "the drop-in folder holds more than the first file: %r"
                      % os.listdir(session.dropin_dir))
        checks.expect(session.node(sink) is not None, "the sink went after a refused install")

        # The guard's fragment, in the form the running WirePlumber reads.
        if pc.wireplumber_version() >= (0, 5):
            guard = os.path.join(home, ".config", "wireplumber", "wireplumber.conf.d",
                                 "51-xolr4-guard-" + name[:-5] + ".conf")
        else:
            guard = os.path.join(home, ".config", "wireplumber", "policy.lua.d",
                                 "51-xolr4-guard-" + name[:-5] + ".lua")
        checks.expect(os.path.exists(guard), "install wrote no DAC guard")
        # --force replaces it, keeping the first as NAME.conf.~1~; --no-guard
        # takes the guard out, and status says the DAC is unguarded.
        status, out, err, restarted = ls.run_with_restart(
            session, binary, ["install", "--force", "--no-guard", "--wait", str(WAIT_SECONDS),
                              other_same_name])
        checks.expect(status == 0 and ("running: " + sink) in out, "install --force did not run")
        checks.expect(not os.path.exists(guard) and "no DAC guard" in out,
                      "install --no-guard left the DAC guard in place")
        with open(installed) as f:
            checks.expect(f.read() != setup_text, "install --force did not replace the file")
        with open(installed + ".~1~") as f:
            checks.expect(f.read() == setup_text, "install --force did not keep the first file")
        props = session.props_of(sink) or {}
        checks.expect(props.get("xo:cutoff") == 2500.0,
                      "after install --force the cutoff in force is %r, not the new file's 2500"
                      % props.get("xo:cutoff"))
        r = ls.run_shown(session, binary, ["status"])
        checks.expect("DAC guard of %s: off" % name[:-5] in r.stdout,
                      "status does not say the set-up runs unguarded")
        # A second --force (not waiting: the daemon runs on with the other
        # file until the uninstall below restarts it) keeps what it replaces
        # under the next number, and the first original stays where it was.
        r = ls.run_shown(session, binary, ["install", "--force", "--target", ls.TEST_SINK, "--wait", "0",
                                  setup_conf])
        checks.expect(r.returncode == 0 and installed + ".~2~" in r.stdout,
                      "a second install --force does not name NAME.conf.~2~")
        kept = {n: open(os.path.join(session.dropin_dir, n)).read()
                for n in os.listdir(session.dropin_dir)}
        checks.expect(kept == {name: setup_text, name + ".~1~": setup_text,
                               name + ".~2~": other_text},
                      "after a second install --force the drop-in folder holds %r" % sorted(kept))

        status, out, err, restarted = ls.run_with_restart(
            session, binary, ["uninstall", "--wait", str(WAIT_SECONDS), sink])
        checks.expect(status == 0 and ("gone: " + sink) in out, "uninstall did not wait for the sink to go")
        checks.expect(not os.path.exists(installed), "uninstall left the file in place")
        checks.expect(os.path.exists(installed + ".uninstalled"), "uninstall kept no copy")
        checks.expect(session.node(sink) is None, "the sink is still there after uninstall")
        # Installed and taken out again: the copy from the first uninstall stays.
        ls.run_shown(session, binary, ["install", "--target", ls.TEST_SINK, "--wait", "0", other_same_name])
        r = ls.run_shown(session, binary, ["uninstall", "--wait", "0", name])
        checks.expect(r.returncode == 0 and installed + ".uninstalled.~1~" in r.stdout,
                      "a second uninstall does not name the copy of the first")
        for suffix, text in ((".uninstalled", other_text), (".uninstalled.~1~", setup_text)):
            with open(installed + suffix) as f:
                checks.expect(f.read() == text, "NAME.conf%s is not the file uninstalled then" % suffix)

        # A guard left behind by a drop-in deleted by hand: status says so,
        # and uninstall takes the guard out on its own.
        ls.run_with_restart(session, binary, ["install", "--target", ls.TEST_SINK, "--wait",
                                           str(WAIT_SECONDS), setup_conf])
        os.remove(installed)
        r = ls.run_shown(session, binary, ["status"])
        checks.expect("left behind" in r.stdout and "xolr4 uninstall %s" % name[:-5] in r.stdout,
                      "status does not say the DAC guard was left behind")
        status, out, err, restarted = ls.run_with_restart(
            session, binary, ["uninstall", "--wait", str(WAIT_SECONDS), name[:-5]])
        checks.expect(status == 0 and "left behind" in out and not os.path.exists(guard),
                      "uninstall did not take out the guard its set-up left behind")

        after_root = ls.snapshot(root, skip=outside)
        written = sorted(set(after_root.items()) ^ set(before_root.items()))
        checks.expect(not written, "something outside the temporary HOME was written: %r"
                      % sorted(set(p for p, _ in written)))
        for p in real_user:
            checks.expect(ls.snapshot(p) == real_before[p], "the user's real %s changed" % p)
    finally:
        ls.end_check(root, keep)
    sys.exit(checks.exit_status())


if __name__ == "__main__":
    main()
