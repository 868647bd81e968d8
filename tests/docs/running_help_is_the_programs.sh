#!/usr/bin/env bash
# docs/running.md shows the text `quarrytide --help` prints, as it prints it:
# the first text block after the line introducing it.
#   running_help_is_the_programs.sh RUNNING_MD QUARRYTIDE
set -uo pipefail
running=$1
quarrytide=$2
documented=$(awk '/`quarrytide --help` prints/ { found = 1; next }
  found && /^```/ { if (inside) exit; inside = 1; next }
  inside { print }' "$running")
printed=$(ASAN_OPTIONS=detect_leaks=0 "$quarrytide" --help 2>&1)
status=$?
if [ "$status" != 0 ]; then
  echo "FAILED: quarrytide --help exited with $status"
  exit 1
fi
if [ "$documented" != "$printed" ]; then
  echo "FAILED: the --help block of $running differs from the program's text:"
  diff <(echo "$documented") <(echo "$printed")
  exit 1
fi
echo "ok: the --help block is the program's text"
