"""A shipped PipeWire filter-chain set-up, run as a user runs it, checked
against the closed-form crossover.

Starts a private D-Bus session bus, a PipeWire daemon clocked by a dummy
driver at a fixed rate and quantum, and WirePlumber with only its linking
policy, every path in a temporary folder. Creates a null sink shaped like the
DAC the set-up's comments describe, runs the configuration file exactly as
shipped as its own PipeWire client process (deploy/pipewire/run-standalone.sh:
a copy of the stock client.conf with the file in its .conf.d/), plays a tone and impulses into the set-up's
sink and records what reaches the null sink. Each output channel must be the
band its comment names, sample for sample against scripts/crossover_model.py.

usage: setup_splits_check.py CONFIG_FILE LV2_PATH [--keep]
"""

import atexit
import json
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
from collected_failures import Checks  # noqa: E402
from tolerance import against_closed_form  # noqa: E402
import wavio  # noqa: E402

RATE = 48000
# Samples per cycle, fixed so that nothing renegotiates mid-test; large enough
# that a loaded 2-core machine rarely misses a cycle.
QUANTUM = 1024
DEADLINE_SECONDS = 60.0  # the whole check, start to finish
STEP_TIMEOUT_SECONDS = 15.0  # any one daemon, port or link to appear
POLL_SECONDS = 0.02
STOCK_CLIENT_CONF = "/usr/share/pipewire/client.conf"
STANDALONE_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                 "deploy", "pipewire", "run-standalone.sh")
SYSTEM_LV2_DIR = "/usr/lib/lv2"
TEST_SINK = "xolr4_test_dac"

# Signal, per input channel: a tone below the crossover from the very first
# sample the graph runs (a sine, so that its onset is gentle), silence, then
# an impulse on each input channel in turn. Started from the defaults (500
# Hz) and gliding, the high band would carry the tone at about -18 dB in the
# first 20 ms; started at a 2 kHz cutoff it is -48 dB there.
AMPLITUDE = 0.5
STARTUP_TONE_HZ = 300.0
STARTUP_TONE_SECONDS = 0.25
STARTUP_WINDOW_SECONDS = 0.020
GAP_SECONDS = 0.25
IMPULSE_SPACING_SECONDS = 0.5  # a 40 Hz LR4 response decays far below 1e-6 in this time
TAIL_SECONDS = 0.3
# Played after a control was set at run time: a lead-in of silence longer
# than any glide (20 ms time constant) or delay crossfade (20 ms) lasts.
RUNTIME_LEAD_IN_SECONDS = 0.5

# Single precision keeps every sum within 0.071 dB of flat up to rate / cutoff
# 1000 (the figures of docs/precision.md; 0.019 dB at 80 Hz, near 0 Hz, where
# the low band's gain is off). A lost gain, band or polarity is off by dBs.
FLAT_TOLERANCE_DB = 0.1
STARTUP_TOLERANCE_DB = 0.1
ALIKE_TOLERANCE = 1e-6

# What each shipped file promises: the channels of its sink, the channels of
# its output stream, and what the comments say each output carries, as
# (input channel, band). A band is "instance:low" or "instance:high" of a
# plugin instance in the file; "sub" is the 2.1 subwoofer, the sum of both
# sides' low bands through the file's mixers; "low3", "mid3" and "high3" are
# the three-way bands (the low band through the all-pass at f2), with a
# side's prefix ("left_low3") where each side has instances of its own.
#   flat:    per impulse (one per input channel), the outputs that must sum
#            to a flat magnitude; the subwoofer counts divided by the gain
#            each side reaches it with.
#   alike:   output pairs of the two sides that must carry the same response.
#   runtime: controls set with pw-cli set-param on the running set-up, then
#            checked like the shipped ones: (instance, {symbol: value}).
SETUPS = {
    "xolr4-mono-2way.conf": {
        "inputs": ["MONO"],
        "outputs": ["FL", "FR"],
        "bands": [(0, "xo:low"), (0, "xo:high")],
        "flat": [[0, 1]],
        "runtime": ("xo", {"cutoff": 1000.0, "highDelay": 0.1}),
    },
    "xolr4-stereo-2way.conf": {
        "inputs": ["FL", "FR"],
        "outputs": ["FL", "FR", "RL", "RR"],
        "bands": [(0, "xo:low"), (0, "xo:high"), (1, "xo:low"), (1, "xo:high")],
        "flat": [[0, 1], [2, 3]],
        "alike": [(0, 2), (1, 3)],
        "runtime": ("xo", {"cutoff": 1000.0, "highDelay": 0.1}),
    },
    "xolr4-2.1.conf": {
        "inputs": ["FL", "FR"],
        "outputs": ["FL", "FR", "LFE"],
        "bands": [(0, "left:high"), (1, "right:high"), (None, "sub")],
        "flat": [[0, 2], [1, 2]],
    },
    "xolr4-3way-lr4.conf": {
        "inputs": ["MONO"],
        "outputs": ["FL", "FR", "RL"],
        "bands": [(0, "low3"), (0, "mid3"), (0, "high3")],
        "flat": [[0, 1, 2]],
    },
    # Written by `xolr4 new` in the test (tests/pipewire/CMakeLists.txt) with the
    # sides set apart: delays in mm and samples, levels and a polarity on one
    # side only. Each output is compared sample by sample with the closed
    # form of the controls the file carries, so a delay lands on the sample
    # the rule of docs/tuning.md gives and each setting on its own side.
    "xolr4-new-stereo-sides.conf": {
        "inputs": ["FL", "FR"],
        "outputs": ["FL", "FR", "RL", "RR"],
        "bands": [(0, "left:low"), (0, "left:high"), (1, "right:low"), (1, "right:high")],
    },
    # A DAC in the "Pro Audio" profile: the outputs named AUX0 to AUX3, LR2.
    "xolr4-new-stereo-aux.conf": {
        "inputs": ["FL", "FR"],
        "outputs": ["AUX0", "AUX1", "AUX2", "AUX3"],
        "bands": [(0, "xo:low"), (0, "xo:high"), (1, "xo:low"), (1, "xo:high")],
        "flat": [[0, 1], [2, 3]],
        "alike": [(0, 2), (1, 3)],
    },
    "xolr4-new-2.1-sides.conf": {
        "inputs": ["FL", "FR"],
        "outputs": ["FL", "FR", "LFE"],
        "bands": [(0, "left:high"), (1, "right:high"), (None, "sub")],
    },
    "xolr4-new-stereo-3way-sides.conf": {
        "inputs": ["FL", "FR"],
        "outputs": ["FL", "FR", "RL", "RR", "FC", "LFE"],
        "bands": [(0, "left_low3"), (0, "left_mid3"), (0, "left_high3"),
                  (1, "right_low3"), (1, "right_mid3"), (1, "right_high3")],
    },
    "xolr4-stereo-3way.conf": {
        "inputs": ["FL", "FR"],
        "outputs": ["FL", "FR", "RL", "RR", "FC", "LFE"],
        "bands": [(0, "low3"), (0, "mid3"), (0, "high3"), (1, "low3"), (1, "mid3"), (1, "high3")],
        "flat": [[0, 1, 2], [3, 4, 5]],
        "alike": [(0, 3), (1, 4), (2, 5)],
    },
}

# WirePlumber's own daemon configuration without its device monitors and
# Bluetooth: the Lua scripting and its main and policy configurations.
WIREPLUMBER_CONF = """
context.properties = { log.level = 2 wireplumber.script-engine = lua-scripting }
context.spa-libs = { audio.convert.* = audioconvert/libspa-audioconvert support.* = support/libspa-support }
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-client-device }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-session-manager }
]
wireplumber.components = [
    { name = libwireplumber-module-lua-scripting, type = module }
    { name = main.lua, type = config/lua }
    { name = policy.lua, type = config/lua }
]
"""

_started = []  # every process this check started, stopped at exit in reverse


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def channel_map(positions):
    """A channel map for pw-play and pw-record. pw-record 1.4.2 drops the last
    name of some maps (FL,FR,LFE reads as two channels) unless a comma ends
    it; 0.3.65 splits on commas and skips the empty name, so one form serves
    both."""
    return ",".join(positions) + ","


def wireplumber_version():
    """WirePlumber's (major, minor), from `wireplumber --version` ("Linked
    with libwireplumber 0.5.8"); (0, 0) when it cannot be told."""
    try:
        out = subprocess.run(["wireplumber", "--version"], capture_output=True, text=True,
                             timeout=10).stdout
    except (OSError, subprocess.TimeoutExpired):
        return (0, 0)
    found = re.findall(r"libwireplumber (\d+)\.(\d+)", out)
    return (int(found[-1][0]), int(found[-1][1])) if found else (0, 0)


def stop_all():
    """Stops everything started here, by process id, newest first; a process
    that ignores SIGTERM gets SIGKILL."""
    while _started:
        name, proc = _started.pop()
        if proc.poll() is not None:
            continue
        try:
            os.killpg(proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            continue
        try:
            proc.wait(timeout=3)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()


def on_deadline(signum, frame):
    stop_all()
    fail("hard time limit of %.0f s reached" % DEADLINE_SECONDS)



def private_lv2_dir(root, lv2_path):
    """The build's bundle beside the LV2 vocabularies, and nothing else:
    an installed copy of the plugin must not stand in for the build."""
    path = os.path.join(root, "lv2")
    os.makedirs(path)
    bundle = os.path.join(lv2_path, "xolr4.lv2")
    if not os.path.isfile(os.path.join(bundle, "manifest.ttl")):
        fail("no bundle at " + bundle)
    os.symlink(os.path.abspath(bundle), os.path.join(path, "xolr4.lv2"))
    for name in sorted(os.listdir(SYSTEM_LV2_DIR)):
        manifest = os.path.join(SYSTEM_LV2_DIR, name, "manifest.ttl")
        if name.endswith(".lv2") and os.path.isfile(manifest):
            with open(manifest, errors="replace") as f:
                if model.URI not in f.read():
                    os.symlink(os.path.join(SYSTEM_LV2_DIR, name), os.path.join(path, name))
    if not os.path.isdir(os.path.join(path, "core.lv2")):
        fail("no LV2 core vocabulary in " + SYSTEM_LV2_DIR + " (lv2-dev)")
    return path


def daemon_conf(rates=(RATE,), extra_objects=""):
    """A PipeWire daemon without hardware: the modules a filter-chain client
    and a session manager need, clocked by a dummy driver at the first of
    rates with a fixed quantum; extra_objects (SPA-JSON) are created with it."""
    return """
context.properties = {
    core.daemon = true
    core.name = pipewire-0
    default.clock.rate = %(rate)d
    default.clock.allowed-rates = [ %(rates)s ]
    default.clock.quantum = %(quantum)d
    default.clock.min-quantum = %(quantum)d
    default.clock.max-quantum = %(quantum)d
    support.dbus = false
    mem.mlock-all = false
    log.level = 2
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.*       = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-access }
    { name = libpipewire-module-session-manager }
]
context.objects = [
    { factory = spa-node-factory
        args = {
            factory.name    = support.node.driver
            node.name       = test-clock
            node.group      = pipewire.dummy
            priority.driver = 20000
        }
    }
%(extra)s]
""" % {"rate": rates[0], "rates": " ".join(str(r) for r in rates), "quantum": QUANTUM,
           "extra": extra_objects}


class Session:
    """The private bus, daemon and session manager, and helpers to drive them."""

    def __init__(self, root, lv2_path):
        self.root = root
        self.log_dir = os.path.join(root, "logs")
        os.makedirs(self.log_dir)
        run = os.path.join(root, "run")
        os.makedirs(run, mode=0o700)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("PIPEWIRE_", "WIREPLUMBER_", "JACK_", "PULSE_", "SPA_"))
               and k not in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY")}
        env.update({
            "XDG_RUNTIME_DIR": run,
            "XDG_CONFIG_HOME": os.path.join(root, "config"),
            "XDG_STATE_HOME": os.path.join(root, "state"),
            "XDG_DATA_HOME": os.path.join(root, "data"),
            "HOME": os.path.join(root, "home"),
            "LV2_PATH": private_lv2_dir(root, lv2_path),
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(run, "bus"),
            "TMPDIR": root,
        })
        for key in ("XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "HOME"):
            os.makedirs(env[key], exist_ok=True)
        self.env = env
        self.run_dir = run

    def start(self, name, argv, env=None):
        binary = shutil.which(argv[0])
        if binary is None:
            fail("%s not found (binary %s)" % (name, argv[0]))
        log = open(os.path.join(self.log_dir, name + ".log"), "wb")
        proc = subprocess.Popen([binary] + argv[1:], env=env or self.env, stdout=log,
                                stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                start_new_session=True)
        _started.append((name, proc))
        return proc

    def log_of(self, name):
        try:
            with open(os.path.join(self.log_dir, name + ".log"), errors="replace") as f:
                return f.read()[-3000:]
        except OSError:
            return ""

    def wait_for(self, what, ready, watched=()):
        """Polls ready() until it returns something true; fails naming what
        never came, or the watched process that died meanwhile."""
        limit = time.monotonic() + STEP_TIMEOUT_SECONDS
        while time.monotonic() < limit:
            value = ready()
            if value:
                return value
            for name, proc in watched:
                if proc.poll() is not None:
                    fail("%s exited with status %d while waiting for %s\n%s"
                         % (name, proc.returncode, what, self.log_of(name)))
            time.sleep(POLL_SECONDS)
        fail("%s did not appear within %.0f s" % (what, STEP_TIMEOUT_SECONDS))

    def tool(self, argv, timeout=5):
        binary = shutil.which(argv[0])
        if binary is None:
            fail("binary %s not found" % argv[0])
        try:
            return subprocess.run([binary] + argv[1:], env=self.env, capture_output=True,
                                  text=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            return subprocess.CompletedProcess(argv, 124, "", "timed out")

    def start_bus(self):
        conf = os.path.join(self.root, "dbus.conf")
        with open(conf, "w") as f:
            f.write("""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
""" % os.path.join(self.run_dir, "bus"))
        bus = self.start("dbus-daemon", ["dbus-daemon", "--config-file=" + conf, "--nofork", "--nopidfile"])
        self.wait_for("the D-Bus session bus socket",
                      lambda: os.path.exists(os.path.join(self.run_dir, "bus")), [("dbus-daemon", bus)])

    def start_pipewire(self):
        conf = os.path.join(self.root, "daemon.conf")
        with open(conf, "w") as f:
            f.write(daemon_conf())
        daemon = self.start("pipewire", ["pipewire", "-c", conf])
        self.wait_for("the PipeWire daemon (socket pipewire-0 answering pw-cli info 0)",
                      lambda: os.path.exists(os.path.join(self.run_dir, "pipewire-0"))
                      and self.tool(["pw-cli", "info", "0"]).returncode == 0,
                      [("pipewire", daemon)])
        self.daemon = daemon

    def start_wireplumber(self):
        """Only the linking policy and default nodes: no device monitors, so
        no real sound card is touched, and state only under XDG_STATE_HOME."""
        wp = os.path.join(self.root, "wireplumber")
        if wireplumber_version() >= (0, 5):
            argv = self._wireplumber_05_config(wp)
        else:
            argv = self._wireplumber_04_config(wp)
        env = dict(self.env, WIREPLUMBER_CONFIG_DIR=wp)
        proc = self.start("wireplumber", argv, env=env)
        self.wait_for("WirePlumber (its \"default\" metadata)",
                      lambda: "default" in self.tool(["pw-metadata", "-n", "default"]).stdout,
                      [("wireplumber", proc), ("pipewire", self.daemon)])

    @staticmethod
    def _wireplumber_05_config(wp):
        """0.5 reads SPA-JSON only; its stock configuration has a profile with
        just the policy. The private folder, searched alone, holds the stock
        file, so that no wireplumber.conf.d of the host's adds a monitor back."""
        stock = "/usr/share/wireplumber/wireplumber.conf"
        if not os.path.isfile(stock):
            fail("WirePlumber's wireplumber.conf is missing (package wireplumber)")
        os.makedirs(wp)
        shutil.copy(stock, wp)
        return ["wireplumber", "--profile=policy"]

    @staticmethod
    def _wireplumber_04_config(wp):
        """0.4 reads Lua: the stock scripts of its two parts, each enabled alone."""
        stock = "/usr/share/wireplumber"
        for part, files, enable in (
                ("main", ["00-functions.lua", "40-device-defaults.lua"],
                 'load_module("metadata")\ndevice_defaults.enable()\n'),
                ("policy", ["00-functions.lua", "10-default-policy.lua"],
                 "default_policy.enable()\n")):
            d = os.path.join(wp, part + ".lua.d")
            os.makedirs(d)
            for name in files:
                if not os.path.isfile(os.path.join(stock, part + ".lua.d", name)):
                    fail("WirePlumber's %s.lua.d/%s is missing (package wireplumber)" % (part, name))
                shutil.copy(os.path.join(stock, part + ".lua.d", name), d)
            with open(os.path.join(d, "90-enable.lua"), "w") as f:
                f.write(enable)
        with open(os.path.join(wp, "wireplumber.conf"), "w") as f:
            f.write(WIREPLUMBER_CONF)
        return ["wireplumber"]

    def dump(self):
        result = self.tool(["pw-dump"])
        if result.returncode != 0:
            return []
        try:
            return json.loads(result.stdout)
        except ValueError:
            return []

    def node(self, name):
        for obj in self.dump():
            if obj.get("type") == "PipeWire:Interface:Node":
                props = obj.get("info", {}).get("props", {})
                if props.get("node.name") == name:
                    return obj
        return None

    def links(self):
        """Linked port pairs as ("node:port", "node:port") from pw-link."""
        result = self.tool(["pw-link", "-l", "-I"])
        pairs = set()
        source = None
        for line in result.stdout.splitlines():
            m = re.match(r"\s*\d+\s+(\S.*)$", line)
            if not m:
                continue
            text = m.group(1)
            peer = re.sub(r"^\|[-<>]+\s+\d+\s+", "", text).strip()
            if text.startswith("|->"):
                pairs.add((source, peer))
            elif text.startswith("|<-"):
                pairs.add((peer, source))
            else:
                source = text.strip()
        return pairs

    def create_sink(self, positions):
        props = ("{ factory.name = support.null-audio-sink node.name = %s media.class = Audio/Sink "
                 "audio.rate = %d audio.channels = %d audio.position = [ %s ] object.linger = true "
                 "monitor.channel-volumes = true priority.session = 2000 priority.driver = 0 }"
                 % (TEST_SINK, RATE, len(positions), " ".join(positions)))
        result = self.tool(["pw-cli", "create-node", "adapter", props])
        if result.returncode != 0:
            fail("pw-cli create-node for the null sink failed: " + result.stderr + result.stdout)
        self.wait_for("the null sink " + TEST_SINK, lambda: self.node(TEST_SINK))


    def wait_linked(self, what, pairs, watched=()):
        """Waits until every (output port, input port) pair is linked."""
        self.wait_for(what, lambda: set(pairs) <= self.links(), watched)

    def start_chain(self, config_path):
        """The file as its own PipeWire client process, exactly as shipped,
        through deploy/pipewire/run-standalone.sh: the stock client.conf
        copied under a private name, with the file in that name's .conf.d/."""
        if not os.path.isfile(STOCK_CLIENT_CONF):
            fail("no " + STOCK_CLIENT_CONF + " (package pipewire)")
        return self.start("filter-chain", ["sh", STANDALONE_SCRIPT, os.path.abspath(config_path)])

    def start_recorder(self, positions, path):
        return self.start("pw-record", [
            "pw-record", "--target", TEST_SINK, "--rate", str(RATE), "--format", "f32",
            "--channels", str(len(positions)), "--channel-map", channel_map(positions),
            "-P", "{ stream.capture.sink = true node.passive = true node.name = xolr4_test_recorder }", path])

    def play(self, target, positions, path, watched):
        """Plays a file into the set-up's sink and waits until it has ended."""
        player = self.start("pw-play", [
            "pw-play", "--target", target, "--rate", str(RATE),
            "--channels", str(len(positions)), "--channel-map", channel_map(positions), path])
        self.wait_for("the end of pw-play", lambda: player.poll() is not None, watched)
        if player.returncode != 0:
            fail("pw-play failed with status %d\n%s" % (player.returncode, self.log_of("pw-play")))

    def node_state(self, name):
        node = self.node(name)
        return node["info"].get("state") if node else None


def graph_settings(config_text):
    """Each plugin instance's controls as the file sets them, {name: settings},
    and each mixer's gains, {name: [gain of In 1, ...]}."""
    instances, mixers = {}, {}
    for m in re.finditer(r'type\s*=\s*(\w+)\s+name\s*=\s*(\w+)\s+(?:plugin\s*=\s*"([^"]+)"\s+)?'
                         r'(?:label\s*=\s*(\w+)\s+)?control\s*=\s*\{([^}]*)\}', config_text):
        kind, name, uri, label, body = m.groups()
        values = dict((k, float(v)) for k, v in re.findall(r'"([\w ]+)"\s*=\s*(-?[0-9.]+)', body))
        if kind == "lv2" and uri == model.URI:
            instances[name] = model.settings(**values)
        elif kind == "builtin" and label == "mixer":
            mixers[name] = [values.get("Gain %d" % i, 1.0) for i in range(1, 9)]
    return instances, mixers


def node_names(config_text):
    names = re.findall(r'^\s*node\.name\s*=\s*"([^"]+)"', config_text, re.M)
    if len(names) != 2:
        fail("expected the capture and playback node names in the file, found %r" % names)
    return names


def test_signal(n_inputs):
    """The input, one row per channel, and where its parts start (samples)."""
    tone = int(STARTUP_TONE_SECONDS * RATE)
    gap = int(GAP_SECONDS * RATE)
    spacing = int(IMPULSE_SPACING_SECONDS * RATE)
    total = tone + gap + n_inputs * spacing + int(TAIL_SECONDS * RATE)
    x = np.zeros((n_inputs, total))
    x[:, :tone] = AMPLITUDE * np.sin(2 * np.pi * STARTUP_TONE_HZ * np.arange(tone) / RATE)
    impulses = [tone + gap + c * spacing for c in range(n_inputs)]
    for c, at in enumerate(impulses):
        x[c, at] = AMPLITUDE
    return x, impulses


def expected_outputs(setup, instances, mixers, x):
    """Every output channel from the closed form, in the file's output order."""
    def split(name, signal):
        if name not in instances:
            fail("the file has no plugin instance named " + name)
        return model.apply(instances[name], RATE, signal)

    def band(channel, what):
        if what == "sub":
            left, right = split("left", x[0])[0], split("right", x[1])[0]
            gains = mixers["sum"]
            return mixers["sub"][0] * (gains[0] * left + gains[1] * right)
        if what.endswith(("low3", "mid3", "high3")):
            # A side's own three instances carry its prefix: left_low3 is
            # the low band of left_split1 through left_allpass2.
            kind = next(k for k in ("low3", "mid3", "high3") if what.endswith(k))
            prefix, what = what[:-len(kind)], kind
            low1, high1 = split(prefix + "split1", x[channel])
            if what == "low3":
                a, b = split(prefix + "allpass2", low1)
                gains = mixers[prefix + "lowsum"]
                return gains[0] * a + gains[1] * b
            low2, high2 = split(prefix + "split2", high1)
            return low2 if what == "mid3" else high2
        name, output = what.split(":")
        low, high = split(name, x[channel])
        return low if output == "low" else high

    return np.array([band(channel, what) for channel, what in setup["bands"]])


def align(recorded, expected):
    """The lag of the recording behind the input, from the cross-correlation
    of all channels together."""
    n = 1 << int(math.ceil(math.log2(recorded.shape[1] + expected.shape[1])))
    corr = np.zeros(n)
    for r, e in zip(recorded, expected):
        corr += np.fft.irfft(np.fft.rfft(r, n) * np.conj(np.fft.rfft(e, n)), n)
    return int(np.argmax(corr[:recorded.shape[1]]))


def db(value):
    return 20 * math.log10(max(value, 1e-30))


def rms(v):
    return float(np.sqrt(np.mean(np.square(v))))


def write_wav(path, x):
    wavio.write_float(path, RATE, list(x))


def play_file(session, target, setup, x, watched):
    """Plays x into the set-up's sink. The recorder's link is passive, as is
    the set-up's own link to the sink, so the graph runs only while something
    plays into the set-up: when the player has drained, the recording holds
    everything the graph made."""
    path = os.path.join(session.root, "input-%d.wav" % len(os.listdir(session.root)))
    write_wav(path, x)
    session.play(target, setup["inputs"], path, watched)


def stop_recorder(session, recorder, path):
    """SIGINT makes pw-record finish its WAV header."""
    os.killpg(recorder.pid, signal.SIGINT)
    try:
        recorder.wait(timeout=5)
    except subprocess.TimeoutExpired:
        fail("pw-record did not stop on SIGINT")
    rate, channels = wavio.read(path)
    if rate != RATE:
        fail("the recording is at %d Hz, not %d" % (rate, RATE))
    return np.array(channels, dtype=float)


def tolerance(instances):
    """The closed-form rule of every host check (tolerance.py) at the lowest
    cutoff of the set-up. Its signal is seconds of tone and noise through a
    graph of instances and PipeWire's float mixing, so each output sample
    sums many more rounded products than an impulse's: the allowance is 24
    impulses of the signal's amplitude (the set-ups' errors measure a third
    to a half of it). A glide from the defaults, a wrong cutoff or a sample
    of offset is off by 1e-3 or more."""
    lowest = min(s["cutoff"] for s in instances.values())
    return against_closed_form(RATE, lowest, scale=24 * AMPLITUDE)


def run_once(session, recorder_path, target, setup, x, watched):
    """Records while x plays; returns the recording as rows of samples."""
    recorder = session.start_recorder(setup["outputs"], recorder_path)
    session.wait_linked("the links from the null sink's monitor to pw-record",
                        [("%s:monitor_%s" % (TEST_SINK, p), "xolr4_test_recorder:input_%s" % p)
                         for p in setup["outputs"]], watched + [("pw-record", recorder)])
    play_file(session, target, setup, x, watched)
    return stop_recorder(session, recorder, recorder_path)


def compare(checks, label, setup, recorded, expected, parts, tol):
    """Aligns the recording with the closed form and checks every channel;
    returns the aligned recording.

    Each part of the signal (the tone, each impulse) is aligned on its own:
    on a loaded machine a cycle the graph misses inserts silence, moving
    what follows by a quantum, which says nothing about the set-up. Within
    a part every sample must match."""
    if recorded.shape[0] != expected.shape[0]:
        fail("%s: recorded %d channels, expected %d" % (label, recorded.shape[0], expected.shape[0]))
    if not np.any(recorded):
        fail("%s: the recording is silent: the graph did not run" % label)
    got = np.zeros_like(expected)
    lags = []
    for start, end in parts:
        part = np.zeros_like(expected)
        part[:, start:end] = expected[:, start:end]
        lag = align(recorded, part)
        if lag + end > recorded.shape[1]:
            fail("%s: the recording ends before the output of samples %d to %d of the input"
                 % (label, start, end))
        got[:, start:end] = recorded[:, lag + start:lag + end]
        lags.append(lag)
    print("%s: output %s samples behind the input, tolerance %.1e"
          % (label, " / ".join(str(lag) for lag in lags), tol))
    for c, (channel, what) in enumerate(setup["bands"]):
        err = np.abs(got[c] - expected[c])
        print("  %-4s %-12s peak %.4f, largest error %.2e at sample %d"
              % (setup["outputs"][c], what, np.max(np.abs(expected[c])), err.max(), err.argmax()))
        checks.expect(err.max() <= tol, "%s: output %s is not %s as the file says"
                      % (label, setup["outputs"][c], what))
    return got


def check_startup(checks, setup, got, expected):
    """The first samples the graph ran: at the configured settings from rest,
    or gliding from the defaults?"""
    window = int(STARTUP_WINDOW_SECONDS * RATE)
    tone_rms = AMPLITUDE / math.sqrt(2)
    for c, (channel, what) in enumerate(setup["bands"]):
        measured = db(rms(got[c, :window]) / tone_rms)
        model_db = db(rms(expected[c, :window]) / tone_rms)
        print("  start-up %-4s %-12s %.0f Hz tone, first %.0f ms: %.1f dB RMS (closed form from rest %.1f dB)"
              % (setup["outputs"][c], what, STARTUP_TONE_HZ, STARTUP_WINDOW_SECONDS * 1000,
                 measured, model_db))
        checks.expect(abs(measured - model_db) <= STARTUP_TOLERANCE_DB,
                      "output %s does not start at the configured settings" % setup["outputs"][c])


def check_sums(checks, setup, got, impulses, mixers):
    """From the recording alone: the bands of each impulse sum flat, and the
    two sides carry the same responses."""
    spacing = int(IMPULSE_SPACING_SECONDS * RATE)
    bins = np.arange(spacing // 2 + 1) * RATE / spacing
    audible = (bins >= 20) & (bins <= 20000)
    for k, group in enumerate(setup.get("flat", [])):
        total = np.zeros(spacing)
        for c in group:
            segment = got[c, impulses[k]:impulses[k] + spacing] / AMPLITUDE
            if setup["bands"][c][1] == "sub":
                segment = segment / (mixers["sub"][0] * mixers["sum"][k])
            total += segment
        magnitude = np.array([db(v) for v in np.abs(np.fft.rfft(total))[audible]])
        worst = np.max(np.abs(magnitude))
        print("  impulse on input %d: %s sum flat within %.4f dB (worst at %.0f Hz)"
              % (k, " + ".join(setup["outputs"][c] for c in group), worst,
                 bins[audible][np.argmax(np.abs(magnitude))]))
        checks.expect(worst <= FLAT_TOLERANCE_DB, "the bands of input %d do not sum flat" % k)
    for a, b in setup.get("alike", []):
        side_a = got[a, impulses[0]:impulses[0] + spacing]
        side_b = got[b, impulses[1]:impulses[1] + spacing]
        diff = np.max(np.abs(side_a - side_b))
        print("  %s and %s alike within %.1e" % (setup["outputs"][a], setup["outputs"][b], diff))
        checks.expect(diff <= ALIKE_TOLERANCE, "%s and %s differ" % (setup["outputs"][a], setup["outputs"][b]))


def check_delay(checks, setup, got, expected_undelayed, k, impulse, symbol_changes):
    """The band a delay was set on lands on its sample: the shift that best
    matches the undelayed closed form is round(rate x ms / 1000)."""
    spacing = int(IMPULSE_SPACING_SECONDS * RATE)
    for c, (channel, what) in enumerate(setup["bands"]):
        output = what.split(":")[-1]
        ms = symbol_changes.get(output + "Delay")
        if ms is None or channel != k:
            continue
        want = model.delay_samples(ms, RATE)
        ref = expected_undelayed[c, impulse:impulse + spacing]
        errors = [np.max(np.abs(got[c, impulse + shift:impulse + shift + spacing] - ref))
                  for shift in range(0, 4 * want + 4)]
        shift = int(np.argmin(errors))
        print("  %s %s delayed by %d samples (%.2f ms at %d Hz: %d)"
              % (setup["outputs"][c], what, shift, ms, RATE, want))
        checks.expect(shift == want, "output %s delayed by %d samples, not %d"
                      % (setup["outputs"][c], shift, want))


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        sys.exit(2)
    config_path, lv2_path = sys.argv[1], sys.argv[2]
    keep = "--keep" in sys.argv[3:]
    name = os.path.basename(config_path)
    if name not in SETUPS:
        fail("no expectations written down for " + name)
    setup = SETUPS[name]
    with open(config_path) as f:
        config_text = f.read()
    instances, mixers = graph_settings(config_text)
    capture_name, playback_name = node_names(config_text)
    checks = Checks()

    root = tempfile.mkdtemp(prefix="xolr4-pw-")
    atexit.register(stop_all)
    signal.signal(signal.SIGALRM, on_deadline)
    signal.signal(signal.SIGTERM, on_deadline)
    signal.alarm(int(DEADLINE_SECONDS))
    began = time.monotonic()
    x, impulses = test_signal(len(setup["inputs"]))
    runtime = setup.get("runtime")
    try:
        session = Session(root, lv2_path)
        session.start_bus()
        session.start_pipewire()
        session.start_wireplumber()
        session.create_sink(setup["outputs"])
        watched = [("pipewire", session.daemon)]
        chain = session.start_chain(config_path)
        watched.append(("filter-chain", chain))
        session.wait_linked("the links from %s to the null sink" % playback_name,
                            [("%s:output_%s" % (playback_name, p), "%s:playback_%s" % (TEST_SINK, p))
                             for p in setup["outputs"]], watched)
        if keep:
            print(session.tool(["pw-cli", "enum-params", capture_name, "Props"]).stdout)
        # The set-up's link to the sink and the recorder's are passive, so
        # nothing runs the graph before the player: its first samples are
        # the test's.
        state = session.node_state(capture_name)
        print("%s before playing: %s" % (capture_name, state))
        checks.expect(state != "running", "the set-up ran before the test played into it")
        ready = time.monotonic()
        recorded = run_once(session, os.path.join(root, "recorded.wav"), capture_name, setup, x, watched)
        played = time.monotonic()
        if runtime:
            instance, changes = runtime
            params = " ".join('"%s:%s" %r' % (instance, k, v) for k, v in changes.items())
            result = session.tool(["pw-cli", "set-param", capture_name, "Props",
                                   "{ params = [ %s ] }" % params])
            if result.returncode != 0:
                fail("pw-cli set-param failed: " + result.stderr + result.stdout)
            lead_in = int(RUNTIME_LEAD_IN_SECONDS * RATE)
            spacing = int(IMPULSE_SPACING_SECONDS * RATE)
            x2 = np.zeros((len(setup["inputs"]), lead_in + len(setup["inputs"]) * spacing
                           + int(TAIL_SECONDS * RATE)))
            impulses2 = [lead_in + c * spacing for c in range(len(setup["inputs"]))]
            for c, at in enumerate(impulses2):
                x2[c, at] = AMPLITUDE
            recorded2 = run_once(session, os.path.join(root, "recorded-2.wav"), capture_name,
                                 setup, x2, watched)
    finally:
        stop_all()
        if keep:
            print("kept " + root)
        else:
            shutil.rmtree(root, ignore_errors=True)

    tol = tolerance(instances)
    expected = expected_outputs(setup, instances, mixers, x)
    spacing = int(IMPULSE_SPACING_SECONDS * RATE)
    parts = [(0, impulses[0])] + [(at, at + spacing) for at in impulses]
    got = compare(checks, "as shipped", setup, recorded, expected, parts, tol)
    check_startup(checks, setup, got, expected)
    check_sums(checks, setup, got, impulses, mixers)
    if runtime:
        instance, changes = runtime
        changed = dict(instances)
        changed[instance] = model.settings(**dict(
            {k: v for k, v in instances[instance].items()}, **changes))
        expected2 = expected_outputs(setup, changed, mixers, x2)
        got2 = compare(checks, "after pw-cli set-param %r" % changes, setup, recorded2, expected2,
                       [(at, at + spacing) for at in impulses2], tolerance(changed))
        undelayed = dict(changed)
        undelayed[instance] = model.settings(**dict(changed[instance], lowDelay=0, highDelay=0))
        for k, at in enumerate(impulses2):
            check_delay(checks, setup, got2, expected_outputs(setup, undelayed, mixers, x2), k, at,
                        changes)
    sys.exit(checks.exit_status("; ready after %.2f s, first recording %.2f s, whole check %.2f s"
                                % (ready - began, played - ready, time.monotonic() - began)))


if __name__ == "__main__":
    main()
