#!/usr/bin/python3
"""How much a mosaic looks like its main image, and how much of each photo it keeps.

Usage: quality.py MAIN MOSAIC.png [RECORDS.json COLUMNS]

Prints one line of NAME=VALUE pairs:
  ssim      SSIM of the grey mosaic and the grey main image resized to the mosaic's size, both at a
            quarter of that size
  de2000    mean CIEDE2000 difference of the same two pictures in colour, at a quarter of the size
With the records (quorvel-cli make --records) and the number of columns, also:
  tilecorr  mean over the tiles of the correlation of each tile's luminance with its photo's crop
            (the photo decoded with its orientation, cut to the record's crop and resized to the
            tile), pixel by pixel at the print's full size, the luminance taken as the BT.709
            weights of the gamma-encoded components
  neighbours share of cells with the same photo in one of their eight neighbours
  photos    number of photos used
  mostuses  most cells filled by one photo

Needs Debian's python3-skimage (scikit-image, numpy and Pillow).
"""
import collections
import json
import sys

import numpy as np
from PIL import Image, ImageOps
from skimage.color import deltaE_ciede2000, rgb2gray, rgb2lab
from skimage.metrics import structural_similarity

Image.MAX_IMAGE_PIXELS = None


def load_rgb(path):
    with Image.open(path) as im:
        return ImageOps.exif_transpose(im).convert("RGB")


def likeness(main, mosaic):
    size = (max(1, mosaic.width // 4), max(1, mosaic.height // 4))
    reference = main.resize(mosaic.size, Image.LANCZOS).resize(size, Image.BOX)
    small = mosaic.resize(size, Image.BOX)
    a = np.asarray(reference, dtype=np.float64) / 255
    b = np.asarray(small, dtype=np.float64) / 255
    ssim = structural_similarity(rgb2gray(a), rgb2gray(b), data_range=1.0)
    de = float(np.mean(deltaE_ciede2000(rgb2lab(a), rgb2lab(b))))
    return ssim, de


def luminance(rgb):
    a = np.asarray(rgb, dtype=np.float64)
    return 0.2126 * a[..., 0] + 0.7152 * a[..., 1] + 0.0722 * a[..., 2]


def tiles(mosaic, records, columns):
    height = mosaic.height
    photos = {}
    correlations = []
    for r in records:
        source = r["source"]
        if source not in photos:
            with Image.open(source) as im:
                im.draft("RGB", (768, 768))  # JPEGs decode at a reduced scale
                photo = ImageOps.exif_transpose(im).convert("RGB")
                photo.thumbnail((768, 768), Image.LANCZOS)
                photos[source] = photo
        photo = photos[source]
        c = r["crop"]
        box = (c["x"] * photo.width, c["y"] * photo.height,
               (c["x"] + c["width"]) * photo.width, (c["y"] + c["height"]) * photo.height)
        rect = r["rect"]
        x, w, h = int(rect["x"]), int(rect["width"]), int(rect["height"])
        y = height - int(rect["y"]) - h
        tile = luminance(mosaic.crop((x, y, x + w, y + h)))
        crop = luminance(photo.resize((w, h), Image.LANCZOS, box=box))
        if tile.std() > 0 and crop.std() > 0:
            correlations.append(float(np.corrcoef(tile.ravel(), crop.ravel())[0, 1]))
    by_cell = {r["id"] - 1: r["source"] for r in records}
    rows = (max(by_cell) // columns) + 1
    repeated = 0
    for cell, source in by_cell.items():
        row, column = divmod(cell, columns)
        near = [(row + dy) * columns + column + dx for dy in (-1, 0, 1) for dx in (-1, 0, 1)
                if (dy or dx) and 0 <= row + dy < rows and 0 <= column + dx < columns]
        if any(by_cell.get(n) == source for n in near):
            repeated += 1
    uses = collections.Counter(by_cell.values())
    return (float(np.mean(correlations)) if correlations else float("nan"),
            repeated / len(by_cell), len(uses), max(uses.values()))


def main():
    if len(sys.argv) not in (3, 5):
        sys.exit(__doc__)
    main_image = load_rgb(sys.argv[1])
    mosaic = load_rgb(sys.argv[2])
    ssim, de = likeness(main_image, mosaic)
    line = "ssim=%.3f de2000=%.2f" % (ssim, de)
    if len(sys.argv) == 5:
        with open(sys.argv[3], encoding="utf-8") as f:
            records = json.load(f)["records"]
        corr, share, used, most = tiles(mosaic, records, int(sys.argv[4]))
        line += " tilecorr=%.3f neighbours=%.4f photos=%d mostuses=%d" % (corr, share, used, most)
    print(line)


if __name__ == "__main__":
    main()
