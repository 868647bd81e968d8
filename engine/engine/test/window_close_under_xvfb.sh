#!/usr/bin/env bash
# The program's window on a desktop (Xvfb) ends the run when it is closed
# (WM_DELETE_WINDOW, what a window manager's close button sends): the engine
# ends in order, as on SIGTERM, so the async save that the script's final
# queues is on disk and the exit status is 0. A cut display connection
# (xdotool windowkill) ends the run too, with any status.
#   window_close_under_xvfb.sh QUARRYTIDE PACKER CLOSE_WINDOW
set -uo pipefail
quarrytide=$1
packer=$2
close_window=$3
source "$(dirname "$0")/window_test.sh"

# Waits up to 120 s (a sanitized build ending on a busy machine) for the
# game to end; sets $ended to its exit status, or to "hung" after killing it.
ended=
wait_for_end() {
  for _ in $(seq 1 1200); do
    kill -0 "$game_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$game_pid" 2>/dev/null; then
    kill -KILL "$game_pid"
    wait "$game_pid" 2>/dev/null
    ended=hung
  else
    wait "$game_pid"
    ended=$?
  fi
  game_pid=
}

start_xvfb 640x480
start_game "$quarrytide" "$packer" "$(dirname "$0")/close" Close 'close: ready' \
  --config=close.save_path="$work/saved.txt"
if [ -n "$window" ]; then
  "$close_window" "$window"
  wait_for_end
  check "the closed window's run ends with" 0 "$ended"
  check "the final's async save is on disk" "saved by final" "$(cat "$work/saved.txt" 2>/dev/null)"
  check "the run ended before its own time-out" 0 "$(grep -c 'close: never closed' "$work/run.log")"
  [ "$failures" = 0 ] || tail -20 "$work/run.log"
fi

start_game "$quarrytide" "$packer" "$(dirname "$0")/close" Close 'close: ready' \
  --config=close.save_path="$work/saved2.txt"
if [ -n "$window" ]; then
  xdotool windowkill "$window"
  wait_for_end
  check "the run whose display connection is cut ends (status $ended)" yes "$([ "$ended" != hung ] && echo yes || echo no)"
  [ "$ended" != hung ] || tail -20 "$work/run.log"
fi
exit $failures
