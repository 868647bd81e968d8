#!/usr/bin/env bash
# The program's window on a desktop (Xvfb) shows the frame as the engine
# drew it, top row first: the game in rows/ draws a red line 20 rows above
# the bottom of its 320x240 view, and a screenshot of the window (ImageMagick's
# import) has it there, not 20 rows below the top.
#   window_rows_under_xvfb.sh QUARRYTIDE PACKER
set -uo pipefail
quarrytide=$1
packer=$2
source "$(dirname "$0")/window_test.sh"

start_xvfb 640x480
start_game "$quarrytide" "$packer" "$(dirname "$0")/rows" Rows 'rows: drawn' --config=rows.wait_seconds=60
[ -n "$window" ] || exit $failures
import -window "$window" "$work/window.png" 2>"$work/import.log" || cat "$work/import.log"
# The rows (from the top) whose pixels are mostly red.
red_rows=$(/usr/bin/python3 - "$work/window.png" <<'PY'
import sys
from PIL import Image
image = Image.open(sys.argv[1]).convert("RGB")
w, h = image.size
rows = [y for y in range(h) if sum(1 for x in range(w) if image.getpixel((x, y))[0] > 200 and image.getpixel((x, y))[1] < 60) > w // 2]
print(f"{w}x{h} " + " ".join(map(str, rows)))
PY
)
check "red line 20 rows above the bottom" "320x240 219" "$red_rows"
exit $failures
