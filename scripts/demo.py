"""The demo's work after the build: splits a signal into its two bands with the
plugin running in a real LV2 host (lv2apply), writes each band to a WAV
file and draws the measured magnitude responses.

usage: ./scripts/demo.sh [INPUT.wav] [SYMBOL=VALUE ...]
       demo.py [--check] [INPUT.wav] [SYMBOL=VALUE ...]   (the part after the build)

Without arguments: the built-in demo signal, split once at the defaults and
once with every control moved, and docs/response.png redrawn. With a file or
control values: that file (or the demo signal) split with those values, and
the response at those values drawn next to the bands. A mono WAV file of
16, 24 or 32-bit PCM or 32 or 64-bit float; controls by symbol: cutoff
(40..8000 Hz), slope (0: 12 dB/oct, 1: 24 dB/oct), lowLevel and highLevel
(-60..12 dB), lowDelay and highDelay (0..50 ms), invertHigh (0 or 1).
Example: ./scripts/demo.sh my.wav cutoff=1200 slope=0

--check only validates the arguments (demo.sh runs it before building, so a
mistake is reported at once). Nothing is written unless everything worked:
the files are made in a scratch folder and moved into place at the end.
Environment: OUT (default out/), BUILD_DIR (default build-plugin/).
"""

import os
import shutil
import sys
import tempfile

import numpy as np

import crossover_model as model
import lv2host
import make_signal
import wavio

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MIN_RATE = 16  # the plugin refuses lower rates
RESPONSE_RATE = 48000
# The impulse rendered to measure a response: half a second, but at least
# enough samples for a fine frequency grid at low rates, and at most a count
# that stays quick at any rate (2^20 samples are 52 ms at 20 MHz).
RESPONSE_SECONDS = 0.5
RESPONSE_MIN_SAMPLES = 4096
RESPONSE_MAX_SAMPLES = 1 << 20
# The plugin designs its filters for at most this fraction of the rate, so a
# cutoff above it acts as this frequency (at 16 Hz, every cutoff of the
# control's range: 7.2 Hz).
MAX_DESIGN_RATIO = 0.45
# Above 705.6 kHz the plugin designs for no frequency below rate / 3000, where
# single-precision coefficients would no longer be stable (docs/precision.md).
FIXED_FLOOR_UP_TO_RATE = 705600
MAX_RATE_PER_DESIGN = 3000

# The second split of the built-in run: every control off its default.
MOVED = {"cutoff": 1200, "slope": 0, "lowLevel": -3, "highLevel": -1.5,
         "lowDelay": 1, "highDelay": 2.5, "invertHigh": 1}

UNITS = {"cutoff": " Hz", "lowLevel": " dB", "highLevel": " dB", "lowDelay": " ms", "highDelay": " ms"}


class BadInput(Exception):
    pass


def parse_arguments(args):
    """Returns (input path or None, {symbol: value}); raises BadInput."""
    path = None
    controls = {}
    for arg in args:
        if "=" in arg and not os.path.exists(arg):
            name, _, text = arg.partition("=")
            if name not in model.CONTROLS:
                raise BadInput("%s: there is no control named '%s'; the controls are %s"
                               % (arg, name, ", ".join(model.CONTROLS)))
            if name in controls:
                raise BadInput("%s: %s is given twice" % (arg, name))
            try:
                value = float(text)
            except ValueError:
                raise BadInput("%s: '%s' is not a number" % (arg, text)) from None
            lo, hi, _ = model.CONTROLS[name]
            if not (lo <= value <= hi):
                raise BadInput("%s: %s goes from %g to %g%s" % (arg, name, lo, hi, UNITS.get(name, "")))
            controls[name] = value
        elif path is None:
            path = arg
        else:
            raise BadInput("%s: only one input file can be split at a time (%s came first)" % (arg, path))
    return path, controls


def read_input(path):
    """The user's file as (rate, mono samples); raises BadInput naming the problem."""
    if not os.path.exists(path):
        raise BadInput("%s: no such file" % path)
    if os.path.isdir(path):
        raise BadInput("%s is a folder, not a WAV file" % path)
    if os.path.getsize(path) == 0:
        raise BadInput("%s is empty (0 bytes), not a WAV file" % path)
    try:
        rate, channels = wavio.read(path)
    except wavio.WavError as e:
        raise BadInput("%s: %s" % (path, e)) from None
    except OSError as e:
        raise BadInput("%s cannot be read: %s" % (path, e.strerror)) from None
    if len(channels) != 1:
        raise BadInput("%s has %d channels; the crossover splits one mono signal, so mix it "
                       "down to one channel (or pick one) first" % (path, len(channels)))
    if len(channels[0]) == 0:
        raise BadInput("%s holds no audio (0 samples)" % path)
    if rate < MIN_RATE:
        raise BadInput("%s is sampled at %d Hz; the plugin needs at least %d Hz" % (path, rate, MIN_RATE))
    samples = np.asarray(channels[0], dtype=float)
    if not np.all(np.isfinite(samples)):
        raise BadInput("%s contains samples that are not finite numbers (NaN or infinity)" % path)
    return rate, samples


def describe(controls):
    """The controls given, in words."""
    if not controls:
        return "the defaults"
    words = {
        "cutoff": lambda v: "%g Hz" % v,
        "slope": lambda v: "24 dB/oct (LR4)" if v > 0.5 else "12 dB/oct (LR2)",
        "lowLevel": lambda v: "low %+g dB" % v,
        "highLevel": lambda v: "high %+g dB" % v,
        "lowDelay": lambda v: "low delayed %g ms" % v,
        "highDelay": lambda v: "high delayed %g ms" % v,
        "invertHigh": lambda v: "high inverted" if v > 0.5 else "high not inverted",
    }
    return ", ".join(words[k](v) for k, v in controls.items())


def lv2_path():
    return os.path.join(os.environ.get("BUILD_DIR", os.path.join(ROOT, "build-plugin")), "lv2")


def named_by_settings(stem, controls):
    """STEM, then each control that differs from its default, in port order:
    runs at different settings write different files, and a run at the same
    settings replaces its own earlier files."""
    parts = ["%s%g" % (k, controls[k]) for k in model.CONTROLS
             if k in controls and controls[k] != model.CONTROLS[k][2]]
    return "_".join([stem] + parts)


def split(rate, x, controls, stem, scratch):
    """Renders x through the host; writes STEM-low.wav and STEM-high.wav."""
    r = lv2host.render("lv2apply", rate, x, controls, lv2_path=lv2_path())
    names = []
    for band, samples in (("low", r.low), ("high", r.high)):
        name = "%s-%s.wav" % (stem, band)
        wavio.write_float(os.path.join(scratch, name), rate, [samples])
        names.append(name)
    return names


def measured(rate, controls):
    """Magnitudes in dB of low, high and their sum, from an impulse rendered
    through the host, on the frequency grid of the FFT."""
    n = min(max(int(RESPONSE_SECONDS * rate), RESPONSE_MIN_SAMPLES), RESPONSE_MAX_SAMPLES)
    impulse = np.zeros(n)
    impulse[0] = 1.0
    r = lv2host.render("lv2apply", rate, impulse, controls, lv2_path=lv2_path())
    freqs = np.fft.rfftfreq(n, 1.0 / rate)

    def db(h):
        return 20.0 * np.log10(np.maximum(np.abs(np.fft.rfft(h)), 1e-12))

    return freqs, db(r.low), db(r.high), db(r.low + r.high)


def drawn_range(rate, n):
    """The frequencies a plot shows: 10 Hz to 20 kHz where the rate allows,
    never past half the rate, and never below the FFT's second bin; at very
    low rates from a hundredth of half the rate."""
    nyquist = rate / 2.0
    lo = max(min(10.0, nyquist / 100.0), 2.0 * rate / n)
    return lo, min(20000.0, nyquist)


def notes(rate, controls):
    """What a user should know about a response at this rate."""
    s = model.settings(**controls)
    found = []
    if s["cutoff"] > MAX_DESIGN_RATIO * rate:
        found.append("the cutoff %g Hz is above what %d Hz sampling holds; the filters are "
                     "designed for %.4g Hz instead" % (s["cutoff"], rate, MAX_DESIGN_RATIO * rate))
    if rate > FIXED_FLOOR_UP_TO_RATE and s["cutoff"] < rate / MAX_RATE_PER_DESIGN:
        found.append("at %d Hz the filters design for no cutoff below rate / %d; the cutoff %g Hz "
                     "is designed at %.4g Hz instead" % (rate, MAX_RATE_PER_DESIGN, s["cutoff"],
                                                         rate / MAX_RATE_PER_DESIGN))
    return found


def plot(panels, path):
    """panels: list of (title, rate, controls); one axis each, side by side."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(1, len(panels), figsize=(1.0 + 5.0 * len(panels), 4.5), squeeze=False,
                             sharey=True)
    for ax, (title, rate, controls) in zip(axes[0], panels):
        s = model.settings(**controls)
        freqs, low, high, total = measured(rate, controls)
        lo, hi = drawn_range(rate, 2 * (len(freqs) - 1))
        keep = (freqs >= lo) & (freqs <= hi)
        ax.semilogx(freqs[keep], low[keep], color="tab:blue", lw=1.8, label="low band")
        ax.semilogx(freqs[keep], high[keep], color="tab:orange", lw=1.8, label="high band")
        ax.semilogx(freqs[keep], total[keep], color="black", lw=1.2, ls="--", label="low + high")
        design = min(s["cutoff"], MAX_DESIGN_RATIO * rate)
        if rate > FIXED_FLOOR_UP_TO_RATE:
            design = max(design, rate / MAX_RATE_PER_DESIGN)
        if lo <= design <= hi:
            ax.axvline(design, color="grey", lw=0.8, ls=":")
            ax.annotate("%.4g Hz" % design, (design, -57), xytext=(4, 0),
                        textcoords="offset points", color="dimgrey", fontsize=9)
        ax.axhline(-6.02, color="grey", lw=0.8, ls=":")
        ax.annotate("-6 dB", (lo * 1.2, -6.02), xytext=(0, 3), textcoords="offset points",
                    color="dimgrey", fontsize=9)
        caveats = []
        if s["cutoff"] > design:
            caveats.append("designed for %.4g Hz: the cutoff is above %g x %d Hz" % (design, MAX_DESIGN_RATIO, rate))
        elif s["cutoff"] < design:
            caveats.append("designed for %.4g Hz: the cutoff is below rate / %d" % (design, MAX_RATE_PER_DESIGN))
        ax.set_title("\n".join([title] + ["(%s)" % c for c in caveats]), fontsize=9 if caveats else 11)
        ax.set_xlim(lo, hi)
        ax.set_ylim(-60, 6)
        ax.set_xlabel("frequency (Hz)")
        ax.grid(True, which="both", color="0.9", lw=0.6)
    axes[0][0].set_ylabel("magnitude (dB)")
    # Below the axes: no place inside them stays clear of the curves at every
    # setting a user may choose.
    handles, labels = axes[0][0].get_legend_handles_labels()
    fig.legend(handles, labels, loc="lower center", ncol=3, fontsize=9, frameon=False)
    fig.suptitle("measured through lv2apply at %d Hz (FFT of the impulse response)"
                 % panels[0][1], fontsize=10, color="dimgrey")
    fig.tight_layout(rect=(0, 0.06, 1, 1))
    fig.savefig(path, dpi=110, metadata={"Software": None})
    plt.close(fig)


def place(src, dest):
    """Moves a finished file into place; a copy first, where the folders are
    on different file systems, so the destination never holds half a file."""
    try:
        os.replace(src, dest)
    except OSError:
        shutil.copyfile(src, dest + ".part")
        os.replace(dest + ".part", dest)


def shown(path):
    rel = os.path.relpath(path)
    return path if rel.startswith("..") else rel


def ancestor_that_exists(path):
    path = os.path.abspath(path)
    while not os.path.isdir(path):
        path = os.path.dirname(path)
    return path


def main(argv):
    check_only = bool(argv) and argv[0] == "--check"
    if check_only:
        argv = argv[1:]
    if argv and argv[0] in ("-h", "--help"):
        print(__doc__.strip())
        return 0
    try:
        path, controls = parse_arguments(argv)
        user = read_input(path) if path is not None else None
    except BadInput as e:
        print("demo: error: %s" % e, file=sys.stderr)
        return 2
    if check_only:
        return 0

    out = os.path.abspath(os.environ.get("OUT", os.path.join(ROOT, "out")))
    docs = os.path.join(ROOT, "docs")
    custom = path is not None or bool(controls)
    scratch = tempfile.mkdtemp(prefix=".xolr4-demo-", dir=ancestor_that_exists(out))
    made = []  # (name in scratch, destination folder, what it is)
    try:
        if user is not None:
            rate, x = user
            stem = named_by_settings(os.path.splitext(os.path.basename(path))[0], controls)
        else:
            rate = 48000
            x = np.asarray(make_signal.demo(rate, 3.0))
            stem = named_by_settings("demo", controls)
            wavio.write_float(os.path.join(scratch, "demo-input.wav"), rate, [x])
            made.append(("demo-input.wav", out, "input (mono, 48 kHz: a sweep, then noise)"))

        if custom:
            low, high = split(rate, x, controls, stem, scratch)
            made.append((low, out, "low band, " + describe(controls)))
            made.append((high, out, "high band"))
            png = stem + "-response.png"
            plot([(describe(controls), rate, controls)], os.path.join(scratch, png))
            made.append((png, out, "measured response at these settings, %d Hz" % rate))
        else:
            low, high = split(rate, x, {}, stem, scratch)
            made.append((low, out, "low band, at the defaults (500 Hz, 24 dB/oct)"))
            made.append((high, out, "high band, at the defaults"))
            low, high = split(rate, x, MOVED, named_by_settings(stem, MOVED), scratch)
            made.append((low, out, "low band, every control moved: " + describe(MOVED)))
            made.append((high, out, "high band, the same"))
            plot([("LR2, 12 dB/oct, 500 Hz", RESPONSE_RATE, {"slope": 0}),
                  ("LR4, 24 dB/oct, 500 Hz", RESPONSE_RATE, {"slope": 1})],
                 os.path.join(scratch, "response.png"))
            made.append(("response.png", docs, "measured responses at the default cutoff, 48 kHz"))

        # Everything worked: only now does anything appear in the output folders.
        for i, (name, folder, what) in enumerate(made):
            os.makedirs(folder, exist_ok=True)
            if folder != docs and os.path.exists(os.path.join(folder, name)):
                made[i] = (name, folder, what + " (replaces an earlier run's file)")
            place(os.path.join(scratch, name), os.path.join(folder, name))
    except lv2host.HostError as e:
        print("demo: error: the host failed: %s" % e, file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    width = max(len(shown(os.path.join(f, n))) for n, f, _ in made)
    for name, folder, what in made:
        print("%-*s  %s" % (width, shown(os.path.join(folder, name)), what))
    for note in notes(rate, controls) if custom else []:
        print("note: " + note)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
