#!/usr/bin/env bash
# Every document of docs/ followed as written (doc_script.py): its file
# blocks written and its commands run in order, in an empty folder outside
# the tree, headless; each must end with exit code 0. A document without
# examples is passed over.
#   examples_pack_and_run.sh SOURCE_DIR BINARY_DIR
set -uo pipefail
source_dir=$1
binary_dir=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=detect_leaks=0 VK_UIKIT_TICK_US=0
unset DISPLAY
failures=0
followed=0
for doc in "$source_dir"/docs/*.md; do
  name=$(basename "$doc" .md)
  mkdir -p "$work/$name"
  /usr/bin/python3 "$here/doc_script.py" "$doc" "$source_dir" "$binary_dir" >"$work/$name.sh" 2>"$work/$name.count"
  if ! grep -q -v '^set -e$' "$work/$name.sh"; then continue; fi
  followed=$((followed + 1))
  if (cd "$work/$name" && timeout 400 bash "$work/$name.sh") >"$work/$name.log" 2>&1; then
    echo "ok: docs/$name.md ($(cat "$work/$name.count"))"
  else
    echo "FAILED: docs/$name.md, as written, ends with $?:"
    tail -20 "$work/$name.log"
    failures=$((failures + 1))
  fi
done
[ "$followed" -gt 0 ] || { echo "FAILED: no document has examples"; failures=1; }
echo "$followed documents followed, $failures failed"
exit $failures
