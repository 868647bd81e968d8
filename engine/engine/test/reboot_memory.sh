#!/usr/bin/env bash
# Reboots give their memory back: the one-script game of the test content
# reboots itself on the headless shell until boot BOOTS, printing the
# process's resident memory at each boot; the resident memory at the last
# boot stays within BOUND_KIB of its value at boot 10.
#   reboot_memory.sh QUARRYTIDE TEST_CONTENT_DIR BOOTS BOUND_KIB
set -euo pipefail
source "$(dirname "$0")/reboot_project.sh"
quarrytide=$1
content=$2
boots=$3
bound=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# No quarantine: freed blocks go back to the allocator at once, so the
# resident size shows what the program holds, not what ASan delays.
export ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=0:thread_local_quarantine_size_kb=0
export VK_UIKIT_BACKEND=headless

project=$work/reboot.projectc
write_reboot_project "$project" "Reboot memory" "$content"

status=0
env -u DISPLAY "$quarrytide" --config=reboot.boots="$boots" --config=reboot.project="$project" "$project" >"$work/run.log" 2>&1 || status=$?
# least_rss FROM TO: the least resident size printed by boots FROM..TO
least_rss() {
  sed -n "s/.*reboot probe boot \([0-9]*\) rss \([0-9]*\).*/\1 \2/p" "$work/run.log" |
    awk -v from="$1" -v to="$2" '$1 >= from && $1 <= to { if (n++ == 0 || $2 < least) least = $2 } END { if (n == to - from + 1) print least }'
}
first=$(least_rss 11 20)
last=$(least_rss $((boots - 9)) "$boots")
if [ "$status" -ne 0 ] || [ -z "$first" ] || [ -z "$last" ]; then
  echo "FAILED: the run ended with $status before boot $boots: $(tail -5 "$work/run.log")"
  exit 1
fi
growth=$((last - first))
echo "least resident of boots 11-20: $first KiB, of boots $((boots - 9))-$boots: $last KiB, growth $growth KiB (bound $bound KiB)"
if [ "$growth" -gt "$bound" ]; then
  echo "FAILED: resident memory grew by $growth KiB over $((boots - 20)) reboots"
  exit 1
fi
echo "ok"
