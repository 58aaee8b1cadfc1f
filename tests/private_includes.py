#!/usr/bin/env python3
"""Checks the library boundaries in the sources: no folder includes another folder's private
header (NAME_p.h), and no public header includes a private one (its users could not compile it).
A folder's own tests (tests/FOLDER), the fuzz targets and the benchmarks may use its private
headers: they exercise its internals.

Usage: private_includes.py SOURCE_ROOT
"""
import os
import re
import sys

MODULES = {"engine", "project", "workspace", "style", "preview", "updates", "app", "cli"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SKIPPED = {".git", "data", "corpus", "fixtures"}


def fault(source, included):
    """Why `source` (a path relative to the root) may not include `included`, or None."""
    parts = source.split("/")
    target = included.split("/")
    if not included.endswith("_p.h"):
        return None
    name = parts[-1]
    if parts[0] in MODULES and not name.endswith("_p.h") and name.endswith(".h"):
        return "a public header includes a private one"
    if len(target) != 2 or target[0] not in MODULES:
        return None  # a header of the including folder itself, found beside it
    owner = target[0]
    if parts[0] == owner:
        return None
    if parts[0] == "tests" and len(parts) > 2 and parts[1] == owner:
        return None
    if parts[0] in ("fuzz", "bench"):
        return None
    return "%s/ includes a private header of %s/" % ("/".join(parts[:-1]), owner)


CASES = [
    ("engine/MosaicEngine.cpp", "engine/Draw_p.h", False),
    ("engine/MosaicEngine.h", "engine/Draw_p.h", True),
    ("project/ProjectImage.cpp", "engine/Draw_p.h", True),
    ("cli/main.cpp", "engine/TileLibrary_p.h", True),
    ("app/MosaicAboutView.cpp", "updates/ReleaseCatalog_p.h", True),
    ("cli/MakeCommand.cpp", "cli/Outputs_p.h", False),
    ("tests/engine/ScanTest.cpp", "engine/TileLibrary_p.h", False),
    ("tests/engine/BuildFixtures.h", "engine/Draw_p.h", False),
    ("tests/cli/x.cpp", "engine/Draw_p.h", True),
    ("tests/support/Pictures.cpp", "engine/Draw_p.h", True),
    ("fuzz/fuzz_png_marks.cpp", "engine/TileLibrary_p.h", False),
    ("bench/bench_png.cpp", "engine/PngEncoder_p.h", False),
    ("workspace/MosaicModel.cpp", "engine/MosaicEngine.h", False),
    ("app/BuildInfo.cpp", "app/BuildSettings_p.h", False),
]


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    for source, included, refused in CASES:
        if (fault(source, included) is not None) != refused:
            print("rule wrong for %s including %s" % (source, included))
            return 1
    root = sys.argv[1]
    faults = []
    for folder, dirs, files in os.walk(root):
        rel = os.path.relpath(folder, root)
        dirs[:] = [d for d in dirs if d not in SKIPPED and not d.startswith("build")]
        for name in files:
            if not name.endswith((".h", ".cpp", ".in")):
                continue
            source = os.path.normpath(os.path.join(rel, name)).replace(os.sep, "/")
            with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                text = f.read()
            for included in INCLUDE.findall(text):
                why = fault(source, included)
                if why:
                    faults.append("%s: #include \"%s\": %s" % (source, included, why))
    for line in faults:
        print(line)
    print("%s" % ("no private header crosses a folder" if not faults else "boundaries crossed"))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
