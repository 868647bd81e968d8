#!/usr/bin/env bash
# SIGTERM and SIGINT end a run as a closed window does: the engine is
# deleted (the game's final runs and logs a thousand lines), the log writes
# every line before the process ends, and the exit status is 0. Each signal
# ends RUNS runs of the ending game of the test content. So does the game's
# own os.exit(3) after a thousand lines, with status 3 and every line
# written although the engine is not deleted.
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
for signal in TERM INT; do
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
[ "$failures" = 0 ] && echo "ok: $runs runs each of SIGTERM and SIGINT ended with status 0, of os.exit(3) with 3, every line written"
exit "$failures"
