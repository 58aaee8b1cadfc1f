#!/usr/bin/env python3
"""Regression cases for quorvel-cli: each runs the tool on small photos made here and checks
the exit code, the messages and the files written.

Usage: cli_test.py QUORVEL_CLI CASE   (CASE "list" prints the case names, "all" runs all)
"""
import hashlib
import json
import os
import plistlib
import re
import resource
import signal
import struct
import subprocess
import sys
import time
import urllib.parse

import clitest
from clitest import Failed, check, expect, photo, png, run

class Fixture:
    def __init__(self, root):
        self.root = root
        self.main = os.path.join(root, "main.png")
        png(self.main, 60, 40, lambda x, y: (x * 4, y * 6, 120))
        self.tiles = os.path.join(root, "tiles")
        for i in range(14):
            photo(os.path.join(self.tiles, "photo-%02d.png" % i), i)
        with open(os.path.join(self.tiles, "broken.jpg"), "wb") as f:
            f.write(b"not a photo")
        self.empty = os.path.join(root, "empty")
        os.makedirs(self.empty)
        self.exports = os.path.join(root, "exports")
        png(os.path.join(self.exports, "mosaic.png"), 8, 8, lambda x, y: (1, 2, 3), software="Quorvel")
        png(os.path.join(self.exports, "Quorvel 2.png"), 8, 8, lambda x, y: (1, 2, 3), dpi=300)
        self.two = os.path.join(root, "two")
        photo(os.path.join(self.two, "a.png"), 1)
        photo(os.path.join(self.two, "b.png"), 2)
        self.out = os.path.join(root, "out")
        os.makedirs(self.out)

    def path(self, *parts):
        return os.path.join(self.root, *parts)


def make(fx, *args):
    return run("make", fx.main, fx.tiles, "--inches", "8", "--columns", "30", *args)


def leftovers(folder):
    # Temporary files of atomic writes are hidden files beside the destination.
    return [n for n in os.listdir(folder) if n.startswith(".")]


# --- cases -------------------------------------------------------------------------------------

def case_help(fx):
    rc, out, err = run("--help")
    expect((rc, out, err), 0)
    for option in ["make MAIN FOLDER", "--png", "--pdf", "--columns", "--clarity", "--inches", "--max-uses",
                   "--repeat-gap", "--faces", "--no-faces", "--matching", "--records", "--project", "--speed", "--no-cache", "--quiet",
                   "export PROJECT", "info PROJECT", "30 to 100", "8, 12, 18 or 24", "Exit status"]:
        check(option in out, "help lacks " + option)
    expect(run("make", "--help"), 0, "Usage:", stream=1)


def case_usage_errors(fx):
    png_out = ["--png", fx.path("out", "x.png")]
    table = [
        ([], "Usage:"),
        (["frobnicate"], "unknown command"),
        (["make"], "needs MAIN and FOLDER"),
        (["make", fx.main], "needs MAIN and FOLDER"),
        (["make", fx.main, fx.tiles], "at least one output"),
        (["make", fx.main, fx.tiles, "extra", *png_out], "unexpected 'extra'"),
        (["make", fx.main, fx.tiles, *png_out, "--columns", "29"], "30 to 100"),
        (["make", fx.main, fx.tiles, *png_out, "--columns", "101"], "30 to 100"),
        (["make", fx.main, fx.tiles, *png_out, "--columns", "4O"], "30 to 100"),
        (["make", fx.main, fx.tiles, *png_out, "--columns=", ], "30 to 100"),
        (["make", fx.main, fx.tiles, *png_out, "--clarity", "101"], "0 to 100"),
        (["make", fx.main, fx.tiles, *png_out, "--clarity", "-1"], "0 to 100"),
        (["make", fx.main, fx.tiles, *png_out, "--inches", "10"], "8, 12, 18 or 24"),
        (["make", fx.main, fx.tiles, *png_out, "--max-uses", "3"], "0 (unlimited), 5, 10, 25, 50 or 100"),
        (["make", fx.main, fx.tiles, *png_out, "--repeat-gap", "4"], "0 to 3"),
        (["make", fx.main, fx.tiles, *png_out, "--matching", "coarse"], "standard or fine"),
        (["make", fx.main, fx.tiles, *png_out, "--matching", "Fine"], "standard or fine"),
        (["make", fx.main, fx.tiles, *png_out, "--matching"], "needs a value"),
        (["make", fx.main, fx.tiles, *png_out, "--speed", "5"], "--speed only applies with --project"),
        (["make", fx.main, fx.tiles, "--project", fx.path("out", "p.qvrz"), "--speed", "3"], "1, 2, 5, 10, 30 or 0"),
        (["make", fx.main, fx.tiles, "--project", fx.path("out", "p.qvrz"), "--speed", "x"], "1, 2, 5, 10, 30 or 0"),
        (["make", fx.main, fx.tiles, *png_out, "--columns"], "needs a value"),
        (["make", fx.main, fx.tiles, *png_out, "--quiet=yes"], "takes no value"),
        (["make", fx.main, fx.tiles, *png_out, "--no-cache=yes"], "takes no value"),
        (["make", fx.main, fx.tiles, *png_out, "--colour", "5"], "unknown option --colour"),
        (["make", fx.main, fx.tiles, "--png", ""], "needs a file name"),
        (["make", fx.main, fx.tiles, *png_out, "--records", fx.path("out", "x.png")], "is given twice"),
    ]
    for args, needle in table:
        rc, out, err = run(*args)
        check(rc == 2, "%s: exit %d\n%s" % (args, rc, err))
        check(needle in err, "%s: %r not in %s" % (args, needle, err))
    check(os.listdir(fx.out) == [], "usage errors wrote files")


def case_refuses_to_overwrite_inputs(fx):
    before = open(fx.main, "rb").read()
    expect(make(fx, "--png", fx.main), 2, "is the main image")
    expect(make(fx, "--pdf", os.path.join(fx.root, ".", "main.png")), 2, "is the main image")
    expect(make(fx, "--png", os.path.join(fx.out, "p.png"), "--records", fx.main), 2, "is the main image")
    link = fx.path("main-link.png")
    os.symlink(fx.main, link)
    expect(make(fx, "--png", link), 2, "is the main image")
    check(open(fx.main, "rb").read() == before, "main image changed")
    tile = os.path.join(fx.tiles, "photo-03.png")
    tile_before = open(tile, "rb").read()
    expect(make(fx, "--png", tile), 2, "is a photo in the tile folder")
    check(open(tile, "rb").read() == tile_before, "photo changed")


def case_build_failures(fx):
    target = os.path.join(fx.out, "print.png")
    with open(target, "wb") as f:
        f.write(b"earlier export")
    unreadable = fx.path("unreadable.jpg")
    with open(unreadable, "w") as f:
        f.write("text")
    narrow = fx.path("narrow.png")  # 1 x 20000: a print 1 pixel wide
    png(narrow, 1, 20000, lambda x, y: (90, 90, 90))
    os.mkfifo(fx.path("pipe.png"))
    os.symlink("loop.jpg", fx.path("loop.jpg"))
    table = [
        ([unreadable, fx.tiles], "The main image could not be opened."),
        ([fx.path("missing.png"), fx.tiles],
         "The main image \u201cmissing.png\u201d could not be opened: No such file or directory."),
        ([fx.tiles, fx.tiles], "The main image \u201ctiles\u201d could not be opened: Is a directory."),
        ([fx.path("pipe.png"), fx.tiles],
         "The main image \u201cpipe.png\u201d could not be opened: it is not a regular file."),
        ([fx.path("loop.jpg"), fx.tiles],
         "The main image \u201cloop.jpg\u201d could not be opened: Too many levels of symbolic links."),
        ([narrow, fx.tiles], "The main image is too long and narrow for a print"),
        ([fx.main, fx.path("missing")], "The folder \u201cmissing\u201d could not be read: No such file or directory."),
        ([fx.main, fx.main], "The folder \u201cmain.png\u201d could not be read: Not a directory."),
        ([fx.main, fx.empty], "No usable photos were found in that folder."),
        ([fx.main, fx.exports], "No usable photos were found in that folder."),
        ([fx.main, fx.two, "--max-uses", "5"], "There are too few usable photos for these repetition limits."),
        ([fx.main, fx.two, "--repeat-gap", "1"], "There are too few usable photos for these repetition limits."),
        # Fine never puts a photo beside a copy of itself, which two photos cannot do.
        ([fx.main, fx.two, "--matching", "fine"], "There are too few usable photos for these repetition limits."),
    ]
    for args, needle in table:
        rc, out, err = run("make", *args, "--inches", "8", "--columns", "30", "--png", target,
                           "--pdf", os.path.join(fx.out, "print.pdf"), "--records", os.path.join(fx.out, "r.json"))
        check(rc == 1, "%s: exit %d\n%s" % (args, rc, err))
        check(needle in err, "%s: %r not in %s" % (args, needle, err))
    if os.geteuid() != 0:  # permissions do not bind the superuser
        locked = fx.path("locked.png")
        png(locked, 8, 8, lambda x, y: (1, 2, 3))
        os.chmod(locked, 0)
        rc, _, err = run("make", locked, fx.tiles, "--png", target)
        check(rc == 1 and "\u201clocked.png\u201d could not be opened: Permission denied." in err, err)
    check(sorted(os.listdir(fx.out)) == ["print.png"], "files left: %s" % os.listdir(fx.out))
    check(open(target, "rb").read() == b"earlier export", "existing file changed")


def case_unwritable_output(fx):
    missing = fx.path("no-such-folder", "print.png")
    expect(make(fx, "--png", missing), 1, "The print file could not be saved: No such file or directory.")
    expect(make(fx, "--pdf", fx.out), 1, "The print file could not be saved: Is a directory.")
    check(not os.path.exists(fx.path("no-such-folder")), "folder created")
    check(leftovers(fx.out) == [], "temporary files left")


def case_make_png_pdf_records(fx):
    png_path, pdf_path, json_path = (os.path.join(fx.out, n) for n in ("m.png", "m.pdf", "m.json"))
    with open(png_path, "wb") as f:
        f.write(b"old")
    rc, out, err = make(fx, "--png", png_path, "--pdf", pdf_path, "--records", json_path,
                        "--clarity", "60", "--repeat-gap", "1", "--no-faces")
    expect((rc, out, err), 0)
    check("Analysing photos" in err and "Placing tiles: 100%" in err, "no progress lines:\n" + err)
    check("\r" not in err, "bar drawn although stderr is not a terminal")
    check("Done: 2400 x 1600 pixels" in err, err)
    data = open(png_path, "rb").read()
    check(data.startswith(b"\x89PNG\r\n\x1a\n"), "not a PNG")
    check(b"tEXtSoftware\0Quorvel" in data, "no Software entry")
    check(struct.pack(">IIB", 11811, 11811, 1) in data, "no 300 DPI pHYs")
    width, height, depth, kind = struct.unpack(">IIBB", data[16:26])
    check((width, height, depth, kind) == (2400, 1600, 8, 2), "IHDR %s" % ((width, height, depth, kind),))
    pdf = open(pdf_path, "rb").read()
    box = re.search(rb"/MediaBox\s*\[\s*0 0 ([0-9.]+) ([0-9.]+)\s*\]", pdf)
    check(box and float(box.group(1)) == 576 and float(box.group(2)) == 384, "media box %r" % (box and box.group(0)))
    records = json.load(open(json_path))
    check(records["width"] == 2400 and records["height"] == 1600, "size in records")
    items = records["records"]
    check([r["id"] for r in items] == list(range(1, 30 * 20 + 1)), "record ids")
    first = items[0]
    check(set(first) == {"id", "source", "sourceURL", "rect", "crop", "effectiveDPI"}, "record keys %s" % sorted(first))
    check(first["sourceURL"] == "file://" + urllib.parse.quote(first["source"]), first["sourceURL"])
    check(first["rect"] == {"x": 0, "y": 1520, "width": 80, "height": 80}, "first rect %s" % first["rect"])
    check(os.path.dirname(first["source"]) == os.path.realpath(fx.tiles) or
          os.path.dirname(first["source"]) == os.path.abspath(fx.tiles), first["source"])
    check(all(not r["source"].endswith("broken.jpg") for r in items), "corrupt file used")
    check(abs(first["effectiveDPI"] - 9 / 80 * 300) < 1e-9, "effective DPI %s" % first["effectiveDPI"])
    check(leftovers(fx.out) == [], "temporary files left")
    # The export is recognised and skipped when it lies in the tile folder.
    rc2, _, err2 = run("make", fx.main, fx.out, "--inches", "8", "--columns", "30", "--png", fx.path("again.png"))
    expect((rc2, "", err2), 1, "No usable photos were found in that folder.")


def case_fine_matching(fx):
    """A fine build names its matching in the records and the project; a standard one does not."""
    json_path, project = os.path.join(fx.out, "fine.json"), os.path.join(fx.out, "fine.qvrz")
    expect(make(fx, "--matching", "fine", "--records", json_path, "--project", project, "--quiet"), 0)
    records = json.load(open(json_path))
    check(records["matching"] == "fine", "matching in records: %r" % records.get("matching"))
    check(len(records["records"]) == 30 * 20, "records of a fine build")
    with open(project, "rb") as f:
        check(plistlib.load(f)["settings"]["matching"] == "fine", "matching in the project")
    rc, out, err = run("info", project)
    expect((rc, out, err), 0)
    check("face cropping on, matching fine" in out, out)


def case_standard_output(fx):
    """"-" writes one output to standard output, byte for byte what the file would hold, and
    never a file named "-"; a project cannot go there, and only one output can."""
    def tool(*args):
        p = subprocess.run([clitest.CLI, *args], stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=300, cwd=fx.out)
        return p.returncode, p.stdout, p.stderr.decode(errors="replace")

    base = ["make", fx.main, fx.tiles, "--inches", "8", "--columns", "30", "--no-cache"]
    png_path, json_path, project = (os.path.join(fx.out, n) for n in ("m.png", "m.json", "m.qvrz"))
    rc, printed, err = tool(*base, "--png", "-", "--records", json_path, "--project", project)
    check(rc == 0, "exit %d: %s" % (rc, err))
    check("Placing tiles: 100%" in err, "no progress on standard error:\n" + err)
    rc, records, err = tool(*base, "--png", png_path, "--records", "-")
    check(rc == 0, "exit %d: %s" % (rc, err))
    check(printed == open(png_path, "rb").read(), "the PNG on standard output differs from the file")
    check(json.loads(records) == json.load(open(json_path)), "the records on standard output differ")
    rc, pdf, err = tool(*base, "--pdf", "-")
    check(rc == 0 and pdf.startswith(b"%PDF-") and pdf.rstrip().endswith(b"%%EOF"), "PDF: exit %d %s" % (rc, err))
    rc, exported, err = tool("export", project, "--png", "-", "--pdf", os.path.join(fx.out, "e.pdf"))
    check(rc == 0 and exported == printed, "export to standard output: exit %d %s" % (rc, err))
    check("Saved" in err and os.path.exists(os.path.join(fx.out, "e.pdf")), err)

    # A reader that goes away before the print comes: the write fails, and the tool says so.
    p = subprocess.Popen([clitest.CLI, *base, "--png", "-"], stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=fx.out)
    p.stdout.close()
    err = p.stderr.read().decode(errors="replace")
    check(p.wait(timeout=300) == 1 and "Broken pipe" in err, "closed reader: exit %d %s" % (p.returncode, err))

    for args, needle in [((*base, "--project", "-"), "a project cannot go to standard output"),
                         ((*base, "--png", "-", "--records", "-"), "only one output"),
                         (("export", project, "--png", "-", "--pdf", "-"), "only one output")]:
        rc, _, err = tool(*args)
        check(rc == 2 and needle in err, "%s: exit %d %s" % (args, rc, err))
    check("-" not in os.listdir(fx.out), "a file named - was written")


def case_quiet_and_deterministic(fx):
    a, b = os.path.join(fx.out, "a.png"), os.path.join(fx.out, "b.png")
    rc, out, err = make(fx, "--png", a, "--quiet")
    expect((rc, out, err), 0)
    check(err == "" and out == "", "output with --quiet: %r %r" % (out, err))
    expect(make(fx, "--png=" + b, "--quiet", "--faces"), 0)
    check(open(a, "rb").read() == open(b, "rb").read(), "two runs differ")


def case_face_cache(fx):
    """The faces found by one run are kept in $XDG_CACHE_HOME/Quorvel/faces and used by the next;
    damaged files are rewritten; --no-cache reads and writes nothing. The outputs never differ."""
    faces = os.path.join(os.environ["XDG_CACHE_HOME"], "Quorvel", "faces")
    # Photos modified in the last moments are not cached (their times may still change within
    # the same clock tick); those of a real folder are older.
    hour_ago = time.time() - 3600
    for name in os.listdir(fx.tiles):
        os.utime(os.path.join(fx.tiles, name), (hour_ago, hour_ago))

    def build(name, *extra):
        png_path, json_path = os.path.join(fx.out, name + ".png"), os.path.join(fx.out, name + ".json")
        expect(make(fx, "--faces", "--png", png_path, "--records", json_path, "--quiet", *extra), 0)
        with open(png_path, "rb") as p, open(json_path, "rb") as j:
            return p.read(), j.read()

    uncached = build("uncached", "--no-cache")
    check(not os.path.exists(faces), "--no-cache wrote the cache")
    cold = build("cold")
    files = sorted(n for n in os.listdir(faces) if n.startswith("faces-"))
    check(files and all(".." not in n and "." not in n for n in files), "cache files %s" % files)
    check(cold == uncached, "a run that fills the cache differs from one without it")
    check(build("warm") == cold, "a run from the cache differs")
    for n in files:
        with open(os.path.join(faces, n), "wb") as f:
            f.write(b"QVFACES\n" + b"\xff" * 40)
    check(build("damaged") == cold, "a run over damaged cache files differs")
    for n in files:
        with open(os.path.join(faces, n), "rb") as f:
            check(f.read(8) == b"QVFACES\n" and os.path.getsize(os.path.join(faces, n)) > 16,
                  "%s was not rewritten" % n)


def case_terminal_progress_bar(fx):
    # Runs the tool under a pseudo-terminal on stderr to see the redrawn bar.
    import pty
    out_path = os.path.join(fx.out, "tty.png")
    master, slave = pty.openpty()
    p = subprocess.Popen([clitest.CLI, "make", fx.main, fx.tiles, "--inches", "8", "--columns", "30", "--png", out_path],
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=slave)
    os.close(slave)
    chunks = []
    while True:
        try:
            data = os.read(master, 65536)
        except OSError:
            break
        if not data:
            break
        chunks.append(data)
    p.wait(timeout=120)
    os.close(master)
    text = b"".join(chunks).decode(errors="replace")
    check(p.returncode == 0, "exit %d: %s" % (p.returncode, text))
    check("\r" in text and "[" in text and "100%" in text, "no bar: %r" % text[-300:])
    check("photos 15/15" in text and "cells 600/600" in text, "counts missing: %r" % text[-300:])


def can_unshare():
    """True when this process may make user and mount namespaces (to mount small file systems)."""
    try:
        return subprocess.run(["unshare", "--user", "--map-root-user", "--mount", "true"],
                              capture_output=True).returncode == 0
    except OSError:
        return False


def mount_tmpfs(path, size, earlier=None, readonly=False):
    """Mounts a tmpfs of `size` at path (inside a mount namespace), with files {name: bytes}."""
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s" % size, "tmpfs", path], check=True)
    for name, data in (earlier or {}).items():
        with open(os.path.join(path, name), "wb") as f:
            f.write(data)
    if readonly:
        subprocess.run(["mount", "-t", "tmpfs", "-o", "remount,ro,size=%s" % size, "tmpfs", path],
                       check=True)


def case_output_faults(fx):
    # Each row writes earlier files at its destinations first; a failing run must leave every
    # one as it was and no temporary file anywhere. Rows that need a small or read-only file
    # system run in a user and mount namespace of their own where the system allows one.
    inside = os.environ.get("QUORVEL_TEST_MOUNTS") == "1"
    if not inside and can_unshare():
        p = subprocess.run(["unshare", "--user", "--map-root-user", "--mount", sys.executable,
                            os.path.abspath(__file__), clitest.CLI, "output_faults"],
                           env=dict(os.environ, QUORVEL_TEST_MOUNTS="1"), capture_output=True, text=True)
        check(p.returncode == 0, "in a mount namespace:\n" + p.stdout + p.stderr)
        return
    earlier = b"earlier file"
    nb, ro, full = fx.path("nb"), fx.path("ro"), fx.path("full")
    for folder in (nb, ro, full, fx.path("adir")):
        os.makedirs(folder)
    no_namespace = "skipped: needs a user and mount namespace, which this system refuses"
    if inside:
        mount_tmpfs(ro, "64k", {"a.qvrz": earlier}, readonly=True)
        mount_tmpfs(full, "16k", {"r.json": earlier})
        read_only = "Read-only file system"
    elif os.geteuid() != 0:
        with open(os.path.join(ro, "a.qvrz"), "wb") as f:
            f.write(earlier)
        os.chmod(ro, 0o555)
        read_only = "Permission denied"
    else:
        read_only = None  # permissions do not bind the superuser
    long_name = os.path.join(nb, "n" * 256 + ".pdf")

    def small_file_limit():
        # Files above 100 kB fail with EFBIG: the 22 kB print fits, the records do not.
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (100_000, 100_000))

    rows = [
        # name, outputs, reason, fails before the build, why it cannot run here, limit
        ("read-only folder", ["--png", nb + "/a.png", "--project", ro + "/a.qvrz"],
         "ro/a.qvrz: The project could not be saved: %s." % read_only, True,
         None if read_only else no_namespace, None),
        ("a folder as the print", ["--png", nb + "/a.png", "--png", fx.path("adir")],
         "adir: The print file could not be saved: Is a directory.", True, None, None),
        ("a folder as the project", ["--png", nb + "/a.png", "--project", fx.path("adir")],
         "adir: The project could not be saved: Is a directory.", True, None, None),
        ("a name too long", ["--png", nb + "/a.png", "--pdf", long_name],
         "The print file could not be saved: File name too long.", True, None, None),
        ("the second output on a full file system", ["--png", nb + "/a.png", "--records", full + "/r.json"],
         "r.json: The records could not be saved: No space left on device.", False,
         None if inside else no_namespace, None),
        ("the second output over the size limit", ["--png", nb + "/a.png", "--records", nb + "/r.json"],
         "r.json: The records could not be saved: File too large.", False, None, small_file_limit),
    ]
    for name, outputs, reason, early, unavailable, limit in rows:
        if unavailable:
            print("%s: %s" % (name, unavailable))
            continue
        for path in (nb + "/a.png", nb + "/r.json"):
            with open(path, "wb") as f:
                f.write(earlier)
        before = {d: sorted(os.listdir(d)) for d in (nb, ro, full, fx.path("adir"))}
        p = subprocess.run([clitest.CLI, "make", fx.main, fx.tiles, "--inches", "8", "--columns", "30",
                            *outputs], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                           timeout=300, preexec_fn=limit)
        check(p.returncode == 1, "%s: exit %d\n%s" % (name, p.returncode, p.stderr))
        check(reason in p.stderr, "%s: %r not in:\n%s" % (name, reason, p.stderr))
        check(early == ("Analysing photos" not in p.stderr), "%s: failed %s the build:\n%s"
              % (name, "after" if early else "before", p.stderr))
        for folder, names in before.items():
            check(sorted(os.listdir(folder)) == names, "%s: %s holds %s" % (name, folder, os.listdir(folder)))
            for n in names:
                path = os.path.join(folder, n)
                if os.path.isfile(path):
                    check(open(path, "rb").read() == earlier, "%s: %s changed" % (name, path))
    # The longest name the file system takes is written (its temporary name is shortened).
    longest = os.path.join(fx.out, "n" * 251 + ".png")
    expect(make(fx, "--png", longest, "--quiet"), 0)
    check(os.listdir(fx.out) == [os.path.basename(longest)], "files: %s" % os.listdir(fx.out))
    if inside:
        for folder in (ro, full):
            subprocess.run(["umount", folder], check=True)
    elif read_only:
        os.chmod(ro, 0o755)


def open_files_in(pid, folder):
    """The files that process `pid` holds open inside `folder` (an unnamed pending output shows
    as "FOLDER/#INODE (deleted)")."""
    found = []
    try:
        fds = os.listdir("/proc/%d/fd" % pid)
    except OSError:
        return found
    for fd in fds:
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if target.startswith(folder + "/"):
            found.append(target)
    return found


def case_interrupted_writes(fx):
    # The tool is killed or stopped while it writes its outputs: the earlier file stays, and
    # nothing else is left in the folder.
    target = os.path.join(fx.out, "print.pdf")
    folder = os.path.realpath(fx.out)
    for sig, code in ((signal.SIGKILL, -signal.SIGKILL), (signal.SIGINT, 130), (signal.SIGTERM, 143)):
        with open(target, "wb") as f:
            f.write(b"earlier print")
        p = subprocess.Popen([clitest.CLI, "make", fx.main, fx.tiles, "--inches", "12", "--columns", "30",
                              "--pdf", target, "--png", os.path.join(fx.out, "print.png"), "--quiet"],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 120
        while not open_files_in(p.pid, folder) and p.poll() is None and time.monotonic() < deadline:
            time.sleep(0.0005)
        check(p.poll() is None, "%s: the run ended before it wrote" % sig.name)
        p.send_signal(sig)
        err = p.communicate(timeout=120)[1].decode()
        check(p.returncode == code, "%s: exit %d, expected %d\n%s" % (sig.name, p.returncode, code, err))
        check(os.listdir(fx.out) == ["print.pdf"], "%s: files left: %s" % (sig.name, os.listdir(fx.out)))
        check(open(target, "rb").read() == b"earlier print", "%s: the earlier file changed" % sig.name)
        if sig != signal.SIGKILL:
            check("interrupted; no output was written" in err, "%s: %s" % (sig.name, err))


def case_records_name_exact(fx):
    # A photo whose name is not valid UTF-8: the path text has U+FFFD, the URL the exact bytes.
    tiles = fx.path("odd tiles")
    odd = os.path.join(os.fsencode(tiles), b"photo-\xff.png")
    photo(os.fsdecode(odd), 3)
    json_path = os.path.join(fx.out, "r.json")
    expect(run("make", fx.main, tiles, "--inches", "8", "--columns", "30", "--records", json_path,
               "--png", os.path.join(fx.out, "m.png"), "--quiet"), 0)
    record = json.load(open(json_path))["records"][0]
    check(record["source"].endswith("photo-\ufffd.png"), record["source"])
    check(urllib.parse.unquote_to_bytes(record["sourceURL"][len("file://"):]) == os.path.realpath(odd)
          or urllib.parse.unquote_to_bytes(record["sourceURL"][len("file://"):]) == os.path.abspath(odd),
          record["sourceURL"])


REFERENCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "reference")


def case_matches_reference(fx):
    """A small deterministic build gives the committed records, byte for byte with the tile
    folder's path written as TILES, and the committed pixels. After a change of the output that is
    meant, QUORVEL_UPDATE_REFERENCE=1 writes the reference anew."""
    png_path, json_path = os.path.join(fx.out, "r.png"), os.path.join(fx.out, "r.json")
    expect(make(fx, "--png", png_path, "--records", json_path, "--clarity", "60",
                "--repeat-gap", "1", "--no-faces", "--matching", "standard", "--quiet"), 0)
    with open(json_path, encoding="utf-8") as f:
        records = f.read()
    for tiles in (os.path.realpath(fx.tiles), os.path.abspath(fx.tiles)):
        records = records.replace(tiles, "TILES")
    width, height, channels, pixels = clitest.png_pixels(png_path)
    digest = "%d x %d, %d channels, sha256 %s\n" % (width, height, channels,
                                                   hashlib.sha256(pixels).hexdigest())
    stored_records = os.path.join(REFERENCE, "small-build.records.json")
    stored_pixels = os.path.join(REFERENCE, "small-build.pixels.txt")
    if os.environ.get("QUORVEL_UPDATE_REFERENCE"):
        os.makedirs(REFERENCE, exist_ok=True)
        with open(stored_records, "w", encoding="utf-8") as f:
            f.write(records)
        with open(stored_pixels, "w", encoding="utf-8") as f:
            f.write(digest)
        return
    with open(stored_pixels, encoding="utf-8") as f:
        check(f.read() == digest, "pixels differ from the reference: " + digest)
    with open(stored_records, encoding="utf-8") as f:
        expected = f.read()
    if records != expected:
        got, want = records.splitlines(), expected.splitlines()
        line = next((n for n, (a, b) in enumerate(zip(got, want)) if a != b),
                    min(len(got), len(want)))
        check(False, "records differ from the reference at line %d:\n  got  %s\n  want %s" % (
            line + 1, got[line] if line < len(got) else "(end)",
            want[line] if line < len(want) else "(end)"))


if __name__ == "__main__":
    sys.exit(clitest.main(__doc__, clitest.cases_of(globals()), Fixture))
