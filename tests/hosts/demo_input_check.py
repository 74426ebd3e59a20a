"""The README's main command with a user's file: bad input stops it with a
message that names the problem, a non-zero exit and nothing written; good
input gives the two bands as the controls asked, in files named by those
controls; a file at the lowest rate the plugin takes and one at 20 MHz are
split and drawn too, the latter within a memory bound that rendering its
response for half a second would break.

usage: demo_input_check.py LV2_PATH
"""

import os
import resource
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import crossover_model as model  # noqa: E402
import lv2host  # noqa: E402
import wavio  # noqa: E402
from collected_failures import Checks  # noqa: E402

PY = sys.executable
# Address space for data that a demo run at 20 MHz may use: about 200 MB are
# needed; a response rendered for 0.5 s there (10^7 samples) takes 1.3 GB.
EXTREME_RATE_DATA_LIMIT = 500 << 20
RUN_SECONDS = 300  # a hard limit for one demo run


def design_frequency_at(rate, lv2_path, checks):
    """The ceiling docs/demo.md states, 0.45 x rate, once the plugin's own rendering of
    an impulse at the default cutoff is seen to match its closed form."""
    design = 0.45 * rate
    x = np.zeros(256)
    x[0] = 1.0
    r = lv2host.render("lv2apply", rate, x, lv2_path=lv2_path)
    s = model.settings()
    s["cutoff"] = design  # below the control's range, which settings() would clamp to
    low, high = model.apply(s, rate, x)
    err = max(np.max(np.abs(r.low - low)), np.max(np.abs(r.high - high)))
    checks.expect(err <= 1e-4, "at %d Hz the plugin does not design at %g Hz: %.3g off its closed form"
                  % (rate, design, err))
    return design


def make_bad_inputs(folder):
    """(arguments, words the message must contain), one per mistake."""
    stereo = os.path.join(folder, "stereo.wav")
    wavio.write_pcm16(stereo, 48000, [np.zeros(100), np.zeros(100)])
    empty = os.path.join(folder, "empty.wav")
    open(empty, "wb").close()
    no_samples = os.path.join(folder, "silence0.wav")
    wavio.write_float(no_samples, 48000, [[]])
    text = os.path.join(folder, "notes.wav")
    with open(text, "w") as f:
        f.write("these are not samples\n")
    good = os.path.join(folder, "good.wav")
    wavio.write_pcm16(good, 48000, [np.zeros(100)])
    missing = os.path.join(folder, "missing.wav")
    return [
        ([missing], ["missing.wav", "no such file"]),
        ([empty], ["empty.wav", "empty"]),
        ([no_samples], ["silence0.wav", "no audio"]),
        ([text], ["notes.wav", "not a WAV file"]),
        ([stereo], ["stereo.wav", "2 channels", "mono"]),
        ([folder], ["folder"]),
        ([good, "cutof=1200"], ["no control named 'cutof'"]),
        ([good, "cutoff=fast"], ["'fast' is not a number"]),
        ([good, "cutoff=20000"], ["cutoff goes from 40 to 8000 Hz"]),
        ([good, good], ["only one input file"]),
    ]


def snapshot(folder):
    found = set()
    for base, dirs, files in os.walk(folder):
        found.update(os.path.join(base, name) for name in dirs + files)
    return found


def main():
    lv2_path = sys.argv[1]
    checks = Checks()
    with tempfile.TemporaryDirectory(prefix="xolr4-demo-check-") as tmp:
        inputs = os.path.join(tmp, "inputs")
        os.mkdir(inputs)
        cases = make_bad_inputs(inputs)
        out = os.path.join(tmp, "out")
        # If the arguments were ever let through, the build would fail here at
        # once instead of building a tree for the test.
        not_a_build = os.path.join(tmp, "build-is-a-file")
        open(not_a_build, "w").close()
        response = os.path.join(ROOT, "docs", "response.png")
        response_before = os.stat(response).st_mtime_ns if os.path.exists(response) else None
        before = snapshot(tmp)
        for args, words in cases:
            env = dict(os.environ, OUT=out, BUILD_DIR=not_a_build)
            run = subprocess.run(["sh", os.path.join(ROOT, "scripts", "demo.sh")] + args, env=env,
                                 capture_output=True, text=True)
            shown = " ".join(os.path.basename(a) for a in args)
            print("demo.sh %s -> exit %d: %s" % (shown, run.returncode, run.stderr.strip()))
            if run.returncode == 0:
                checks.fail("%s: exit 0" % shown)
            missing = [w for w in words if w not in run.stderr]
            if missing:
                checks.fail("%s: message lacks %s:\n%s%s" % (shown, missing, run.stdout, run.stderr))
            if snapshot(tmp) != before:
                checks.fail("%s: left %s behind" % (shown, sorted(snapshot(tmp) - before)))
        if response_before is not None and os.stat(response).st_mtime_ns != response_before:
            checks.fail("a failed run rewrote docs/response.png")

        # A host that fails halfway (here: it finds no plugin) must not leave
        # the bands it did write, or the scratch folder, behind.
        song = os.path.join(inputs, "song.wav")
        wavio.write_pcm16(song, 44100, [np.zeros(1000)])
        nowhere = os.path.join(tmp, "no-build")
        os.mkdir(nowhere)
        before = snapshot(tmp)
        run = subprocess.run([PY, os.path.join(ROOT, "scripts", "demo.py"), song],
                             env=dict(os.environ, OUT=out, BUILD_DIR=nowhere), capture_output=True, text=True)
        print("demo.py song.wav without a plugin -> exit %d: %s" % (run.returncode, run.stderr.strip()[:200]))
        if run.returncode == 0 or "host failed" not in run.stderr:
            checks.fail("a failing host: exit %d, %s" % (run.returncode, run.stderr))
        if snapshot(tmp) != before:
            checks.fail("a failing host left %s behind" % sorted(snapshot(tmp) - before))

        # The good path, from the step after the build on: a 16-bit file and
        # controls on the command line give float bands that the closed form
        # predicts for those controls.
        rate = 44100
        x = np.random.default_rng(9).uniform(-0.5, 0.5, rate // 2)
        wavio.write_pcm16(song, rate, [x])
        x = np.round(x * 32767) / 32768.0  # as wavio reads the file back
        controls = {"cutoff": 1200, "slope": 0, "highLevel": -6, "lowDelay": 1}
        args = [song] + ["%s=%g" % kv for kv in controls.items()]
        env = dict(os.environ, OUT=out, LV2_PATH=lv2_path,
                   BUILD_DIR=os.path.dirname(os.path.abspath(lv2_path)))
        run = subprocess.run([PY, os.path.join(ROOT, "scripts", "demo.py")] + args, env=env,
                             capture_output=True, text=True)
        print("demo.py song.wav %s -> exit %d\n%s%s" % (" ".join(args[1:]), run.returncode, run.stdout, run.stderr))
        if run.returncode != 0:
            checks.fail("a good file and controls: exit %d" % run.returncode)
        else:
            # Named by every control given off its default, in port order.
            stem = "song_cutoff1200_slope0_highLevel-6_lowDelay1"
            names = sorted(os.listdir(out))
            if names != [stem + "-high.wav", stem + "-low.wav", stem + "-response.png"]:
                checks.fail("wrote %s" % names)
            ref = model.apply(model.settings(**controls), rate, x)
            for band, expected in zip(("low", "high"), ref):
                got_rate, channels = wavio.read(os.path.join(out, "%s-%s.wav" % (stem, band)))
                got = np.asarray(channels[0])
                if got_rate != rate or len(channels) != 1 or len(got) != len(x):
                    checks.fail("%s band: %d channels, %d samples at %d Hz" % (band, len(channels), len(got), got_rate))
                    continue
                err = np.max(np.abs(got - expected))
                if err > 1e-4:
                    checks.fail("%s band is %.3g off the closed form for %s" % (band, err, controls))

        # The extremes of the rate: 16 Hz, where every cutoff is above what
        # the rate holds, and 20 MHz, where the impulse for the response must
        # stay bounded. Both must split and draw, and say what they drew. At
        # 16 Hz the note must name the frequency the plugin really designs
        # at: the one whose closed form its rendering matches.
        low_rate_design = design_frequency_at(16, lv2_path, checks)
        for rate, samples, note in ((16, 64, "designed for %.4g Hz" % low_rate_design),
                                    (20000000, 1000, "below rate / 3000")):
            song = os.path.join(inputs, "at-%d-hz.wav" % rate)
            wavio.write_float(song, rate, [np.random.default_rng(3).uniform(-0.5, 0.5, samples)])
            extreme_out = os.path.join(tmp, "out-%d" % rate)

            def limit_data():
                resource.setrlimit(resource.RLIMIT_DATA, (EXTREME_RATE_DATA_LIMIT, EXTREME_RATE_DATA_LIMIT))

            run = subprocess.run([PY, os.path.join(ROOT, "scripts", "demo.py"), song],
                                 env=dict(env, OUT=extreme_out), capture_output=True, text=True,
                                 preexec_fn=limit_data, timeout=RUN_SECONDS)
            print("demo.py at-%d-hz.wav -> exit %d\n%s%s" % (rate, run.returncode, run.stdout, run.stderr[-2000:]))
            stem = "at-%d-hz" % rate
            expected = [stem + "-high.wav", stem + "-low.wav", stem + "-response.png"]
            if run.returncode != 0:
                checks.fail("a file at %d Hz: exit %d" % (rate, run.returncode))
            elif sorted(os.listdir(extreme_out)) != expected:
                checks.fail("a file at %d Hz: wrote %s" % (rate, sorted(os.listdir(extreme_out))))
            elif note not in run.stdout:
                checks.fail("a file at %d Hz: no note saying '%s'" % (rate, note))
    return checks.exit_status()


if __name__ == "__main__":
    sys.exit(main())
