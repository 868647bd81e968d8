#!/usr/bin/env bash
# The program's window on a desktop (Xvfb) shows the frame as the engine
# drew it, top row first: the game in rows/ draws a red line 20 rows above
# the bottom of its 320x240 view, and a screenshot of the window (ImageMagick's
# import) has it there, not 20 rows below the top.
#   window_rows_under_xvfb.sh QUARRYTIDE PACKER
set -uo pipefail
quarrytide=$1
packer=$2
work=$(mktemp -d)
source "$(dirname "$0")/window_test.sh"
game_pid=
cleanup() {
  if [ -n "$game_pid" ]; then kill "$game_pid" 2>/dev/null || true; wait "$game_pid" 2>/dev/null || true; fi
  stop_xvfb
  rm -rf "$work"
}
trap cleanup EXIT

"$packer" --source "$(dirname "$0")/rows" --output "$work/game" >"$work/pack.log" 2>&1 || { cat "$work/pack.log"; exit 1; }
cp "$(dirname "$0")/rows/game.project" "$work/game.projectc"

start_xvfb 640x480
"$quarrytide" --config=rows.wait_seconds=60 "$work/game.projectc" >"$work/run.log" 2>&1 &
game_pid=$!
window=
# Up to 60 s for the window and the frame: an ASan build starts slowly on a busy machine.
for _ in $(seq 1 600); do
  if [ -z "$window" ]; then window=$(xdotool search --name '^Rows$' 2>/dev/null | head -1); fi
  if [ -n "$window" ] && grep -q 'rows: drawn' "$work/run.log"; then break; fi
  sleep 0.1
done
check "window and frame up" yes "$([ -n "$window" ] && grep -q 'rows: drawn' "$work/run.log" && echo yes || echo no)"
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
