"""Shared helpers of the quorvel-cli regression cases: running the tool, checking its result and
writing small PNG photos."""
import os
import struct
import subprocess
import zlib

# The quorvel-cli binary under test; set by the case script from its command line.
CLI = None


class Failed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failed(message)


def run(*args):
    p = subprocess.run([CLI, *args], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                       timeout=300)
    return p.returncode, p.stdout, p.stderr


def expect(result, code, needle=None, stream=2):
    rc, out, err = result
    check(rc == code, "exit %d, expected %d\nstdout: %s\nstderr: %s" % (rc, code, out, err))
    if needle is not None:
        text = err if stream == 2 else out
        check(needle in text, "%r not in %s:\n%s" % (needle, "stderr" if stream == 2 else "stdout", text))


def png(path, width, height, colour, dpi=None, software=None):
    """Writes an RGB PNG whose pixel (x, y) is colour(x, y), with an optional pHYs density and
    tEXt Software entry."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    rows = b"".join(b"\0" + b"".join(bytes(colour(x, y)) for x in range(width)) for y in range(height))
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    if dpi:
        ppm = round(dpi / 0.0254)
        out += chunk(b"pHYs", struct.pack(">IIB", ppm, ppm, 1))
    if software:
        out += chunk(b"tEXt", b"Software\0" + software.encode())
    out += chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(out)


def photo(path, i):
    """Writes the i-th small two-coloured test photo (12 × 9 pixels)."""
    r, g, b = (i * 37) % 256, (i * 91) % 256, (i * 53) % 256
    png(path, 12, 9, lambda x, y: (r, g, b) if x > 5 else (255 - r, g // 2, b))


def main(doc, cases, fixture):
    """Runs the case named on the command line (after the path of the tool) with a fixture made
    by fixture(root) in a temporary folder; "list" prints the case names."""
    import sys
    import tempfile
    global CLI
    if len(sys.argv) != 3:
        print(doc)
        return 2
    CLI = os.path.abspath(sys.argv[1])
    if sys.argv[2] == "list":
        print("\n".join(cases))
        return 0
    with tempfile.TemporaryDirectory(prefix="quorvel-cli-test-") as root:
        try:
            cases[sys.argv[2]](fixture(root))
        except Failed as e:
            print("FAILED %s: %s" % (sys.argv[2], e))
            return 1
    print("ok %s" % sys.argv[2])
    return 0
