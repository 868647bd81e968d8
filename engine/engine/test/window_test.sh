# Sourced by the tests that open the program's window: it makes their
# folder $work and, when they exit, ends the game and Xvfb and removes the
# folder. check NAME EXPECTED ACTUAL prints the
# outcome and counts failures in $failures. start_xvfb WIDTHxHEIGHT starts
# Xvfb with a screen of that size on a display it picks itself
# (-displayfd), so that Xvfbs of tests running beside each other never meet
# on one display number, and exports DISPLAY; it keeps the server's id in
# $xvfb_pid, which stop_xvfb ends. start_game QUARRYTIDE PACKER SOURCE TITLE
# READY [ARGS...] packs the game in SOURCE, runs it in a window (ARGS go to
# the program before the project) and waits until the window titled TITLE
# is up and the run's log ($work/run.log) says READY; it keeps the window's
# id in $window and the game's in $game_pid, which stop_game ends.
export ASAN_OPTIONS=detect_leaks=0
work=$(mktemp -d)
trap 'stop_game; stop_xvfb; rm -rf "$work"' EXIT
failures=0
check() { # what expected actual
  if [ "$2" == "$3" ]; then echo "ok: $1 ($3)"; else echo "FAILED: $1: expected $2, got $3"; failures=$((failures + 1)); fi
}

xvfb_pid=
stop_xvfb() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; xvfb_pid=; fi
}
start_xvfb() {
  stop_xvfb
  : >"$work/display"
  Xvfb -displayfd 3 -screen 0 "${1}x24" -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 300); do
    local n; n=$(tr -dc 0-9 <"$work/display")
    if [ -n "$n" ] && kill -0 "$xvfb_pid" 2>/dev/null; then export DISPLAY=":$n"; return 0; fi
    sleep 0.1
  done
  echo "no Xvfb display could start"; exit 1
}

game_pid=
window=
stop_game() {
  if [ -n "$game_pid" ]; then kill "$game_pid" 2>/dev/null || true; wait "$game_pid" 2>/dev/null || true; game_pid=; fi
}
start_game() {
  local quarrytide=$1 packer=$2 source=$3 title=$4 ready=$5
  shift 5
  "$packer" --source "$source" --output "$work/game" >"$work/pack.log" 2>&1 || { cat "$work/pack.log"; exit 1; }
  cp "$source/game.project" "$work/game.projectc"
  "$quarrytide" "$@" "$work/game.projectc" >"$work/run.log" 2>&1 &
  game_pid=$!
  window=
  # Up to 180 s for the window and the script while the game runs: an ASan
  # build under Xvfb starts slowly on a busy 2-core machine.
  local deadline=$((SECONDS + 180))
  while ((SECONDS < deadline)) && kill -0 "$game_pid" 2>/dev/null; do
    if [ -z "$window" ]; then window=$(xdotool search --name "^$title\$" 2>/dev/null | head -1); fi
    if [ -n "$window" ] && grep -q "$ready" "$work/run.log"; then break; fi
    sleep 0.1
  done
  check "window and script up" yes "$([ -n "$window" ] && grep -q "$ready" "$work/run.log" && echo yes || echo no)"
}
