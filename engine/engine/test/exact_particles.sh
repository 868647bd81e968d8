#!/usr/bin/env bash
# Two runs of a burst of particles on the fixed clock (VK_UIKIT_FIXED_CLOCK=1),
# headless, capture frame 100 byte for byte the same: emitters are seeded
# from the clock the engine runs on. A run without the fixed clock is seeded
# from the wall clock and captures another frame.
#   exact_particles.sh QUARRYTIDE TEST_CONTENT_DIR
set -uo pipefail
source "$(dirname "$0")/reboot_project.sh"
quarrytide=$1
content=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=detect_leaks=0 VK_UIKIT_BACKEND=headless VK_UIKIT_TICK_US=0
unset DISPLAY
project=$work/particles.projectc
write_reboot_project "$project" "Particles" "$content"

# run NAME [fixed]: frame 100 of a run in $work/NAME.
run() {
  VK_UIKIT_FIXED_CLOCK=${2:-0} "$quarrytide" --config=bootstrap.main_collection=/game/particles.collectionc \
    --capture-frame=100 --capture-dir="$work/$1" "$project" >"$work/$1.log" 2>&1
  local status=$?
  if [ "$status" -ne 0 ] || [ ! -f "$work/$1/frame-0100.png" ]; then
    echo "FAILED: run $1 ended with $status without frame 100: $(tail -5 "$work/$1.log")"
    exit 1
  fi
}
run first 1
run second 1
run wall
if ! cmp -s "$work/first/frame-0100.png" "$work/second/frame-0100.png"; then
  echo "FAILED: two runs on the fixed clock captured different frames"
  exit 1
fi
if cmp -s "$work/first/frame-0100.png" "$work/wall/frame-0100.png"; then
  echo "FAILED: a run on the wall clock captured the fixed clock's frame: the burst does not show its seed"
  exit 1
fi
echo "ok: two runs on the fixed clock captured the same frame 100"
