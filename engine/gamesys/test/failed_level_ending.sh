#!/usr/bin/env bash
# A level loaded through a collection proxy that names a missing file (or,
# with LEVEL "wrong", a file of a type its field cannot hold, refused with
# the line LINE): the load ends with its failure ("could not be loaded"),
# and SIGTERM then ends the run with exit status 0 (a run still going a
# minute later, which a sanitized build on a busy machine never needs, hung).
# Each of RUNS runs.
#   failed_level_ending.sh QUARRYTIDE PACK_DIR RUNS [LEVEL LINE]
set -uo pipefail
quarrytide=$1
pack=$2
runs=$3
level=${4:-typo}
line=${5:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VK_UIKIT_BACKEND=headless DM_HOSTFS=/nonexistent/ ASAN_OPTIONS=detect_leaks=0
unset DISPLAY
cat >"$work/typo.projectc" <<PROJECT
[project]
title = Typo
minimum_log_level = 1
[bootstrap]
main_collection = /proxy/${level}_main.collectionc
[input]
game_binding = /proxy/typo.input_bindingc
[resource]
uri = archive:$pack/game.dmanifest
PROJECT

failures=0
for run in $(seq "$runs"); do
  log=$work/$run.log
  "$quarrytide" "$work/typo.projectc" >"$log" 2>&1 &
  pid=$!
  for _ in $(seq 300); do grep -q 'typo loader running' "$log" && break; sleep 0.1; done
  for _ in $(seq 600); do grep -q 'could not be loaded' "$log" && break; sleep 0.1; done
  kill -TERM "$pid"
  status=
  deadline=$((SECONDS + 60))
  while ((SECONDS < deadline)); do
    if ! kill -0 "$pid" 2>/dev/null; then wait "$pid"; status=$?; break; fi
    sleep 0.1
  done
  if [ -z "$status" ]; then
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    echo "FAILED: run $run: still running 60 s after SIGTERM"
    failures=$((failures + 1))
  elif [ "$status" -ne 0 ]; then
    echo "FAILED: run $run: exit status $status"
    failures=$((failures + 1))
  elif ! grep -qF "The collection /proxy/$level.collectionc could not be loaded." "$log"; then
    echo "FAILED: run $run: the load never ended with its failure"
    failures=$((failures + 1))
  elif [ -n "$line" ] && ! grep -qF "$line" "$log"; then
    echo "FAILED: run $run: no line \"$line\""
    failures=$((failures + 1))
  else
    continue
  fi
  if grep -q 'ERROR: AddressSanitizer' "$log"; then
    grep -m1 -A3 'ERROR: AddressSanitizer' "$log"
  else
    grep -v '^INFO' "$log" | tail -8
  fi
done
[ "$failures" = 0 ] && echo "ok: $runs runs loaded the failing level $level and ended on SIGTERM with status 0"
exit "$failures"
