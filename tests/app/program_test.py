#!/usr/bin/env python3
"""The real `quorvel` program on a virtual X server, driven by a step script (QUORVEL_STEPS):
a whole small build to a finished mosaic, exported as PNG through the real file panel and saved
as a project; the saved project opened again from the command line; a missing project named on
the command line, which ends in the window's status line.

Usage: program_test.py QUORVEL REPOSITORY   (exits 77, skipped, without xvfb-run)
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

SKIP = 77


def png_pixels(path):
    """Width, height and the decoded rows of an 8-bit RGB(A) PNG, checking every chunk's CRC."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        crc = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0]
        assert zlib.crc32(kind + body) == crc, "bad CRC in %r" % kind
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
        if kind == b"IEND":
            break
    width, height, depth, colour = header[:4]
    assert depth == 8 and colour in (2, 6), "unexpected pixel format %r" % (header,)
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    assert len(raw) == height * (1 + width * channels), "the image data is cut short"
    return width, height


def run(program, env, steps, work, *arguments):
    script = os.path.join(work, "steps")
    with open(script, "w") as f:
        f.write("timeout 120\n" + steps)
    env = dict(env, QUORVEL_STEPS=script)
    done = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1600x1200x24", program,
                           *arguments], env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=240)
    if done.returncode != 0:
        sys.exit("quorvel ended with %d:\n%s" % (done.returncode, done.stdout))


def status(work):
    with open(os.path.join(work, "status"), encoding="utf-8") as f:
        return f.read().strip()


def main():
    program, repository = sys.argv[1], sys.argv[2]
    if shutil.which("xvfb-run") is None:
        print("skipped: xvfb-run is not installed (scripts/setup installs it)")
        return SKIP
    with tempfile.TemporaryDirectory(prefix="quorvel-program-") as work:
        inputs = os.path.join(work, "in")
        subprocess.run([os.path.join(repository, "scripts", "sample-inputs"), inputs],
                       check=True)
        home = os.path.join(work, "home")
        runtime = os.path.join(work, "runtime")
        os.makedirs(home)
        os.mkdir(runtime, 0o700)
        env = {k: v for k, v in os.environ.items() if k != "QT_QPA_PLATFORMTHEME"}
        env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="xcb")
        out = os.path.join(work, "out")
        os.mkdir(out)

        # The whole build; the export panel gets a bare name and adds ".png" itself.
        run(program, env, f"""
wait painted
main {inputs}/landscape.jpg
folder {inputs}/tiles
columns 30
inches 8
speed 0
create
wait placed 50
skip
wait finished
expect Ready to print • 2400 × 1600 pixels • 300 DPI
answer {out}/mosaic
export png
expect Saved mosaic.png
answer {out}/mosaic.qvrz
save
expect Project saved: mosaic.qvrz
quit
""", work)
        width, height = png_pixels(os.path.join(out, "mosaic.png"))
        assert (width, height) == (2400, 1600), "the PNG is %d x %d" % (width, height)
        assert sorted(os.listdir(out)) == ["mosaic.png", "mosaic.qvrz"], os.listdir(out)

        # The saved project, named on the command line, opens in the window.
        run(program, env, f"""
wait painted
sleep 300
status {work}/status
quit
""", work, os.path.join(out, "mosaic.qvrz"))
        assert status(work) == "Opened mosaic.qvrz. Ready to inspect, replay, or export.", \
            status(work)

        # A missing project ends in the status line; the program keeps running.
        run(program, env, f"""
wait painted
sleep 300
status {work}/status
quit
""", work, os.path.join(out, "gone.qvrz"))
        assert status(work) == \
            "The project “gone.qvrz” could not be opened: No such file or directory.", \
            status(work)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
