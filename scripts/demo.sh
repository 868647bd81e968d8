#!/usr/bin/env bash
# Installs what is missing, builds the program and runs the bundled demo: in
# a window when a display is present (DISPLAY set), headless otherwise.
# Extra arguments go to the demo: --ticks=N (a window otherwise runs until
# it is closed), --script (the headless event script in a window too).
# With --engine first, the engine host (the program quarrytide) runs the
# demo's project instead; the remaining arguments go to it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=${VK_DEMO_BUILD_DIR:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVK_TESTS=OFF -DVK_BENCHMARKS=OFF
cmake --build "$build" --target quarrytide_demo quarrytide

if [ -n "${DISPLAY:-}" ]; then
  echo "demo.sh: display $DISPLAY present: the demo opens a window"
  export VK_UIKIT_BACKEND=${VK_UIKIT_BACKEND:-desktop}
else
  echo "demo.sh: no display: the demo runs headless"
  export VK_UIKIT_BACKEND=${VK_UIKIT_BACKEND:-headless}
fi

if [ "${1:-}" = "--engine" ]; then
  shift
  exec "$build/engine/engine/quarrytide" "$@" "$build/examples/demo/content/game.projectc"
fi

frames="$PWD/build/demo-frames"
mkdir -p "$frames"
rm -f "$frames"/frame-*.png
status=0
"$build/examples/demo/quarrytide_demo" --capture-dir="$frames" "$@" || status=$?
for capture in "$frames"/frame-*.png; do
  if [ -e "$capture" ]; then echo "demo.sh: frame capture written to $capture"; fi
done
exit $status
