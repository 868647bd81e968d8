#!/usr/bin/env bash
# The bunnymark beside the peer's: builds quarrytide and the bunnymark game
# (examples/bunnymark) and runs it in a 960x640 window under Xvfb on Mesa
# (llvmpipe), vsync off, for each sprite count: the shell's display link then
# ticks back to back (VK_UIKIT_TICK_US=0) instead of at a 60 Hz refresh. Then
# runs the peer's LÖVE bunnymark (../shared/peers/love-bunnymark/run.sh) on
# the same counts and prints both frame rates side by side. Each count runs
# ROUNDS times (default 3), ours and the peer's in turn, and the best rate of
# each is printed: on a shared machine the best round is the one least slowed
# by other work.
#   usage: scripts/bunnymark.sh [N ...]   (default 1000 10000 50000)
# Needs the Debian packages love, xvfb and xauth.
set -euo pipefail
cd "$(dirname "$0")/.."

# The peer sits in ../shared beside the tree (or beside the folder of worktrees).
peer=${VK_BUNNYMARK_PEER:-}
for candidate in ../shared ../../shared; do
  [ -n "$peer" ] || [ ! -x "$candidate/peers/love-bunnymark/run.sh" ] || peer=$(cd "$candidate" && pwd)/peers/love-bunnymark/run.sh
done
command -v xvfb-run >/dev/null && command -v love >/dev/null || { echo "bunnymark.sh: install love xvfb xauth first" >&2; exit 2; }
[ -n "$peer" ] && [ -x "$peer" ] || { echo "bunnymark.sh: no peer bunnymark in ../shared/peers/love-bunnymark (set VK_BUNNYMARK_PEER)" >&2; exit 2; }
counts=("${@:-1000}")
[ $# -gt 0 ] || counts=(1000 10000 50000)
for n in "${counts[@]}"; do
  case $n in 1000|10000|50000) ;; *) echo "bunnymark.sh: the game has collections of 1000, 10000 and 50000 bunnies, not $n" >&2; exit 2;; esac
done

build=${VK_DEMO_BUILD_DIR:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVK_TESTS=OFF -DVK_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --target quarrytide quarrytide_bunnymark_archive >/dev/null
frames=${FRAMES:-200}
rounds=${ROUNDS:-3}

fps_of() { sed -n 's/.*bunnies [0-9]* frames [0-9]* seconds [0-9.]* fps \([0-9.]*\).*/\1/p' | head -1; }
best() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "") print b; else if (b == "" || a + 0 >= b + 0) print a; else print b }'; }

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%-10s %14s %14s\n" "sprites" "quarrytide fps" "LÖVE 11 fps"
for n in "${counts[@]}"; do
  ours= theirs=
  for ((r = 0; r < rounds; r++)); do
    fps=$(VK_UIKIT_TICK_US=0 VK_UIKIT_BACKEND=desktop VK_UIKIT_SCREEN=480x320@2 LIBGL_ALWAYS_SOFTWARE=1 \
      xvfb-run -a -s "-screen 0 1024x768x24" "$build/engine/engine/quarrytide" \
        --config=bootstrap.main_collection=/main/bunnies_$n.collectionc --config=bunnymark.count=$n \
        --config=bunnymark.frames=$frames "$build/examples/bunnymark/content/game.projectc" 2>&1 | fps_of)
    ours=$(best "$ours" "$fps")
    fps=$(FRAMES=$frames "$peer" "$n" | fps_of)
    theirs=$(best "$theirs" "$fps")
  done
  printf "%-10s %14s %14s\n" "$n" "${ours:-failed}" "${theirs:-failed}"
done
