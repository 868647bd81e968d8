#!/usr/bin/env bash
# Keys of the program's window on a desktop (Xvfb) reach the game: the game
# in keys/ binds the right arrow, the letter A (the key SDL names 'a') and
# F5; xdotool taps the arrow (pressed and released at once), holds A and
# taps F5, and the game's script prints each action pressed and released.
#   keys_under_xvfb.sh QUARRYTIDE PACKER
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

"$packer" --source "$(dirname "$0")/keys" --output "$work/game" >"$work/pack.log" 2>&1 || { cat "$work/pack.log"; exit 1; }
cp "$(dirname "$0")/keys/game.project" "$work/game.projectc"

start_xvfb 640x480
"$quarrytide" --config=keys.wait_seconds=60 "$work/game.projectc" >"$work/run.log" 2>&1 &
game_pid=$!
window=
# Up to 60 s for the window and the script: an ASan build starts slowly on a busy machine.
for _ in $(seq 1 600); do
  if [ -z "$window" ]; then window=$(xdotool search --name '^Keys$' 2>/dev/null | head -1); fi
  if [ -n "$window" ] && grep -q 'keys: ready' "$work/run.log"; then break; fi
  sleep 0.1
done
check "window and script up" yes "$([ -n "$window" ] && grep -q 'keys: ready' "$work/run.log" && echo yes || echo no)"
xdotool windowfocus --sync "$window"
xdotool key --delay 0 Right
xdotool keydown a
sleep 0.5
xdotool keyup a
xdotool key --delay 0 F5
wait "$game_pid"
check "the run ends once every key was released" 0 "$?"
game_pid=
for line in "right pressed" "right released" "a pressed" "a released" "f5 pressed" "f5 released"; do
  check "keys: $line" 1 "$(grep -c "keys: $line" "$work/run.log")"
done
[ "$failures" = 0 ] || tail -20 "$work/run.log"
exit $failures
