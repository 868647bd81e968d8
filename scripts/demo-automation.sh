#!/usr/bin/env bash
# Installs what is missing, builds quarrytide with the demo game
# (examples/demo) and runs it headless with its automation script on
# (demo.automation = 1): it dumps the scene through uiprobe_helper, clicks
# the player node and types "ab{KEY_ENTER}c"; the player reports that input
# and a log hook prints the errors of the game-object runtime.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=${VK_DEMO_BUILD_DIR:-build/release}
cmake --preset release -B "$build"
cmake --build "$build" --target quarrytide quarrytide_demo_archive

export VK_UIKIT_BACKEND=headless
unset DISPLAY
"$build/engine/engine/quarrytide" --config=demo.automation=1 --config=demo.run_seconds=3 "$@" \
  "$build/examples/demo/content/game.projectc" 2>&1 \
  | grep -E '^(automation:|  |/|DEBUG:SCRIPT: automation|DEBUG:SCRIPT: Quarrytide [0-9])' || true
