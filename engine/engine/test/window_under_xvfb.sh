#!/usr/bin/env bash
# The program's window on a desktop (Xvfb): the demo opens 960x640 titled
# "Quarrytide"; a portrait project opens portrait; a project larger than
# the screen opens scaled to fit while the engine keeps drawing at the
# project's size (its frame capture) and a click lands in the game's
# coordinates; the headless capture of the demo is
# 960x640. --help exits 0 and an unknown option is named and ignored.
#   window_under_xvfb.sh QUARRYTIDE DEMO_PROJECT
set -euo pipefail
quarrytide=$1
project=$2
source "$(dirname "$0")/window_test.sh"

# Width x height of a PNG file.
png_size() {
  local b; b=($(od -An -tu1 -j16 -N8 "$1"))
  echo "$(( (b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3] ))x$(( (b[4] << 24) | (b[5] << 16) | (b[6] << 8) | b[7] ))"
}

# Runs the demo with extra arguments until it ends by itself; prints the
# geometry of its window titled $1 as WIDTHxHEIGHT. With CLICK_AT="X Y" it
# clicks there (window pixels) once the window is up and the game's scripts
# have started (the reporter's first line). The window stays up for six
# seconds of game time on the fixed clock (360 frames), so however slow a
# busy machine runs the frames, a poll still sees it and the click lands.
window_of() {
  local title=$1; shift
  VK_UIKIT_FIXED_CLOCK=1 "$quarrytide" --config=demo.run_seconds=6 "$@" "$project" >"$work/run.log" 2>&1 &
  local pid=$! geometry=none
  # Up to 180 s for the window while the game runs: an ASan build under
  # Xvfb starts slowly on a busy 2-core machine.
  local deadline=$((SECONDS + 180))
  while ((SECONDS < deadline)) && kill -0 "$pid" 2>/dev/null; do
    if info=$(xwininfo -name "$title" 2>/dev/null); then
      geometry="$(awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}' <<<"$info")"
      if [ -z "${CLICK_AT:-}" ]; then break; fi
      if grep -q "Quarrytide: the cart rolls" "$work/run.log"; then
        local id; id=$(awk '/Window id:/ {print $4}' <<<"$info")
        xdotool mousemove --window "$id" $CLICK_AT click 1
        break
      fi
    fi
    sleep 0.1
  done
  wait "$pid" || echo "quarrytide ended with $?: $(tail -3 "$work/run.log")" >&2
  if [ "$geometry" == none ]; then echo "no window titled '$title'; the run ended with: $(tail -3 "$work/run.log")" >&2; fi
  echo "$geometry"
}

check "--help exit code" 0 "$("$quarrytide" --help >"$work/help.txt"; echo $?)"
check "--help lists --capture-dir=" 1 "$(grep -c -- '--capture-dir=' "$work/help.txt")"

start_xvfb 1280x1024
check "demo window" 960x640 "$(window_of Quarrytide --no-such-flag | tail -1)"
check "unknown option named" 1 "$(grep -c "unknown option '--no-such-flag'" "$work/run.log")"
check "portrait window" 640x960 "$(window_of Portrait --config=display.width=640 --config=display.height=960 --config=project.title=Portrait | tail -1)"

start_xvfb 1024x768
mkdir -p "$work/large"
check "large window scaled to fit" 1024x576 "$(CLICK_AT="256 144" window_of Large --config=display.width=1920 --config=display.height=1080 --config=project.title=Large --capture-dir="$work/large" | tail -1)"
# A quarter into the window is a quarter into the game: (480, 810) of
# 1920x1080, y up, give or take the rounding of a pixel. The reporter joins
# what it saw in a second ("input: trail spawning, touch at (...)").
check "click in game coordinates" 1 "$(grep -c -m1 -E 'input: .*touch at \((479|480|481), (809|810|811)\)' "$work/run.log")"
check "large capture at the project's size" 1920x1080 "$(png_size "$work/large/frame-0060.png")"

stop_xvfb
# The capture folder and its parents are made; one that cannot be is named.
env -u DISPLAY "$quarrytide" --config=demo.run_seconds=2 --capture-dir="$work/headless/frames" "$project" >"$work/run.log" 2>&1
check "headless capture" 960x640 "$(png_size "$work/headless/frames/frame-0060.png")"
check "capture folder under a file" "1 1" "$(env -u DISPLAY "$quarrytide" --capture-dir="$work/help.txt/frames" "$project" >"$work/run.log" 2>&1; echo $? "$(grep -c "cannot create the capture folder '$work/help.txt/frames': Not a directory" "$work/run.log")")"

exit $failures
