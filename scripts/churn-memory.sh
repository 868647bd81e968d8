#!/usr/bin/env bash
# Resident memory of the churn game (examples/churn: 200 critters with a
# sprite, a script and a label made and deleted every frame) run headless:
# builds quarrytide and the game, runs it for MINUTES minutes (default 10)
# and prints the process's VmRSS at minute 2 and at the end, and the growth
# between them, split into anonymous memory and mapped files, with the frame
# rate and the load average. Not a test: it takes the whole run. Runs at once
# on one build directory take turns at building.
#   usage: scripts/churn-memory.sh [MINUTES]
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-10}
[ "$minutes" -gt 2 ] || { echo "churn-memory.sh: run for more than 2 minutes" >&2; exit 2; }
build=${VK_DEMO_BUILD_DIR:-build/release}
if [ -z "${VK_DEMO_BUILD_DIR:-}" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVK_TESTS=OFF -DVK_BENCHMARKS=OFF >/dev/null
fi
mkdir -p "$build"
flock "$build/.churn-memory.lock" cmake --build "$build" --target quarrytide quarrytide_churn_archive >/dev/null
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
env -u DISPLAY VK_UIKIT_BACKEND=headless "$build/engine/engine/quarrytide" "$build/examples/churn/content/game.projectc" >"$log" 2>&1 &
pid=$!
# The resident size and its anonymous part, in KiB.
at2= anon2= atend= anonend=
rss() { awk '/^Rss:/ { r = $2 } /^Anonymous:/ { a = $2 } END { if (r != "") print r, a }' "/proc/$pid/smaps_rollup"; }
sleep 120
read -r at2 anon2 < <(rss) || true
sleep $(((minutes - 2) * 60))
read -r atend anonend < <(rss) || true
frames=$(sed -n 's/.*churn frame \([0-9]*\).*/\1/p' "$log" | tail -1)
kill "$pid"
wait "$pid" 2>/dev/null || true
if [ -z "$at2" ] || [ -z "$atend" ]; then
  echo "churn-memory.sh: the game ended early: $(tail -5 "$log")" >&2
  exit 1
fi
echo "frames: ${frames:-0} ($(((${frames:-0} + 30 * minutes) / (60 * minutes))) per second); load average at start: $load_start, at end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "resident at minute 2: $at2 KiB, at minute $minutes: $atend KiB, growth $((atend - at2)) KiB (anonymous $((anonend - anon2)) KiB, mapped files $((atend - anonend - at2 + anon2)) KiB)"
