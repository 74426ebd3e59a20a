"""The DAC guard of `xolr4 install`, in a private PipeWire standing in for a
user's session whose WirePlumber reads HOME/.config/wireplumber as a user's
does (tests/pipewire/live_session.py).

A null sink named by the set-up's target.object stands in for the DAC; it
has the highest priority.session, so WirePlumber makes it the default sink,
the worst case. Two stereo players of broadband noise run throughout and
start again at once whenever PipeWire goes, as a desktop player reconnects:
one plays to the default sink, one to the DAC by name. Every DAC channel is
recorded from the null sink's monitor by a recorder linked port by port with
pw-link after each start; pw-mon, started after each start of the daemon and
before WirePlumber, logs every link made, so that a link into the DAC in the
moment before the recorder is linked is seen too. In turn:
  - no set-up installed: the players reach the DAC full range, and the
    measure below says so (it can fail);
  - install of a file without target.object: refused as a safety matter,
    nothing written;
  - install before its restart: status says the guard is not in force yet;
  - install: only the drop-in and the guard's files appear in the
    configuration. Across its restart and after it, on each tweeter
    channel, in every 20 ms window, the energy from two octaves below its
    cutoff down stays 40 dB under the player's own there, while the band
    itself arrives; no link into the DAC but the crossover's, ever; status
    says the guard is on;
  - a link made by hand from a player into the DAC is destroyed;
  - save and the restart that loads it: as for install;
  - the crossover absent (its filter-chain module destroyed; the same
    set-up run as a client of its own, whose coming is recorded whole, then
    killed; the plugin missing when PipeWire starts): the tweeter channels
    stay 90 dB under the player's level, and status and check say that the
    DAC is silent and how to get out;
  - uninstall: as for install up to its restart; after it the guard is gone
    (a player reaches the DAC again) and the configuration trees are as
    they were before install, but for the copy uninstall keeps.

usage: dac_guard_check.py XOLR4_BINARY LV2_PATH [--keep]
"""

import os
import re
import signal
import subprocess
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import setup_splits_check as pc  # noqa: E402
import live_session as ls  # noqa: E402
from collected_failures import Checks  # noqa: E402

DEADLINE_SECONDS = 300.0
WAIT_SECONDS = ls.RESTART_WAIT_SECONDS
RATE = ls.RATES[0]
DAC = ls.TEST_SINK
POSITIONS = ls.DAC_POSITIONS

# The players: noise at this RMS, long enough that a player never ends
# between restarts.
PLAYER_RMS = 0.1
NOISE_SECONDS = 40.0
PLAYERS = {"xolr4_test_player_default": None, "xolr4_test_player_by_name": DAC}
RESTART_PAUSE_SECONDS = 0.01  # between a player's exit and its next start

WINDOW_SECONDS = 0.020
OCTAVES_BELOW = 2.0  # the range judged: from cutoff / 2^2 down
BAND_MARGIN_DB = 40.0
ABSENT_MARGIN_DB = 90.0
PLAY_SECONDS = 1.5  # recorded in each steady state
RECORDER = "xolr4_test_recorder"


def windows(x, rate):
    n = int(round(WINDOW_SECONDS * rate))
    k = len(x) // n
    return x[:k * n].reshape(k, n)


def range_energy(x, rate, low_hz, high_hz):
    """Per 20 ms window (Hann, so that the band's energy does not leak into
    the range judged), the energy between low_hz and high_hz."""
    frames = windows(x, rate)
    if len(frames) == 0:
        return np.zeros(0)
    spectrum = np.abs(np.fft.rfft(frames * np.hanning(frames.shape[1]), axis=1)) ** 2
    f = np.fft.rfftfreq(frames.shape[1], 1.0 / rate)
    return spectrum[:, (f >= low_hz) & (f <= high_hz)].sum(axis=1)


def linked_part(y):
    """The part of one channel's recording from its first sample that is not
    0 to its last: the recorder's port is linked into a running graph and
    unlinked from it, and the step its recording starts with is no event at
    the DAC. Windows then start at that sample, where the Hann window is 0."""
    live = np.flatnonzero(y != 0.0)
    if len(live) == 0:
        return y[:0]
    return y[live[0]:live[-1] + 1]


def below(y, rate, top_hz):
    """y with everything above top_hz taken out (in one FFT of the whole)."""
    spectrum = np.fft.rfft(y)
    spectrum[np.fft.rfftfreq(len(y), 1.0 / rate) > top_hz] = 0.0
    return np.fft.irfft(spectrum, len(y))


def db(ratio):
    return 10.0 * np.log10(max(ratio, 1e-30))


class Rig:
    """The session, the players, the recorder and the link log, restarted
    as a user's restart restarts them."""

    def __init__(self, session, binary, noise_path):
        self.session = session
        self.binary = binary
        self.noise_path = noise_path
        self.recorder = None
        self.record_path = None
        self.segments = []  # (label, channels x samples) of each recording
        self.link_logs = []
        self.daemon_env = None

    def start_players(self):
        for name, target in PLAYERS.items():
            play = ("pw-play --rate %d --channels 2 -P '{ node.name = %s }' %s %s"
                    % (RATE, name, "--target " + target if target else "", self.noise_path))
            self.session.start(name, ["sh", "-c", "while :; do %s; sleep %g; done"
                                      % (play, RESTART_PAUSE_SECONDS)])

    def start_link_log(self):
        path = os.path.join(self.session.log_dir, "pw-mon-%d.log" % len(self.link_logs))
        log = open(path, "wb")
        proc = subprocess.Popen(["pw-mon", "-N"], env=self.session.env, stdout=log,
                                stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                start_new_session=True)
        pc._started.append(("pw-mon", proc))
        self.link_logs.append(path)

    def start_recorder(self):
        self.record_path = os.path.join(self.session.root, "dac-%d.wav" % len(self.segments))
        self.recorder = self.session.start("pw-record", [
            "pw-record", "--rate", str(RATE), "--format", "f32", "--channels", str(len(POSITIONS)),
            # A trailing comma: pw-record 1.4 refuses an odd count of
            # channels without it, and 0.3 reads it alike.
            "--channel-map", ",".join(POSITIONS) + ",", "-P",
            # Not passive: it keeps the DAC running, so that silence is
            # recorded as samples of 0 (PipeWire 1.4 idles a graph that only
            # passive links hold).
            "{ node.autoconnect = false stream.capture.sink = true node.name = %s }"
            % RECORDER, self.record_path])
        self.session.wait_for("the recorder's ports", lambda: {
            "%s:input_%s" % (RECORDER, p) for p in POSITIONS}
            <= set(self.session.tool(["pw-link", "-i"]).stdout.split()))
        pairs = [("%s:monitor_%s" % (DAC, p), "%s:input_%s" % (RECORDER, p)) for p in POSITIONS]
        self.session.wait_for("the DAC's monitor ports", lambda: {a for a, _ in pairs}
                              <= set(self.session.tool(["pw-link", "-o"]).stdout.split()))
        for out, inp in pairs:
            result = self.session.tool(["pw-link", out, inp])
            if result.returncode != 0:
                pc.fail("pw-link %s %s failed: %s" % (out, inp, result.stderr))
        self.session.wait_linked("the recorder's links", pairs)

    def stop_recorder(self, label):
        if self.recorder is None:
            return
        os.killpg(self.recorder.pid, signal.SIGINT)
        try:
            self.recorder.wait(timeout=5)
        except subprocess.TimeoutExpired:
            pc.fail("pw-record did not stop on SIGINT")
        self.session.stop_one(self.recorder)
        self.recorder = None
        rate, channels = pc.wavio.read(self.record_path)
        if rate != RATE:
            pc.fail("the recording is at %d Hz" % rate)
        self.segments.append((label, np.array(channels, dtype=float)))

    def start(self):
        self.session.start_bus()
        self.session.start_user_pipewire()
        self.start_link_log()
        self.session.start_session_manager()
        self.start_recorder()

    def restart(self, label, daemon_env=None):
        """Stops WirePlumber and the daemon and starts them again; the
        recording so far is kept under label."""
        self.stop_recorder(label)
        self.session.stop_one(self.session.wireplumber)
        self.session.stop_one(self.session.daemon)
        socket = os.path.join(self.session.run_dir, "pipewire-0")
        self.session.wait_for("the old daemon's socket to go",
                              lambda: not os.path.exists(socket)
                              or self.session.tool(["pw-cli", "info", "0"]).returncode != 0)
        self.session.start_user_pipewire(env=daemon_env)
        self.start_link_log()
        self.session.start_session_manager()
        begun = time.monotonic()
        self.start_recorder()
        # From here pw-mon's log alone sees what is linked into the DAC.
        print("%s: the recorder was linked %.0f ms after WirePlumber was up"
              % (label, 1000.0 * (time.monotonic() - begun)))

    def settle(self, label, seconds=PLAY_SECONDS):
        time.sleep(seconds)
        self.stop_recorder(label)
        self.start_recorder()

    def run_with_restart(self, args, label):
        """A command that asks for a restart of PipeWire: restarted, as the
        user would, once it has said so."""
        return ls.run_with_restart(self.session, self.binary, args,
                                   restart=lambda: self.restart(label))

    def xolr4(self, args, env=None):
        return ls.run_shown(self.session, self.binary, args, env=env)


def links_into_dac(log_path):
    """Every link pw-mon saw made into the DAC: (output node name, input
    port). Names are taken as they were when the link came, since a daemon
    gives a freed id to the next object."""
    with open(log_path, errors="replace") as f:
        text = f.read()
    nodes, found = {}, []
    for block in re.split(r"\n(?=added:|changed:|removed:)", text):
        m = re.search(r"^\s*id: (\d+)", block, re.M)
        if not m:
            continue
        if block.startswith("removed:"):
            nodes.pop(m.group(1), None)
            continue
        kind = re.search(r"type: PipeWire:Interface:(\w+)", block)
        if not block.startswith("added:") or not kind:
            continue
        props = dict(re.findall(r'^\s+([\w.\-]+) = "(.*)"$', block, re.M))
        if kind.group(1) == "Node":
            nodes[m.group(1)] = props.get("node.name", "")
        elif kind.group(1) == "Link" and nodes.get(props.get("link.input.node")) == DAC:
            found.append((nodes.get(props.get("link.output.node"), "?"),
                          props.get("link.input.port")))
    return found


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        sys.exit(2)
    binary, lv2_path = (os.path.abspath(a) for a in sys.argv[1:3])
    keep = "--keep" in sys.argv[3:]
    checks = Checks()
    root = ls.begin_check("xolr4-guard-", DEADLINE_SECONDS)
    real_user = [os.path.expanduser(p) for p in ("~/.config/pipewire", "~/.config/wireplumber")]
    real_before = {p: ls.snapshot(p) for p in real_user}
    try:
        session = ls.UserSession(root, lv2_path)
        session.use_user_wireplumber()
        home = session.env["HOME"]
        config = os.path.join(home, ".config")
        files = os.path.join(root, "files")
        os.makedirs(files)
        setup = os.path.join(files, "speakers.conf")
        unguardable = os.path.join(files, "speakers-anywhere.conf")
        for path, extra in ((setup, ["--target", DAC]), (unguardable, [])):
            r = subprocess.run([binary, "new", "stereo", "-o", path] + extra, env=session.env,
                               capture_output=True, text=True)
            if r.returncode != 0:
                pc.fail("xolr4 new failed: " + r.stderr)
        with open(setup) as f:
            text = f.read()
        # The plugin missing must not keep PipeWire from starting.
        if "nofail" not in text:
            text = text.replace("name = libpipewire-module-filter-chain",
                                "name = libpipewire-module-filter-chain\n        flags = [ nofail ]", 1)
            with open(setup, "w") as f:
                f.write(text)
        code = "\n".join(line for line in text.splitlines() if not line.lstrip().startswith("#"))
        cutoff = float(re.search(r'"cutoff"\s*=\s*([0-9.]+)', code).group(1))
        feeds = re.search(r'xolr4.feeds\s*=\s*"([^"]*)"', text).group(1)
        tweeters = {}  # DAC channel -> the player channel behind it
        for item in feeds.split():
            position, rest = item.split("=")
            if "tweeter" in rest:
                tweeters[position] = 0 if rest.startswith("left") else 1
        checks.expect(sorted(tweeters) == ["FR", "RR"], "the stereo tweeters are not FR and RR: %r"
                      % tweeters)
        low_top = cutoff / 2.0 ** OCTAVES_BELOW

        rng = np.random.default_rng(4)
        noise = rng.normal(0.0, PLAYER_RMS, (2, int(NOISE_SECONDS * RATE)))
        noise_path = os.path.join(root, "noise.wav")
        pc.wavio.write_float(noise_path, RATE, [list(row.astype(np.float32)) for row in noise])
        # The player's own energy per window, below the range's top and in
        # the tweeter's band, and over all.
        ref_low = [float(np.mean(range_energy(noise[c], RATE, 0.0, low_top))) for c in (0, 1)]
        ref_band = [float(np.mean(range_energy(noise[c], RATE, 2.0 * cutoff, RATE / 2.0)))
                    for c in (0, 1)]
        ref_all = [float(np.mean(range_energy(noise[c], RATE, 0.0, RATE / 2.0))) for c in (0, 1)]
        ref_low_peak = [float(np.max(np.abs(below(noise[c][:10 * RATE], RATE, low_top))))
                        for c in (0, 1)]

        rig = Rig(session, binary, noise_path)
        rig.start()
        rig.start_players()
        before = ls.snapshot(config)

        def judge(label, crossover_runs, absent=False, short=False, onset=False):
            """The recorded segments under label, each tweeter channel. With
            onset, the recorder was linked before the crossover came, so the
            recording is judged whole, the crossover's first sample included."""
            for seg_label, x in rig.segments:
                if seg_label != label:
                    continue
                for position, source in tweeters.items():
                    y = x[POSITIONS.index(position)]
                    if absent:
                        total = range_energy(y, RATE, 0.0, RATE / 2.0)
                        if len(total) == 0:
                            checks.expect(short, "%s: %s recorded nothing" % (label, position))
                            continue
                        level = db(ref_all[source] / max(float(np.max(total)), 1e-30))
                        print("%-28s %s: %d windows, the loudest %.0f dB under the player's "
                              "level; largest sample %.3g" % (label, position, len(total), level,
                                                              float(np.max(np.abs(y)))))
                        checks.expect((short or len(total) >= 10) and level >= ABSENT_MARGIN_DB,
                                      "%s: %s only %.1f dB under the player's level, not %.0f"
                                      % (label, position, level, ABSENT_MARGIN_DB))
                        continue
                    if onset:
                        first = int(np.flatnonzero(y != 0.0)[0]) if np.any(y != 0.0) else 0
                        print("%-28s %s: silent for %d ms, then the crossover's first sample %.4f"
                              % (label, position, 1000 * first // RATE,
                                 float(y[first]) if len(y) else 0.0))
                    else:
                        y = linked_part(y)
                    if crossover_runs:
                        checks.expect(len(windows(y, RATE)) >= 10, "%s: %s recorded nothing"
                                      % (label, position))
                    low = range_energy(y, RATE, 0.0, low_top)
                    if len(low) == 0:
                        continue
                    worst = int(np.argmax(low))
                    margin = db(ref_low[source] / max(low[worst], 1e-30))
                    peak = float(np.max(np.abs(y)))
                    low_peak = float(np.max(np.abs(below(y, RATE, low_top))))
                    print("%-28s %s: %d windows, worst window %d at %.0f dB under the player "
                          "below %.0f Hz; largest sample %.4f, below %.0f Hz %.5f (the player's "
                          "own there %.4f)" % (label, position, len(low), worst, margin, low_top,
                                               peak, low_top, low_peak, ref_low_peak[source]))
                    checks.expect(margin >= BAND_MARGIN_DB,
                                  "%s: %s carries %.1f dB under the player below %.0f Hz in "
                                  "window %d, not %.0f" % (label, position, margin, low_top,
                                                           worst, BAND_MARGIN_DB))
                    if crossover_runs:
                        band = range_energy(y, RATE, 2.0 * cutoff, RATE / 2.0)
                        steady = float(np.median(band))
                        checks.expect(steady >= 0.5 * ref_band[source],
                                      "%s: %s carries its band %.1f dB under one player: the "
                                      "players did not reach the crossover"
                                      % (label, position, db(ref_band[source] / max(steady, 1e-30))))
                        n = int(round(WINDOW_SECONDS * RATE))
                        start = int(np.flatnonzero(y != 0.0)[0]) // n if onset else 0
                        print("%-28s %s: from window %d on, the band's energy against the steady "
                              "band: %s dB; below %.0f Hz against the player: %s dB"
                              % (label, position, start,
                                 " ".join("%.1f" % db(e / max(steady, 1e-30))
                                          for e in band[start:start + 5]), low_top,
                                 " ".join("%.0f" % -db(ref_low[source] / max(e, 1e-30))
                                          for e in low[start:start + 5])))

        def foreign_links(since):
            found = []
            for path in rig.link_logs[since:]:
                found += [(o, p) for o, p in links_into_dac(path)
                          if o != "xolr4_stereo_2way.output"]
            return found

        # Unguarded: the players land on the DAC full range, and the measure
        # sees it.
        rig.settle("unguarded")
        y = linked_part(rig.segments[-1][1][POSITIONS.index("FR")])
        low = range_energy(y, RATE, 0.0, low_top)
        unguarded_margin = db(ref_low[0] / max(float(np.max(low)), 1e-30)) if len(low) else 99
        print("unguarded: FR at %.1f dB under the player below %.0f Hz" % (unguarded_margin, low_top))
        checks.expect(unguarded_margin < BAND_MARGIN_DB,
                      "unguarded, the players did not reach the DAC's FR: the measure cannot fail")

        # No target.object: refused as a safety matter, nothing written.
        r = rig.xolr4(["install", "--wait", "0", unguardable])
        checks.expect(r.returncode == 1 and "safety" in r.stderr and "--target" in r.stderr
                      and "--no-guard" in r.stderr,
                      "install without target.object was not refused with --target / --no-guard")
        checks.expect(ls.snapshot(config) == before, "a refused install wrote into the configuration")

        # Installed without the restart yet: WirePlumber has not read the
        # guard, and status says so rather than that the DAC is guarded.
        r = rig.xolr4(["install", "--wait", "0", setup])
        r = rig.xolr4(["status"])
        checks.expect("NOT IN FORCE yet" in r.stdout,
                      "status before WirePlumber read the guard does not say it is not in force")

        # Install: across its restart and after it.
        logs_from = len(rig.link_logs)
        status, out, err, restarted = rig.run_with_restart(
            ["install", "--wait", str(WAIT_SECONDS), setup], "install")
        checks.expect(status == 0 and restarted and "DAC guard" in out,
                      "install did not install, restart and guard")
        # Before its restart nothing was guarded yet: judged from the
        # restart on.
        rig.settle("installed")
        judge("installed", crossover_runs=True)
        installed = ls.snapshot(config)
        wp = os.path.join(config, "wireplumber")
        added = sorted(set(installed) - set(before))
        dropins = os.path.join(config, "pipewire", "pipewire.conf.d")
        # The fragment's place and language are the WirePlumber's.
        fragment = [p for p in (os.path.join(wp, "policy.lua.d", "51-xolr4-guard-speakers.lua"),
                                os.path.join(wp, "wireplumber.conf.d",
                                             "51-xolr4-guard-speakers.conf"))
                    if os.path.dirname(p) + "/" in before]
        expected = sorted([os.path.join(dropins, "speakers.conf"),
                           os.path.join(wp, "scripts") + "/",
                           os.path.join(wp, "scripts", "xolr4-dac-guard.lua")] + fragment)
        # The drop-in folder is made when missing, and keeps the copy
        # uninstall leaves.
        if dropins + "/" not in before:
            expected = sorted(expected + [dropins + "/"])
        checks.expect(added == expected, "install added %r, not %r" % (added, expected))
        changed = [p for p in before if installed.get(p) != before[p]]
        checks.expect(not changed, "install changed %r" % changed)
        r = rig.xolr4(["status"])
        checks.expect("DAC guard of speakers: on: nothing but xolr4_stereo_2way.output plays into "
                      + DAC in r.stdout, "status does not say the guard is on")

        foreign = foreign_links(logs_from)
        checks.expect(not foreign, "links into the DAC were made by others after install: %r"
                      % foreign)

        # A link by hand into the DAC is destroyed.
        result = session.tool(["pw-link", "xolr4_test_player_by_name:output_FL", DAC + ":playback_FR"])
        print("pw-link by hand: %d %s" % (result.returncode, result.stderr.strip()))
        time.sleep(0.5)
        checks.expect(not any(p[1] == DAC + ":playback_FR" and p[0].startswith("xolr4_test_player")
                              for p in session.links()),
                      "a link made by hand into the DAC is still there")
        print("links made into the DAC by others since install (by hand): %r"
              % foreign_links(logs_from))
        rig.settle("by hand")
        for seg_label, x in rig.segments[-1:]:
            low = range_energy(linked_part(x[POSITIONS.index("FR")]), RATE, 0.0, low_top)
            print("by hand: FR worst window %.0f dB under the player below %.0f Hz (%d windows "
                  "above -40 dB)" % (db(ref_low[0] / max(float(np.max(low)), 1e-30)), low_top,
                                     int(np.sum(low > ref_low[0] * 1e-4))))
        logs_from = len(rig.link_logs)

        # Save, and the restart that loads it.
        r = rig.xolr4(["save"])
        checks.expect(r.returncode == 0, "save failed")
        rig.restart("save")
        rig.settle("saved")
        judge("save", crossover_runs=False)
        judge("saved", crossover_runs=True)

        # The crossover absent: its filter-chain module destroyed.
        module = [o for o in session.dump() if o.get("type") == "PipeWire:Interface:Module"
                  and "filter-chain" in o.get("info", {}).get("name", "")]
        checks.expect(len(module) == 1, "no filter-chain module to destroy")
        if module:
            rig.stop_recorder("before kill")
            rig.start_recorder()
            result = session.tool(["pw-cli", "destroy", str(module[0]["id"])])
            print("pw-cli destroy the filter-chain module: %d %s" % (result.returncode,
                                                                    result.stdout.strip()))
            limit = time.monotonic() + 2.0
            while session.node("xolr4_stereo_2way") is not None and time.monotonic() < limit:
                time.sleep(pc.POLL_SECONDS)
            # PipeWire 1.4 keeps a module's nodes when the module goes: its
            # two streams are destroyed then, as a failing client's would be.
            for name in ("xolr4_stereo_2way", "xolr4_stereo_2way.output"):
                node = session.node(name)
                if node is not None:
                    session.tool(["pw-cli", "destroy", str(node["id"])])
            session.wait_for("the crossover's sink to go", lambda: session.node(
                "xolr4_stereo_2way") is None)
            rig.settle("killing", 0.1)
            rig.settle("killed")
            judge("killed", crossover_runs=False, absent=True)
            r = rig.xolr4(["status"])
            checks.expect("on, with no crossover in front" in r.stdout and "uninstall speakers"
                          in r.stdout, "status does not say the DAC is guarded with no crossover")

            # The same set-up as a client of its own (as run-standalone.sh
            # runs it) comes while the recorder listens: its first samples
            # on the DAC are recorded, whatever click it makes. Then that
            # client is killed.
            rig.stop_recorder("killed, recorder again")
            rig.start_recorder()
            time.sleep(0.2)
            chain = session.start_chain(os.path.join(config, "pipewire", "pipewire.conf.d",
                                                     "speakers.conf"))
            session.wait_for("the crossover's client linked into the DAC", lambda: (
                "xolr4_stereo_2way.output:output_FR", DAC + ":playback_FR") in session.links())
            rig.settle("re-created")
            judge("re-created", crossover_runs=True, onset=True)
            os.killpg(chain.pid, signal.SIGKILL)
            chain.wait()
            session.wait_for("the crossover's sink to go", lambda: session.node(
                "xolr4_stereo_2way") is None)
            rig.settle("client killing", 0.1)
            rig.settle("client killed")
            judge("client killed", crossover_runs=False, absent=True)

        # The plugin missing when PipeWire starts.
        empty_lv2 = os.path.join(root, "empty-lv2")
        os.makedirs(empty_lv2)
        missing_env = dict(session.env, LV2_PATH=empty_lv2)
        rig.restart("restart without plugin", daemon_env=missing_env)
        rig.settle("plugin missing")
        judge("plugin missing", crossover_runs=False, absent=True)
        r = rig.xolr4(["status"])
        checks.expect("on, with no crossover in front" in r.stdout,
                      "status with the plugin missing does not say the DAC is silent")
        dropin = os.path.join(config, "pipewire", "pipewire.conf.d", "speakers.conf")
        r = rig.xolr4(["check", dropin], env=missing_env)
        checks.expect(r.returncode == 1 and "stays silent" in r.stdout
                      and "uninstall speakers" in r.stdout,
                      "check of the installed file does not say the guarded DAC is silent")
        rig.restart("restart with plugin")
        rig.settle("plugin back")
        judge("restart with plugin", crossover_runs=False, absent=True, short=True)
        judge("plugin back", crossover_runs=True)

        foreign = foreign_links(logs_from)
        checks.expect(not foreign, "links into the DAC were made by others while guarded: %r"
                      % foreign)

        # Uninstall: the guard goes, and the configuration is as before.
        status, out, err, restarted = rig.run_with_restart(
            ["uninstall", "--wait", str(WAIT_SECONDS), "speakers"], "uninstall")
        checks.expect(status == 0 and restarted and "took out the DAC guard" in out,
                      "uninstall did not take out the guard")
        judge("uninstall", crossover_runs=False)
        rig.settle("uninstalled")
        low = range_energy(linked_part(rig.segments[-1][1][POSITIONS.index("FR")]), RATE, 0.0,
                           low_top)
        checks.expect(len(low) > 0 and db(ref_low[0] / max(float(np.max(low)), 1e-30))
                      < BAND_MARGIN_DB, "after uninstall the players do not reach the DAC: the "
                      "guard is still in force")
        after = ls.snapshot(config)
        kept = os.path.join(config, "pipewire", "pipewire.conf.d", "speakers.conf.uninstalled")
        differs = sorted(p for p in set(after) | set(before)
                         if after.get(p, "gone") != before.get(p, "gone")
                         and p not in (kept, dropins + "/"))
        checks.expect(not differs, "after uninstall the configuration differs from before "
                      "install: %r" % differs)
        rig.stop_recorder("end")
        for p in real_user:
            checks.expect(ls.snapshot(p) == real_before[p], "the user's real %s changed" % p)
    finally:
        ls.end_check(root, keep)
    sys.exit(checks.exit_status())


if __name__ == "__main__":
    main()
