"""Every symbol the plugin library leaves undefined must come from the C
library or libm, at the version it asks for, and the dynamic loader must
resolve all of them when it binds the library at once (as a host that loads
with RTLD_NOW does). A symbol from anywhere else would make the plugin fail
to load in a host that does not happen to have that library in its process.

Weak references (the toolchain's optional hooks) may stay unresolved.

usage: undefined_symbols_check.py LIBRARY
"""

import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from collected_failures import Checks  # noqa: E402

ALLOWED = ("libc.so.6", "libm.so.6")


def run(*cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True,
                          env={"LC_ALL": "C", "PATH": "/usr/bin:/bin"}).stdout


def main():
    library = sys.argv[1]
    checks = Checks()

    loaded = run("ldd", "-r", library)
    for line in loaded.splitlines():
        if "undefined symbol" in line:
            checks.fail("the loader cannot bind: " + line.strip())
    paths = dict(re.findall(r"^\s*(\S+) => (\S+)", loaded, re.M))

    provided = set()
    for name in ALLOWED:
        if name in paths:
            for line in run("nm", "-D", "--defined-only", paths[name]).splitlines():
                fields = line.split()
                if len(fields) == 3:
                    provided.add(fields[2].replace("@@", "@"))

    strong = []
    for line in run("nm", "-D", "--undefined-only", library).splitlines():
        kind, symbol = line.split()
        if kind in ("w", "v"):
            continue
        strong.append(symbol)
        if "@" not in symbol:
            checks.fail("%s carries no version, so no library is bound to provide it" % symbol)
        elif symbol not in provided:
            checks.fail("%s is not exported by %s" % (symbol, " or ".join(ALLOWED)))

    print("undefined: " + " ".join(strong))
    if not strong:
        # malloc at least comes from outside; nothing means nm was misread.
        checks.fail("no undefined symbols found in " + library)
    return checks.exit_status()


if __name__ == "__main__":
    sys.exit(main())
