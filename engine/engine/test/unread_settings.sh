#!/usr/bin/env bash
# A misspelt key of a section the engine reads is named once after the first
# frame; a key of the game's own section that a script reads only later and
# a key an extension reads stay silent. A misspelt section ([projet]) is
# named with the section meant, a game's own section is not; a misspelt
# key whose default then fails the start is named before the fatal line.
#   unread_settings.sh QUARRYTIDE TEST_CONTENT_DIR PACKER
set -uo pipefail
quarrytide=$1
content=$2
packer=$3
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
[projet]
minimum_log_level = 1
[unreaf]
never = 3
PROJECT
"$quarrytide" "$work/unread.projectc" >"$work/run.log" 2>&1
status=$?
failed=0
check() { # name expected actual
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAILED: $1: expected '$2', got '$3'"; failed=1; fi
}
check "exit status" 0 "$status"
check "the misspelt key named once" 1 "$(grep -c 'WARNING.*game.project sets display.widht, which nothing reads' "$work/run.log")"
check "no other key named" 1 "$(grep -c 'sets .*, which nothing reads' "$work/run.log")"
check "the script read its key late" 1 "$(grep -c 'unread late 7' "$work/run.log")"
check "the misspelt section named once" 1 "$(grep -c 'WARNING.*game.project has the section \[projet\], which nothing reads: did you mean \[project\]?' "$work/run.log")"
check "no other section named" 1 "$(grep -c 'did you mean' "$work/run.log")"

# A game of an input binding alone: the default main collection is missing.
mkdir -p "$work/bare/input"
cat >"$work/bare/input/game.input_bindingc.pbtxt" <<'BINDING'
# proto-file: input/input_ddf.proto
# proto-message: dmInputDDF.InputBinding
key_trigger { input: KEY_LEFT action: "left" }
BINDING
"$packer" --source "$work/bare" --output "$work/bare_out/game" >"$work/pack.log" 2>&1 || { cat "$work/pack.log"; exit 1; }
cat >"$work/bare_out/game.projectc" <<PROJECT
[project]
title = Unread settings
[bootstrap]
main_colection = /game/unread.collectionc
PROJECT
"$quarrytide" "$work/bare_out/game.projectc" >"$work/colection.log" 2>&1
status=$?
check "a failed start ends non-zero" 1 "$([ "$status" -ne 0 ] && echo 1 || echo 0)"
check "the misspelt key named before the fatal line" "game.project sets bootstrap.main_colection, which nothing reads|Unable to load the main collection" \
  "$(grep -o "game.project sets bootstrap.main_colection, which nothing reads\|Unable to load the main collection" "$work/colection.log" | paste -sd'|')"
[ "$failed" = 0 ] || tail -n 20 "$work/run.log" "$work/colection.log"
exit $failed
