#!/usr/bin/env bash
# Start-up beside the peer's: the one-script game of examples/boot (its init
# calls sys.exit(0)) and LÖVE 11 quitting in love.load (examples/boot/peer),
# each in a 960x640 window on one Xvfb server on Mesa (llvmpipe), in turn,
# ROUNDS times (default 5). Prints the median wall time and peak resident
# memory (and CPU time) of each, then the same for our game headless. Each
# run is a first start: its documents folder (XDG_DOCUMENTS_DIR) is new and
# empty, so nothing that earlier runs on this machine stored there is read.
#   usage: scripts/boot.sh         (VK_DEMO_BUILD_DIR: a built tree, default build/release;
#                                   VK_BOOT_BASELINE_DIR: another built tree, measured too)
# Needs the Debian packages love, xvfb and xauth.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v Xvfb >/dev/null && command -v love >/dev/null || { echo "boot.sh: install love xvfb xauth first" >&2; exit 2; }
build=${VK_DEMO_BUILD_DIR:-build/release}
if [ -z "${VK_DEMO_BUILD_DIR:-}" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVK_TESTS=OFF -DVK_BENCHMARKS=OFF >/dev/null
  cmake --build "$build" --target quarrytide quarrytide_boot_archive >/dev/null
fi
rounds=${ROUNDS:-5}
game="$build/examples/boot/content/game.projectc"
program="$build/engine/engine/quarrytide"

display=:$((90 + RANDOM % 400))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
sleep 1

# One run: "seconds kib exit-status cpu-seconds" of the command.
measure() {
  local out documents start end
  out=$(mktemp)
  documents=$(mktemp -d)
  start=$EPOCHREALTIME
  set +e
  XDG_DOCUMENTS_DIR=$documents /usr/bin/time -o "$out" -f "%M %x %U %S" "$@" >/dev/null 2>&1
  set -e
  end=$EPOCHREALTIME
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }') $(tail -1 "$out" | awk '{ printf "%s %s %.2f", $1, $2, $3 + $4 }')"
  rm -rf "$out" "$documents"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

baseline=${VK_BOOT_BASELINE_DIR:-}
window() { DISPLAY=$display VK_UIKIT_BACKEND=desktop VK_UIKIT_SCREEN=480x320@2 LIBGL_ALWAYS_SOFTWARE=1 measure "$@"; }

ours=() theirs=() headless=() base_window=() base_headless=()
for ((r = 0; r < rounds; r++)); do
  ours+=("$(window "$program" "$game")")
  theirs+=("$(DISPLAY=$display LIBGL_ALWAYS_SOFTWARE=1 measure love examples/boot/peer)")
  headless+=("$(unset DISPLAY; measure "$program" "$game")")
  if [ -n "$baseline" ]; then
    base_window+=("$(window "$baseline/engine/engine/quarrytide" "$baseline/examples/boot/content/game.projectc")")
    base_headless+=("$(unset DISPLAY; measure "$baseline/engine/engine/quarrytide" "$baseline/examples/boot/content/game.projectc")")
  fi
done
report() {
  local name=$1; shift
  local runs=("$@")
  local secs kib fails cpu
  secs=$(printf '%s\n' "${runs[@]}" | awk '{ print $1 }' | median)
  cpu=$(printf '%s\n' "${runs[@]}" | awk '{ print $4 }' | median)
  kib=$(printf '%s\n' "${runs[@]}" | awk '{ print $2 }' | median)
  fails=$(printf '%s\n' "${runs[@]}" | awk '$3 != 0' | wc -l)
  printf "%-22s %8s s %8.1f MiB  %6s s CPU  (%d of %d runs failed)\n" "$name" "$secs" "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')" "$cpu" "$fails" "${#runs[@]}"
}
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
report "quarrytide (window)" "${ours[@]}"
report "LÖVE 11 (window)" "${theirs[@]}"
report "quarrytide (headless)" "${headless[@]}"
if [ -n "$baseline" ]; then
  report "baseline (window)" "${base_window[@]}"
  report "baseline (headless)" "${base_headless[@]}"
fi
