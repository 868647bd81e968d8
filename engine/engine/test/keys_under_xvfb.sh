#!/usr/bin/env bash
# Keys of the program's window on a desktop (Xvfb) reach the game: the game
# in keys/ binds the right arrow, the letter A (the key SDL names 'a') and
# F5; xdotool taps the arrow (pressed and released at once), holds A and
# taps F5, and the game's script prints each action pressed and released.
#   keys_under_xvfb.sh QUARRYTIDE PACKER
set -uo pipefail
quarrytide=$1
packer=$2
source "$(dirname "$0")/window_test.sh"

start_xvfb 640x480
start_game "$quarrytide" "$packer" "$(dirname "$0")/keys" Keys 'keys: ready' --config=keys.wait_seconds=60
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
