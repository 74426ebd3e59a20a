"""Measures how far the plugin's single-precision filters stray from the ideal
crossover, rendering impulses through a real host (lv2apply).

For every rate and cutoff of the grid, LR4 and LR2, at unit levels and no
delay, it reports in dB:
  sum  the worst deviation of |low + high| from 0 dB over all FFT bins
       (ideally an allpass: exactly 0 dB everywhere);
  dc   the low band's gain at 0 Hz (the sum of its impulse response),
       ideally exactly 0 dB;
  band the worst deviation of either band from its ideal magnitude over its
       pass band, down to the crossover point (ideal at least -6 dB).
The ideal is scripts/crossover_model.py in double precision.

usage: measure_precision.py [--rates R ...] [--cutoffs F ... | --per-octave N] [--plot PNG]
The full grid (5 rates, 48 cutoffs per octave, 2 slopes) takes about two
minutes on 8 cores; --per-octave 12 is four times quicker but misses peaks.
"""

import argparse
import concurrent.futures
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import crossover_model as model  # noqa: E402
import lv2host  # noqa: E402

RATES = [44100, 48000, 96000, 192000, 384000]
PER_OCTAVE = 48
SECONDS = 0.5  # a 40 Hz response has died away to far below float rounding by then
LIMIT_DB = 0.1
# Rows of the tables; measured on top of the grid.
TABLE_CUTOFFS = [40, 63, 100, 160, 250, 500, 1000, 8000]


def grid(per_octave):
    """From 40 Hz to 8 kHz, the whole control range. The error jumps from one
    cutoff to the next with where the rounded coefficients land, so a coarse
    grid misses the worst cases."""
    steps = int(np.floor(np.log2(8000 / 40) * per_octave))
    cutoffs = {float("%.4g" % (40 * 2 ** (k / per_octave))) for k in range(steps + 1)}
    return sorted(cutoffs | {8000.0} | {float(c) for c in TABLE_CUTOFFS})


def measure(rate, cutoff, slope, lv2_path):
    n = int(SECONDS * rate)
    impulse = np.zeros(n)
    impulse[0] = 1.0
    controls = {"cutoff": cutoff, "slope": slope}
    r = lv2host.render("lv2apply", rate, impulse, controls, lv2_path=lv2_path)
    s = model.settings(**controls)
    freqs = np.fft.rfftfreq(n, 1.0 / rate)
    ideal_low, ideal_high = model.responses(s, rate, freqs)
    low, high = np.fft.rfft(r.low), np.fft.rfft(r.high)

    def db(x):
        return 20.0 * np.log10(np.maximum(np.abs(x), 1e-30))

    band = 0.0
    for got, ideal in ((low, ideal_low), (high, ideal_high)):
        near = np.abs(ideal) >= 0.5
        band = max(band, float(np.max(np.abs(db(got[near]) - db(ideal[near])))))
    return {
        "sum": float(np.max(np.abs(db(low + high)))),
        "dc": float(db(np.sum(r.low))),
        "band": band,
    }


def worst(m):
    return max(m["sum"], abs(m["dc"]), m["band"])


def threshold(results, rate, slope, cutoffs):
    """The highest cutoff at which the error exceeds the limit (None: nowhere)."""
    over = [c for c in cutoffs if worst(results[rate, c, slope]) > LIMIT_DB]
    return max(over) if over else None


def markdown(results, rates, cutoffs):
    lines = []
    rows = [c for c in TABLE_CUTOFFS if c in cutoffs] or cutoffs
    for key, title in (("sum", "worst deviation of |low + high| from 0 dB"),
                       ("dc", "low band's gain at 0 Hz (ideal: 0 dB)")):
        lines.append("%s, dB, LR4 / LR2:" % title)
        lines.append("")
        lines.append("| cutoff | " + " | ".join("%g kHz" % (r / 1000) for r in rates) + " |")
        lines.append("|---:|" + "---:|" * len(rates))
        for c in rows:
            cells = ["%.3f / %.3f" % (results[r, c, 1][key], results[r, c, 0][key]) for r in rates]
            lines.append("| %g Hz | " % c + " | ".join(cells) + " |")
        lines.append("")
    lines.append("Highest cutoff at which any error exceeds %g dB (%d cutoffs measured):"
                 % (LIMIT_DB, len(cutoffs)))
    lines.append("")
    lines.append("| | " + " | ".join("%g kHz" % (r / 1000) for r in rates) + " |")
    lines.append("|---|" + "---:|" * len(rates))
    for slope, name in ((1, "LR4"), (0, "LR2")):
        cells = []
        for r in rates:
            t = threshold(results, r, slope, cutoffs)
            cells.append("none" if t is None else "%g Hz" % t)
        lines.append("| %s | " % name + " | ".join(cells) + " |")
    lines.append("")
    # The coefficients depend on cutoff / rate alone, so the error follows
    # the ratio rate / cutoff across rates.
    for slope, name in ((1, "LR4"), (0, "LR2")):
        ratios = [(r / c, worst(results[r, c, slope])) for r in rates for c in cutoffs]
        over = [q for q, w in ratios if w > LIMIT_DB]
        below = [w for q, w in ratios if q <= 1000]
        lines.append("%s: first above %g dB at rate/cutoff %s; at most %.3f dB up to rate/cutoff 1000."
                     % (name, LIMIT_DB, "%.0f" % min(over) if over else "(never)", max(below, default=0)))
    return "\n".join(lines)


def plot(results, rates, cutoffs, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(1, 2, figsize=(11, 4.3), sharey=True)
    for ax, (slope, name) in zip(axes, ((1, "LR4, 24 dB/oct"), (0, "LR2, 12 dB/oct"))):
        for r in rates:
            # The worst case within each third of an octave: from one cutoff
            # to the next the error jumps by orders of magnitude, and the
            # envelope is what a user can rely on.
            xs, ys = [], []
            edges = 40.0 * 2.0 ** (np.arange(0.0, np.log2(8000 / 40) + 1 / 3, 1 / 3))
            for lo, hi in zip(edges[:-1], edges[1:]):
                inside = [worst(results[r, c, slope]) for c in cutoffs if lo <= c < hi or (hi >= 8000 and c == 8000)]
                if inside:
                    xs.append(np.sqrt(lo * hi))
                    ys.append(max(max(inside), 1e-6))
            ax.loglog(xs, ys, marker="o", ms=3.5, lw=1.6, label="%g kHz" % (r / 1000))
        ax.axhline(LIMIT_DB, color="grey", lw=0.8, ls=":")
        ax.annotate("%g dB" % LIMIT_DB, (cutoffs[-1], LIMIT_DB), xytext=(-30, 3),
                    textcoords="offset points", color="dimgrey", fontsize=9)
        ax.set_title(name, fontsize=11)
        ax.set_xlabel("cutoff (Hz)")
        ax.grid(True, which="both", color="0.9", lw=0.6)
    axes[0].set_ylabel("largest error (dB)")
    axes[1].legend(title="rate", fontsize=9, loc="lower left")
    fig.suptitle("largest of: |low + high| off 0 dB, low band's gain at 0 Hz off 0 dB, either band "
                 "off its ideal; worst per third of an octave (measured through lv2apply)",
                 fontsize=10, color="dimgrey")
    fig.tight_layout()
    fig.savefig(path, dpi=110, metadata={"Software": None})
    plt.close(fig)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--rates", type=int, nargs="+", default=RATES)
    ap.add_argument("--cutoffs", type=float, nargs="+", help="instead of the grid")
    ap.add_argument("--per-octave", type=int, default=PER_OCTAVE, help="grid density")
    ap.add_argument("--plot", metavar="PNG")
    ap.add_argument("--lv2-path", default=None)
    args = ap.parse_args()
    cutoffs = args.cutoffs or grid(args.per_octave)
    cutoffs = [int(c) if float(c).is_integer() else c for c in cutoffs]

    jobs = [(r, c, s) for r in args.rates for c in cutoffs for s in (1, 0)]
    results = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 1)) as pool:
        futures = {pool.submit(measure, r, c, s, args.lv2_path): (r, c, s) for r, c, s in jobs}
        for f in concurrent.futures.as_completed(futures):
            results[futures[f]] = f.result()

    print("rate    cutoff  slope     sum dB      dc dB    band dB")
    for r, c, s in jobs:
        m = results[r, c, s]
        print("%6d %7g  %s  %9.5f  %9.5f  %9.5f" % (r, c, "LR4" if s else "LR2", m["sum"], m["dc"], m["band"]))
    print()
    print(markdown(results, args.rates, cutoffs))
    if args.plot:
        plot(results, args.rates, cutoffs, args.plot)
        print("\nplot: " + args.plot)
    return 0


if __name__ == "__main__":
    sys.exit(main())
