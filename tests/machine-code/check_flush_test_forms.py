#!/usr/bin/python3
"""The x86-64 forms of the guard's test of the host's flush bits that the
flush-boundary check recognises, and the near misses it must not: each
compiler's test with what it schedules between, and the same sequences with
the flags or the tested register overwritten before the branch.

usage: check_flush_test_forms.py"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_flush_boundary import x86_tests_flush_bits  # noqa: E402
from disassembly import report  # noqa: E402

# (what, the instructions before the branch, whether they test the flush bits)
CASES = [
    ("GCC 12: the masked word compared", ["and $0x8040,%eax", "cmp $0x8040,%eax"], True),
    ("clang: the inverted word tested", ["not %eax", "test $0x8040,%eax"], True),
    ("GCC 14: moves between, as its run() has them",
     ["mov %ebp,%eax", "mov %ebp,0x18(%rsp)", "not %eax", "mov (%rsp),%rdi", "test $0x8040,%eax"],
     True),
    ("a move after the compare", ["cmp $0x8040,%eax", "mov %ebp,0x18(%rsp)"], True),
    ("the flags set again after the compare", ["cmp $0x8040,%eax", "add $0x1,%ecx"], False),
    ("the inverted word overwritten", ["not %eax", "mov %ebx,%eax", "test $0x8040,%eax"], False),
    ("part of it overwritten", ["not %eax", "mov %bl,%al", "test $0x8040,%eax"], False),
    ("another register tested", ["not %eax", "test $0x8040,%ecx"], False),
    ("the word tested without inverting it", ["test $0x8040,%eax"], False),
    ("an arithmetic step between", ["not %eax", "add $0x1,%eax", "test $0x8040,%eax"], False),
    ("another mask", ["cmp $0x8000,%eax"], False),
    ("nothing before the branch", [], False),
]


def main():
    failures = []
    for what, text, expected in CASES:
        before = []
        for i, line in enumerate(text):
            mnemonic, _, operands = line.partition(" ")
            before.append((i, mnemonic, operands))
        if x86_tests_flush_bits(before) != expected:
            failures.append("%s: %s read as %s a test of the flush bits"
                            % (what, "; ".join(text), "not" if expected else ""))
    return report(failures, "ok: %d forms of the flush test read as they are" % len(CASES))


if __name__ == "__main__":
    sys.exit(main())
