# Sourced by the tests that open the program's window, after they made
# $work (a folder of theirs). check NAME EXPECTED ACTUAL prints the
# outcome and counts failures in $failures. start_xvfb WIDTHxHEIGHT starts
# Xvfb with a screen of that size on a display it picks itself
# (-displayfd), so that Xvfbs of tests running beside each other never meet
# on one display number, and exports DISPLAY; it keeps the server's id in
# $xvfb_pid, which stop_xvfb ends.
export ASAN_OPTIONS=detect_leaks=0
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
