#!/usr/bin/env bash
# Renders the PNG sizes of the application icon from its SVG (needs rsvg-convert, from
# librsvg2-bin). The PNGs are committed, so building never needs this; run it after editing the
# SVG.
set -euo pipefail
cd "$(dirname "$0")/hicolor"
svg=scalable/apps/local.varnet.Quorvel.svg
for size in 16 24 32 48 64 128 256 512; do
  mkdir -p "${size}x${size}/apps"
  rsvg-convert -w "$size" -h "$size" "$svg" -o "${size}x${size}/apps/local.varnet.Quorvel.png"
done
