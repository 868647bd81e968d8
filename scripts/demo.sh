#!/usr/bin/env bash
# Installs what is missing, builds the program and runs the bundled demo.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=${VK_DEMO_BUILD_DIR:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVK_TESTS=OFF -DVK_BENCHMARKS=OFF
cmake --build "$build" --target quarrytide_demo
exec "$build/examples/demo/quarrytide_demo" "$@"
