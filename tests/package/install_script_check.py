"""Installing and uninstalling as the README tells a user to, into a temporary
prefix and a temporary HOME, over a build folder that was set up by hand the
way that used to go wrong: the Makefile generator, and XOLR4_LV2_DIR cached
pointing somewhere else.

  - cmake --install of a tree that was configured but never built fails with
    a message saying so, and installs nothing;
  - scripts/install.sh --prefix and --user build first, in that same folder,
    and put exactly the bundle (library stripped) where they say, and the
    xolr4 command (stripped, and it runs), its manual page and the PipeWire
    set-ups of deploy/pipewire/ into PREFIX/bin and PREFIX/share (~/.local
    for --user), nowhere else; a host loads and runs the installed plugin;
  - --uninstall removes exactly what the install put there: the folders it
    had to create go too, a folder that held a user's file before stays with
    that file in it, also after installing twice; and it names each set-up
    still installed for PipeWire, warning of one loaded without nofail;
  - the Debian packages made from that folder afterwards, as docs/install.md says,
    install into /usr only (the bundle into /usr/lib/lv2), whatever
    XOLR4_LV2_DIR the install left cached.

usage: install_script_check.py
"""

import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import crossover_model as model  # noqa: E402
import lv2host  # noqa: E402
from collected_failures import Checks  # noqa: E402

INSTALL = os.path.join(ROOT, "scripts", "install.sh")
BUNDLE_FILES = ["manifest.ttl", "presets.ttl", "xolr4.so", "xolr4.ttl"]
SETUPS_DIR = os.path.join(ROOT, "deploy", "pipewire")
SETUPS = sorted(f for f in os.listdir(SETUPS_DIR) if f.endswith(".conf"))
# The page of xolr4 serve, built with npm (tool/serve/CMakeLists.txt).
SERVE_PAGE = ["app.css", "app.js", "index.html"]
RECORD = ".install-record"
STEP_SECONDS = 600  # a hard limit per step; a build on a busy machine included

checks = Checks()


def run(cmd, env, what):
    r = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=STEP_SECONDS)
    print("$ %s -> exit %d" % (what, r.returncode))
    return r


def tree(folder):
    """Every path under folder, relative to it; folders end in '/'."""
    found = set()
    for base, dirs, files in os.walk(folder):
        rel = os.path.relpath(base, folder)
        for d in dirs:
            found.add(os.path.normpath(os.path.join(rel, d)) + "/")
        for f in files:
            found.add(os.path.normpath(os.path.join(rel, f)))
    return found


def expect_tree(folder, expected, what):
    got = tree(folder) if os.path.isdir(folder) else None
    if got != expected:
        checks.fail("%s: %s holds %s, not %s" % (what, folder, None if got is None else sorted(got),
                                                      sorted(expected)))


def bundle_tree(lv2_dir_rel):
    """The folders down to the bundle and its files, relative to a root."""
    parts = lv2_dir_rel.split("/")
    folders = {"/".join(parts[:i + 1]) + "/" for i in range(len(parts))}
    bundle = lv2_dir_rel + "/xolr4.lv2"
    return folders | {bundle + "/"} | {bundle + "/" + f for f in BUNDLE_FILES + [RECORD]}


def tool_tree(folders):
    """The command, its manual page, the set-ups and the serve page under a prefix, with
    the folders down to them that the install makes."""
    files = (["bin/xolr4", "share/man/man1/xolr4.1.gz"]
             + ["share/xolr4/pipewire/" + f for f in SETUPS]
             + ["share/xolr4/serve/" + f for f in SERVE_PAGE])
    found = set(files)
    for f in files:
        parts = f.split("/")[:-1]
        found |= {"/".join(parts[:i + 1]) + "/" for i in range(len(parts))}
    return found | set(folders)


def expect_stripped(path, what):
    sections = subprocess.run(["readelf", "-S", "-W", path], capture_output=True, text=True).stdout
    if ".symtab" in sections or ".debug" in sections:
        checks.fail("%s: the installed %s is not stripped" % (what, os.path.basename(path)))


def check_tool(prefix, what):
    """The installed command runs, and the set-ups are the shipped ones."""
    xolr4 = os.path.join(prefix, "bin", "xolr4")
    if not os.path.isfile(xolr4):
        return  # the tree check names it
    expect_stripped(xolr4, what)
    r = subprocess.run([xolr4, "--help"], capture_output=True, text=True, timeout=60)
    if r.returncode != 0 or "usage: xolr4" not in r.stdout:
        checks.fail("%s: %s --help: exit %d, %r" % (what, xolr4, r.returncode, r.stdout + r.stderr))
    for f in SETUPS:
        installed = os.path.join(prefix, "share", "xolr4", "pipewire", f)
        with open(os.path.join(SETUPS_DIR, f), "rb") as a:
            shipped = a.read()
        if os.path.isfile(installed):
            with open(installed, "rb") as b:
                if b.read() != shipped:
                    checks.fail("%s: %s is not deploy/pipewire/%s" % (what, installed, f))


def check_stripped_and_runs(lv2_dir, what, scratch):
    so = os.path.join(lv2_dir, "xolr4.lv2", "xolr4.so")
    expect_stripped(so, what)
    # A host loads it from there and it splits a step as the closed form says:
    # a library that is missing, foreign or broken cannot.
    rate = 48000
    x = [0.0] * 16 + [1.0] * 480
    try:
        r = lv2host.render("lv2apply", rate, x, {"cutoff": 1000}, lv2_path=lv2_dir + ":/usr/lib/lv2")
    except lv2host.HostError as e:
        checks.fail("%s: lv2apply cannot run the installed plugin: %s" % (what, e))
        return
    low, high = model.apply(model.settings(cutoff=1000), rate, x)
    err = max(max(abs(a - b) for a, b in zip(r.low, low)), max(abs(a - b) for a, b in zip(r.high, high)))
    if err > 1e-4:
        checks.fail("%s: the installed plugin renders %.3g off the closed form" % (what, err))


def check_package(build, env, out):
    """The .debs of a folder whose cache points the plain install elsewhere."""
    r = run(["cpack", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out], env,
            "cpack after install.sh --user")
    debs = sorted(f for f in os.listdir(out) if f.endswith(".deb")) if os.path.isdir(out) else []
    names = sorted(f.split("_")[0] for f in debs)
    if r.returncode != 0 or names != ["xolr4", "xolr4-lv2"]:
        checks.fail("cpack: exit %d, made %s\n%s" % (r.returncode, debs, r.stdout[-2000:]))
        return
    expected = {
        "xolr4-lv2": ["./usr/lib/lv2/xolr4.lv2/" + f for f in BUNDLE_FILES],
        "xolr4": ["./usr/bin/xolr4", "./usr/share/man/man1/xolr4.1.gz"]
        + ["./usr/share/xolr4/pipewire/" + f for f in SETUPS]
        + ["./usr/share/xolr4/serve/" + f for f in SERVE_PAGE],
    }
    for deb in debs:
        name = deb.split("_")[0]
        listing = subprocess.run(["dpkg-deb", "-c", os.path.join(out, deb)], capture_output=True,
                                 text=True, check=True).stdout
        files = sorted(line.split()[-1] for line in listing.splitlines() if not line.startswith("d"))
        want = sorted(expected[name] + ["./usr/share/doc/%s/copyright" % name,
                                        "./usr/share/doc/%s/changelog.gz" % name])
        if files != want:
            checks.fail("the package %s after install.sh --user holds %s, not %s" % (name, files, want))


def main():
    with tempfile.TemporaryDirectory(prefix="xolr4-install-check-") as tmp:
        build = os.path.join(tmp, "build")
        elsewhere = os.path.join(tmp, "cached-lv2-dir")
        home = os.path.join(tmp, "home")
        prefix = os.path.join(tmp, "prefix")
        direct = os.path.join(tmp, "direct")
        os.makedirs(os.path.join(home, ".lv2"))
        # A user's own file in ~/.lv2: the folder was not the install's to make.
        with open(os.path.join(home, ".lv2", "mine.txt"), "w") as f:
            f.write("not the crossover's\n")
        # And one in ~/.local/bin, which stays when the command goes.
        os.makedirs(os.path.join(home, ".local", "bin"))
        with open(os.path.join(home, ".local", "bin", "mine"), "w") as f:
            f.write("not the crossover's either\n")
        env = {k: v for k, v in os.environ.items() if k not in ("BUILD_DIR", "LV2_PATH", "DESTDIR")}
        env.update(HOME=home, BUILD_DIR=build)

        r = run(["cmake", "-S", ROOT, "-B", build, "-G", "Unix Makefiles", "-DXOLR4_BUILD_TESTS=OFF",
                 "-DXOLR4_BUILD_BENCHMARKS=OFF", "-DXOLR4_LV2_DIR=" + elsewhere], env,
                "cmake -G 'Unix Makefiles' -DXOLR4_LV2_DIR=%s (not built)" % elsewhere)
        if r.returncode != 0:
            print(r.stdout + r.stderr)
            checks.fail("configuring with Makefiles failed")
            return

        r = run(["cmake", "--install", build, "--prefix", direct], env, "cmake --install (nothing built)")
        if r.returncode == 0 or "is not built" not in " ".join(r.stderr.split()):
            checks.fail("cmake --install of an unbuilt tree: exit %d, %s" % (r.returncode, r.stderr))
        for folder in (direct, elsewhere):
            if os.path.exists(folder):
                checks.fail("cmake --install of an unbuilt tree made %s" % folder)

        r = run(["sh", INSTALL, "--prefix", prefix], env, "install.sh --prefix")
        if r.returncode != 0:
            checks.fail("install.sh --prefix: exit %d\n%s%s" % (r.returncode, r.stdout, r.stderr[-3000:]))
        expect_tree(prefix, bundle_tree("lib/lv2") | tool_tree([]), "install.sh --prefix")
        check_stripped_and_runs(os.path.join(prefix, "lib", "lv2"), "install.sh --prefix", tmp)
        check_tool(prefix, "install.sh --prefix")

        for attempt in ("install.sh --user", "install.sh --user again"):
            r = run(["sh", INSTALL, "--user"], env, attempt)
            if r.returncode != 0:
                checks.fail("%s: exit %d\n%s%s" % (attempt, r.returncode, r.stdout, r.stderr[-3000:]))
        local = os.path.join(home, ".local")
        home_tool = {".local/" + p for p in tool_tree([])} | {".local/"}
        expect_tree(home, bundle_tree(".lv2") | home_tool | {".lv2/mine.txt", ".local/bin/mine"},
                    "install.sh --user")
        check_stripped_and_runs(os.path.join(home, ".lv2"), "install.sh --user", tmp)
        check_tool(local, "install.sh --user")

        with open(os.path.join(build, "CMakeCache.txt")) as f:
            if "CMAKE_GENERATOR:INTERNAL=Unix Makefiles" not in f.read():
                checks.fail("the build folder no longer uses the generator it was made with")
        if os.path.exists(elsewhere):
            checks.fail("an install went to the cached XOLR4_LV2_DIR %s" % elsewhere)

        check_package(build, env, os.path.join(tmp, "package"))

        r = run(["sh", INSTALL, "--uninstall", "--prefix", prefix], env, "install.sh --uninstall --prefix")
        if r.returncode != 0 or os.path.exists(prefix):
            checks.fail("uninstall --prefix: exit %d, left %s" % (
                r.returncode, sorted(tree(prefix)) if os.path.exists(prefix) else "nothing"))
        # Set-ups left installed for PipeWire lose their plugin: each is
        # named, one without nofail as keeping PipeWire from starting.
        config = os.path.join(tmp, "config")
        dropins = os.path.join(config, "pipewire", "pipewire.conf.d")
        os.makedirs(dropins)
        with open(os.path.join(ROOT, "deploy", "pipewire", "xolr4-mono-2way.conf")) as f:
            shipped = f.read()
        for name, text in [("kept.conf", shipped),
                           ("mandatory.conf", shipped.replace("flags = [ nofail ]", "")),
                           ("other.conf", "context.properties = { }\n")]:
            with open(os.path.join(dropins, name), "w") as f:
                f.write(text)
        r = run(["sh", INSTALL, "--uninstall", "--user"], dict(env, XDG_CONFIG_HOME=config),
                "install.sh --uninstall --user")
        if r.returncode != 0:
            checks.fail("uninstall --user: exit %d, %s" % (r.returncode, r.stderr))
        kept, mandatory = (os.path.join(dropins, n) for n in ("kept.conf", "mandatory.conf"))
        if ("note: %s is still installed" % kept) not in r.stdout or mandatory in r.stdout:
            checks.fail("uninstall --user does not note the set-up left installed:\n" + r.stdout)
        if ("warning: %s loads its filter-chain without nofail" % mandatory) not in r.stderr \
                or kept in r.stderr or "other.conf" in r.stdout + r.stderr:
            checks.fail("uninstall --user does not warn of the set-up without nofail alone:\n"
                        + r.stderr)
        expect_tree(home, {".lv2/", ".lv2/mine.txt", ".local/", ".local/bin/", ".local/bin/mine"},
                    "install.sh --uninstall --user")

        # A bundle this script did not install (no record) is left alone.
        foreign = os.path.join(home, ".lv2", "xolr4.lv2")
        os.makedirs(foreign)
        open(os.path.join(foreign, "manifest.ttl"), "w").close()
        r = run(["sh", INSTALL, "--uninstall", "--user"], env, "install.sh --uninstall --user (not ours)")
        if r.returncode == 0 or not os.path.exists(os.path.join(foreign, "manifest.ttl")):
            checks.fail("uninstall of a bundle without a record: exit %d" % r.returncode)


if __name__ == "__main__":
    try:
        main()
    except subprocess.TimeoutExpired as e:
        checks.fail("%s took longer than %d s" % (e.cmd, STEP_SECONDS))
    sys.exit(checks.exit_status())
