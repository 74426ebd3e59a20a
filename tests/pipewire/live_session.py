"""A private PipeWire standing in for a user's session, for the checks of the
xolr4 command's live subcommands (status, set, mute, install, save, ...).

Builds on setup_splits_check.Session (private D-Bus bus, WirePlumber with only
its linking policy, every path in a temporary folder), with two changes a
user's session has: the daemon reads its configuration, drop-ins included,
from HOME/.config/pipewire (so `xolr4 install` puts files where this daemon
reads them, and a restart of it loads them), and it may switch between 48
and 44.1 kHz. A null sink shaped like a DAC with the channels the shipped
set-ups name (FL FR RL RR LFE) is one of the daemon's own objects, so it
comes back with every restart.
"""

import atexit
import os
import shutil
import signal
import subprocess
import tempfile
import time

import numpy as np

import setup_splits_check as pc

RATES = (48000, 44100)
TEST_SINK = pc.TEST_SINK
DAC_POSITIONS = ["FL", "FR", "RL", "RR", "LFE"]
TOOL_TIMEOUT_SECONDS = 20.0
# How long install and uninstall are told to wait for a restart, and what
# they print when no systemd user session can restart PipeWire for them.
RESTART_WAIT_SECONDS = 30
NOT_SYSTEMD = "is not run by systemd's user session"



def begin_check(prefix, deadline_seconds):
    """What every live check does first: a temporary folder of its own, every
    process it starts stopped when it exits, and a hard time limit. Returns
    the folder."""
    root = tempfile.mkdtemp(prefix=prefix)
    atexit.register(pc.stop_all)
    signal.signal(signal.SIGALRM, pc.on_deadline)
    signal.signal(signal.SIGTERM, pc.on_deadline)
    signal.alarm(int(deadline_seconds))
    return root


def end_check(root, keep):
    """Stops what the check started and removes its folder (unless kept)."""
    pc.stop_all()
    if keep:
        print("kept " + root)
    else:
        shutil.rmtree(root, ignore_errors=True)


class UserSession(pc.Session):
    def __init__(self, root, lv2_path):
        super().__init__(root, lv2_path)
        home = self.env["HOME"]
        # The places a user's own tools use: XDG_CONFIG_HOME and
        # XDG_STATE_HOME inside HOME, as their defaults are.
        self.env["XDG_CONFIG_HOME"] = os.path.join(home, ".config")
        self.env["XDG_STATE_HOME"] = os.path.join(home, ".local", "state")
        self.config_dir = os.path.join(self.env["XDG_CONFIG_HOME"], "pipewire")
        self.dropin_dir = os.path.join(self.config_dir, "pipewire.conf.d")
        os.makedirs(self.config_dir, exist_ok=True)
        self._write_daemon_conf()
        self.daemon = None
        self.wireplumber = None
        self.user_wireplumber = False

    def _write_daemon_conf(self):
        with open(os.path.join(self.config_dir, "pipewire.conf"), "w") as f:
            f.write(pc.daemon_conf(RATES, """    { factory = adapter
        args = {
            factory.name     = support.null-audio-sink
            node.name        = %(sink)s
            media.class      = Audio/Sink
            audio.channels   = %(channels)d
            audio.position   = [ %(positions)s ]
            monitor.channel-volumes = true
            priority.session = 2000
            priority.driver  = 0
        }
    }
""" % {
                "sink": TEST_SINK, "channels": len(DAC_POSITIONS),
                "positions": " ".join(DAC_POSITIONS)}))

    def start_user_pipewire(self, env=None):
        """`pipewire` with no -c: it reads HOME/.config/pipewire/pipewire.conf
        and the drop-ins beside it, as a user's daemon does."""
        self.daemon = self.start("pipewire", ["pipewire"], env=env)
        self.wait_for("the PipeWire daemon (socket pipewire-0 answering pw-cli info 0)",
                      lambda: os.path.exists(os.path.join(self.run_dir, "pipewire-0"))
                      and self.tool(["pw-cli", "info", "0"]).returncode == 0,
                      [("pipewire", self.daemon)])
        self.wait_for("the null sink " + TEST_SINK, lambda: self.node(TEST_SINK))

    def start_session(self):
        self.start_bus()
        self.start_user_pipewire()
        self.start_session_manager()

    def start_session_manager(self):
        if self.user_wireplumber:
            self.start_user_wireplumber()
        else:
            self.start_wireplumber()

    def start_wireplumber(self):
        # Its configuration is written anew each start.
        shutil.rmtree(os.path.join(self.root, "wireplumber"), ignore_errors=True)
        super().start_wireplumber()
        self.wireplumber = pc._started[-1][1]

    def use_user_wireplumber(self):
        """From now on WirePlumber reads HOME/.config/wireplumber merged with
        its stock files, as a user's does, so that what `xolr4 install` writes
        there is loaded. The harness's own files there (written once) leave
        out what would start device monitors, the access policy and, on 0.4,
        stored state: the linking policy and default nodes run."""
        wp = os.path.join(self.env["XDG_CONFIG_HOME"], "wireplumber")
        if pc.wireplumber_version() >= (0, 5):
            # 0.5 reads SPA-JSON: its own profile without the hardware.
            os.makedirs(os.path.join(wp, "wireplumber.conf.d"), exist_ok=True)
            with open(os.path.join(wp, "wireplumber.conf.d", "90-test-no-hardware.conf"),
                      "w") as f:
                f.write("wireplumber.profiles = {\n  main = {\n"
                        "    hardware.audio = disabled\n    hardware.bluetooth = disabled\n"
                        "    hardware.video-capture = disabled\n  }\n}\n")
            self.user_wireplumber = True
            return
        for part, enable in (("main", 'load_module("metadata")\ndevice_defaults.enable()\n'),
                             ("policy", "default_policy.enable()\n")):
            os.makedirs(os.path.join(wp, part + ".lua.d"), exist_ok=True)
            with open(os.path.join(wp, part + ".lua.d", "90-enable-all.lua"), "w") as f:
                f.write(enable)
        with open(os.path.join(wp, "wireplumber.conf"), "w") as f:
            f.write(pc.WIREPLUMBER_CONF)
        self.user_wireplumber = True

    def start_user_wireplumber(self):
        proc = self.start("wireplumber", ["wireplumber"])
        self.wait_for("WirePlumber (its \"default\" metadata)",
                      lambda: "default" in self.tool(["pw-metadata", "-n", "default"]).stdout,
                      [("wireplumber", proc), ("pipewire", self.daemon)])
        self.wireplumber = proc

    def stop_one(self, proc):
        """Stops one process this session started, by its process group."""
        for i, (name, p) in enumerate(pc._started):
            if p is proc:
                del pc._started[i]
                break
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGTERM)
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()

    def restart_pipewire(self):
        """What a user's restart does: the daemon and the session manager
        stop and start again, and the daemon reads its files anew."""
        self.stop_one(self.wireplumber)
        self.stop_one(self.daemon)
        socket = os.path.join(self.run_dir, "pipewire-0")
        self.wait_for("the old daemon's socket to go", lambda: not os.path.exists(socket)
                      or self.tool(["pw-cli", "info", "0"]).returncode != 0)
        self.start_user_pipewire()
        self.start_session_manager()

    def xolr4(self, binary, args, timeout=TOOL_TIMEOUT_SECONDS, env=None):
        try:
            return subprocess.run([binary] + args, env=env or self.env, capture_output=True,
                                  text=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            pc.fail("xolr4 %s did not finish within %.0f s" % (" ".join(args), timeout))

    def props_of(self, node_name):
        """The graph's controls in force as the daemon reports them (pw-dump
        in the harness; the product reads them through libpipewire)."""
        node = self.node(node_name)
        if node is None:
            return None
        found = {}
        # The stream's converter lists its own Props with `params` too.
        for p in node.get("info", {}).get("params", {}).get("Props", []):
            values = p.get("params", [])
            found.update(dict(zip(values[0::2], values[1::2])))
        return found

    def force_rate(self, rate):
        result = self.tool(["pw-metadata", "-n", "settings", "0", "clock.force-rate", str(rate)])
        if result.returncode != 0:
            pc.fail("pw-metadata clock.force-rate failed: " + result.stderr)

    def suspend(self, node_name):
        node = self.node(node_name)
        if node is None:
            pc.fail("no node " + node_name + " to suspend")
        result = self.tool(["pw-cli", "send-command", str(node["id"]), "Suspend", "{}"])
        if result.returncode != 0:
            pc.fail("pw-cli send-command Suspend failed: " + result.stderr + result.stdout)


def snapshot(top, skip=()):
    """Every file under top with its size and modification time, for
    telling that nothing was written there."""
    seen = {}
    if not os.path.isdir(top):
        return seen
    for dirpath, dirnames, filenames in os.walk(top):
        dirnames[:] = [d for d in dirnames if os.path.join(dirpath, d) not in skip]
        for name in filenames:
            path = os.path.join(dirpath, name)
            try:
                st = os.lstat(path)
            except OSError:
                continue
            seen[path] = (st.st_size, st.st_mtime_ns)
        for name in dirnames:
            seen[os.path.join(dirpath, name) + "/"] = None
    return seen


def record(session, positions, rate, x, target, watched, path):
    """Plays x (rows of samples at rate) into target and records what the
    null sink gets, at that rate."""
    recorder = session.start("pw-record", [
        "pw-record", "--target", TEST_SINK, "--rate", str(rate), "--format", "f32",
        "--channels", str(len(positions)), "--channel-map", pc.channel_map(positions),
        "-P", "{ stream.capture.sink = true node.passive = true node.name = xolr4_test_recorder }",
        path])
    session.wait_linked("the links from the null sink's monitor to pw-record",
                        [("%s:monitor_%s" % (TEST_SINK, p), "xolr4_test_recorder:input_%s" % p)
                         for p in positions], watched + [("pw-record", recorder)])
    wav = os.path.join(session.root, "input-%d.wav" % len(os.listdir(session.root)))
    pc.wavio.write_float(wav, rate, [list(row.astype(np.float32)) for row in x])
    player = session.start("pw-play", [
        "pw-play", "--target", target, "--rate", str(rate), "--channels", str(x.shape[0]),
        "--channel-map",
        pc.channel_map(["FL", "FR"][:x.shape[0]] if x.shape[0] > 1 else ["MONO"]),
        wav])
    session.wait_for("the end of pw-play", lambda: player.poll() is not None, watched)
    if player.returncode != 0:
        pc.fail("pw-play failed with status %d\n%s" % (player.returncode, session.log_of("pw-play")))
    os.killpg(recorder.pid, signal.SIGINT)
    try:
        recorder.wait(timeout=5)
    except subprocess.TimeoutExpired:
        pc.fail("pw-record did not stop on SIGINT")
    got_rate, channels = pc.wavio.read(path)
    if got_rate != rate:
        pc.fail("the recording is at %d Hz, not %d" % (got_rate, rate))
    return np.array(channels, dtype=float)


def run_shown(session, binary, args, env=None):
    """Runs xolr4 in the session and prints the command, its exit status and
    its output, for the check's log."""
    result = session.xolr4(binary, args, env=env)
    print("$ xolr4 %s  -> %d\n%s%s" % (" ".join(args), result.returncode, result.stdout,
                                       result.stderr))
    return result


def run_with_restart(session, binary, args, restart=None):
    """Runs a command that waits for a restart of PipeWire (install,
    uninstall) and restarts the private daemon, as the user would, once the
    command has said what to restart: with restart(), or the session's own
    restart of PipeWire. Returns (status, stdout, stderr, restarted)."""
    proc = subprocess.Popen([binary] + args, env=session.env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, start_new_session=True)
    pc._started.append(("xolr4 " + args[0], proc))
    out = []
    restarted = False
    limit = time.monotonic() + RESTART_WAIT_SECONDS + pc.STEP_TIMEOUT_SECONDS
    while time.monotonic() < limit:
        line = proc.stdout.readline()
        if not line:
            break
        out.append(line)
        if NOT_SYSTEMD in line and not restarted:
            (restart or session.restart_pipewire)()
            restarted = True
    try:
        proc.wait(timeout=pc.STEP_TIMEOUT_SECONDS)
    except subprocess.TimeoutExpired:
        pc.fail("xolr4 %s did not finish" % " ".join(args))
    err = proc.stderr.read()
    print("$ xolr4 %s  -> %d\n%s%s" % (" ".join(args), proc.returncode, "".join(out), err))
    return proc.returncode, "".join(out), err, restarted


def wait_until(what, ready, seconds=pc.STEP_TIMEOUT_SECONDS):
    limit = time.monotonic() + seconds
    while time.monotonic() < limit:
        value = ready()
        if value:
            return value
        time.sleep(pc.POLL_SECONDS)
    pc.fail("%s did not happen within %.0f s" % (what, seconds))
