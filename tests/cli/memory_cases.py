#!/usr/bin/env python3
"""Regression cases for quorvel-cli when memory is short: the tool runs under a limit on its
address space and must end promptly, with its reason, never with an abort or a hang.

Usage: memory_cases.py QUORVEL_CLI CASE   (CASE "list" prints the case names, "all" runs all)
"""
import os
import plistlib
import resource
import struct
import subprocess
import sys
import zlib

import clitest
from clitest import Failed, check, png_chunk

NOT_ENOUGH = "There is not enough memory to finish."


def limited(limit_bytes, *args, timeout=30):
    """Runs the tool with its address space limited to limit_bytes; (exit, stdout, stderr)."""
    def apply_limit():
        resource.setrlimit(resource.RLIMIT_AS, (limit_bytes, limit_bytes))
    try:
        p = subprocess.run([clitest.CLI, *args], stdin=subprocess.DEVNULL, capture_output=True,
                           text=True, timeout=timeout, preexec_fn=apply_limit)
    except subprocess.TimeoutExpired:
        raise Failed("%s did not end within %d s under a %d MB limit"
                     % (" ".join(args), timeout, limit_bytes >> 20))
    return p.returncode, p.stdout, p.stderr


def big_png(width, height):
    """An RGB PNG of one colour, compressed row by row (a few hundred kilobytes)."""
    deflate = zlib.compressobj(9)
    row = b"\0" + b"\x80" * (3 * width)
    data = b"".join(deflate.compress(row) for _ in range(height)) + deflate.flush()
    return (b"\x89PNG\r\n\x1a\n"
            + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + png_chunk(b"IDAT", data) + png_chunk(b"IEND", b""))


def write_project(path, width, height):
    """A valid project whose print image is width × height pixels, with one tile record."""
    project = {
        "version": 1,
        "settings": {"columns": 30, "clarity": 80, "inches": 24, "maxUses": 0, "repeatGap": 0,
                     "faceCropping": False},
        "speed": 5,
        "mainURL": {"relative": "file:///photos/main.jpg"},
        "folderURL": {"relative": "file:///photos/tiles/"},
        "mainPNG": big_png(40, 30),
        "mosaicPNG": big_png(width, height),
        "tiles": [{"id": 1, "sourceURL": {"relative": "file:///photos/tiles/a.jpg"},
                   "rect": [[0.0, 0.0], [100.0, 100.0]], "crop": [[0.0, 0.0], [1.0, 1.0]],
                   "effectiveDPI": 200.0}],
    }
    with open(path, "wb") as f:
        plistlib.dump(project, f, fmt=plistlib.FMT_BINARY)


def case_help_exits(root):
    for limit in (2000 << 20, 300 << 20):
        code, out, _ = limited(limit, "--help")
        check(code == 0 and "Usage:" in out, "exit %d under %d MB" % (code, limit >> 20))


def case_info_reads_sizes_from_headers(root):
    # Decoding this print image would take 400 MB; the sizes are in its header.
    project = os.path.join(root, "large.qvrz")
    write_project(project, 10000, 10000)
    code, out, err = limited(300 << 20, "info", project)
    check(code == 0, "exit %d: %s" % (code, err))
    check("Print size: 10000 x 10000 pixels, 33.33 x 33.33 in at 300 DPI" in out, out)


def case_export_reports_memory(root):
    # Exporting needs the decoded print image (400 MB), which the limit leaves no room for.
    project = os.path.join(root, "large.qvrz")
    write_project(project, 10000, 10000)
    out = os.path.join(root, "out.png")
    code, _, err = limited(300 << 20, "export", project, "--png", out)
    check(code == 1, "exit %d: %s" % (code, err))
    check(NOT_ENOUGH in err, err)
    check(not os.path.exists(out), "a partial output was left")


if __name__ == "__main__":
    sys.exit(clitest.main(__doc__, clitest.cases_of(globals()), lambda root: root))
