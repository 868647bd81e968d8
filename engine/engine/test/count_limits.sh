#!/usr/bin/env bash
# Count settings at their bounds, one past them and at 2147483647, each run under a 4 GiB
# address-space limit (prlimit --as) on the headless shell with the
# one-script game of the test content: every run reaches the game and ends
# with status 0; a count past its bound is named in a warning.
#   count_limits.sh QUARRYTIDE TEST_CONTENT_DIR SANITIZED
# A sanitized program reserves terabytes of shadow address space and cannot
# start under the limit: the test is skipped (status 77) for it.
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

project=$work/counts.projectc
write_reboot_project "$project" "Count limits" "$content"

# key, the most it may give, and settings it needs to be read.
cases="light.max_count 65535
animationsprops.max_count 16777216
charactersproperties.max_count 16777216
network.http_thread_count 15
sound.sample_frame_count 65535
sound.stream_preload_size 1073741823 sound.stream_enabled=1
display.samples 16
graphics.memory_size 4095
websocket.buffer_size 67108864
graphics.max_characters 1048576
graphics.max_font_batches 65535
sprite.max_count 1048576
label.max_count 1048576
mesh.max_count 1048576
collection_proxy.max_count 65535
gui.max_animation_count 65535"

failed=0
while read -r key bound extra; do
  for value in "$bound" $((bound + 1)) 2147483647; do
    args=("--config=$key=$value")
    [ -n "$extra" ] && args+=("--config=$extra")
    status=0
    env -u DISPLAY prlimit --as=$((4 << 30)) "$quarrytide" "${args[@]}" "$project" >"$work/run.log" 2>&1 || status=$?
    if [ "$status" -ne 0 ] || ! grep -q "reboot probe boot 1" "$work/run.log"; then
      echo "FAILED: $key = $value: status $status: $(grep -v '^INFO' "$work/run.log" | tail -3)"
      failed=1
    elif [ "$value" != "$bound" ] && ! grep -q "WARNING.*'$key' ($value)" "$work/run.log"; then
      echo "FAILED: $key = $value ran without a warning naming it: $(grep -v '^INFO' "$work/run.log" | tail -3)"
      failed=1
    elif [ "$value" = "$bound" ] && grep -q "WARNING.*'$key'" "$work/run.log"; then
      echo "FAILED: $key = $value, within its bound, was warned of: $(grep "'$key'" "$work/run.log")"
      failed=1
    else
      echo "$key = $value: ok"
    fi
  done
done <<<"$cases"
exit $failed
