"""A set-up installed with `xolr4 install` whose plugin then goes missing,
against a private PipeWire daemon standing in for a user's session
(tests/pipewire/live_session.py), in a temporary HOME. In turn:
  - the set-up installed and running: `status` exits 0 and reports nothing
    missing;
  - the plugin's bundle taken out of the daemon's LV2_PATH (what removing
    the package or `./scripts/install.sh --uninstall` does) and PipeWire
    restarted: it starts, as the file loads its filter-chain with nofail,
    and its DAC is there without the sink. `status` (run with an LV2_PATH of
    its own that does hold the plugin, so that only the daemon's can tell)
    exits 1 naming the set-up's file, the plugin's URI, the daemon's
    folders and the ways out; `check` on the installed file names the URI
    and the folders;
  - the same file without nofail: the daemon does not start ("could not
    load mandatory module"), and `status` says that PipeWire is not running
    and why it cannot start, with a way out that needs no PipeWire;
  - the bundle put back and PipeWire restarted: the sink is back and
    `status` reports nothing missing.

usage: live_missing_plugin_check.py XOLR4_BINARY LV2_PATH SETUP_CONF [--keep]
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import setup_splits_check as pc  # noqa: E402
import live_session as ls  # noqa: E402
from collected_failures import Checks  # noqa: E402

DEADLINE_SECONDS = 120.0
URI = "https://xolr4.dev/plugins/xolr4"
NOFAIL_LINE = "        flags = [ nofail ]\n"
MISSING = "not running: its plugin is missing"


def start_daemon_expecting_failure(session, seconds=10.0):
    """Starts the user's daemon that is expected not to come up; returns its
    exit status, or None when it ran after all (it is then stopped)."""
    proc = session.start("pipewire", ["pipewire"])
    limit = time.monotonic() + seconds
    while time.monotonic() < limit and proc.poll() is None:
        time.sleep(pc.POLL_SECONDS)
    if proc.poll() is None:
        session.stop_one(proc)
        return None
    return proc.returncode


def main():
    if len(sys.argv) < 4:
        print(__doc__)
        sys.exit(2)
    binary, lv2_path, setup_conf = (os.path.abspath(a) for a in sys.argv[1:4])
    keep = "--keep" in sys.argv[4:]
    checks = Checks()
    root = ls.begin_check("xolr4-missing-plugin-", DEADLINE_SECONDS)
    with open(setup_conf) as f:
        setup_text = f.read()
    checks.expect(NOFAIL_LINE in setup_text, "%s does not load its filter-chain with nofail"
                  % setup_conf)
    sink = [line.split('"')[1] for line in setup_text.splitlines()
            if line.strip().startswith("node.name") and '"' in line][0]
    try:
        session = ls.UserSession(root, lv2_path)
        daemon_lv2 = session.env["LV2_PATH"]
        bundle_link = os.path.join(daemon_lv2, "xolr4.lv2")
        bundle = os.readlink(bundle_link)
        installed = os.path.join(session.dropin_dir, os.path.basename(setup_conf))
        # status's own LV2_PATH holds the plugin: only the daemon's lacks it.
        own_lv2 = os.path.join(root, "status-lv2")
        os.makedirs(own_lv2)
        os.symlink(bundle, os.path.join(own_lv2, "xolr4.lv2"))
        status_env = dict(session.env, LV2_PATH=own_lv2)

        def status():
            r = subprocess.run([binary, "status"], env=status_env, capture_output=True, text=True,
                               timeout=ls.TOOL_TIMEOUT_SECONDS)
            print("$ xolr4 status  -> %d\n%s%s" % (r.returncode, r.stdout, r.stderr))
            return r

        session.start_session()
        code, out, err, restarted = ls.run_with_restart(
            session, binary, ["install", "--target", ls.TEST_SINK, "--wait", str(ls.RESTART_WAIT_SECONDS),
                              setup_conf])
        checks.expect(code == 0 and session.node(sink) is not None,
                      "the set-up was not installed and running")
        r = status()
        checks.expect(r.returncode == 0 and MISSING not in r.stdout,
                      "status of a running set-up: exit %d, or a plugin reported missing"
                      % r.returncode)

        # The plugin goes; PipeWire restarts as a user's would.
        os.unlink(bundle_link)
        session.restart_pipewire()  # fails the check if the daemon does not come up
        checks.expect(session.node(sink) is None, "the sink is there without its plugin")
        checks.expect(session.node(ls.TEST_SINK) is not None, "the DAC is not there")
        r = status()
        checks.expect(r.returncode == 1, "status with the plugin missing: exit %d, not 1"
                      % r.returncode)
        for words in [sink + "  " + MISSING, "file      " + installed, "<%s>" % URI,
                      "looked in " + daemon_lv2 + " (LV2_PATH of the PipeWire daemon",
                      "PipeWire runs without this set-up", "reinstall the plugin",
                      "xolr4 uninstall " + sink]:
            checks.expect(words in r.stdout, "status does not say '%s'" % words)
        checks.expect(own_lv2 not in r.stdout, "status looked where it runs, not the daemon")
        r = session.xolr4(binary, ["check", installed])
        print("$ xolr4 check %s  -> %d\n%s%s" % (installed, r.returncode, r.stdout, r.stderr))
        checks.expect(r.returncode == 1, "check with the plugin missing: exit %d" % r.returncode)
        for words in ["%s:" % installed, "error: no LV2 plugin <%s>" % URI,
                      "LV2_PATH=" + daemon_lv2, "install the plugin"]:
            checks.expect(words in r.stdout, "check does not say '%s'" % words)
        checks.expect("nofail" not in r.stdout, "check warns of nofail in a file that has it")

        # Without nofail the same file keeps PipeWire from starting at all.
        with open(installed, "w") as f:
            f.write(setup_text.replace(NOFAIL_LINE, ""))
        session.stop_one(session.wireplumber)
        session.stop_one(session.daemon)
        exit_status = start_daemon_expecting_failure(session)
        log = session.log_of("pipewire")
        print("== the daemon without nofail: exit %r\n%s" % (exit_status, log))
        checks.expect(exit_status not in (None, 0) and "could not load mandatory module" in log,
                      "without nofail the daemon started, or said nothing of the module")
        r = status()
        checks.expect(r.returncode == 1 and "PipeWire is not running" in r.stderr,
                      "status without PipeWire: not exit 1 with that said")
        for words in [sink + "  " + MISSING, "file      " + installed,
                      "PipeWire cannot start while it is installed",
                      "mv %s %s.uninstalled" % (installed, installed)]:
            checks.expect(words in r.stdout, "status without PipeWire does not say '%s'" % words)
        r = session.xolr4(binary, ["check", installed])
        checks.expect("warning: this filter-chain is loaded without flags = [ nofail ]" in r.stdout,
                      "check does not warn of the filter-chain without nofail:\n" + r.stdout)

        # The way out: the plugin back, the file as installed, a restart.
        with open(installed, "w") as f:
            f.write(setup_text)
        os.symlink(bundle, bundle_link)
        session.start_user_pipewire()
        session.start_wireplumber()
        pc.Session.wait_for(session, "the sink back", lambda: session.node(sink))
        r = status()
        checks.expect(r.returncode == 0 and MISSING not in r.stdout,
                      "status once the plugin is back: exit %d, or still reported missing"
                      % r.returncode)
    finally:
        ls.end_check(root, keep)
    sys.exit(checks.exit_status())


if __name__ == "__main__":
    main()
