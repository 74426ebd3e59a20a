#!/usr/bin/python3
"""Checks in a built library that run() computes nothing outside flush-to-zero:
its floating-point control-register write comes before the call of the
out-of-line function that does the block's work, a write that restores the
register comes after it, and run() itself holds no float arithmetic and calls
nothing else.

usage: check_flush_boundary.py OBJDUMP LIBRARY ARCH [RUN_PATTERN BOUNDARY_PATTERN]
ARCH is aarch64 or x86_64. RUN_PATTERN (a regular expression, default the
plugin's run callback) selects the functions checked; BOUNDARY_PATTERN
(default the plugin's runFlushed) names the function each must call.

The order is read in address order, the layout the compilers give a function
this small: a call placed before every write, or after every restore, fails.
A compiler that inlines the boundary leaves run() calling the work directly,
or doing its arithmetic, and fails as well.
"""

import re
import subprocess
import sys

ARCHES = {
    "aarch64": {
        # Every floating-point data-processing instruction, including
        # compares and conversions, whose results the FPCR governs; moves
        # between registers do not compute.
        "float": re.compile(r"^(f(?!mov$)[a-z0-9]+|[su]cvtf|bfcvt\w*)$"),
        "write": lambda mnemonic, operands: mnemonic == "msr" and operands.startswith("fpcr,"),
        "call": re.compile(r"^(bl|blr)$"),
        "tail": re.compile(r"^(b|br)$"),
    },
    "x86_64": {
        # SSE and AVX arithmetic, compares and conversions of floats and
        # doubles, which MXCSR governs, and x87 arithmetic for good measure.
        "float": re.compile(
            r"^(v?(add|sub|mul|div|sqrt|min|max|rcp|rsqrt|round|hadd|hsub|dp|addsub)(ss|ps|sd|pd)"
            r"|v?(cmp\w*|u?comi)(ss|ps|sd|pd)"
            r"|v?cvt\w+"
            r"|vfn?m(add|sub)\w+"
            r"|f(add|sub|mul|div|sqrt|u?com|i?mul)\w*)$"
        ),
        "write": lambda mnemonic, operands: mnemonic in ("ldmxcsr", "vldmxcsr"),
        "call": re.compile(r"^call"),
        "tail": re.compile(r"^jmp"),
    },
}

FUNCTION = re.compile(r"^([0-9a-f]+) <(.*)>:$")
INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$")
TARGET = re.compile(r"\b[0-9a-f]+ <([^>+]*)(\+0x[0-9a-f]+)?>")


def functions(objdump, library):
    text = subprocess.run(
        [objdump, "-d", "-C", "--no-show-raw-insn", "-w", library],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    name, body = None, []
    for line in text.splitlines():
        m = FUNCTION.match(line)
        if m:
            if name is not None:
                yield name, body
            name, body = m.group(2), []
            continue
        m = INSTRUCTION.match(line)
        if m and name is not None:
            body.append((int(m.group(1), 16), m.group(2), m.group(3)))
    if name is not None:
        yield name, body


def check(name, body, arch, boundary):
    """The failures of one function, as text."""
    where = re.sub(r"\([^()]*\)$", "", name)
    failures = []
    writes = [a for a, m, o in body if arch["write"](m, o)]
    calls = []
    for address, mnemonic, operands in body:
        target = TARGET.search(operands)
        callee = target.group(1) if target else operands
        # A jump out of the function is a tail call, placed like a call.
        leaves = arch["tail"].match(mnemonic) and (target is None or target.group(1) != name)
        if arch["call"].match(mnemonic) or leaves:
            if target and boundary.search(callee):
                calls.append(address)
            else:
                failures.append("%s calls %s at %x, outside the boundary" % (where, callee, address))
        if arch["float"].match(mnemonic):
            failures.append("%s computes in floats at %x: %s %s" % (where, address, mnemonic, operands))
    if not calls:
        failures.append("%s never calls %s" % (where, boundary.pattern))
    for c in calls:
        if not any(w < c for w in writes):
            failures.append("%s calls the boundary at %x before any register write" % (where, c))
        if not any(w > c for w in writes):
            failures.append("%s calls the boundary at %x after every register write" % (where, c))
    print(
        "%s: %d instructions, %d register writes at %s, boundary calls at %s"
        % (where, len(body), len(writes), " ".join("%x" % w for w in writes) or "-",
           " ".join("%x" % c for c in calls) or "-")
    )
    return failures


def main():
    if len(sys.argv) not in (4, 6):
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    objdump, library, arch_name = sys.argv[1:4]
    run_pattern, boundary_pattern = (
        sys.argv[4:6] if len(sys.argv) == 6 else (r"::run\(void\*, unsigned int\)$", r"::runFlushed\(")
    )
    arch = ARCHES[arch_name]
    run, boundary = re.compile(run_pattern), re.compile(boundary_pattern)
    failures, checked = [], 0
    for name, body in functions(objdump, library):
        if body and run.search(name):
            checked += 1
            failures += check(name, body, arch, boundary)
    if checked == 0:
        failures.append("no function matches %s" % run_pattern)
    for f in failures:
        print("FAIL: " + f)
    if not failures:
        print("ok: %d functions compute only inside the flush-to-zero boundary" % checked)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
