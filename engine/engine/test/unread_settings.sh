#!/usr/bin/env bash
# A misspelt key of a section the engine reads is named once after the first
# frame; a key of the game's own section that a script reads only later and
# a key an extension reads stay silent.
#   unread_settings.sh QUARRYTIDE TEST_CONTENT_DIR
set -uo pipefail
quarrytide=$1
content=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=detect_leaks=0 VK_UIKIT_BACKEND=headless VK_UIKIT_TICK_US=0
unset DISPLAY
cat >"$work/unread.projectc" <<PROJECT
[project]
title = Unread settings
minimum_log_level = 1
[bootstrap]
main_collection = /game/unread.collectionc
[resource]
uri = archive:$content/game.dmanifest
[display]
width = 320
widht = 480
[websocket]
buffer_size = 4096
[unread]
late = 7
never = 2
PROJECT
"$quarrytide" "$work/unread.projectc" >"$work/run.log" 2>&1
status=$?
failed=0
check() { # name expected actual
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAILED: $1: expected '$2', got '$3'"; failed=1; fi
}
check "exit status" 0 "$status"
check "the misspelt key named once" 1 "$(grep -c 'WARNING.*game.project sets display.widht, which nothing reads' "$work/run.log")"
check "no other key named" 1 "$(grep -c 'which nothing reads' "$work/run.log")"
check "the script read its key late" 1 "$(grep -c 'unread late 7' "$work/run.log")"
[ "$failed" = 0 ] || tail -20 "$work/run.log"
exit $failed
