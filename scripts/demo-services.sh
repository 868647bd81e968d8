#!/usr/bin/env bash
# Installs what is missing, builds quarrytide with the services demo game
# (examples/services) and runs it headless against the stand-ins, set up by
# examples/services/scenario.json: an age check through the framework
# Lunetta, a social login and a deferred deep link to the shop, then a shop that lists products, buys two (the store cancels
# one) and restores the purchase, then a rewarded ad that grants coins and
# a coloured banner at the bottom; analytics events on the shop's actions
# and a consent banner (reject all, then allow all); a campaign deep link to
# the shop arrives through the attribution bridge. The store's files lie under
# build/demo-services/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=${VK_DEMO_BUILD_DIR:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVK_TESTS=OFF -DVK_BENCHMARKS=OFF
cmake --build "$build" --target quarrytide quarrytide_services_archive

work="$PWD/build/demo-services"
rm -rf "$work"
mkdir -p "$work/documents/StoreKit"
printf 'demo receipt for com.quarrytide.services\n' > "$work/documents/StoreKit/receipt"

export XDG_DOCUMENTS_DIR="$work/documents"
export VK_UIKIT_BACKEND=headless
export VK_STANDIN_SCENARIO="$build/examples/services/content/scenario.json"
"$build/engine/engine/quarrytide" "$@" "$build/examples/services/content/game.projectc" 2>&1 \
  | grep -E '^(DEBUG:SCRIPT: services:|os_log:|ERROR|WARNING)'
