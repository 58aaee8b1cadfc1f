#!/usr/bin/env python3
"""Checks that the face detector's AVX2 build keeps its wide instructions to its own code.

The object file of engine/FaceDetectorAvx2.cpp holds, besides the detector's own functions
(dlib's templates under their own namespace name and the engine's variant namespace), copies of
functions that other sources share: inline functions and templates of the standard library and
of the engine's headers, and the file's start-up code. The linker keeps one copy of each shared
function for the whole program, and the program calls them on every processor, so none of them
may hold an AVX (VEX- or EVEX-encoded) instruction. The detector's own functions must hold
some: else the file was not built for AVX2 at all.

Usage: wide_instructions.py OBJECT... (the engine's object files; the AVX2 one is picked out)
"""
import re
import subprocess
import sys

OWN = ("quorvel_dlib_avx2", "face_avx2")
FUNCTION = re.compile(r"^[0-9a-f]+ <(.+)>:$")
INSTRUCTION = re.compile(r"^\s+[0-9a-f]+:\s+(?:\{[a-z]+\}\s+)?([a-z][a-z0-9.]*)")
NOT_WIDE = {"verr", "verw"}  # the two legacy instructions whose names start with v


def wide_instructions(disassembly):
    """Function name -> number of AVX instructions in it, for every function of the file."""
    counts = {}
    current = None
    for line in disassembly.splitlines():
        m = FUNCTION.match(line)
        if m:
            current = m.group(1)
            counts.setdefault(current, 0)
            continue
        m = INSTRUCTION.match(line)
        if m and current is not None:
            mnemonic = m.group(1)
            if mnemonic.startswith("v") and mnemonic not in NOT_WIDE:
                counts[current] += 1
    return counts


def main(objects):
    chosen = [o for o in objects if o.endswith("FaceDetectorAvx2.cpp.o")]
    if len(chosen) != 1:
        print("no single FaceDetectorAvx2 object among", objects)
        return 1
    disassembly = subprocess.run(["objdump", "-d", "--no-show-raw-insn", chosen[0]],
                                 check=True, capture_output=True, text=True).stdout
    counts = wide_instructions(disassembly)
    shared = {name: n for name, n in counts.items() if n and not any(t in name for t in OWN)}
    own = sum(n for name, n in counts.items() if any(t in name for t in OWN))
    for name, n in sorted(shared.items()):
        demangled = subprocess.run(["c++filt", name], capture_output=True, text=True).stdout
        print(f"{n} AVX instructions in a shared function: {demangled.strip() or name}")
    if own == 0:
        print("the detector's own code holds no AVX instruction: not built for AVX2")
    print(f"{len(counts)} functions, {own} AVX instructions in the detector's own code")
    return 1 if shared or own == 0 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
