#!/usr/bin/env bash
# Installs what is missing, builds the program quarrytide with the bundled
# demo game (examples/demo) and runs it: in a window until it is closed when
# a display is present (DISPLAY set), headless otherwise for 5 seconds of
# game time, writing the capture of one frame and what it mixed (sound.wav)
# to build/demo-frames/.
# Extra arguments go to quarrytide before the project file, e.g.
#   bash scripts/demo.sh --config=demo.run_seconds=10
# (a run_seconds above 0 ends a windowed run too). A WebSocket echo server
# started here on 127.0.0.1 answers the demo's greeting.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=${VK_DEMO_BUILD_DIR:-build/release}
cmake --preset release -B "$build"
cmake --build "$build" --target quarrytide quarrytide_demo_archive

frames="$PWD/build/demo-frames"
args=()
if [ -n "${DISPLAY:-}" ]; then
  echo "demo.sh: display $DISPLAY present: the demo opens a window"
else
  echo "demo.sh: no display: the demo runs headless for 5 seconds"
  mkdir -p "$frames"
  rm -f "$frames"/frame-*.png "$frames"/sound.wav
  args+=(--capture-dir="$frames" --config=demo.run_seconds=5)
  # The audio stand-in writes what the mixer produced beside the capture.
  export VK_AVFAUDIO_WAV="$frames/sound.wav"
fi

# A WebSocket echo server on 127.0.0.1 for the demo's echo, stopped on exit.
ws_port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
/usr/bin/python3 extensions/websocket/test/data/ws_server.py websockets "$ws_port" >/dev/null 2>&1 &
ws_pid=$!
trap 'kill "$ws_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  /usr/bin/python3 -c "import socket; socket.create_connection(('127.0.0.1', $ws_port), 1)" 2>/dev/null && break
  sleep 0.1
done
args+=(--config=demo.websocket_url="ws://127.0.0.1:$ws_port/echo")

status=0
"$build/engine/engine/quarrytide" "${args[@]}" "$@" "$build/examples/demo/content/game.projectc" || status=$?
for capture in "$frames"/frame-*.png "$frames"/sound.wav; do
  if [ -e "$capture" ]; then echo "demo.sh: capture written to $capture"; fi
done
exit $status
