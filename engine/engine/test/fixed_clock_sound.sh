#!/usr/bin/env bash
# A headless run on the fixed clock (VK_UIKIT_FIXED_CLOCK=1) that plays a
# sound and ends at update N writes a WAV file of N periods of sound, within
# one device buffer, however fast the run went.
#   fixed_clock_sound.sh QUARRYTIDE TEST_CONTENT_DIR
set -uo pipefail
quarrytide=$1
content=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=detect_leaks=0 VK_UIKIT_BACKEND=headless VK_UIKIT_TICK_US=0 VK_UIKIT_FIXED_CLOCK=1
unset DISPLAY VK_AVFAUDIO_SINK VK_AVFAUDIO_CLOCK
cat >"$work/sound.projectc" <<PROJECT
[project]
title = Fixed clock sound
minimum_log_level = 1
[bootstrap]
main_collection = /game/sound.collectionc
[resource]
uri = archive:$content/game.dmanifest
PROJECT

updates=300
VK_AVFAUDIO_WAV="$work/sound.wav" "$quarrytide" --config=test.exit_update=$updates "$work/sound.projectc" \
  >"$work/run.log" 2>&1
status=$?
if [ "$status" -ne 0 ] || [ ! -f "$work/sound.wav" ]; then
  echo "FAILED: the run ended with $status without its WAV file: $(tail -5 "$work/run.log")"
  exit 1
fi
# 16-bit stereo at 48000 Hz after a 44-byte header; one period is 16667 us.
bytes=$(stat -c %s "$work/sound.wav")
frames=$(((bytes - 44) / 4))
expected=$((updates * 16667 * 48000 / 1000000))
buffer=1024
if [ "$frames" -lt $((expected - buffer)) ] || [ "$frames" -gt $((expected + buffer)) ]; then
  echo "FAILED: $updates updates on the fixed clock wrote $frames frames of sound, not $expected (+-$buffer)"
  exit 1
fi
if ! grep -q "sound probe done 3" "$work/run.log"; then
  echo "FAILED: the sound did not play to its end: $(tail -5 "$work/run.log")"
  exit 1
fi
echo "ok: $updates updates on the fixed clock wrote $frames frames of sound ($expected expected)"
