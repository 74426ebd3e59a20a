"""The functions of a built library as objdump lists them, and the report of
the checks that read the shipped machine code (check_vector_loop.py,
check_flush_boundary.py)."""

import re
import subprocess

FUNCTION = re.compile(r"^([0-9a-f]+) <(.*)>:$")
INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$")


def functions(objdump, library):
    """(name, [(address, mnemonic, operands), ...]) for every function, names
    demangled."""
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


def report(failures, success):
    """Prints every failure, or the success line when there is none; returns
    the exit status."""
    for f in failures:
        print("FAIL: " + f)
    if not failures:
        print(success)
    return 1 if failures else 0
