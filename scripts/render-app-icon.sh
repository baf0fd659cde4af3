#!/usr/bin/env bash
# Renders the application icon's hicolor PNG sizes from its SVG (needs
# rsvg-convert from librsvg2-bin). The PNGs are committed; run this after
# changing the SVG.
set -euo pipefail
cd "$(dirname "$0")/../data/icons"
id=io.github.trevanto.Trevanto
for size in 16 22 24 32 48 64 128 256; do
  mkdir -p hicolor/${size}x${size}/apps
  rsvg-convert -w "$size" -h "$size" "$id.svg" -o hicolor/${size}x${size}/apps/$id.png
done
