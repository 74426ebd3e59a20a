"""Live through JACK, as a user runs it: jackd on its dummy backend, jalv
hosting the plugin, and two JACK clients of this script, one playing into the
plugin and one recording both bands. Everything the script hears is compared
with the closed form (scripts/crossover_model.py):

- start-up: jalv is started with controls on its command line
  (-c cutoff=2000) while a 300 Hz tone is already playing, and the tone is
  connected to the plugin as soon as jalv's ports appear. From the tone's
  first sample both bands are the closed form of the requested settings: jalv
  hands the plugin those values before activating it, and the plugin starts
  at them. Had it glided from the defaults (500 Hz) instead, the cutoff would
  still be measurably short of 2 kHz when the tone arrived: the check works
  out where such a glide would be by then (from the time since jalv was
  started, which bounds the time since activation) and is repeated with a
  fresh jalv unless that is well outside the tolerance.
- an impulse at those settings;
- `presets` and `preset URI` on jalv's console: an impulse after the preset,
  against the closed form of the preset's values;
- `set SYMBOL VALUE` on jalv's console: the same after two controls changed.

Everything runs under a private server name, with HOME, XDG_RUNTIME_DIR and
LV2_PATH in a temporary folder; jackd and jalv are stopped by process id also
when a check fails, and the whole run has a hard time limit.

usage: jack_check.py BUNDLE_PARENT LV2_VOCABULARY_DIR
"""

import math
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import crossover_model as model  # noqa: E402
from render_check import PRESETS  # noqa: E402
from tolerance import against_closed_form  # noqa: E402
from collected_failures import Checks  # noqa: E402

RATE = 48000
PERIOD_FRAMES = 256  # short, so that the plugin's first cycles on silence are few
TIME_LIMIT_SECONDS = 60  # the whole run, daemons included
STEP_LIMIT_SECONDS = 10  # one daemon, port or console reply to appear
CLIENT_TIMEOUT_MS = 2000  # jackd -t: a busy machine delays cycles instead of dropping them

JALV_CLIENT = "xolr4"
PLAYER_CLIENT = "xolr4-check-player"
RECORDER_CLIENT = "xolr4-check-recorder"

START_CONTROLS = {"cutoff": 2000}
TONE_HZ = 300.0
TONE_AMPLITUDE = 0.5
TONE_SECONDS = 0.15  # how long the tone plays on once connected
FIRST_WINDOW_SECONDS = 0.02  # the start-up window the high band's RMS is taken over
# A change of the cutoff glides in log-frequency with this time constant.
GLIDE_TIME_CONSTANT_SECONDS = 0.02
# A start-up glide from the defaults must have been this many tolerances off
# the closed form when the tone arrived, or the start-up is tried again. The
# estimate holds the glide where it was at the tone's arrival; over the
# 20 ms compared it shrinks by a factor e, which the margin covers.
GLIDE_MARGIN = 4.0
START_ATTEMPTS = 3
# Every glide has landed on its target well within this (see lv2host.py).
SETTLE_SECONDS = 0.5
IMPULSE_WINDOW_SECONDS = 0.25  # the lowest cutoff here is 1 kHz: long decayed
QUIET_BEFORE_SECONDS = 0.05  # compared as silence in front of each impulse

PRESET_LABEL = "Gentle 3 kHz, 12 dB/oct"
CONSOLE_SETS = {"cutoff": 1000, "invertHigh": 1}


class CheckError(Exception):
    pass


class TimeLimit(Exception):
    pass


def require(binary, package):
    path = shutil.which(binary)
    if path is None:
        raise CheckError("%s not found (Debian package %s)" % (binary, package))
    return path


def deadline(what, seconds=STEP_LIMIT_SECONDS):
    end = time.monotonic() + seconds

    def expired():
        if time.monotonic() > end:
            raise CheckError("%s within %g s" % (what, seconds))
        return False

    return expired


def private_environment(tmp, server, bundle_parent, vocabulary_dir):
    """Nothing a user's own JACK set-up or LV2 folders could change."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("JACK_")}
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    lv2 = os.path.join(tmp, "lv2")
    os.makedirs(lv2)
    for name in os.listdir(bundle_parent):
        os.symlink(os.path.join(bundle_parent, name), os.path.join(lv2, name))
    # The vocabularies only (bundles without a binary), so no other plugin
    # on this machine can take part.
    for name in os.listdir(vocabulary_dir):
        path = os.path.join(vocabulary_dir, name)
        if (name.endswith(".lv2") and not os.path.exists(os.path.join(lv2, name))
                and not any(f.endswith(".so") for f in os.listdir(path))):
            os.symlink(path, os.path.join(lv2, name))
    for var in ("HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"):
        env[var] = os.path.join(tmp, var.lower())
        os.makedirs(env[var], mode=0o700)
    env.update(JACK_DEFAULT_SERVER=server, JACK_NO_START_SERVER="1",
               JACK_NO_AUDIO_RESERVATION="1", LV2_PATH=lv2)
    return env


class Player:
    """Plays, by absolute JACK frame: scheduled signals and a tone that stops
    at a given frame. What it sent is worked out again from the same rules."""

    def __init__(self, server):
        self.client = jack.Client(PLAYER_CLIENT, use_exact_name=True, no_start_server=True,
                                  servername=server)
        self.port = self.client.outports.register("out")
        self.segments = []  # (first frame, samples)
        # The tone starts, at phase 0, in the first cycle in which the
        # player's port is connected, and plays until tone_stop.
        self.tone_armed = False
        self.tone_origin = None
        self.tone_stop = math.inf
        self.client.set_process_callback(self._process)

    def arm_tone(self):
        self.tone_origin = None
        self.tone_stop = math.inf
        self.tone_armed = True

    def signal(self, first, count):
        """What the player sent in frames [first, first + count)."""
        out = np.zeros(count)
        frames = np.arange(first, first + count)
        if self.tone_origin is not None:
            on = (frames >= self.tone_origin) & (frames < self.tone_stop)
            phase = ((frames[on] - self.tone_origin) % RATE) / RATE
            out[on] = TONE_AMPLITUDE * np.sin(2.0 * np.pi * TONE_HZ * phase)
        for start, samples in list(self.segments):
            lo, hi = max(first, start), min(first + count, start + len(samples))
            if lo < hi:
                out[lo - first:hi - first] += samples[lo - start:hi - start]
        return out

    def _process(self, frames):
        now = self.client.last_frame_time
        if self.tone_armed and self.tone_origin is None and self.port.number_of_connections > 0:
            self.tone_origin = now
        self.port.get_array()[:] = self.signal(now, frames)


class Recorder:
    """Records both bands, each cycle with its first frame."""

    def __init__(self, server):
        self.client = jack.Client(RECORDER_CLIENT, use_exact_name=True, no_start_server=True,
                                  servername=server)
        self.low = self.client.inports.register("low")
        self.high = self.client.inports.register("high")
        self.cycles = []  # (first frame, low, high)
        self.xruns = 0
        self.port_seen = set()  # jalv's ports announced so far
        self.ports_ready = threading.Event()
        self.client.set_process_callback(self._process)
        self.client.set_xrun_callback(self._xrun)
        self.client.set_port_registration_callback(self._port, only_available=False)

    def _process(self, frames):
        self.cycles.append((self.client.last_frame_time, self.low.get_array().copy(),
                            self.high.get_array().copy()))

    def _xrun(self, delay):
        self.xruns += 1

    def _port(self, port, register):
        name = port.name if port is not None else ""
        if register and name.startswith(JALV_CLIENT + ":"):
            self.port_seen.add(name)
            if all(JALV_CLIENT + ":" + s in self.port_seen for s in ("in", "low", "high")):
                self.ports_ready.set()

    def forget_ports(self):
        self.port_seen = set()
        self.ports_ready.clear()

    def window(self, first, count):
        """Both bands over frames [first, first + count), once recorded."""
        expired = deadline("the recorder did not receive frames %d to %d" % (first, first + count))
        while not self.cycles or self.cycles[-1][0] + len(self.cycles[-1][1]) < first + count:
            expired()
            time.sleep(0.005)
        cycles = [c for c in list(self.cycles) if c[0] + len(c[1]) > first and c[0] < first + count]
        starts = [c[0] for c in cycles]
        if starts[0] > first or any(b - a != len(c[1]) for a, b, c in zip(starts, starts[1:], cycles)):
            raise CheckError("the recorder missed cycles between frames %d and %d" % (first, first + count))
        low = np.concatenate([c[1] for c in cycles]).astype(float)
        high = np.concatenate([c[2] for c in cycles]).astype(float)
        return low[first - starts[0]:][:count], high[first - starts[0]:][:count]

    def first_sound(self, after):
        """The first frame of the first cycle from `after` on in which the low
        band is not silent; None if none yet."""
        for start, low, _ in list(self.cycles):
            if start >= after and np.any(low != 0.0):
                return start
        return None


class Jalv:
    """jalv on its console: commands in, replies collected line by line."""

    def __init__(self, env, controls, log):
        # jalv's replies go through stdio, which holds them back when writing
        # to a pipe; line buffering hands each one over as it is printed.
        cmd = [require("stdbuf", "coreutils"), "-oL", require("jalv", "jalv"), "-n", JALV_CLIENT, "-x"]
        for sym, v in controls.items():
            cmd += ["-c", "%s=%r" % (sym, float(v))]
        self.proc = subprocess.Popen(cmd + [model.URI], env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True, bufsize=1)
        self.lines = queue.Queue()
        self.log = log
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.log.append("jalv: " + line.rstrip())
            # The console's prompt comes before the reply on the same line.
            self.lines.put(re.sub(r"^(> )+", "", line.rstrip()))

    def command(self, text, until):
        """Sends a console command; returns its reply lines, up to the one
        for which until(line) holds."""
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()
        expired = deadline("jalv did not answer `%s`" % text)
        reply = []
        while True:
            expired()
            if self.proc.poll() is not None and self.lines.empty():
                raise CheckError("jalv exited (%d) after `%s`" % (self.proc.returncode, text))
            try:
                line = self.lines.get(timeout=0.1)
            except queue.Empty:
                continue
            reply.append(line)
            if until(line):
                return reply

    def stop(self):
        stop_process(self.proc, close_stdin=True)


def stop_process(proc, close_stdin=False):
    if proc.poll() is not None:
        return
    try:
        if close_stdin:
            proc.stdin.close()  # jalv quits at the end of its input
            proc.wait(timeout=2)
            return
    except (subprocess.TimeoutExpired, OSError):
        pass
    proc.terminate()
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def values_line(settings):
    """until() for a reply that has reached the last of the given settings."""
    last = list(settings)[-1]
    return lambda line: re.match(r"%s = (\S+)$" % last, line) is not None


def parse_values(reply):
    return {m.group(1): float(m.group(2))
            for m in (re.match(r"(\w+) = (\S+)$", line) for line in reply) if m}


def compare(c, name, settings, got, expected, tol):
    for band, g, e in zip(("low", "high"), got, expected):
        err = np.max(np.abs(g - e))
        print("  %s band: largest error %.3g (allowed %.3g)" % (band, err, tol))
        c.expect(err <= tol, "%s: %s band is %.3g off the closed form of %s (allowed %.3g)"
                 % (name, band, err, settings, tol))


def rms_db(x, reference):
    return 20.0 * math.log10(max(np.sqrt(np.mean(np.square(x))), 1e-30) / reference)


def glide_left(settings, x, seconds):
    """How far off the closed form the first FIRST_WINDOW_SECONDS of x would
    come out had the cutoff been gliding from its default for `seconds`
    before x began, taken as frozen where the glide had got to; and that
    cutoff."""
    default = model.CONTROLS["cutoff"][2]
    share = math.exp(-seconds / GLIDE_TIME_CONSTANT_SECONDS)
    cutoff = settings["cutoff"] * (default / settings["cutoff"]) ** share
    n = int(FIRST_WINDOW_SECONDS * RATE)
    target = model.apply(settings, RATE, x)
    glided = model.apply(dict(settings, cutoff=cutoff), RATE, x)
    return max(np.max(np.abs(a[:n] - b[:n])) for a, b in zip(target, glided)), cutoff


def start_up(c, env, player, recorder, log):
    """Starts jalv with START_CONTROLS and connects the tone as soon as
    jalv's ports appear; checks what the plugin made of the tone from its
    first sample. Returns the running jalv."""
    settings = model.settings(**START_CONTROLS)
    for attempt in range(1, START_ATTEMPTS + 1):
        recorder.forget_ports()
        player.arm_tone()
        started = recorder.client.frame_time
        spawned = time.monotonic()
        jalv = Jalv(env, START_CONTROLS, log)
        try:
            while not recorder.ports_ready.wait(0.01):
                if jalv.proc.poll() is not None:
                    raise CheckError("jalv exited (%d) before its ports appeared" % jalv.proc.returncode)
                if time.monotonic() - spawned < STEP_LIMIT_SECONDS:
                    continue
                missing = [JALV_CLIENT + ":" + s for s in ("in", "low", "high")
                           if JALV_CLIENT + ":" + s not in recorder.port_seen]
                raise CheckError("jalv's port %s never appeared" % ", ".join(missing))
            expired = deadline("jalv's ports could not be connected")
            pairs = [(JALV_CLIENT + ":low", recorder.low), (JALV_CLIENT + ":high", recorder.high),
                     (player.port, JALV_CLIENT + ":in")]
            for src, dst in pairs:  # the input last: the bands are recorded from its first cycle
                while True:
                    try:
                        recorder.client.connect(src, dst)
                        break
                    except jack.JackError:
                        expired()
                        time.sleep(0.001)
            player.tone_stop = recorder.client.frame_time + int(TONE_SECONDS * RATE)
            expired = deadline("the tone never reached jalv's bands")
            while recorder.first_sound(started) is None:
                expired()
                time.sleep(0.005)
            first = recorder.first_sound(started)
            since = (first - started) / RATE
            glide_error, glide_cutoff = glide_left(settings, player.signal(first, RATE // 10), since)
            tol = against_closed_form(RATE, settings["cutoff"], scale=8.0 * TONE_AMPLITUDE)
            print("- start-up, attempt %d: the tone reached the plugin %.1f ms after jalv was started, "
                  "%d frames after it began; a glide from the defaults would still be at %.2f Hz, "
                  "%.3g off the closed form (%.1f tolerances)"
                  % (attempt, 1000 * since, first - player.tone_origin, glide_cutoff, glide_error,
                     glide_error / tol))
            if glide_error >= GLIDE_MARGIN * tol and player.tone_stop - first >= FIRST_WINDOW_SECONDS * RATE:
                break
            print("  too late to tell a glide from a start at the settings; once more")
        except BaseException:
            jalv.stop()
            raise
        jalv.stop()
        player.tone_armed = False
        player.tone_origin = None
        # A fresh start: wait for the tone's tail to leave the recording.
        recorder.window(recorder.client.frame_time + RATE // 10, 1)
    else:
        raise CheckError("in %d attempts the tone never reached the plugin early enough to tell a "
                         "glide from the defaults" % START_ATTEMPTS)

    # The tone, its end and what follows, all at the start-up settings.
    n = int(TONE_SECONDS * RATE)
    x = player.signal(first, n)
    low, high = recorder.window(first, n)
    ref_low, ref_high = model.apply(settings, RATE, x)
    _, default_high = model.apply(model.settings(), RATE, x)
    head = int(FIRST_WINDOW_SECONDS * RATE)
    tone_rms = TONE_AMPLITUDE / math.sqrt(2.0)
    print("  high band RMS over the first %g ms: %.1f dB re the tone; closed form at the settings "
          "%.1f dB, at the defaults %.1f dB"
          % (1000 * FIRST_WINDOW_SECONDS, rms_db(high[:head], tone_rms),
             rms_db(ref_high[:head], tone_rms), rms_db(default_high[:head], tone_rms)))
    tol = against_closed_form(RATE, settings["cutoff"], scale=8.0 * TONE_AMPLITUDE)
    compare(c, "start-up tone", START_CONTROLS, (low, high), (ref_low, ref_high), tol)
    return jalv


def impulse_at_settled(player, recorder):
    """Schedules an impulse once every glide of a change just made has
    landed; returns the frame of the impulse."""
    at = recorder.client.frame_time + int(SETTLE_SECONDS * RATE)
    player.segments.append((at, np.array([1.0])))
    return at


def check_impulse(c, name, controls, player, recorder):
    settings = model.settings(**controls)
    at = impulse_at_settled(player, recorder)
    quiet = int(QUIET_BEFORE_SECONDS * RATE)
    n = int(IMPULSE_WINDOW_SECONDS * RATE)
    low, high = recorder.window(at - quiet, quiet + n)
    ref_low, ref_high = model.impulse_responses(settings, RATE, n)
    silence = np.zeros(quiet)
    compare(c, name, controls, (low, high),
            (np.concatenate([silence, ref_low]), np.concatenate([silence, ref_high])),
            against_closed_form(RATE, settings["cutoff"]))


def run_checks(tmp, bundle_parent, vocabulary_dir):
    server = "xolr4-check-%d" % os.getpid()
    env = private_environment(tmp, server, bundle_parent, vocabulary_dir)
    os.environ.clear()
    os.environ.update(env)  # the script's own JACK clients
    jackd = require("jackd", "jackd2")
    jack_wait = require("jack_wait", "jackd2 on Debian 12, jack-example-tools on 13")
    require("jalv", "jalv")
    c = Checks()
    log = []
    procs = []
    clients = []
    jalv = None
    try:
        with open(os.path.join(tmp, "jackd.log"), "w") as jackd_log:
            server_proc = subprocess.Popen(
                [jackd, "-n", server, "-S", "-r", "-t", str(CLIENT_TIMEOUT_MS),
                 "-d", "dummy", "-r", str(RATE), "-p", str(PERIOD_FRAMES)],
                env=env, stdout=jackd_log, stderr=subprocess.STDOUT)
        procs.append(server_proc)
        wait = subprocess.run([jack_wait, "-s", server, "-w", "-t", str(STEP_LIMIT_SECONDS)],
                              env=env, capture_output=True, text=True)
        if server_proc.poll() is not None or "server is available" not in wait.stdout:
            with open(os.path.join(tmp, "jackd.log")) as f:
                raise CheckError("jackd did not start:\n" + f.read())

        player, recorder = Player(server), Recorder(server)
        clients += [player.client, recorder.client]
        for client in clients:
            client.activate()
        if player.client.samplerate != RATE or player.client.blocksize != PERIOD_FRAMES:
            raise CheckError("jackd runs at %d Hz, %d frames" % (player.client.samplerate,
                                                                 player.client.blocksize))

        jalv = start_up(c, env, player, recorder, log)
        procs.append(jalv.proc)

        print("- impulse at the start-up settings " + str(START_CONTROLS))
        check_impulse(c, "start-up settings", START_CONTROLS, player, recorder)

        reply = jalv.command("presets", lambda line: PRESET_LABEL in line)
        listed = dict(m.groups()[::-1] for m in (re.match(r"(\S+) \((.*)\)$", line) for line in reply) if m)
        preset = PRESETS[PRESET_LABEL]
        full = dict(model.settings(**preset))
        print("- `preset %s` (%s)" % (listed[PRESET_LABEL], PRESET_LABEL))
        values = parse_values(jalv.command("preset " + listed[PRESET_LABEL], values_line(full)))
        c.expect(values == full, "after the preset jalv shows %s, not %s" % (values, full))
        check_impulse(c, "preset " + PRESET_LABEL, preset, player, recorder)

        for sym, v in CONSOLE_SETS.items():
            print("- `set %s %g`" % (sym, v))
            reply = jalv.command("set %s %g" % (sym, v), values_line({sym: v}))
            c.expect(parse_values(reply).get(sym) == v, "`set %s %g` answered %s" % (sym, v, reply))
        check_impulse(c, "preset, then " + str(CONSOLE_SETS), dict(preset, **CONSOLE_SETS),
                      player, recorder)
        # Harmless as long as every frame arrived and matched: with -S the
        # server waits for late clients instead of dropping their output.
        print("%d xruns" % recorder.xruns)
    except BaseException:
        if log:
            print("\n".join(log[-40:]))
        raise
    finally:
        if jalv is not None:
            jalv.stop()
        for client in clients:
            client.deactivate()
            client.close()
        for proc in reversed(procs):
            stop_process(proc)
    return c


def main():
    bundle_parent, vocabulary_dir = (os.path.abspath(a) for a in sys.argv[1:3])

    def out_of_time(signum, frame):
        raise TimeLimit("the JACK check ran out of its %d s" % TIME_LIMIT_SECONDS)

    signal.signal(signal.SIGALRM, out_of_time)
    signal.alarm(TIME_LIMIT_SECONDS)
    began = time.monotonic()
    try:
        with tempfile.TemporaryDirectory(prefix="xolr4-jack-") as tmp:
            checks = run_checks(tmp, bundle_parent, vocabulary_dir)
    except (CheckError, TimeLimit) as e:
        print("FAIL: %s" % e)
        return 1
    finally:
        signal.alarm(0)
    return checks.exit_status(", in %.1f s" % (time.monotonic() - began))


if __name__ == "__main__":
    try:
        import jack
    except ImportError:
        print("FAIL: Python's jack module not found (Debian package python3-jack-client)")
        sys.exit(1)
    sys.exit(main())
