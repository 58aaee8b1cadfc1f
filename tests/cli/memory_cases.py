#!/usr/bin/env python3
"""Regression cases for quorvel-cli when memory is short: the tool runs under a limit on its
address space and must end promptly, with its reason, never with an abort or a hang.

Usage: memory_cases.py QUORVEL_CLI CASE   (CASE "list" prints the case names, "all" runs all)
"""
import os
import resource
import struct
import subprocess
import sys

import clitest
from clitest import Failed, check, write_project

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


def cut_gif(width, height):
    """35 bytes of GIF that declare width × height pixels and end after one LZW code."""
    return (b"GIF89a" + struct.pack("<HHBBB", width, height, 0x80, 0, 0) + bytes(6)
            + b"," + struct.pack("<HHHHB", 0, 0, width, height, 0) + b"\x02\x02\x44\x01\0;")


def photos(root, name, count):
    """A folder of `count` small photos."""
    folder = os.path.join(root, name)
    for i in range(count):
        clitest.photo(os.path.join(folder, "photo-%02d.png" % i), i)
    return folder


def ends_with_a_reason(code, err, what):
    check(code in (0, 1), "%s: exit %d (a signal or a hang)\n%s" % (what, code, err))
    check(code == 0 or NOT_ENOUGH in err, "%s: %s" % (what, err))


def case_cut_gifs_are_refused_before_their_memory(root):
    # GIFs of a few bytes that declare 11000 × 11000 pixels are cut short: they are left out
    # without their 484 MB being allocated, whatever the limit.
    tiles = photos(root, "tiles", 5)
    for i in range(5):
        with open(os.path.join(tiles, "cut-%d.gif" % i), "wb") as f:
            f.write(cut_gif(11000, 11000))
    for limit in (1000 << 20, 1500 << 20):
        code, _, err = limited(limit, "make", os.path.join(tiles, "photo-00.png"), tiles,
                               "--inches", "8", "--columns", "30", "--no-cache", "--quiet",
                               "--png", os.path.join(root, "out.png"))
        check(code == 0, "exit %d under %d MB: %s" % (code, limit >> 20, err))


def case_every_limit_ends_in_a_message(root):
    # A complete GIF of 11000 × 11000 pixels among the photos and as the main image, and a
    # project whose print image takes 400 MB decoded: under every limit each command succeeds or
    # ends with its reason.
    tiles = photos(root, "tiles", 6)
    big = os.path.join(tiles, "big.gif")
    with open(big, "wb") as f:
        f.write(clitest.uniform_gif(11000, 11000))
    project = os.path.join(root, "large.qvrz")
    write_project(project, 10000, 10000)
    out = os.path.join(root, "out.png")
    for limit in (256 << 20, 1024 << 20, 2048 << 20):
        for main in (os.path.join(tiles, "photo-00.png"), big):
            code, _, err = limited(limit, "make", main, tiles, "--inches", "8", "--columns", "30",
                                   "--no-cache", "--quiet", "--png", out,
                                   "--project", os.path.join(root, "made.qvrz"))
            ends_with_a_reason(code, err, "make %s under %d MB" % (os.path.basename(main), limit >> 20))
        code, _, err = limited(limit, "export", project, "--png", out, "--quiet")
        ends_with_a_reason(code, err, "export under %d MB" % (limit >> 20))
        code, _, err = limited(limit, "info", project)
        ends_with_a_reason(code, err, "info under %d MB" % (limit >> 20))


def case_help_exits(root):
    for limit in (2000 << 20, 300 << 20):
        code, out, _ = limited(limit, "--help")
        check(code == 0 and "Usage:" in out, "exit %d under %d MB" % (code, limit >> 20))


def case_info_reads_sizes_from_headers(root):
    # Decoding this print image whole would take 400 MB; info reads its rows one at a time.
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
