#!/usr/bin/env bash
# SIGTERM, SIGINT and SIGHUP end a run as a closed window does: the engine
# is deleted (the game's final runs and logs a thousand lines), the log
# writes every line before the process ends, and the exit status is 0. Each
# signal ends RUNS runs of the ending game of the test content. So does the
# game's own os.exit(3) after a thousand lines, with status 3 and every line
# written although the engine is not deleted. A run started with SIGHUP
# ignored (nohup) runs on through it. A script stuck in its update is
# stopped by a second signal ("interrupted"), and final still runs.
#   signal_ending.sh QUARRYTIDE TEST_CONTENT_DIR RUNS
set -uo pipefail
quarrytide=$1
content=$2
runs=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VK_UIKIT_BACKEND=headless DM_HOSTFS=/nonexistent/ ASAN_OPTIONS=detect_leaks=0
unset DISPLAY
cat >"$work/ending.projectc" <<PROJECT
[project]
title = Ending
minimum_log_level = 1
[bootstrap]
main_collection = /game/ending.collectionc
[resource]
uri = archive:$content/game.dmanifest
PROJECT

failures=0
for signal in TERM INT HUP; do
  for run in $(seq "$runs"); do
    log=$work/$signal-$run.log
    "$quarrytide" "$work/ending.projectc" >"$log" 2>&1 &
    pid=$!
    for _ in $(seq 600); do grep -q 'ending probe running' "$log" && break; sleep 0.1; done
    kill -"$signal" "$pid"
    wait "$pid"
    status=$?
    finals=$(grep -c 'ending probe final' "$log")
    if [ "$status" -ne 0 ] || [ "$finals" -ne 1000 ]; then
      echo "FAILED: SIG$signal run $run: exit status $status, $finals of the final's 1000 lines written"
      tail -5 "$log"
      failures=$((failures + 1))
    fi
  done
done
# Waits (bounded) for a line in the log.
await() {
  for _ in $(seq 600); do grep -q "$2" "$1" && return 0; sleep 0.1; done
  return 1
}

# SIGHUP ignored at the start, as nohup leaves it: the run goes on until
# SIGTERM, and says nothing of the SIGHUP.
log=$work/nohup.log
(trap '' HUP; exec "$quarrytide" "$work/ending.projectc") >"$log" 2>&1 &
pid=$!
await "$log" 'ending probe running'
kill -HUP "$pid"
kill -TERM "$pid"
wait "$pid"
status=$?
finals=$(grep -c 'ending probe final' "$log")
if [ "$status" -ne 0 ] || [ "$finals" -ne 1000 ] || grep -q '^SIGHUP' "$log" || ! grep -q '^SIGTERM: the run ends' "$log"; then
  echo "FAILED: SIGHUP under nohup: exit status $status, $finals of the final's 1000 lines written"
  tail -5 "$log"
  failures=$((failures + 1))
fi

# A script stuck in a loop: the first signal says the run ends after the
# frame, the second stops the script, and the run ends in order.
for signal in TERM INT HUP; do
  log=$work/stuck-$signal.log
  "$quarrytide" --config=ending.stuck=1 "$work/ending.projectc" >"$log" 2>&1 &
  pid=$!
  await "$log" 'ending probe stuck'
  kill -"$signal" "$pid"
  await "$log" "^SIG$signal: the run ends after the current frame"
  kill -"$signal" "$pid"
  wait "$pid"
  status=$?
  finals=$(grep -c 'ending probe final' "$log")
  if [ "$status" -ne 0 ] || [ "$finals" -ne 1000 ] || ! grep -q 'interrupted at .*ending.script.*:[0-9]' "$log"; then
    echo "FAILED: stuck script, two SIG$signal: exit status $status, $finals of the final's 1000 lines written"
    tail -5 "$log"
    failures=$((failures + 1))
  fi
done

for run in $(seq "$runs"); do
  log=$work/exit-$run.log
  timeout -s KILL 120 "$quarrytide" --config=ending.exit_code=3 "$work/ending.projectc" >"$log" 2>&1
  status=$?
  lines=$(grep -c 'ending probe exit' "$log")
  if [ "$status" -ne 3 ] || [ "$lines" -ne 1000 ]; then
    echo "FAILED: os.exit(3) run $run: exit status $status, $lines of the 1000 lines before it written"
    tail -5 "$log"
    failures=$((failures + 1))
  fi
done
[ "$failures" = 0 ] && echo "ok: $runs runs each of SIGTERM, SIGINT and SIGHUP ended with status 0, of os.exit(3) with 3, every line written; nohup ran on; stuck scripts were stopped"
exit "$failures"
