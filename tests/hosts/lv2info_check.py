"""lilv's lv2info, as a user would run it, finds the plugin in the bundle and
lists what a host shows: the class, the ten ports in order, the presets.

usage: lv2info_check.py BUNDLE_PARENT LV2_VOCABULARY_DIR
The vocabularies in LV2_VOCABULARY_DIR come after the bundle on LV2_PATH, as on a
user's system, so that lv2info knows the plugin classes.
"""

import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import crossover_model  # noqa: E402
import render_check  # noqa: E402
from collected_failures import Checks  # noqa: E402

SYMBOLS = ["in", "low", "high"] + list(crossover_model.CONTROLS)


def main():
    bundle_parent, vocabulary_dir = sys.argv[1], sys.argv[2]
    env = dict(os.environ, LV2_PATH=bundle_parent + ":" + vocabulary_dir)
    run = subprocess.run(["lv2info", crossover_model.URI], env=env, capture_output=True, text=True)
    out = run.stdout
    print(out)
    checks = Checks()
    if run.returncode != 0:
        checks.fail("lv2info exited with %d: %s" % (run.returncode, run.stderr.strip()))
    if not re.search(r"^\s*Class:\s+Filter Plugin$", out, re.M):
        checks.fail("not listed as a Filter Plugin")
    ports = re.findall(r"^\s*Port (\d+):\n(?:.*\n)*?\s*Symbol:\s+(\S+)", out, re.M)
    listed = [(int(i), s) for i, s in ports]
    expected = list(enumerate(SYMBOLS))
    if listed != expected:
        checks.fail("ports listed %s, expected %s" % (listed, expected))
    block = re.search(r"Presets:(.*?)\n\s*\n", out, re.S)
    presets = {line.strip() for line in block.group(1).splitlines()} - {""} if block else set()
    if presets != set(render_check.PRESETS):
        checks.fail("presets listed %s, expected %s" % (sorted(presets), sorted(render_check.PRESETS)))
    return checks.exit_status()


if __name__ == "__main__":
    sys.exit(main())
