#!/usr/bin/env bash
# The casual frame beside the peer: builds quarrytide and the casual-frame
# game (benchmarks/casual) and runs each case in a 960x640 window under Xvfb
# on Mesa (llvmpipe), vsync off, then its LÖVE 11 twin
# (benchmarks/casual/love) in the same way, and prints both frame rates,
# their ratio (ours / LÖVE), both main threads' CPU milliseconds a frame over
# the same frames and their ratio (ours / LÖVE). Cases: 1,000 labels changing every frame or
# static, with a bitmap and a distance-field font (LÖVE prints the same
# strings with the same TTF and size); 10,000 and 50,000 particles alive;
# one mixed frame of 500 sprites, 100 changing labels and 2,000 particles;
# the particle and mixed "-heavy" rows draw those particles as four additive bursts with curves
# over their life;
# the heavier text of a game, 1,000 changing 20 px strings of 11 characters
# of the whole printable set at overlapping places, with either font; and
# 1,000 changing labels of a distance-field font with outline and shadow,
# which the peer cannot draw: its ratio is to our text-sdf row.
# Each case runs ROUNDS times (default 3), ours and the peer's in turn, and
# the best rate and the least main-thread time of each are printed: on a
# shared machine the best round is the one least slowed by other work.
#   usage: scripts/casualmark.sh [CASE ...]   (default all, by the names
#          of the table's first column)
#   FRAMES: frames measured per run (default 300), after WARMUP seconds
#   (default 2.5, which fills the particle effects). PROGRAM and GAME:
#   another quarrytide and casual-frame game.projectc to measure (both set:
#   nothing is built).
# Needs the Debian packages love, xvfb and xauth.
set -euo pipefail
cd "$(dirname "$0")/.."

command -v xvfb-run >/dev/null && command -v love >/dev/null || { echo "casualmark.sh: install love xvfb xauth first" >&2; exit 2; }
all=(text-bitmap text-sdf static-bitmap static-sdf heavy-bitmap heavy-sdf text-outline
  particles-10000 particles-50000 mixed particles-heavy-10000 particles-heavy-50000 mixed-heavy)
cases=("${@:-${all[@]}}")
for c in "${cases[@]}"; do
  [[ " ${all[*]} " == *" $c "* ]] || { echo "casualmark.sh: no case $c (cases: ${all[*]})" >&2; exit 2; }
done

. scripts/side_by_side.sh
if [ -z "${PROGRAM:-}" ] || [ -z "${GAME:-}" ]; then
  build_beside_peers quarrytide_casual_archive
fi
program=${PROGRAM:-$build/engine/engine/quarrytide}
game=${GAME:-$build/benchmarks/casual/content/game.projectc}
frames=${FRAMES:-300}
warmup=${WARMUP:-2.5}
rounds=${ROUNDS:-3}
assets="$PWD/$build/benchmarks/casual/generated:$PWD/benchmarks/casual/content"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b + 0 <= 0) print "-"; else printf "%.2f\n", a / b }'; }

# settings CASE: "case count font changing [style [effect]]" of one row
# (style plain and effect particles by default).
settings() {
  case $1 in
    particles-heavy-*) echo "particles ${1#particles-heavy-} - 0 plain heavy";;
    mixed-heavy) echo "mixed 0 - 1 plain heavy";;
    text-bitmap) echo "text 1000 bitmap 1";;
    text-sdf) echo "text 1000 sdf 1";;
    static-bitmap) echo "text 1000 bitmap 0";;
    static-sdf) echo "text 1000 sdf 0";;
    heavy-bitmap) echo "text 1000 heavy_bitmap 1 heavy";;
    heavy-sdf) echo "text 1000 heavy_sdf 1 heavy";;
    text-outline) echo "text 1000 outline 1 plain";;
    particles-10000) echo "particles 10000 - 0";;
    particles-50000) echo "particles 50000 - 0";;
    mixed) echo "mixed 0 - 1";;
  esac
}

ours() {
  read -r kind count font changing style effect <<<"$(settings "$1")"
  VK_UIKIT_TICK_US=0 VK_UIKIT_BACKEND=desktop VK_UIKIT_SCREEN=480x320@2 LIBGL_ALWAYS_SOFTWARE=1 \
    xvfb-run -a -s "-screen 0 1024x768x24" "$program" \
      --config=casual.case="$kind" --config=casual.count="$count" --config=casual.font="$font" \
      --config=casual.changing="$changing" --config=casual.style="${style:-plain}" --config=casual.frames="$frames" \
      --config=casual.warmup="$warmup" --config=casual.effect="${effect:-particles}" \
      "$game" 2>&1 | frame_figures case
}

# The peer's "fps main-ms"; for text-outline, which it cannot draw, our text-sdf row's.
theirs() {
  [[ $1 == text-outline ]] && { ours text-sdf; return; }
  read -r kind count font changing style effect <<<"$(settings "$1")"
  EFFECT=${effect:-} CASE=$kind COUNT=$count CHANGING=$changing STYLE=${style:-plain} FRAMES=$frames WARMUP=$warmup ASSETS=$assets LIBGL_ALWAYS_SOFTWARE=1 \
    xvfb-run -a -s "-screen 0 1024x768x24" love benchmarks/casual/love 2>&1 | frame_figures case
}

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%-22s %10s %10s %7s %8s %8s %7s\n" "case" "ours fps" "LÖVE fps" "ratio" "ours ms" "LÖVE ms" "ratio"
for c in "${cases[@]}"; do
  a= b= ma= mb=
  for ((r = 0; r < rounds; r++)); do
    read -r fps ms <<<"$(ours "$c")" || true
    a=$(best "$a" "$(figure "${fps:-}")")
    ma=$(lowest "$ma" "$(figure "${ms:-}")")
    read -r fps ms <<<"$(theirs "$c")" || true
    b=$(best "$b" "$(figure "${fps:-}")")
    mb=$(lowest "$mb" "$(figure "${ms:-}")")
  done
  printf "%-22s %10s %10s %7s %8s %8s %7s\n" "$c" "${a:-failed}" "${b:-failed}" "$(ratio "$a" "$b")" "${ma:--}" "${mb:--}" "$(ratio "$ma" "$mb")"
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
