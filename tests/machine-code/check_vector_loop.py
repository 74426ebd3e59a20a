#!/usr/bin/python3
"""Checks in a built library that the filter loops of the processor are
vector code: 4-lane single-precision arithmetic and no call.

usage: check_vector_loop.py OBJDUMP LIBRARY ARCH [FUNCTION_PATTERN]
ARCH is aarch64 or x86_64. FUNCTION_PATTERN (a regular expression, default
disassembly.HOT_PATH, every function of the plugin) selects the functions
whose loops are read: the filter loops are found by what they do, in
whichever function the compiler and the code's layout put them.

A loop is a conditional backward branch inside a function and the
instructions from its target to it (an unconditional one may only jump into
code placed after its block); an innermost loop holds no other. The filter loops are the
innermost loops that do at least MIN_ARITHMETIC float multiplications,
additions and subtractions and no division (the redesign loop divides, the
filters never do). Each must do at least MIN_VECTOR of them on 4-lane
vectors (the eight operations of a stage, for each of the two stage vectors;
the smoothers and the mix of a gliding chunk are scalar by nature) and call
nothing.
A compiler that scalarises the filters leaves their arithmetic scalar, so the
check fails; so it does when no filter loop is found at all.

For each filter loop it prints the instructions per sample: the instructions
of the loop body over the samples one pass renders, counted as its 4-lane
multiplications over the MULTIPLIES_PER_SAMPLE that one sample needs (four per
stage vector, two stage vectors).
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from disassembly import HOT_PATH, functions, report  # noqa: E402

MIN_ARITHMETIC = 16
MIN_VECTOR = 16
MULTIPLIES_PER_SAMPLE = 8

ARCHES = {
    "aarch64": {
        "arith": re.compile(r"^f(mul|add|sub|mla|mls|nmul|neg)$"),
        "divide": re.compile(r"^fdiv$"),
        "vector": re.compile(r"\bv\d+\.4s\b"),
        "multiply": re.compile(r"^f(mul|mla|mls|nmul)$"),
        "call": re.compile(r"^(bl|blr)$"),
        "branch": re.compile(r"^(b\.\w+|cbn?z|tbn?z)$"),
    },
    "x86_64": {
        "arith": re.compile(r"^v?(mul|add|sub)(ps|ss)$"),
        "divide": re.compile(r"^v?div(ps|ss)$"),
        "vector": None,  # the mnemonic says it: ...ps
        "multiply": re.compile(r"^v?mul(ps|ss)$"),
        "call": re.compile(r"^call"),
        "branch": re.compile(r"^j(?!mp)[a-z]+$"),
    },
}

TARGET = re.compile(r"\b([0-9a-f]+) <")


def innermost_loops(body, arch):
    start, end = body[0][0], body[-1][0]
    loops = set()
    for address, mnemonic, operands in body:
        if not arch["branch"].match(mnemonic):
            continue
        m = TARGET.search(operands)
        if m:
            target = int(m.group(1), 16)
            if start <= target <= address <= end:
                loops.add((target, address))
    return [
        (a, b)
        for (a, b) in loops
        if not any((c, d) != (a, b) and a <= c and d <= b for (c, d) in loops)
    ]


def is_vector(arch, mnemonic, operands):
    if arch["vector"] is None:
        return mnemonic.endswith("ps")
    return bool(arch["vector"].search(operands))


def main():
    if len(sys.argv) not in (4, 5):
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    objdump, library, arch_name = sys.argv[1:4]
    pattern = re.compile(sys.argv[4] if len(sys.argv) == 5 else HOT_PATH)
    arch = ARCHES[arch_name]
    failures, filter_loops = [], 0
    for name, body in functions(objdump, library):
        if not body or not pattern.search(name):
            continue
        for a, b in sorted(innermost_loops(body, arch)):
            loop = [i for i in body if a <= i[0] <= b]
            arith = [i for i in loop if arch["arith"].match(i[1])]
            if len(arith) < MIN_ARITHMETIC or any(arch["divide"].match(i[1]) for i in loop):
                continue
            filter_loops += 1
            vector = [i for i in arith if is_vector(arch, i[1], i[2])]
            multiplies = [i for i in vector if arch["multiply"].match(i[1])]
            calls = [i for i in loop if arch["call"].match(i[1])]
            where = "%s, loop %x..%x" % (name.split("(")[0], a, b)
            samples = len(multiplies) / MULTIPLIES_PER_SAMPLE
            per_sample = len(loop) / samples if samples else float("inf")
            print(
                "%s: %d instructions, %d float arithmetic of which %d on 4 lanes, %d calls;"
                " %.4g samples per pass, %.1f instructions per sample"
                % (where, len(loop), len(arith), len(vector), len(calls), samples, per_sample)
            )
            if len(vector) < MIN_VECTOR:
                failures.append("%s: %d of %d float operations on 4 lanes" % (where, len(vector), len(arith)))
            for address, mnemonic, operands in calls:
                failures.append("%s: calls at %x: %s %s" % (where, address, mnemonic, operands))
    if filter_loops == 0:
        failures.append("no filter loop found in functions matching %s" % pattern.pattern)
    return report(failures, "ok: %d filter loops are vector code without calls" % filter_loops)


if __name__ == "__main__":
    sys.exit(main())
