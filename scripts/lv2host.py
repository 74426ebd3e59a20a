"""Runs the plugin in a real LV2 host on a signal and reads the two bands back.

Two independent hosts are supported, both from Debian:
  lv2apply (lilv-utils): controls given with -c SYMBOL VALUE; it sets them
      before activating the plugin, so they apply from the first sample.
  lv2file: controls given with -p SYMBOL:VALUE, presets with -P LABEL; it
      sets them after activation, so the plugin glides to them from its
      defaults over the first few hundred milliseconds (see SETTLE_SECONDS),
      and it clamps its output to [-1, 1] unless told not to.
"""

import os
import subprocess
import tempfile

import numpy as np

import crossover_model
import wavio

HOSTS = ("lv2apply", "lv2file")

# How long lv2file's control changes take to settle exactly: every glide
# ends on its target (20 ms time constant, a gain reaches exactly 0 after
# about 16 of them), and a delay change crossfades for 20 ms. Silence during
# the glide leaves the filters at rest, so a signal after it is rendered with
# the final values alone.
SETTLE_SECONDS = 0.5


class HostError(Exception):
    pass


def default_lv2_path():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    return os.path.join(os.environ.get("BUILD_DIR", os.path.join(root, "build")), "lv2")


def _value(v):
    return repr(float(v))


def command(host, in_path, out_path, controls=None, preset=None):
    controls = controls or {}
    if host == "lv2apply":
        if preset is not None:
            raise HostError("lv2apply cannot load presets")
        cmd = ["lv2apply", "-i", in_path, "-o", out_path]
        for sym, v in controls.items():
            cmd += ["-c", sym, _value(v)]
    elif host == "lv2file":
        # File channel 1 to the one audio input, stated rather than left to
        # lv2file's guess by port order. Without --ignore-clipping lv2file
        # clamps its output to [-1, 1], though a float file holds more and a
        # band raised by up to 12 dB goes past 1.
        cmd = ["lv2file", "-i", in_path, "-o", out_path, "-c", "1:in", "--ignore-clipping"]
        if preset is not None:
            cmd += ["-P", preset]
        for sym, v in controls.items():
            cmd += ["-p", "%s:%s" % (sym, _value(v))]
    else:
        raise HostError("unknown host " + host)
    return cmd + [crossover_model.URI]


def render_file(host, in_path, out_path, controls=None, preset=None, lv2_path=None):
    """Runs the host on a WAV file; returns (rate, low, high) of its output."""
    env = dict(os.environ, LV2_PATH=lv2_path or default_lv2_path())
    cmd = command(host, in_path, out_path, controls, preset)
    run = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if run.returncode != 0:
        raise HostError("%s failed (%d):\n%s" % (" ".join(cmd), run.returncode, run.stdout))
    rate, channels = wavio.read(out_path)
    if len(channels) != 2:
        raise HostError("%s wrote %d channels, not the two bands" % (host, len(channels)))
    return rate, np.asarray(channels[0]), np.asarray(channels[1])


class Rendered:
    """The two bands, and what was cut off in front of them (see render)."""

    def __init__(self, low, high, lead_low, lead_high):
        self.low, self.high = low, high
        self.lead_low, self.lead_high = lead_low, lead_high


def render(host, rate, x, controls=None, preset=None, lv2_path=None, settle=None):
    """Runs the host on the signal x at the rate; returns a Rendered.

    For lv2file, settle seconds of silence (SETTLE_SECONDS unless given) are
    put in front and cut off again, so low and high are what the plugin did
    after its controls had settled; the silence's output is kept as lead."""
    if settle is None:
        settle = SETTLE_SECONDS if host == "lv2file" else 0.0
    skip = int(round(settle * rate))
    signal = np.concatenate([np.zeros(skip), np.asarray(x, dtype=float)])
    with tempfile.TemporaryDirectory(prefix="xolr4-") as tmp:
        in_path = os.path.join(tmp, "in.wav")
        out_path = os.path.join(tmp, "out.wav")
        wavio.write_float(in_path, rate, [signal])
        out_rate, low, high = render_file(host, in_path, out_path, controls, preset, lv2_path)
    if out_rate != rate or len(low) != len(signal):
        raise HostError("%s wrote %d samples at %d Hz for %d at %d Hz"
                        % (host, len(low), out_rate, len(signal), rate))
    return Rendered(low[skip:], high[skip:], low[:skip], high[:skip])
