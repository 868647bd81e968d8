#!/usr/bin/env bash
# Start-up under an address-space limit (prlimit --as) on the headless shell,
# with the one-script game of the test content: at three quarters of the
# run's peak address space the program ends with exit status 1 and one line
# saying what could not be had, never a signal; at the start-up need that
# line names, above what was mapped, the game runs to its end.
#   address_limit.sh QUARRYTIDE TEST_CONTENT_DIR SANITIZED
# A sanitized program reserves terabytes of shadow address space and cannot
# start under any such limit: the test is skipped (status 77) for it.
set -euo pipefail
source "$(dirname "$0")/reboot_project.sh"
source "$(dirname "$0")/unsanitized_program.sh"
quarrytide=$1
content=$2
sanitized=$3
require_address_limits "$sanitized"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VK_UIKIT_BACKEND=headless

project=$work/limit.projectc
write_reboot_project "$project" "Address limit" "$content"

# run LIMIT_BYTES: the status of one run, its output in $work/run.log.
run() {
  local status=0
  if [ "$1" = none ]; then
    env -u DISPLAY "$quarrytide" "$project" >"$work/run.log" 2>&1 || status=$?
  else
    env -u DISPLAY prlimit --as="$1" "$quarrytide" "$project" >"$work/run.log" 2>&1 || status=$?
  fi
  echo "$status"
}

status=$(run none)
peak_kib=$(sed -n 's/.*reboot probe boot 1 rss [0-9]* peak \([0-9]*\).*/\1/p' "$work/run.log" | head -1)
if [ "$status" -ne 0 ] || [ -z "$peak_kib" ]; then
  echo "FAILED: the run without a limit ended with $status: $(tail -5 "$work/run.log")"
  exit 1
fi

limit=$((peak_kib * 1024 * 3 / 4))
status=$(run "$limit")
refusals=$(grep -c "could not be had" "$work/run.log" || true)
lines=$(wc -l <"$work/run.log")
echo "peak address space ${peak_kib} KiB; at $((limit >> 20)) MiB: status $status, $lines line(s): $(head -3 "$work/run.log")"
if [ "$status" -ne 1 ] || [ "$refusals" -ne 1 ] || [ "$lines" -ne 1 ]; then
  echo "FAILED: expected exit status 1 and one line naming what could not be had"
  exit 1
fi

# "the N MiB ... could not be had (the limit leaves M MiB)": what was mapped
# is the limit less M; with N more the run must go through.
need=$(sed -n 's/.*the \([0-9]*\) MiB .*could not be had.*/\1/p' "$work/run.log")
left=$(sed -n 's/.*the limit leaves \([0-9]*\) MiB.*/\1/p' "$work/run.log")
if [ -z "$need" ] || [ -z "$left" ]; then
  echo "FAILED: the line names no amount of address space"
  exit 1
fi
enough=$(( limit - (left << 20) + ((need + 1) << 20) ))
status=$(run "$enough")
echo "at $((enough >> 20)) MiB: status $status"
if [ "$status" -ne 0 ] || ! grep -q "reboot probe boot 1" "$work/run.log"; then
  echo "FAILED: start-up's named need did not cover the run: $(grep -v '^INFO' "$work/run.log" | tail -5)"
  exit 1
fi
echo "ok"
