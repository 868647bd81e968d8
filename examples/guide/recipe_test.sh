#!/usr/bin/env bash
# The README's "A game of one's own" as a user follows it: its commands, read
# from the README and run as they stand on a copy of examples/guide/mygame,
# pack and run the game; then the game's own checks: its tile map, sprite and
# clear colour in a capture, two exact runs byte-identical, scripted keys,
# a capture frame the run never reaches, a tile map over an atlas refused,
# and SIGTERM or SIGINT ending the run with its background save written.
#   recipe_test.sh SOURCE_DIR BINARY_DIR
set -uo pipefail
source_dir=$1
binary_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() { # name expected actual
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAILED: $1: expected '$2', got '$3'"; failures=$((failures + 1)); fi
}

# The first sh block of the section, as the README has it.
awk '/^##* A game of one.s own/ { section = 1 } section && /^```sh/ { block = 1; next }
     block && /^```/ { exit } block' "$source_dir/README.md" >"$work/recipe.sh"
check "README block found" 4 "$(wc -l <"$work/recipe.sh")"

# The top of the tree as the recipe sees it: build/release (this build) and
# the game copied to mygame, made to end after 2 seconds.
top=$work/top
mkdir -p "$top/build"
ln -s "$binary_dir" "$top/build/release"
cp -r "$source_dir/examples/guide/mygame" "$top/mygame"
sed -i 's/^run_seconds = 0/run_seconds = 2/' "$top/mygame/game.project"
export ASAN_OPTIONS=detect_leaks=0 DM_SAVE_HOME=$work/save VK_UIKIT_TICK_US=0
unset DISPLAY

(cd "$top" && bash "$work/recipe.sh") >"$work/recipe.log" 2>&1
check "recipe exit code" 0 "$?"
check "packer says what it wrote" 1 "$(grep -c 'packer: wrote out/game.arci, .arcd and .dmanifest: [0-9]* resources' "$work/recipe.log")"
check "the script's escapes read as Lua reads them" 1 "$(grep -c 'paddle: ready; ← and → move it' "$work/recipe.log")"
check "print shows" 1 "$(grep -c 'paddle: 1s, at x 160' "$work/recipe.log")"
[ "$failures" = 0 ] || cat "$work/recipe.log"

quarrytide=$binary_dir/engine/engine/quarrytide
project=$top/out/game.projectc
# Exact runs: the fixed clock, the right arrow pressed 30 times.
mkdir -p "$work/run1" "$work/run2" "$work/late"
for run in 1 2; do
  VK_UIKIT_FIXED_CLOCK=1 "$quarrytide" --config=paddle.automation=1 --capture-dir="$work/run$run" "$project" >"$work/run$run.log" 2>&1
  check "exact run $run exit code" 0 "$?"
done
check "two exact runs capture the same bytes" same "$(cmp -s "$work/run1/frame-0060.png" "$work/run2/frame-0060.png" && echo same || echo different)"
# 30 updates at 120 pixels a second from x 160: 60 pixels, give or take an update.
check "scripted keys move the paddle" 1 "$(grep -c -E 'paddle: 1s, at x (218|220|222)$' "$work/run1.log")"
check "the capture" "320x240
clear (51, 102, 153, 255)
tile 0 (220, 40, 40, 255)
tile 1 (40, 200, 60, 255)
tile 2 (40, 80, 220, 255)
tile 3 (230, 210, 40, 255)
paddle (250, 250, 250, 255)" "$(/usr/bin/python3 - "$work/run1/frame-0060.png" <<'PY'
import sys
from PIL import Image
image = Image.open(sys.argv[1]).convert("RGBA")
w, h = image.size
print("%dx%d" % (w, h))
# Rows from the top; the floor's two tile rows are the bottom 32 pixels.
for name, x, y in [("clear", 100, 40), ("tile 0", 8, h - 8), ("tile 1", 24, h - 8),
                   ("tile 2", 8, h - 24), ("tile 3", 24, h - 24), ("paddle", 200, h - 120)]:
    print("%s %s" % (name, image.getpixel((x, y))))
PY
)"

# A capture frame the run never reaches.
VK_UIKIT_FIXED_CLOCK=1 "$quarrytide" --capture-frame=100000 --capture-dir="$work/late" "$project" >"$work/late.log" 2>&1
check "run ending before the capture frame exits" 1 "$?"
check "and says so" 1 "$(grep -c '^ERROR:ENGINE: The run ended after [0-9]* frames, before frame 100000: no capture was written to ' "$work/late.log")"

# A tile map over an atlas: no tiles, refused at start-up with both named.
cp -r "$top/mygame" "$work/atlas_game"
sed -i 's#^tile_set: .*#tile_set: "/images/game.texturesetc"#' "$work/atlas_game/main/floor.tilemap"
(cd "$top" && "build/release/tools/packer" --source "$work/atlas_game" --output "$work/atlas/game") >/dev/null
cp "$work/atlas_game/game.project" "$work/atlas/game.projectc"
"$quarrytide" "$work/atlas/game.projectc" >"$work/atlas.log" 2>&1
check "tile map over an atlas fails to start" 1 "$?"
check "and names both" 1 "$(grep -c 'The tile map /main/floor.tilemapc names the tile set /images/game.texturesetc, which has no tiles' "$work/atlas.log")"

# SIGTERM and SIGINT: the game plays on until told; the run ends as a window
# close does, with the save its script queues at the end written.
sed -i 's/^run_seconds = .*/run_seconds = 0/' "$project"
mkdir -p "$work/save"
for signal in TERM INT; do
  rm -f "$work/save/last_run"
  "$quarrytide" "$project" >"$work/$signal.log" 2>&1 &
  pid=$!
  for _ in $(seq 600); do grep -q 'paddle: 1s' "$work/$signal.log" && break; sleep 0.1; done
  kill -"$signal" "$pid"
  wait "$pid"
  check "SIG$signal exit code" 0 "$?"
  check "SIG$signal: the save queued at the end is written" "x=160" "$(cat "$work/save/last_run" 2>/dev/null)"
done

[ "$failures" = 0 ] || for log in "$work"/*.log; do echo "== $log"; tail -20 "$log"; done
echo "$failures failed"
exit $failures
