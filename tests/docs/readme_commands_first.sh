#!/usr/bin/env bash
# The README's first block is the two commands a newcomer runs.
#   readme_commands_first.sh README.md
set -uo pipefail
first=$(awk '/^```/ { if (block) exit; block = 1; next } block' "$1")
expected='scripts/demo.sh     # install what is missing, build, run the bundled demo
scripts/test.sh     # install what is missing, build with ASan+UBSan, run every test'
if [ "$first" == "$expected" ]; then echo "ok: the README's first block is its two commands"; exit 0; fi
echo "FAILED: the README's first block is not the two commands; it is:"
echo "$first"
exit 1
