"""`xolr4 new` and `xolr4 check` as a user runs them: the shipped set-ups are
what `new` writes for their layouts, their preset blocks are the bundle's, the
settings given land on the controls and sides they name, a bad command line
gives one message and leaves no file, what stands at -o's path already is
kept as the user expects (left alone, or with --force kept as a numbered
backup; never a device, FIFO or folder written; a link written through); and
what `new` writes, `check` finds clean.

usage: new_and_check_cli_check.py XOLR4_BINARY SOURCE_DIR LV2_PATH [EMULATOR ARGS...]

The emulator, when given, runs the binary (a cross build's tests).
"""

import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import crossover_model as model  # noqa: E402
from collected_failures import Checks  # noqa: E402

TIMEOUT_SECONDS = 20
SHIPPED = {
    "mono": "xolr4-mono-2way.conf",
    "stereo": "xolr4-stereo-2way.conf",
    "2.1": "xolr4-2.1.conf",
    "3way": "xolr4-3way-lr4.conf",
    "stereo-3way": "xolr4-stereo-3way.conf",
}
MM_PER_MS = 343.0
EMULATOR = []


def run(binary, args, cwd=None, env=None):
    return subprocess.run(EMULATOR + [binary] + args, capture_output=True, text=True, cwd=cwd,
                          env=env, timeout=TIMEOUT_SECONDS)


def presets_from_turtle(path):
    """(label, {symbol: value}) of each preset, read here from the Turtle."""
    text = open(path).read()
    presets = []
    for block in re.split(r"\n(?=<https://)", text)[1:]:
        label = re.search(r'rdfs:label "([^"]+)"', block).group(1)
        values = dict((s, float(v)) for s, v in
                      re.findall(r'lv2:symbol "(\w+)" ; pset:value ([-0-9.]+)', block))
        presets.append((label, values))
    return presets


def instances(text):
    """{name: {symbol: value}} of every plugin instance in a set-up."""
    found = {}
    for m in re.finditer(r'name\s*=\s*(\w+)\s+plugin\s*=\s*"[^"]+"\s+control\s*=\s*\{([^}]*)\}', text):
        found[m.group(1)] = dict((k, float(v)) for k, v in re.findall(r'"(\w+)"\s*=\s*(-?[0-9.]+)', m.group(2)))
    return found

OLD_TEXT = "# my own set-up, edited by hand\n"
STALE_TEMPORARIES = [".x.conf.xolr4-tmp-Ab12Cd", ".y.conf.xolr4-tmp-Qq1Qq1"]
NOT_OURS = [".x.conf.swp", ".x.conf.xolr4-tmp-short", "x.conf.xolr4-tmp-Nodot1"]
LOCKED_TEMPORARY = ".x.conf.xolr4-tmp-Zz9Zz9"
OTHER_OWNER = (12345, 12345)


def snapshot(top):
    """{relative path: what it is} of everything under top, links unfollowed."""
    found = {}
    for folder, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            rel = os.path.relpath(path, top)
            if stat.S_ISLNK(st.st_mode):
                found[rel] = ("link", os.readlink(path))
            elif stat.S_ISREG(st.st_mode):
                found[rel] = ("file", open(path).read(), stat.S_IMODE(st.st_mode), st.st_uid, st.st_gid)
            elif stat.S_ISFIFO(st.st_mode):
                found[rel] = ("fifo",)
            elif stat.S_ISCHR(st.st_mode):
                found[rel] = ("device", st.st_rdev)
            else:
                found[rel] = ("folder",)
    return found


def regular(text, mode, owner=None):
    uid, gid = owner or (os.geteuid(), os.getegid())
    return ("file", text, mode, uid, gid)


def write(path, text, mode, owner=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)
    if owner:
        os.chown(path, *owner)


def check_output_files(checks, binary, mono):
    """What `new -o x.conf` does with what stands at x.conf already: each row
    is what is there before, whether --force is given, the exit status, the
    words the messages carry, and everything the folder must hold after."""
    root = os.geteuid() == 0
    old = regular(OLD_TEXT, 0o644)
    cases = [
        ("nothing there", {}, False, 0, "wrote x.conf", {"x.conf": regular(mono, 0o644)}),
        ("the same set-up", {"x.conf": regular(mono, 0o600)}, False, 0, "holds this set-up already",
         {"x.conf": regular(mono, 0o600)}),
        ("a hand-edited file", {"x.conf": old}, False, 1, "exists already",
         {"x.conf": old}),
        ("a read-only file", {"x.conf": regular(OLD_TEXT, 0o444)}, False, 1, "--force replaces it",
         {"x.conf": regular(OLD_TEXT, 0o444)}),
        ("a read-only file, --force", {"x.conf": regular(OLD_TEXT, 0o444)}, True, 0,
         "kept the file before as x.conf.~1~",
         {"x.conf": regular(mono, 0o444), "x.conf.~1~": regular(OLD_TEXT, 0o444)}),
        ("--force beside earlier backups", {"x.conf": regular(OLD_TEXT, 0o640),
                                            "x.conf.~1~": regular("first\n", 0o644),
                                            "x.conf.~9~": regular("ninth\n", 0o644)}, True, 0,
         "x.conf.~10~",
         {"x.conf": regular(mono, 0o640), "x.conf.~1~": regular("first\n", 0o644),
          "x.conf.~9~": regular("ninth\n", 0o644), "x.conf.~10~": regular(OLD_TEXT, 0o640)}),
        ("a link to a file, --force", {"x.conf": ("link", "elsewhere/real.conf"),
                                       "elsewhere/real.conf": regular(OLD_TEXT, 0o600)}, True, 0,
         "the file it links to",
         {"x.conf": ("link", "elsewhere/real.conf"), "elsewhere": ("folder",),
          "elsewhere/real.conf": regular(mono, 0o600),
          "elsewhere/real.conf.~1~": regular(OLD_TEXT, 0o600)}),
        ("a link to a file", {"x.conf": ("link", "real.conf"), "real.conf": old}, False, 1,
         "exists already", {"x.conf": ("link", "real.conf"), "real.conf": old}),
        ("a link to nothing, --force", {"x.conf": ("link", "nowhere.conf")}, True, 1,
         "which does not exist", {"x.conf": ("link", "nowhere.conf")}),
        ("a FIFO", {"x.conf": ("fifo",)}, False, 1, "a FIFO, not a regular file",
         {"x.conf": ("fifo",)}),
        ("a FIFO, --force", {"x.conf": ("fifo",)}, True, 1, "a FIFO, not a regular file",
         {"x.conf": ("fifo",)}),
        ("a link to a FIFO", {"x.conf": ("link", "f"), "f": ("fifo",)}, False, 1,
         "a FIFO, not a regular file", {"x.conf": ("link", "f"), "f": ("fifo",)}),
        ("a folder", {"x.conf": ("folder",)}, False, 1, "a folder, not a regular file",
         {"x.conf": ("folder",)}),
        ("leftovers of a killed write, --force",
         dict([("x.conf", old), (LOCKED_TEMPORARY, regular("being written\n", 0o600))]
              + [(n, regular("half a file", 0o600)) for n in STALE_TEMPORARIES + NOT_OURS]),
         True, 0, "kept the file before",
         dict([("x.conf", regular(mono, 0o644)), ("x.conf.~1~", old),
               (LOCKED_TEMPORARY, regular("being written\n", 0o600))]
              + [(n, regular("half a file", 0o600)) for n in NOT_OURS])),
    ]
    if root:
        # As root a rename replaces a device node as readily as a file; the
        # node is made here rather than risking the machine's /dev/null.
        cases += [
            ("a device node", {"x.conf": ("device", os.makedev(1, 3))}, False, 1,
             "a device, not a regular file", {"x.conf": ("device", os.makedev(1, 3))}),
            ("another user's file, --force", {"x.conf": regular(OLD_TEXT, 0o640, OTHER_OWNER)},
             True, 0, "kept the file before",
             {"x.conf": regular(mono, 0o640, OTHER_OWNER),
              "x.conf.~1~": regular(OLD_TEXT, 0o640, OTHER_OWNER)}),
        ]
    for label, before, force, status, words, after in cases:
        with tempfile.TemporaryDirectory(prefix="xolr4-out-") as d:
            holder = None
            for rel, what in sorted(before.items()):
                path = os.path.join(d, rel)
                if what[0] == "file":
                    write(path, what[1], what[2], what[3:] if what[3:] != (os.geteuid(), os.getegid()) else None)
                elif what[0] == "link":
                    os.symlink(what[1], path)
                elif what[0] == "fifo":
                    os.mkfifo(path)
                elif what[0] == "device":
                    os.mknod(path, 0o666 | stat.S_IFCHR, what[1])
                else:
                    os.mkdir(path)
            if LOCKED_TEMPORARY in before:
                # A write that is running: its temporary file is locked.
                holder = subprocess.Popen(
                    [sys.executable, "-c", "import fcntl, sys, time; f = open(sys.argv[1]); "
                     "fcntl.flock(f, fcntl.LOCK_EX); print('locked', flush=True); time.sleep(60)",
                     os.path.join(d, LOCKED_TEMPORARY)], stdout=subprocess.PIPE, text=True)
                holder.stdout.readline()
            try:
                result = run(binary, ["new", "mono"] + (["--force"] if force else [])
                             + ["-o", "x.conf"], cwd=d)
            finally:
                if holder:
                    holder.kill()
                    holder.wait()
            got = snapshot(d)
            checks.expect(result.returncode == status, "new -o over %s: exit %d, not %d: %s"
                          % (label, result.returncode, status, result.stderr))
            checks.expect(words in result.stderr, "new -o over %s: the message does not say %r: %s"
                          % (label, words, result.stderr))
            checks.expect(got == after, "new -o over %s: the folder holds\n  %r\nnot\n  %r"
                          % (label, got, after))


def main():
    binary, source, lv2_path = sys.argv[1], sys.argv[2], sys.argv[3]
    EMULATOR[:] = sys.argv[4:]
    env = dict(os.environ, LV2_PATH=lv2_path)
    os.umask(0o022)  # what the modes of new files below are worked out for
    checks = Checks()
    deploy = os.path.join(source, "deploy", "pipewire")

    # The shipped files are what `new` writes with the defaults.
    presets = presets_from_turtle(os.path.join(source, "bundle", "presets.ttl"))
    checks.expect(len(presets) == 4, "expected the four presets of bundle/presets.ttl, read %d"
                  % len(presets))
    for layout, name in SHIPPED.items():
        result = run(binary, ["new", layout])
        checks.expect(result.returncode == 0, "new %s: exit %d: %s" % (layout, result.returncode, result.stderr))
        shipped = open(os.path.join(deploy, name)).read()
        checks.expect(result.stdout == shipped,
                      "deploy/pipewire/%s is not what `xolr4 new %s` writes (regenerate it with "
                      "build/bin/xolr4 new %s > deploy/pipewire/%s)" % (name, layout, layout, name))
        # Each preset block carries the Turtle's values, control by control.
        for label, values in presets:
            m = re.search(r"#   %s:\n#     control = \{([^}]*)\}" % re.escape(label), shipped)
            checks.expect(m is not None, "%s: no preset block for %r" % (name, label))
            if m:
                written = dict((k, float(v)) for k, v in re.findall(r'"(\w+)" = (-?[0-9.]+)', m.group(1)))
                checks.expect(written == values, "%s: preset %r is %r, the Turtle says %r"
                              % (name, label, written, values))
    for name in os.listdir(deploy):
        if name.endswith(".conf"):
            checks.expect(name in SHIPPED.values(), "deploy/pipewire/%s is written by no layout" % name)

    with tempfile.TemporaryDirectory(prefix="xolr4-new-") as tmp:
        out = os.path.join(tmp, "x.conf")

        # Sides alike share an instance; a side set on its own gets its own.
        result = run(binary, ["new", "stereo", "--delay", "tweeter=30mm", "-o", out])
        checks.expect(result.returncode == 0, "new stereo --delay tweeter=30mm: " + result.stderr)
        got = instances(open(out).read())
        checks.expect(list(got) == ["xo"], "sides alike: instances %r, not one shared" % list(got))
        ms = got.get("xo", {}).get("highDelay", -1)
        checks.expect(abs(ms - 30 / MM_PER_MS) < 1e-6, "30mm written as %r ms" % ms)
        # What the plugin then delays by, by the rule of docs/tuning.md, and what new says.
        for rate in (44100, 48000):
            want = model.delay_samples(ms, rate)
            checks.expect(("%d samples at %s kHz" % (want, "44.1" if rate == 44100 else "48")
                           in result.stderr) or ("%d at %s kHz" % (want, "44.1" if rate == 44100 else "48")
                                                 in result.stderr),
                          "new does not say 30mm is %d samples at %d Hz: %s" % (want, rate, result.stderr))

        result = run(binary, ["new", "stereo", "--delay", "left.tweeter=30mm", "--level", "tweeter=-3",
                              "--level", "right.woofer=-1.5", "--invert", "right.tweeter", "--force", "-o", out])
        checks.expect(result.returncode == 0, "new stereo with sides apart: " + result.stderr)
        text = open(out).read()
        got = instances(text)
        checks.expect(sorted(got) == ["left", "right"], "sides apart: instances %r" % list(got))
        if sorted(got) == ["left", "right"]:
            left, right = got["left"], got["right"]
            checks.expect(abs(left["highDelay"] - 30 / MM_PER_MS) < 1e-6 and right["highDelay"] == 0,
                          "the left delay is not on the left only: %r %r" % (left, right))
            checks.expect(left["highLevel"] == -3 and right["highLevel"] == -3,
                          "a level for both sides is not on both")
            checks.expect(right["lowLevel"] == -1.5 and left["lowLevel"] == 0,
                          "right.woofer's level is not on the right only")
            checks.expect(right["invertHigh"] == 1 and left["invertHigh"] == 0,
                          "right.tweeter's polarity is not on the right only")
        checks.expect('inputs  = [ "left:in" "right:in" ]' in text, "sides apart: inputs are not left, right")
        checks.expect('"FL=left.woofer@left:low FR=left.tweeter@left:high '
                      'RL=right.woofer@right:low RR=right.tweeter@right:high"' in text,
                      "sides apart: xolr4.feeds does not name the sides' instances")

        # Three-way: the woofer is split1's low band, the tweeter split2's high band.
        result = run(binary, ["new", "3way", "--cutoff", "400,2.5k", "--slope", "24,12",
                              "--level", "woofer=-1", "--delay", "mid=4smp", "--level", "tweeter=-2",
                              "--force", "-o", out])
        checks.expect(result.returncode == 0, "new 3way: " + result.stderr)
        got = instances(open(out).read())
        checks.expect(got.get("split1", {}).get("cutoff") == 400 and got.get("split1", {}).get("lowLevel") == -1,
                      "3way: split1 is not the woofer at 400 Hz: %r" % got.get("split1"))
        s2 = got.get("split2", {})
        checks.expect(s2.get("cutoff") == 2500 and s2.get("slope") == 0 and s2.get("highLevel") == -2
                      and abs(s2.get("lowDelay", 0) - 4 / 48.0) < 1e-6,
                      "3way: split2 is not mid and tweeter at 2.5 kHz, LR2: %r" % s2)
        ap = got.get("allpass2", {})
        checks.expect(ap.get("cutoff") == 2500 and ap.get("slope") == 0, "3way: allpass2 not at split2's cutoff and slope")

        # The tweeter floor: refused below, recorded above.
        os.remove(out)
        result = run(binary, ["new", "mono", "--cutoff", "1200", "--tweeter-min", "1500", "-o", out])
        checks.expect(result.returncode == 2 and "floor" in result.stderr and not os.path.exists(out),
                      "a cutoff below --tweeter-min is not refused: %d %s" % (result.returncode, result.stderr))
        result = run(binary, ["new", "3way", "--cutoff", "500,1200", "--tweeter-min", "1.5k", "-o", out])
        checks.expect(result.returncode == 2 and not os.path.exists(out), "3way: f2 below the floor not refused")
        result = run(binary, ["new", "mono", "--cutoff", "1800", "--tweeter-min", "1500", "-o", out])
        checks.expect(result.returncode == 0 and re.search(r"xolr4\.tweeter-min\s*=\s*1500\.0", open(out).read()),
                      "the tweeter floor is not recorded: " + result.stderr)

        # Bad command lines: exit 2, one message naming the culprit, no file.
        os.remove(out)
        for args, words in [
            (["new"], "which layout"),
            (["new", "quad"], "unknown layout 'quad'"),
            (["new", "stereo", "--frobnicate"], "unknown option '--frobnicate'"),
            (["new", "stereo", "--cutoff"], "--cutoff needs a value"),
            (["new", "stereo", "--cutoff", "20"], "40 Hz to 8 kHz"),
            (["new", "stereo", "--cutoff", "2k,3k"], "takes 1 cutoff"),
            (["new", "3way", "--cutoff", "3k,500"], "must be below"),
            (["new", "stereo", "--level", "tweeter=+20"], "-60 dB (mute) to +12 dB"),
            (["new", "stereo", "--level", "tweeter"], "DRIVER=VALUE"),
            (["new", "stereo", "--delay", "tweeter=60ms"], "0 to 50 ms"),
            (["new", "stereo", "--delay", "tweeter=3 parsecs"], "unknown unit 'parsecs'"),
            (["new", "stereo", "--delay", "mid=1"], "no driver 'mid'"),
            (["new", "mono", "--level", "left.tweeter=-1"], "no driver 'left.tweeter'"),
            (["new", "mono", "--invert", "woofer"], "only a high band"),
            (["new", "stereo", "--slope", "18"], "--slope '18'"),
            (["new", "stereo", "--polarity", "tweeter=upside"], "'upside' is no polarity"),
            (["new", "mono", "--polarity", "woofer=inverted"], "only a high band"),
            (["new", "stereo", "--channels", "FL,FR"], "4 outputs, not 2"),
            (["new", "stereo", "--channels", "FL,FR,XX,RR"], "'XX' is no channel name"),
            (["new", "stereo", "--channels", "FL,FR,FL,RR"], "named twice"),
            (["new", "stereo", "--sub-gain", "0.5"], "only the 2.1 layout"),
            (["new", "2.1", "--sub-gain", "0"], "above 0"),
            (["new", "2.1", "--tweeter-min", "1k"], "no tweeter"),
            (["new", "stereo", "--name", "my sink"], "a node name is"),
        ]:
            result = run(binary, args[:1] + ["-o", out] + args[1:])
            lines = [l for l in result.stderr.splitlines() if l.strip()]
            checks.expect(result.returncode == 2, "%r: exit %d, not 2" % (args, result.returncode))
            checks.expect(words in result.stderr, "%r: the message does not say %r: %s" % (args, words, result.stderr))
            checks.expect(1 <= len(lines) <= 2, "%r: not one message: %r" % (args, lines))
            checks.expect(not os.path.exists(out), "%r: a file was written" % args)

        # A file that cannot be written: exit 1, the path named, nothing left.
        result = run(binary, ["new", "mono", "-o", os.path.join(tmp, "no", "such", "dir", "x.conf")])
        checks.expect(result.returncode == 1 and "no/such/dir" in result.stderr,
                      "an unwritable path: %d %s" % (result.returncode, result.stderr))
        check_output_files(checks, binary, open(os.path.join(deploy, SHIPPED["mono"])).read())

        # What new writes, check finds clean: no error, and with a DAC named
        # no warning either.
        for args in (["mono"], ["stereo", "--delay", "left.tweeter=30mm", "--invert", "tweeter"],
                     ["2.1", "--sub-gain", "-3dB", "--level", "right.satellite=-1"],
                     ["3way", "--tweeter-min", "2k", "--slope", "12"],
                     ["stereo-3way", "--channels", "aux", "--level", "left.mid=-2"],
                     ["stereo-3way", "--cutoff", "300,2500", "--delay", "woofer=4smp"]):
            result = run(binary, ["new"] + args + ["--target", "alsa_output.dac", "--force", "-o", out])
            checks.expect(result.returncode == 0, "new %r: %s" % (args, result.stderr))
            result = run(binary, ["check", out], env=env)
            checks.expect(result.returncode == 0 and "x.conf: no problems found" in result.stdout,
                          "check of new %r is not clean:\n%s" % (args, result.stdout))
        result = run(binary, ["new", "stereo", "--force", "-o", out])
        result = run(binary, ["check", out], env=env)
        checks.expect(result.returncode == 0 and "warning: no target.object" in result.stdout
                      and "error:" not in result.stdout,
                      "check without a DAC named: not exit 0 with the warning:\n" + result.stdout)

        # An error is exit 1 with FILE:LINE:, the other files still checked.
        text = open(out).read().replace('"cutoff"     = 2000.0', '"cutoff"     = 20000.0')
        bad = os.path.join(tmp, "bad.conf")
        with open(bad, "w") as f:
            f.write(text)
        line = text[:text.index("20000.0")].count("\n") + 1
        other = os.path.join(tmp, "other.conf")
        run(binary, ["new", "mono", "-o", other])
        result = run(binary, ["check", bad, other], env=env)
        checks.expect(result.returncode == 1 and ("%s:%d: error:" % (bad, line)) in result.stdout
                      and "other.conf: 0 errors" in result.stdout,
                      "check of an out-of-range cutoff:\n" + result.stdout)
        # Counts and rates no int holds, or beyond PipeWire's 64 channels:
        # check names the line, try refuses the file before it starts a
        # graph; neither may read them as some other number.
        mono = open(other).read()
        for what, before, after, words in [
            ("channels", "audio.channels = 1", "audio.channels = 1e30", "1 to 64"),
            ("channels", "audio.channels = 1", "audio.channels = 65", "1 to 64"),
            ("channels", "audio.channels = 1", "audio.channels = 4294967297", "1 to 64"),
            ("rate", "node.name", "audio.rate = 1e30 node.name", "1e30 is outside"),
        ]:
            checks.expect(before in mono, "the mono set-up has no %r to replace" % before)
            with open(bad, "w") as f:
                f.write(mono.replace(before, after, 1))
            if what == "channels":
                result = run(binary, ["check", bad], env=env)
                checks.expect(result.returncode == 1 and "must be a whole number of channels from 1 to 64"
                              in result.stdout, "check of %r:\n%s" % (after, result.stdout))
            result = run(binary, ["try", bad], env=env)
            checks.expect(result.returncode == 1 and words in result.stderr and not result.stdout,
                          "try of %r: exit %d\n%s%s" % (after, result.returncode, result.stdout,
                                                         result.stderr))
        os.remove(bad)
        os.remove(other)
        result = run(binary, ["check", os.path.join(tmp, "missing.conf")], env=env)
        checks.expect(result.returncode == 1 and "missing.conf: cannot open" in result.stdout,
                      "check of a missing file: %d %s" % (result.returncode, result.stdout))
        result = run(binary, ["check"], env=env)
        checks.expect(result.returncode == 2 and "which files" in result.stderr, "check without files")
        result = run(binary, ["check", "--frobnicate", out], env=env)
        checks.expect(result.returncode == 2 and "unknown option" in result.stderr, "check with a bad option")
        result = run(binary, ["check", "--help"])
        checks.expect(result.returncode == 0 and "usage: xolr4 check [--allow-other] FILE" in result.stdout, "check --help")

        # Input that is not a file: refused at once, whatever it would give,
        # and before a byte of it is read; a file just over the limit too.
        fifo = os.path.join(tmp, "fifo.conf")
        os.mkfifo(fifo)
        sparse = os.path.join(tmp, "sparse.conf")
        with open(sparse, "w") as f:
            f.truncate(4 << 30)
        over = os.path.join(tmp, "over.conf")
        with open(over, "w") as f:
            f.write("# " + "x" * (1024 * 1024))
        for path, words in [(fifo, "is a pipe (FIFO), not a set-up file"),
                            ("/dev/zero", "is a character device, not a set-up file"),
                            (tmp, "is a folder, not a set-up file"),
                            (sparse, "larger than 1024 KiB"),
                            (over, "larger than 1024 KiB")]:
            for command in (["check", path], ["try", path], ["install", path]):
                try:
                    result = run(binary, command, env=dict(env, PIPEWIRE_REMOTE="none"))
                except subprocess.TimeoutExpired:
                    checks.fail("%r did not return" % command)
                    continue
                checks.expect(result.returncode != 0 and words in result.stdout + result.stderr,
                              "%r: exit %d: %s%s" % (command, result.returncode, result.stdout,
                                                     result.stderr))
        os.remove(sparse)

        # What new writes is the set-up and nothing else: text that would end
        # a comment or a string, or that SPA's tokenizer stops at, is refused.
        for option, value in [("--description", "speakers\ncontext.exec = [ ]"),
                              ("--description", "speakers\r# more"),
                              ("--target", "dac\ncontext.exec = [ ]"),
                              ("--description", b"caf\xe9".decode("latin-1")),
                              ("--target", "dac\x7f")]:
            if os.path.exists(out):
                os.remove(out)
            result = subprocess.run(EMULATOR + [binary, "new", "mono", option,
                                                value.encode("latin-1"), "-o", out],
                                    capture_output=True, timeout=TIMEOUT_SECONDS)
            checks.expect(result.returncode == 2 and not os.path.exists(out)
                          and option.encode() in result.stderr,
                          "new %s %r: exit %d, %s" % (option, value, result.returncode, result.stderr))
        # Quotes and backslashes are escaped by SPA's rules and read back.
        result = run(binary, ["new", "mono", "--description", 'My "big" \\ box', "-o", out])
        checks.expect(result.returncode == 0 and
                      'node.description = "My \\"big\\" \\\\ box"' in open(out).read(),
                      "new --description with quotes and a backslash:\n" + result.stderr)
        result = run(binary, ["check", out], env=env)
        checks.expect(result.returncode == 0, "check of a quoted description:\n" + result.stdout)

        # A file that carries more than its set-up: check names each part
        # with its line, an error without --allow-other and a warning with
        # it; try refuses it always; install without --allow-other.
        run(binary, ["new", "mono", "--target", "dac", "-o", out])
        mono = open(out).read()
        extra = os.path.join(tmp, "extra.conf")
        smuggled = os.path.join(tmp, "smuggled")
        parts = [
            ('context.exec = [ { path = "/usr/bin/touch" args = "%s" } ]\n' % smuggled,
             "'context.exec' starts the programs it names"),
            ("x.context.exec = [ ]\n", "is read by PipeWire as context.exec"),
            ("context.objects = [ ]\n", "'context.objects' creates"),
            ("context.spa-libs = { }\n", "'context.spa-libs' maps"),
            ("context.properties = { }\n", "'context.properties' changes"),
        ]
        with open(extra, "w") as f:
            f.write("".join(p for p, _ in parts) +
                    mono.replace("context.modules = [\n",
                                 "context.modules = [\n    { name = libpipewire-module-rt }\n", 1))
        # The module's line: after the sections, and context.modules' own.
        parts.append(("", "'libpipewire-module-rt' loads code of its own"))
        module_line = len(parts) + mono[:mono.index("context.modules")].count("\n") + 1
        result = run(binary, ["check", extra], env=env)
        for n, (_, words) in enumerate(parts):
            line = n + 1 if n < len(parts) - 1 else module_line
            said = [l for l in result.stdout.splitlines() if l.startswith("%s:%d: error: " % (extra, line))]
            checks.expect(any(words in l for l in said),
                          "check of a file with more than its set-up does not say %r at line %d:\n%s"
                          % (words, line, result.stdout))
        checks.expect(result.returncode == 1, "check of a file with more than its set-up: exit 0")
        result = run(binary, ["check", "--allow-other", extra], env=env)
        checks.expect(result.returncode == 0 and "error:" not in result.stdout
                      and result.stdout.count("(allowed by --allow-other)") == len(parts),
                      "check --allow-other:\n" + result.stdout)
        result = run(binary, ["try", extra], env=env)
        checks.expect(result.returncode == 1 and "try runs nothing else" in result.stderr
                      and not os.path.exists(smuggled), "try of a file with context.exec:\n" + result.stderr)
        alone = dict(env, HOME=tmp, XDG_CONFIG_HOME=os.path.join(tmp, "config"),
                     XDG_RUNTIME_DIR=os.path.join(tmp, "run"), PIPEWIRE_REMOTE="none")
        result = run(binary, ["install", extra], env=alone)
        checks.expect(result.returncode == 1 and "not installed" in result.stderr
                      and not os.path.exists(os.path.join(tmp, "config")),
                      "install of a file with context.exec:\n" + result.stdout + result.stderr)
        # With --allow-other the check no longer stops it: without a PipeWire
        # to install into it goes no further, and nothing is written.
        result = run(binary, ["install", "--allow-other", extra], env=alone)
        checks.expect(result.returncode == 1 and "found problems" not in result.stderr
                      and "nothing was installed" in result.stderr
                      and not os.path.exists(os.path.join(tmp, "config")),
                      "install --allow-other of a file with context.exec:\n" + result.stdout + result.stderr)
        os.remove(extra)

        # check reads a set-up as the PipeWire it names reads it: graph volume
        # keys came with 0.3.81 (filter.graph's capture.volumes). With no
        # daemon to ask, it is the installed libpipewire's version, which
        # pw-cli --version reports too.
        volumes = os.path.join(tmp, "volumes.conf")
        with open(volumes, "w") as f:
            f.write(mono.replace("filter.graph = {", "filter.graph = {\n"
                                 "    capture.volumes = [ { control = \"xo:lowLevel\" } ]", 1))
        for args, status in [(["--pipewire", "0.3.65"], 1), (["--pipewire", "1.4.2"], 0),
                             (["--pipewire=1.6"], 0), (["--pipewire", "soon"], 2), (["--pipewire"], 2)]:
            result = run(binary, ["check"] + args + [volumes], env=env)
            checks.expect(result.returncode == status and
                          (status != 1 or "capture.volumes" in result.stdout),
                          "check %s of capture.volumes: exit %d, not %d\n%s%s"
                          % (" ".join(args), result.returncode, status, result.stdout, result.stderr))
        no_daemon = dict(env, XDG_RUNTIME_DIR=tempfile.mkdtemp(dir=tmp))
        no_daemon.pop("PIPEWIRE_REMOTE", None)
        linked = re.findall(r"libpipewire (\d+)\.(\d+)\.(\d+)",
                            subprocess.run(["pw-cli", "--version"], capture_output=True,
                                           text=True).stdout) if shutil.which("pw-cli") else []
        if linked:
            reads_volumes = tuple(int(x) for x in linked[-1]) >= (0, 3, 81)
            result = run(binary, ["check", volumes], env=no_daemon)
            checks.expect(result.returncode == (0 if reads_volumes else 1),
                          "check of capture.volumes against the installed libpipewire %s: exit %d\n%s"
                          % (".".join(linked[-1]), result.returncode, result.stdout))

        # A wait that is no number of seconds a clock can count to is a
        # mistake in the command, found before anything is installed. Should
        # the command go on regardless, it finds folders and a PipeWire of
        # its own, none of the user's.
        alone = dict(env, HOME=tmp, XDG_CONFIG_HOME=os.path.join(tmp, "config"),
                     XDG_RUNTIME_DIR=os.path.join(tmp, "run"), PIPEWIRE_REMOTE="none")
        for wait in ["nan", "inf", "1e300", "-1", "2s"]:
            for command in (["install", "--wait", wait, out], ["uninstall", "--wait", wait, "x"]):
                result = run(binary, command, env=alone)
                checks.expect(result.returncode == 2 and "--wait takes 0 to 86400 seconds" in result.stderr,
                              "%r: exit %d: %s" % (command, result.returncode, result.stderr))

        result = run(binary, ["new", "--help"])
        checks.expect(result.returncode == 0 and "usage: xolr4 new LAYOUT" in result.stdout
                      and "stereo-3way" in result.stdout, "new --help does not print its usage")

        # One frame for every command. Each runs without a PipeWire here:
        # the command line is read before anything is connected to.
        commands = ["new", "check", "try", "install", "uninstall", "status", "set", "mute",
                    "solo", "unmute", "save", "identify", "align"]
        for command in commands:
            asked = run(binary, ["help", command], env=alone)
            own = run(binary, [command, "--help"], env=alone)
            checks.expect(asked.returncode == 0 and asked.stdout == own.stdout
                          and ("usage: xolr4 " + command) in asked.stdout,
                          "xolr4 help %s is not xolr4 %s --help:\n%s" % (command, command, asked.stdout))
            result = run(binary, [command, "--frobnicate"], env=alone)
            checks.expect(result.returncode == 2 and result.stderr ==
                          "xolr4 %s: unknown option '--frobnicate' (xolr4 help %s)\n"
                          % (command, command),
                          "%s --frobnicate: exit %d, not the one format: %r"
                          % (command, result.returncode, result.stderr))
        result = run(binary, ["help", "frobnicate"], env=alone)
        checks.expect(result.returncode == 2 and "unknown command 'frobnicate'" in result.stderr,
                      "help of an unknown command: %d %s" % (result.returncode, result.stderr))

        # --x v and --x=v are the same everywhere; a switch takes no value.
        for spaced, joined, words in [
            (["try", "--timeout", "soon", out], ["try", "--timeout=soon", out], "'soon'"),
            (["install", "--wait", "2s", out], ["install", "--wait=2s", out], "--wait takes"),
            (["uninstall", "--wait", "nan", "x"], ["uninstall", "--wait=nan", "x"], "--wait takes"),
            (["identify", "--level", "loud"], ["identify", "--level=loud"], "takes a number"),
            (["identify", "--burst", "900"], ["identify", "--burst=900"], "--burst 900"),
            (["new", "mono", "--cutoff", "20"], ["new", "mono", "--cutoff=20"], "40 Hz to 8 kHz"),
            (["try", "--keep=yes", out], ["try", "--keep=yes", out], "--keep takes no value"),
            (["new", "mono", "--cutoff"], ["new", "mono", "--cutoff"], "--cutoff needs a value"),
        ]:
            a, b = run(binary, spaced, env=alone), run(binary, joined, env=alone)
            checks.expect(a.returncode == 2 and b.returncode == 2 and a.stderr == b.stderr
                          and words in a.stderr,
                          "%r and %r differ or do not say %r: %r %r" % (spaced, joined, words,
                                                                       a.stderr, b.stderr))
        for args in (["--cutoff", "2200", "--slope", "12"], ["--cutoff=2200", "--slope=12"],
                     ["--cutoff=2.2k", "--slope", "lr2"], ["--cutoff", "2200Hz", "--slope=12dB"]):
            result = run(binary, ["new", "stereo"] + args)
            checks.expect(result.returncode == 0, "new stereo %r: %s" % (args, result.stderr))
            got = instances(result.stdout).get("xo", {})
            checks.expect(got.get("cutoff") == 2200 and got.get("slope") == 0,
                          "new stereo %r: xo is %r, not 2200 Hz LR2" % (args, got))
        # "--" ends the options: what follows is a file, whatever its name.
        result = run(binary, ["check", "--", "-odd.conf"], env=env, cwd=tmp)
        checks.expect(result.returncode == 1 and "-odd.conf: cannot open" in result.stdout,
                      "check -- -odd.conf: %d %s%s" % (result.returncode, result.stdout, result.stderr))

        # Polarity as a value word, as set takes it; --invert DRIVER is
        # --polarity DRIVER=inverted, and one side can be set back.
        for args, want in [(["--polarity", "tweeter=inverted"], {"xo": 1}),
                           (["--invert", "tweeter"], {"xo": 1}),
                           (["--polarity", "tweeter=normal"], {"xo": 0}),
                           (["--invert", "tweeter", "--polarity", "left.tweeter=normal"],
                            {"left": 0, "right": 1})]:
            result = run(binary, ["new", "stereo"] + args)
            got = dict((k, v.get("invertHigh")) for k, v in instances(result.stdout).items())
            checks.expect(result.returncode == 0 and got == want,
                          "new stereo %r: invertHigh %r, not %r" % (args, got, want))

        # A bare delay number is ms; where that is far more likely mm or
        # samples without their unit, it is said, and the value still taken.
        for args, warned in [(["stereo", "--delay", "tweeter=30"], True),
                             (["3way", "--delay", "mid=5"], True),
                             (["stereo", "--delay", "tweeter=1.5"], False),
                             (["stereo", "--delay", "tweeter=30mm"], False),
                             (["stereo", "--delay", "woofer=30"], False),
                             (["2.1", "--delay", "sub=30"], False)]:
            result = run(binary, ["new"] + args)
            value = args[-1].split("=")[1]
            said = ("warning: --delay " + args[-1]) in result.stderr
            checks.expect(result.returncode == 0 and said == warned
                          and (not warned or ("%smm" % value in result.stderr
                                              and "%ssmp" % value in result.stderr)),
                          "new %r: warned %s, not %s: %s" % (args, said, warned, result.stderr))

    sys.exit(checks.exit_status())


if __name__ == "__main__":
    main()
