"""The functions of a built library as objdump lists them, and the report of
the checks that read the shipped machine code (check_vector_loop.py,
check_flush_boundary.py).

GNU objdump and llvm-objdump (which CMake picks for a clang build) print the
same instructions differently; each line is brought to GNU's form here, so
the checks read one dialect: branch targets without 0x, immediates in hex,
operands without spaces after commas or trailing comments, names through the
PLT demangled.
Mnemonics keep what each tool prints (llvm adds AT&T size suffixes: callq,
retq, testl); the checks' patterns allow them."""

import re
import subprocess

# The functions that make up the plugin's hot path: every function of the
# project's namespace, whatever the code's layout into classes and files.
# The checks look for the loops and the guard by their instructions in any of
# them, so this is the one place that names the code. (A template function
# is listed with its return type first: "void xolr4::...".)
HOT_PATH = r"(^|[\s*&])xolr4::"
# The calls the flush-to-zero guard allows before it sets the register: the
# plugin's control dispatch, applyChangedControls, and the integer test that
# spares run() the call, controlsMayHaveChanged, where a compiler leaves it
# out of line (clang does). A renamed dispatch is renamed here.
DISPATCH = r"::(applyChangedControls|controlsMayHaveChanged)\("

FUNCTION = re.compile(r"^([0-9a-f]+) <(.*)>:$")
INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$")
HEX_TARGET = re.compile(r"\b0x([0-9a-f]+) <")
MANGLED_PLT = re.compile(r"<(_Z[^<>@]+)@plt>")


def _demangled(names):
    if not names:
        return {}
    out = subprocess.run(["c++filt"], input="\n".join(names), check=True, capture_output=True,
                         text=True).stdout.splitlines()
    return dict(zip(names, out))


def _operands(text):
    # llvm-objdump's comments show decoded constants, and its operands have
    # spaces after commas; GNU's "# address <name>" comments name targets of
    # RIP-relative operands, which no check reads. A comment's # stands
    # before a space (or is //, llvm's on Arm); an Arm immediate's before
    # its value.
    text = re.sub(r"(\s#\s|\s*//).*$", "", text).strip()
    text = HEX_TARGET.sub(r"\1 <", text)
    # llvm-objdump gives x86 immediates in decimal, GNU in hex.
    text = re.sub(r"\$(\d+)(?![\dx])", lambda m: "$0x%x" % int(m.group(1)), text)
    operands, name = (text.split(" <", 1) + [None])[:2]
    operands = re.sub(r",\s+", ",", operands)
    return operands if name is None else operands + " <" + name


def functions(objdump, library):
    """(name, [(address, mnemonic, operands), ...]) for every function, names
    demangled."""
    text = subprocess.run(
        [objdump, "-d", "-C", "--no-show-raw-insn", "-w", library],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    names = _demangled(sorted(set(MANGLED_PLT.findall(text))))
    text = MANGLED_PLT.sub(lambda m: "<%s@plt>" % names[m.group(1)], text)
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
            body.append((int(m.group(1), 16), m.group(2), _operands(m.group(3))))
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
