"""`xolr4 check` of two builds on the same inputs, for a change to the checker
that must keep its every diagnostic: the text, severities, order and lines.

usage: compare_check.py OLD_XOLR4 NEW_XOLR4 [LV2_PATH]

The inputs: the shipped set-ups, the configuration fuzzer's corpus, the
broken fragments of tests/support/BrokenSetups.h, the plugin fuzzer's corpus
(as text that is no set-up), and each of the set-ups and fragments once per
line with that line left out and once with it doubled. Each is checked
against 0.3.65, 1.4 and 1.6 (with --allow-other), against the PipeWire in
use, and without LV2 plugins; stdout, stderr and the exit status must be the
same. Prints how many inputs and runs were compared, and each that differs.
Every command runs with a HOME, XDG folders and runtime folder of its own.
"""

import concurrent.futures
import os
import pathlib
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
TIMEOUT_SECONDS = 60

# The broken fragments as the check's tests build them.
DUMP_BROKEN = r"""
#include "BrokenSetups.h"
#include <fstream>
int main(int, char** argv) {
    int i = 0;
    std::ofstream(std::string(argv[1]) + "/broken-base.conf") << xolr4::testing::kBase;
    for (const auto& c : xolr4::testing::brokenSetups()) {
        std::ofstream(std::string(argv[1]) + "/broken-" + std::to_string(i++) + ".conf")
            << xolr4::testing::brokenText(c);
    }
}
"""


def gather(folder):
    whole = folder / "whole"
    whole.mkdir(parents=True)
    for p in list((ROOT / "deploy" / "pipewire").glob("*.conf")) + list(
            (ROOT / "fuzz" / "config-corpus").glob("*")):
        (whole / p.name).write_bytes(p.read_bytes())
    source = folder / "dump.cpp"
    source.write_text(DUMP_BROKEN)
    subprocess.run(["c++", "-std=c++17", "-I", str(ROOT / "tests" / "support"), str(source), "-o",
                    str(folder / "dump")], check=True)
    subprocess.run([str(folder / "dump"), str(whole)], check=True)
    mutants = folder / "mutants"
    mutants.mkdir()
    for p in sorted(whole.glob("*")):
        lines = p.read_text(errors="replace").split("\n")
        for i, line in enumerate(lines):
            if line.strip():
                (mutants / f"{p.stem}-del{i}.conf").write_text("\n".join(lines[:i] + lines[i + 1:]))
                (mutants / f"{p.stem}-dup{i}.conf").write_text("\n".join(lines[:i + 1] + lines[i:]))
    plugin = folder / "plugin-corpus"
    plugin.mkdir()
    for n, p in enumerate(sorted(q for q in (ROOT / "fuzz" / "corpus").rglob("*") if q.is_file())):
        (plugin / f"{n}-{p.name}").write_bytes(p.read_bytes())
    return sorted(str(p) for p in folder.rglob("*") if p.is_file() and p.parent != folder)


def main():
    old, new = sys.argv[1], sys.argv[2]
    lv2 = sys.argv[3] if len(sys.argv) > 3 else str(ROOT / "build" / "lv2")
    with tempfile.TemporaryDirectory() as tmp:
        folder = pathlib.Path(tmp)
        inputs = gather(folder / "inputs")
        home = folder / "home"
        for sub in ("config", "state", "run"):
            (home / sub).mkdir(parents=True)
        env = {"PATH": "/usr/bin:/bin", "HOME": str(home), "LANG": "C",
               "XDG_CONFIG_HOME": str(home / "config"), "XDG_STATE_HOME": str(home / "state"),
               "XDG_RUNTIME_DIR": str(home / "run")}
        variants = [([], lv2), (["--pipewire", "0.3.65"], lv2), (["--pipewire", "1.4.2"], lv2),
                    (["--pipewire", "1.6", "--allow-other"], lv2), ([], "/nonexistent")]

        def run(binary, path, args, lv2_path):
            try:
                r = subprocess.run([binary, "check"] + args + [path], capture_output=True,
                                   env=dict(env, LV2_PATH=lv2_path), timeout=TIMEOUT_SECONDS)
                return r.returncode, r.stdout, r.stderr
            except subprocess.TimeoutExpired:
                return "timeout"

        def compare(job):
            path, (args, lv2_path) = job
            a = run(old, path, args, lv2_path)
            b = run(new, path, args, lv2_path)
            if a == "timeout" or b == "timeout":  # a stalled machine: once more
                a, b = run(old, path, args, lv2_path), run(new, path, args, lv2_path)
            return job, a == b

        jobs = [(p, v) for p in inputs for v in variants]
        differ = 0
        with concurrent.futures.ThreadPoolExecutor(max(1, (os.cpu_count() or 2) // 4)) as pool:
            for (path, (args, lv2_path)), same in pool.map(compare, jobs, chunksize=16):
                if not same:
                    differ += 1
                    print("DIFFERS:", " ".join(args), "LV2_PATH=" + lv2_path,
                          os.path.relpath(path, tmp))
        print(f"{len(inputs)} inputs, {len(jobs)} runs of each build, {differ} differ")
        return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
