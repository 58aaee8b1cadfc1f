#!/usr/bin/env python3
"""Regression cases for the project commands of quorvel-cli (make --project, export, info):
each runs the tool on small photos made here and checks exit codes, messages and files.

Usage: project_cases.py QUORVEL_CLI CASE   (CASE "list" prints the case names, "all" runs all)
"""
import os
import plistlib
import struct
import sys
import zlib

import clitest
from clitest import Failed, check, expect, photo, png, run

DAMAGED = "This project is damaged or uses an unsupported format."

class Fixture:
    def __init__(self, root):
        self.root = root
        self.main = os.path.join(root, "main picture.png")
        png(self.main, 60, 40, lambda x, y: (x * 4, y * 6, 120))
        self.tiles = os.path.join(root, "tile photos")
        for i in range(14):
            photo(os.path.join(self.tiles, "photo-%02d.png" % i), i)
        self.project = os.path.join(root, "My Mosaic.qvrz")

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def make_project(self, *extra):
        expect(run("make", self.main, self.tiles, "--inches", "8", "--columns", "30",
                   "--clarity", "70", "--max-uses", "100", "--no-faces", "--quiet",
                   "--project", self.project, *extra), 0)


def case_make_stores_a_project(fx):
    fx.make_project("--speed", "0")
    with open(fx.project, "rb") as f:
        data = f.read()
    check(data.startswith(b"bplist00"), "not a binary property list")
    doc = plistlib.loads(data)
    check(sorted(doc) == sorted(["version", "settings", "speed", "mainURL", "folderURL",
                                 "mainPNG", "mosaicPNG", "tiles"]), "keys %r" % sorted(doc))
    check(doc["settings"] == {"columns": 30, "clarity": 70, "inches": 8, "maxUses": 100,
                              "repeatGap": 0, "faceCropping": False}, repr(doc["settings"]))
    check(doc["speed"] == 0, "speed %r" % doc["speed"])
    check(doc["mainURL"]["relative"].endswith("/main%20picture.png"), doc["mainURL"]["relative"])
    check(doc["folderURL"]["relative"].endswith("/tile%20photos/"), doc["folderURL"]["relative"])
    check(doc["mainURL"]["relative"].startswith("file:///"), doc["mainURL"]["relative"])
    ids = [t["id"] for t in doc["tiles"]]
    check(ids == list(range(1, len(ids) + 1)) and len(ids) > 0, "ids %r" % ids[:5])
    # The main thumbnail is stored at its own size (below 1200 pixels it is not enlarged).
    width, height = struct.unpack(">II", doc["mainPNG"][16:24])
    check((width, height) == (60, 40), "main thumbnail %dx%d" % (width, height))
    width, height = struct.unpack(">II", doc["mosaicPNG"][16:24])
    check((width, height) == (2400, 1600), "mosaic %dx%d" % (width, height))
    # Default speed is five photos per second.
    fx.make_project()
    with open(fx.project, "rb") as f:
        check(plistlib.load(f)["speed"] == 5, "default speed")
    check(sorted(os.listdir(fx.root)) == ["My Mosaic.qvrz", "main picture.png", "tile photos"],
          "files left: %r" % os.listdir(fx.root))


def case_info(fx):
    fx.make_project("--speed", "10")
    code, out, err = run("info", fx.project)
    expect((code, out, err), 0)
    for needle in ("Settings: 30 columns, clarity 70%, 8 in long edge, max uses 100, "
                   "repeat spacing off, face cropping off, matching standard",
                   "Print size: 2400 x 1600 pixels, 8 x 5.333 in at 300 DPI",
                   "Animation speed: 10 photos / second",
                   "Tile folder: " + fx.tiles):
        check(needle in out, "%r not in:\n%s" % (needle, out))
    with open(fx.project, "rb") as f:
        tiles = plistlib.load(f)["tiles"]
    low = sum(1 for t in tiles if t["effectiveDPI"] < 150)
    check("Tiles: %d, %d below 150 effective DPI" % (len(tiles), low) in out, out)


def case_info_escapes_control_characters(fx):
    # A stored path with a line break, a terminal escape, a byte that is not UTF-8 and a C1
    # control (CSI) is printed escaped, on its line.
    odd = os.fsdecode(os.path.join(os.fsencode(fx.root), b"main\nline\x1b[2J\xff\xc2\x9b.png"))
    os.rename(fx.main, odd)
    fx.main = odd
    fx.make_project()
    code, out, err = run("info", fx.project)
    expect((code, out, err), 0)
    check("\x1b" not in out, repr(out))
    lines = out.splitlines()
    check(len(lines) == 7, repr(out))
    check(lines[5] == "Main image: " + fx.path("main\\x0Aline\\x1B[2J\\xFF\\xC2\\x9B.png"),
          repr(lines[5]))


def case_export(fx):
    fx.make_project()
    out_png, out_pdf = fx.path("again.png"), fx.path("again.pdf")
    expect(run("export", fx.project, "--png", out_png, "--pdf", out_pdf), 0, "Saved", stream=1)
    with open(out_png, "rb") as f:
        data = f.read()
    check(data.startswith(b"\x89PNG") and struct.unpack(">II", data[16:24]) == (2400, 1600),
          "exported PNG")
    check(b"pHYs" in data and b"Quorvel" in data, "PNG metadata")
    with open(out_pdf, "rb") as f:
        check(f.read(5) == b"%PDF-", "exported PDF")
    # The stored print image is exported unchanged, also when the photos have gone.
    os.rename(fx.tiles, fx.path("moved away"))
    os.remove(fx.main)
    expect(run("export", fx.project, "--png", fx.path("third.png"), "--quiet"), 0)
    with open(fx.path("third.png"), "rb") as f:
        check(f.read() == data, "export after moving the photos differs")


def case_failures(fx):
    # Damaged files print the project's own description, file-system failures their own.
    with open(fx.path("empty.qvrz"), "wb"):
        pass
    expect(run("info", fx.path("empty.qvrz")), 1, DAMAGED)
    with open(fx.path("bad.qvrz"), "wb") as f:
        plistlib.dump({"version": 2}, f, fmt=plistlib.FMT_BINARY)
    expect(run("info", fx.path("bad.qvrz")), 1, "could not be read")
    fx.make_project()
    with open(fx.project, "rb") as f:
        doc = plistlib.load(f)
    doc["settings"]["inches"] = 16
    with open(fx.path("sixteen.qvrz"), "wb") as f:
        plistlib.dump(doc, f, fmt=plistlib.FMT_BINARY)
    expect(run("export", fx.path("sixteen.qvrz"), "--png", fx.path("x.png")), 1, DAMAGED)
    check(not os.path.exists(fx.path("x.png")), "an export of a damaged project was written")
    expect(run("info", fx.path("missing.qvrz")), 1, "No such file or directory")
    expect(run("export", fx.project, "--png", fx.path("no folder", "x.png")), 1,
           "The print file could not be saved: No such file or directory.")
    # Outputs are replaced together: a failing second one leaves the first as it was.
    with open(fx.path("first.png"), "wb") as f:
        f.write(b"earlier")
    expect(run("export", fx.project, "--png", fx.path("first.png"), "--pdf", fx.path("no folder", "x.pdf")),
           1, "x.pdf: The print file could not be saved: No such file or directory.")
    with open(fx.path("first.png"), "rb") as f:
        check(f.read() == b"earlier", "the first export was replaced")


def chunks(data):
    """The chunks of a PNG: (offset, kind, length)."""
    at, out = 8, []
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        out.append((at, kind, length))
        at += 12 + length
    return out


def case_info_refuses_what_export_refuses(fx):
    # Projects whose pictures are damaged inside their data, which their headers do not show:
    # info and export give the same verdict and the same message.
    fx.make_project()
    with open(fx.project, "rb") as f:
        doc = plistlib.load(f)
    print_png = doc["mosaicPNG"]
    idat = next(c for c in chunks(print_png) if c[1] == b"IDAT")
    bad_crc = bytearray(print_png)
    bad_crc[idat[0] + 8 + idat[2] // 2] ^= 0x10  # inside the image data; its CRC no longer fits
    cut = print_png[:idat[0] + 8 + idat[2] // 2]  # the image data cut short
    taller = bytearray(print_png)  # a header claiming more rows than the data holds
    taller[20:24] = struct.pack(">I", 1700)
    taller[29:33] = struct.pack(">I", zlib.crc32(bytes(taller[12:29])) & 0xFFFFFFFF)
    jpeg = bytes.fromhex(
        "ffd8ffdb004300" + "01" * 64 +
        "ffc0000b08000a000a01011100" +  # a frame of 10 x 10 grey pixels
        "ffc4001f0000010501010101010100000000000000000102030405060708090a0b" +
        "ffda0008010100003f00" + "00" * 8 + "ffd9")
    bad_sof = bytearray(jpeg)
    sof = bad_sof.find(b"\xff\xc0")
    bad_sof[sof + 9] = 0  # no components
    whole_gif = clitest.uniform_gif(2400, 1600)
    variants = {
        "cut-gif.qvrz": ("mosaicPNG", whole_gif[:len(whole_gif) // 2]),
        "bad-crc.qvrz": ("mosaicPNG", bytes(bad_crc)),
        "cut.qvrz": ("mosaicPNG", cut),
        "taller.qvrz": ("mosaicPNG", bytes(taller)),
        "bad-sof.qvrz": ("mainPNG", bytes(bad_sof)),
    }
    for name, (key, picture) in variants.items():
        edited = dict(doc, **{key: picture})
        path = fx.path(name)
        with open(path, "wb") as f:
            plistlib.dump(edited, f, fmt=plistlib.FMT_BINARY)
        info = run("info", path)
        export = run("export", path, "--png", fx.path("x.png"))
        check(info[0] == 1 and export[0] == 1, "%s: info %d, export %d" % (name, info[0], export[0]))
        check(DAMAGED in info[2] and info[2] == export[2], "%s: %r vs %r" % (name, info[2], export[2]))
    check(not os.path.exists(fx.path("x.png")), "an export of a damaged project was written")
    with open(fx.path("gif.qvrz"), "wb") as f:  # the same GIF whole opens
        plistlib.dump(dict(doc, mosaicPNG=whole_gif), f, fmt=plistlib.FMT_BINARY)
    expect(run("info", fx.path("gif.qvrz")), 0, "Print size: 2400 x 1600 pixels", stream=1)
    # An effective DPI stored as an integer, where the format has a real.
    edited = dict(doc, tiles=[dict(doc["tiles"][0], effectiveDPI=300)] + doc["tiles"][1:])
    with open(fx.path("integer.qvrz"), "wb") as f:
        plistlib.dump(edited, f, fmt=plistlib.FMT_BINARY)
    info, export = run("info", fx.path("integer.qvrz")), run("export", fx.path("integer.qvrz"), "--png", fx.path("x.png"))
    check(info[0] == export[0] == 1 and "effectiveDPI" in info[2] and info[2] == export[2], repr((info, export)))


def case_usage_errors(fx):
    fx.make_project()
    expect(run("info"), 2, "info needs a project file")
    expect(run("info", fx.project, fx.project), 2, "one project")
    expect(run("info", "--bogus", fx.project), 2, "unknown option")
    expect(run("export", fx.project), 2, "--png OUT or --pdf OUT")
    expect(run("export", "--png", fx.path("a.png")), 2, "needs a project file")
    expect(run("export", fx.project, "--png"), 2, "needs a file name")
    expect(run("export", fx.project, "--png", fx.project), 2, "is the project")
    # Two prints into one file would leave only the last.
    twice = fx.path("twice.out")
    expect(run("export", fx.project, "--png", twice, "--pdf", twice), 2, "is given twice")
    check(not os.path.exists(twice), "a file was written despite the usage error")
    expect(run("make", fx.main, fx.tiles, "--project", fx.project, "--speed", "3"), 2)


if __name__ == "__main__":
    sys.exit(clitest.main(__doc__, clitest.cases_of(globals()), Fixture))
