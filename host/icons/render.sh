#!/usr/bin/env bash
# Redraws the application icon from icon.mvg (ImageMagick's vector format) into every size the
# program and its bundle use. Run by hand after changing the drawing; the results are committed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
ui=$here/../../ui
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The tile: a rounded square with a vertical accent gradient and a soft shadow under it.
convert -size 1024x1024 xc:none -fill white -draw "roundrectangle 100,96 924,920 186,186" "$tmp/mask.png"
convert -size 1024x1024 gradient:'#7f97ff'-'#3a4ed6' "$tmp/grad.png"
convert "$tmp/grad.png" "$tmp/mask.png" -alpha off -compose CopyOpacity -composite "$tmp/tile.png"
convert "$tmp/tile.png" \( +clone -background '#18206a' -shadow 35x18+0+14 \) +swap \
  -background none -layers merge +repage -gravity center -extent 1024x1024 "$tmp/tile-shadow.png"

# The page with its folded corner, the heading mark and the text lines.
convert -size 1024x1024 xc:none -draw "$(grep -v '^#' "$here/icon.mvg")" "$tmp/page.png"
convert "$tmp/page.png" \( +clone -background '#0e1450' -shadow 30x14+0+16 \) +swap \
  -background none -layers merge +repage -gravity center -extent 1024x1024 "$tmp/page-shadow.png"

convert "$tmp/tile-shadow.png" "$tmp/page-shadow.png" -compose over -composite "$tmp/icon-1024.png"

size() { convert "$tmp/icon-1024.png" -filter Lanczos -resize "$1x$1" -strip "PNG32:$2"; }
size 32 "$here/32x32.png"
size 128 "$here/128x128.png"
size 256 "$here/128x128@2x.png"
size 512 "$here/icon.png"
size 256 "$ui/icon.png"
for s in 16 32 64 128 256 512 1024; do size "$s" "$tmp/$s.png"; done

# The icon set: "icns", its length, then typed PNG entries (type, length with header, data).
python3 - "$tmp" "$here/icon.icns" <<'PY'
import struct, sys
tmp, out = sys.argv[1], sys.argv[2]
entries = [("icp4", 16), ("icp5", 32), ("icp6", 64), ("ic07", 128), ("ic08", 256), ("ic09", 512),
           ("ic10", 1024), ("ic11", 32), ("ic12", 64), ("ic13", 256), ("ic14", 512)]
body = b""
for kind, px in entries:
    data = open(f"{tmp}/{px}.png", "rb").read()
    body += kind.encode() + struct.pack(">I", len(data) + 8) + data
open(out, "wb").write(b"icns" + struct.pack(">I", len(body) + 8) + body)
PY
