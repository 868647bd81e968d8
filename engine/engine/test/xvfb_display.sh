# Sourced by the tests that open the program's window: start_xvfb
# WIDTHxHEIGHT starts Xvfb with a screen of that size on a display it picks
# itself (-displayfd), so that Xvfbs of tests running beside each other
# never meet on one display number, and exports DISPLAY. It uses $work (a
# folder of the test's) and keeps the server's id in $xvfb_pid, which
# stop_xvfb ends.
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
