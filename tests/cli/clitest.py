"""Shared helpers of the quorvel-cli regression cases: running the tool, checking its result and
writing small PNG photos."""
import os
import plistlib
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


def png_chunk(kind, data):
    """One PNG chunk: length, kind, data and CRC."""
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png(path, width, height, colour, dpi=None, software=None):
    """Writes an RGB PNG whose pixel (x, y) is colour(x, y), with an optional pHYs density and
    tEXt Software entry."""
    rows = b"".join(b"\0" + b"".join(bytes(colour(x, y)) for x in range(width)) for y in range(height))
    out = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    if dpi:
        ppm = round(dpi / 0.0254)
        out += png_chunk(b"pHYs", struct.pack(">IIB", ppm, ppm, 1))
    if software:
        out += png_chunk(b"tEXt", b"Software\0" + software.encode())
    out += png_chunk(b"IDAT", zlib.compress(rows)) + png_chunk(b"IEND", b"")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(out)


def photo(path, i):
    """Writes the i-th small two-coloured test photo (12 × 9 pixels)."""
    r, g, b = (i * 37) % 256, (i * 91) % 256, (i * 53) % 256
    png(path, 12, 9, lambda x, y: (r, g, b) if x > 5 else (255 - r, g // 2, b))


def uniform_gif(width, height):
    """A GIF of width × height pixels of one colour: LZW codes for ever longer runs of it (a few
    dozen kilobytes even for a hundred million pixels)."""
    total, clear, end, minimum = width * height, 4, 5, 2
    codes, bits, next_code, done, run = [(clear, 3)], 3, 6, 0, 0
    while done < total:
        if run == 0:  # after a clear code: one pixel, then strings of 2, 3, … pixels
            codes.append((0, bits))
            done, run = done + 1, 2
            continue
        if next_code == 4096 or total - done < run:
            codes.append((clear, bits))
            bits, next_code, run = 3, 6, 0
            continue
        codes.append((end + run - 1, bits))  # code 6 stands for 2 pixels, 7 for 3, …
        done, run, next_code = done + run, run + 1, next_code + 1
        if next_code == 1 << bits and bits < 12:
            bits += 1
    codes.append((end, bits))
    packed, acc, held = bytearray(), 0, 0
    for code, width_bits in codes:
        acc |= code << held
        held += width_bits
        while held >= 8:
            packed.append(acc & 255)
            acc >>= 8
            held -= 8
    if held:
        packed.append(acc)
    blocks = b"".join(bytes([len(packed[i:i + 255])]) + packed[i:i + 255]
                      for i in range(0, len(packed), 255))
    return (b"GIF89a" + struct.pack("<HHBBB", width, height, 0x81, 0, 0)
            + bytes([200, 60, 40, 10, 10, 10, 0, 0, 0, 255, 255, 255])
            + b"," + struct.pack("<HHHHB", 0, 0, width, height, 0) + bytes([minimum])
            + blocks + b"\0;")


def png_pixels(path):
    """The width, height, channels per pixel and the unfiltered pixel bytes of an 8-bit,
    non-interlaced grey, RGB or RGBA PNG: what the picture shows, whatever the compressor made of
    it."""
    with open(path, "rb") as f:
        data = f.read()
    check(data.startswith(b"\x89PNG\r\n\x1a\n"), "%s is not a PNG" % path)
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    channels = {0: 1, 2: 3, 6: 4}.get(colour)
    check(depth == 8 and channels and interlace == 0, "PNG kind %s" % (header,))
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        previous = line
    return width, height, channels, b"".join(rows)


def cases_of(namespace):
    """The functions case_NAME of a script's globals, by NAME."""
    return {name[5:]: fn for name, fn in sorted(namespace.items()) if name.startswith("case_")}


def main(doc, cases, fixture):
    """Runs the case named on the command line (after the path of the tool) with a fixture made
    by fixture(root) in a temporary folder of its own; "all" runs every case, "list" prints the
    case names."""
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
    for name in list(cases) if sys.argv[2] == "all" else [sys.argv[2]]:
        with tempfile.TemporaryDirectory(prefix="quorvel-cli-test-") as root:
            # The tool's cache of faces goes into the case's own folder, never the user's.
            os.environ["XDG_CACHE_HOME"] = os.path.join(root, "cache")
            try:
                cases[name](fixture(root))
            except Failed as e:
                print("FAILED %s: %s" % (name, e))
                return 1
        print("ok %s" % name)
    return 0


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
