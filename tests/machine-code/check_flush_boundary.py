#!/usr/bin/python3
"""Checks in a built library that the plugin computes nothing outside
flush-to-zero: every function that holds the guard (that writes the
floating-point control register) sets the register before it calls the
out-of-line work, writes it back after, and holds no float arithmetic of its
own; before the register is set it may call only the control dispatch, which
gives the same outcome in any mode.

usage: check_flush_boundary.py OBJDUMP LIBRARY ARCH [FUNCTION_PATTERN [DISPATCH_PATTERN]]
ARCH is aarch64 or x86_64. FUNCTION_PATTERN (a regular expression, default
disassembly.HOT_PATH, every function of the plugin) selects the functions
read; of them, those that write the register are checked. DISPATCH_PATTERN
(default disassembly.DISPATCH, the plugin's control dispatch) names the functions
that may be called before the register is set.

Every path through the function is followed. On each, the work must be
called after the write that sets the register, unless the path took the
guard's test that found the host already flushing (then nothing is written),
and no path that set the register may leave without writing it back; a call
after the restore fails too. A compiler that inlines the work leaves the
guarded function doing its arithmetic, and fails as well. The test of the
host's word is recognised in the forms the compilers give it (below); another
form leaves that path unrecognised and the check failing.
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from disassembly import DISPATCH, HOT_PATH, functions, report  # noqa: E402

# How each processor's guard tests whether the host already flushes: the
# edge of the branch on which the flush bits are all set.
ARCHES = {
    "aarch64": {
        # Every floating-point data-processing instruction, including
        # compares and conversions, whose results the FPCR governs; moves
        # between registers do not compute.
        "float": re.compile(r"^(f(?!mov$)[a-z0-9]+|[su]cvtf|bfcvt\w*)$"),
        "write": lambda mnemonic, operands: mnemonic == "msr" and operands.lower().startswith("fpcr,"),
        "call": re.compile(r"^(bl|blr)$"),
        "jump": re.compile(r"^(b|br)$"),
        "branch": re.compile(r"^(b\.\w+|cbn?z|tbn?z)$"),
        "exit": re.compile(r"^ret"),
        # FPCR.FZ is bit 24: tbnz jumps when it is set, tbz falls through.
        "flush_test": lambda before, mnemonic, operands: (
            {"tbnz": True, "tbz": False}.get(mnemonic)
            if re.match(r"^[wx]\d+,#(0x18|24)\b", operands)
            else None
        ),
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
        "jump": re.compile(r"^jmp"),
        "branch": re.compile(r"^j(?!mp)[a-z]+$"),
        "exit": re.compile(r"^ret"),
        # MXCSR.FTZ | MXCSR.DAZ compared whole after masking (GCC), or the
        # inverted word tested under them (clang): je jumps when both are
        # set, jne falls through.
        "flush_test": lambda before, mnemonic, operands: (
            {"je": True, "jne": False}.get(mnemonic) if x86_tests_flush_bits(before) else None
        ),
    },
}

# Instructions that change neither the status flags nor any register but
# the one they name last (the destination, AT&T order): what a compiler may
# schedule between the test of the host's word and the branch on it.
X86_MOVES = re.compile(r"^(mov[a-z]*|lea[lqw]?|nop[lqw]?|not[lqw]?)$")
# The sixteen general registers, by any of their widths' names.
X86_REGISTER = {
    name: number
    for number, names in enumerate([
        "rax eax ax al ah", "rbx ebx bx bl bh", "rcx ecx cx cl ch", "rdx edx dx dl dh",
        "rsi esi si sil", "rdi edi di dil", "rbp ebp bp bpl", "rsp esp sp spl",
    ] + ["r%d r%dd r%dw r%db" % (n, n, n, n) for n in range(8, 16)])
    for name in names.split()
}


def x86_writes(operands, register):
    """Whether an instruction of X86_MOVES with these operands writes (any
    width of) register."""
    destination = operands.split(",")[-1].strip().lstrip("%")
    return X86_REGISTER.get(destination, -1) == X86_REGISTER[register.lstrip("%")]


def x86_tests_flush_bits(before):
    """Whether the flags a branch reads, after the straight run of
    instructions before it, say that both flush bits of the word are set:
    the masked word compared with MXCSR.FTZ | MXCSR.DAZ (GCC 12), or the
    inverted word tested under them (clang, GCC 14), whatever moves the
    compiler put between. Any other instruction in the way, or a register
    written between the inversion and the test, leaves the branch
    unrecognised."""
    flags = len(before) - 1
    while flags >= 0 and X86_MOVES.match(before[flags][1]):
        flags -= 1  # none of them sets the flags (not included)
    if flags < 0 or not before[flags][2].startswith("$0x8040,"):
        return False
    # GNU objdump prints cmp, test and not; llvm-objdump adds the size (cmpl).
    mnemonic, operands = before[flags][1:]
    if re.match(r"^cmp[lq]?$", mnemonic):
        return True
    if re.match(r"^test[lq]?$", mnemonic) is None:
        return False
    register = operands.split(",")[1]
    for _, earlier, earlier_operands in reversed(before[:flags]):
        if not X86_MOVES.match(earlier):
            return False
        if x86_writes(earlier_operands, register):
            return re.match(r"^not[lq]?$", earlier) is not None and earlier_operands == register
    return False


TARGET = re.compile(r"\b([0-9a-f]+) <([^>+]*)(\+0x[0-9a-f]+)?>")


# Where a path stands toward the guard: before the register is touched, set,
# inside the work after setting it, inside the work of a host that already
# flushes (nothing was written), and restored.
BEFORE, SET, CALLED_SET, CALLED_UNSET, RESTORED = range(5)


def check(name, body, arch, before):
    """The failures of one function, as text.

    Every path from the entry is followed, with what it knows of the host's
    flush bits: the guard tests the word it saved, so a path that took one
    outcome of the test never takes the other at a later test."""
    where = re.sub(r"\([^()]*\)$", "", name)
    failures = []
    index = {a: i for i, (a, _, _) in enumerate(body)}
    writes = [a for a, m, o in body if arch["write"](m, o)]
    calls = set()
    for address, mnemonic, operands in body:
        if arch["float"].match(mnemonic):
            failures.append("%s computes in floats at %x: %s %s" % (where, address, mnemonic, operands))

    def step(phase, flushing, address, callee):
        """The phase after a call of callee; a wrong one adds a failure."""
        if before is not None and before.search(callee):
            if phase != BEFORE:
                failures.append("%s calls %s at %x after the register was set" % (where, callee, address))
            return phase
        # Any other call is the work.
        calls.add(address)
        # The work of a host that already flushes needs no write before it;
        # every other path must have set the register.
        if phase == BEFORE and not flushing:
            failures.append("%s calls the boundary at %x before the register is set" % (where, address))
        elif phase == RESTORED:
            failures.append("%s calls the boundary at %x after the register was restored" % (where, address))
        return CALLED_SET if phase in (SET, CALLED_SET) else CALLED_UNSET

    def leave(phase, address):
        if phase == CALLED_SET:
            failures.append("%s leaves at %x without restoring the register" % (where, address))

    # Where the straight run of instructions that ends at i begins: after the
    # last call, jump or branch, and no earlier than a jump's target.
    targets = set()
    for _, mnemonic, operands in body:
        target = TARGET.search(operands)
        if target is not None and (arch["jump"].match(mnemonic) or arch["branch"].match(mnemonic)):
            targets.add(int(target.group(1), 16))
    transfers = re.compile("|".join(arch[k].pattern for k in ("call", "jump", "branch", "exit")))

    def block_start(i):
        start = i
        while start > 0 and body[start][0] not in targets and not transfers.match(body[start - 1][1]):
            start -= 1
        return start

    seen = set()
    pending = [(0, BEFORE, None)]  # instruction, phase, flush bits known set
    while pending:
        state = pending.pop()
        if state in seen:
            continue
        seen.add(state)
        i, phase, flushing = state
        if i >= len(body):
            leave(phase, body[-1][0])
            continue
        address, mnemonic, operands = body[i]
        target = TARGET.search(operands)
        inside = target is not None and int(target.group(1), 16) in index
        callee = target.group(2) if target else operands
        if arch["write"](mnemonic, operands):
            # For a host that already flushes, a write can only give its word
            # back (x86-64 always does, for the status flags).
            phase = SET if phase == BEFORE and not flushing else RESTORED
        if arch["call"].match(mnemonic):
            pending.append((i + 1, step(phase, flushing, address, callee), flushing))
        elif arch["jump"].match(mnemonic):
            if inside:
                pending.append((index[int(target.group(1), 16)], phase, flushing))
            else:
                # A tail call: the function ends with the callee.
                leave(step(phase, flushing, address, callee), address)
        elif arch["branch"].match(mnemonic) and inside:
            outcome = arch["flush_test"](body[block_start(i) : i], mnemonic, operands)
            for taken in (True, False):
                known = flushing
                if outcome is not None:
                    edge = outcome if taken else not outcome
                    if known is not None and known != edge:
                        continue
                    known = edge
                next_i = index[int(target.group(1), 16)] if taken else i + 1
                pending.append((next_i, phase, known))
        elif arch["exit"].match(mnemonic):
            leave(phase, address)
        else:
            pending.append((i + 1, phase, flushing))
    failures = list(dict.fromkeys(failures))
    if not calls:
        failures.append("%s never calls out of line under the guard" % where)
    print(
        "%s: %d instructions, %d register writes at %s, boundary calls at %s"
        % (where, len(body), len(writes), " ".join("%x" % w for w in writes) or "-",
           " ".join("%x" % c for c in sorted(calls)) or "-")
    )
    return failures


def main():
    if len(sys.argv) not in (4, 5, 6):
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    objdump, library, arch_name = sys.argv[1:4]
    pattern = re.compile(sys.argv[4] if len(sys.argv) >= 5 else HOT_PATH)
    before = re.compile(sys.argv[5] if len(sys.argv) == 6 else DISPATCH)
    arch = ARCHES[arch_name]
    failures, checked = [], 0
    for name, body in functions(objdump, library):
        if body and pattern.search(name) and any(arch["write"](m, o) for _, m, o in body):
            checked += 1
            failures += check(name, body, arch, before)
    if checked == 0:
        failures.append("no function matching %s writes the control register" % pattern.pattern)
    return report(failures, "ok: %d functions compute only inside the flush-to-zero boundary" % checked)


if __name__ == "__main__":
    sys.exit(main())
