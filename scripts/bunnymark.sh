#!/usr/bin/env bash
# The bunnymark beside the peers: builds quarrytide and the bunnymark game
# (examples/bunnymark) and runs it in a 960x640 window under Xvfb on Mesa
# (llvmpipe), vsync off, for each sprite count: the shell's display link then
# ticks back to back (VK_UIKIT_TICK_US=0) instead of at a 60 Hz refresh. Two
# games: one script moving every bunny ("one script"), and every bunny
# spawned from a factory moving itself in its own script ("per bunny"). Then
# runs the peer's LÖVE bunnymark (../shared/peers/love-bunnymark/run.sh) and
# the floor, a plain C program drawing the same quads from one vertex buffer
# (../shared/peers/gl-quads/run.sh), on the same counts and prints all frame
# rates side by side, and beside ours our main thread's CPU milliseconds a
# frame over the same frames (the peers do not report theirs). Each count runs ROUNDS times (default 3), ours and the
# peers' in turn, and the best rate of each is printed: on a shared machine
# the best round is the one least slowed by other work.
#   usage: scripts/bunnymark.sh [N ...]   (default 1000 10000 50000)
#   COLUMNS_RUN: the columns to run, of "one each love floor" (default all;
#   the others print "-").
# Needs the Debian packages love, xvfb and xauth (and gcc, libsdl2-dev,
# libgles-dev for the floor).
set -euo pipefail
cd "$(dirname "$0")/.."

# The peer sits in ../shared beside the tree (or beside the folder of worktrees).
peer=${VK_BUNNYMARK_PEER:-}
floor=${VK_BUNNYMARK_FLOOR:-}
for candidate in ../shared ../../shared; do
  [ -n "$peer" ] || [ ! -x "$candidate/peers/love-bunnymark/run.sh" ] || peer=$(cd "$candidate" && pwd)/peers/love-bunnymark/run.sh
  [ -n "$floor" ] || [ ! -x "$candidate/peers/gl-quads/run.sh" ] || floor=$(cd "$candidate" && pwd)/peers/gl-quads/run.sh
done
command -v xvfb-run >/dev/null && command -v love >/dev/null || { echo "bunnymark.sh: install love xvfb xauth first" >&2; exit 2; }
[ -n "$peer" ] && [ -x "$peer" ] || { echo "bunnymark.sh: no peer bunnymark in ../shared/peers/love-bunnymark (set VK_BUNNYMARK_PEER)" >&2; exit 2; }
if [ -z "$floor" ] || [ ! -x "$floor" ] || ! command -v sdl2-config >/dev/null; then
  echo "bunnymark.sh: no floor (../shared/peers/gl-quads with gcc, libsdl2-dev, libgles-dev); its column stays empty" >&2
  floor=
fi
counts=("${@:-1000}")
[ $# -gt 0 ] || counts=(1000 10000 50000)
for n in "${counts[@]}"; do
  case $n in 1000|10000|50000) ;; *) echo "bunnymark.sh: the game has collections of 1000, 10000 and 50000 bunnies, not $n" >&2; exit 2;; esac
done

. scripts/side_by_side.sh
build_beside_peers quarrytide_bunnymark_archive
frames=${FRAMES:-200}
rounds=${ROUNDS:-3}
columns=" ${COLUMNS_RUN:-one each love floor} "
runs() { [[ $columns == *" $1 "* ]]; }
shown() { if runs "$1"; then echo "${2:-failed}"; else echo -; fi; }

fps_of() { sed -n 's/.*bunnies [0-9]* frames [0-9]* seconds [0-9.]* fps \([0-9.]*\).*/\1/p' | head -1; }

# ours GAME N: "fps main-ms" of one game (one script or per bunny) with N bunnies.
ours() {
  local collection=/main/bunnies_$2.collectionc
  [ "$1" = one ] || collection=/main/spawned.collectionc
  VK_UIKIT_TICK_US=0 VK_UIKIT_BACKEND=desktop VK_UIKIT_SCREEN=480x320@2 LIBGL_ALWAYS_SOFTWARE=1 \
    xvfb-run -a -s "-screen 0 1024x768x24" "$build/engine/engine/quarrytide" \
      --config=bootstrap.main_collection=$collection --config=bunnymark.count=$2 \
      --config=bunnymark.frames=$frames "$build/examples/bunnymark/content/game.projectc" 2>&1 | frame_figures bunnies
}

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%-8s %12s %9s %12s %9s %12s %12s\n" "sprites" "one script" "main ms" "per bunny" "main ms" "LÖVE 11" "floor (C)"
for n in "${counts[@]}"; do
  one= each= theirs= base= one_ms= each_ms=
  for ((r = 0; r < rounds; r++)); do
    if runs one; then
      read -r fps ms <<<"$(ours one "$n")" || true
      one=$(best "$one" "$(figure "${fps:-}")") one_ms=$(lowest "$one_ms" "$(figure "${ms:-}")")
    fi
    ! runs love || theirs=$(best "$theirs" "$(FRAMES=$frames "$peer" "$n" | fps_of)")
    if runs each; then
      read -r fps ms <<<"$(ours each "$n")" || true
      each=$(best "$each" "$(figure "${fps:-}")") each_ms=$(lowest "$each_ms" "$(figure "${ms:-}")")
    fi
    [ -z "$floor" ] || ! runs floor || base=$(best "$base" "$(FRAMES=$frames "$floor" "$n" | fps_of)")
  done
  printf "%-8s %12s %9s %12s %9s %12s %12s\n" "$n" "$(shown one "$one")" "$(shown one "$one_ms")" "$(shown each "$each")" \
    "$(shown each "$each_ms")" "$(shown love "$theirs")" "$([ -n "$floor" ] && shown floor "$base" || echo -)"
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
