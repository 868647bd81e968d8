#!/usr/bin/env bash
# Frame cases beside the peer: builds quarrytide and the frame-case game
# (benchmarks/frame) and runs each case in a 960x640 window under Xvfb on
# Mesa (llvmpipe), vsync off, then its LÖVE 11 twin (benchmarks/frame/love)
# in the same way, and prints both frame rates, their ratio (ours / LÖVE),
# both main threads' CPU milliseconds a frame over the same frames and their
# ratio (ours / LÖVE), and both peak resident sizes. Cases: a 256 x 256 tile map scrolled under
# the built-in render script (tiles); one GUI scene of 2,000 moving boxes and
# 200 texts (gui); 5,000 objects each moved by its own script (movers);
# 50,000 sprites (sprites); 1,000 changing distance-field labels set with
# label.set_text (labels) or go.set (labels-go-set); 200 sounds stopped and
# started each frame (sound). Each case runs ROUNDS times (default 3), ours
# and the peer's in turn; the best rate, the least main-thread time and the
# lowest peak of each are printed: on a shared machine the best round is the
# one least slowed by other work.
#   usage: scripts/framemark.sh [CASE ...]   (default all)
#   FRAMES: frames measured per run (default 300), after WARMUP seconds
#   (default 2.5). PROGRAM and GAME: another quarrytide and frame-case
#   game.projectc to measure (both set: nothing is built); ASSETS: the
#   folder of the files the twin reads (default the build's).
# Needs the Debian packages love, xvfb and xauth.
set -euo pipefail
cd "$(dirname "$0")/.."

command -v xvfb-run >/dev/null && command -v love >/dev/null || { echo "framemark.sh: install love xvfb xauth first" >&2; exit 2; }
all=(tiles gui movers sprites labels labels-go-set sound)
cases=("${@:-${all[@]}}")
for c in "${cases[@]}"; do
  [[ " ${all[*]} " == *" $c "* ]] || { echo "framemark.sh: no case $c (cases: ${all[*]})" >&2; exit 2; }
done

. scripts/side_by_side.sh
if [ -z "${PROGRAM:-}" ] || [ -z "${GAME:-}" ]; then
  build_beside_peers quarrytide_frame_archive
fi
program=${PROGRAM:-$build/engine/engine/quarrytide}
game=${GAME:-$build/benchmarks/frame/content/game.projectc}
frames=${FRAMES:-300}
warmup=${WARMUP:-2.5}
rounds=${ROUNDS:-3}
assets=${ASSETS:-$PWD/$build/benchmarks/frame/generated}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b + 0 <= 0) print "-"; else printf "%.2f\n", a / b }'; }
mib() { awk -v k="$1" 'BEGIN { if (k == "") print "-"; else printf "%.0f\n", k / 1024 }'; }

# run COMMAND...: "fps main-ms peak-KiB" of one run (each "-" when unknown).
run() {
  local out rss fps ms
  out=$(mktemp)
  read -r fps ms <<<"$(LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 1024x768x24" /usr/bin/time -o "$out" -f "%M" "$@" 2>&1 |
    frame_figures case)" || true
  rss=$(tail -1 "$out" | grep -E '^[0-9]+$' || true)
  rm -f "$out"
  echo "${fps:--} ${ms:--} ${rss:--}"
}

ours() {
  VK_UIKIT_TICK_US=0 VK_UIKIT_BACKEND=desktop VK_UIKIT_SCREEN=480x320@2 \
    run "$program" --config=frame.case="$1" --config=frame.frames="$frames" --config=frame.warmup="$warmup" "$game"
}

theirs() {
  CASE=$1 FRAMES=$frames WARMUP=$warmup ASSETS=$assets run love benchmarks/frame/love
}

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%-14s %9s %9s %6s %8s %8s %6s %9s %9s\n" "case" "ours fps" "LÖVE fps" "ratio" "ours ms" "LÖVE ms" "ratio" "ours MiB" "LÖVE MiB"
for c in "${cases[@]}"; do
  a= b= ma= mb= ra= rb=
  for ((r = 0; r < rounds; r++)); do
    read -r fps ms rss <<<"$(ours "$c")"
    [ "$fps" = - ] || a=$(best "$a" "$fps")
    [ "$ms" = - ] || ma=$(lowest "$ma" "$ms")
    [ "$rss" = - ] || ra=$(lowest "$ra" "$rss")
    read -r fps ms rss <<<"$(theirs "$c")"
    [ "$fps" = - ] || b=$(best "$b" "$fps")
    [ "$ms" = - ] || mb=$(lowest "$mb" "$ms")
    [ "$rss" = - ] || rb=$(lowest "$rb" "$rss")
  done
  printf "%-14s %9s %9s %6s %8s %8s %6s %9s %9s\n" "$c" "${a:-failed}" "${b:-failed}" "$(ratio "$a" "$b")" \
    "${ma:--}" "${mb:--}" "$(ratio "$ma" "$mb")" "$(mib "$ra")" "$(mib "$rb")"
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
