#!/usr/bin/env bash
# Five runs on the fixed clock (VK_UIKIT_FIXED_CLOCK=1) of a game whose
# second level shows a label in a font loaded anew: each run captures frame
# FRAME (one of the level's first) byte for byte the same, whenever the
# worker makes its glyphs or the loader its level. LOAD is the proxies'
# load message: load (the default) or async_load.
#   exact_levels.sh QUARRYTIDE PACK_DIR FRAME [LOAD]
set -uo pipefail
quarrytide=$1
pack=$2
frame=$(printf '%04d' "$3")
load=${4:-load}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VK_UIKIT_BACKEND=headless VK_UIKIT_FIXED_CLOCK=1 VK_UIKIT_TICK_US=0 DM_HOSTFS=/nonexistent/ ASAN_OPTIONS=detect_leaks=0
unset DISPLAY
cat >"$work/levels.projectc" <<PROJECT
[project]
title = Levels
minimum_log_level = 1
[bootstrap]
main_collection = /text/levels.collectionc
[input]
game_binding = /proxy/typo.input_bindingc
[resource]
uri = archive:$pack/game.dmanifest
[levels]
load = $load
PROJECT

for run in 1 2 3 4 5; do
  "$quarrytide" --capture-frame="$3" --capture-dir="$work/$run" "$work/levels.projectc" >"$work/$run.log" 2>&1
  status=$?
  if [ "$status" -ne 0 ] || [ ! -f "$work/$run/frame-$frame.png" ]; then
    echo "FAILED: run $run ended with $status without frame $3: $(tail -5 "$work/$run.log")"
    exit 1
  fi
done
# The frame must show the new level's glyphs, or five empty frames would agree.
lit=$(/usr/bin/python3 -c 'import sys; from PIL import Image
print(sum(1 for p in Image.open(sys.argv[1]).convert("RGB").getdata() if p[1] >= 64))' "$work/1/frame-$frame.png")
if [ "${lit:-0}" -le 200 ]; then
  echo "FAILED: frame $3 shows ${lit:-no} lit pixels, not the new level's label"
  exit 1
fi
differing=0
for run in 2 3 4 5; do
  cmp -s "$work/1/frame-$frame.png" "$work/$run/frame-$frame.png" || differing=$((differing + 1))
done
if [ "$differing" -ne 0 ]; then
  echo "FAILED: $differing of 4 runs on the fixed clock captured another frame $3 than the first"
  exit 1
fi
echo "ok: five runs on the fixed clock captured the same frame $3"
