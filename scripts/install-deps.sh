#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Idempotent: packages already present are left alone.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build clang llvm libclang-rt-14-dev pkg-config
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev lua-cjson
  # foundation library
  zlib1g-dev libminizip-dev liblz4-dev libssl-dev
  # data definitions: message definitions and the descriptor generator
  protobuf-compiler libprotoc-dev libprotobuf-dev
  # script runtime
  libluajit-5.1-dev lua-socket-dev lua-bitop-dev lua-filesystem-dev
  # window, input and graphics
  libsdl2-dev libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri xvfb x11-utils xdotool imagemagick
  # frame captures of the demo
  liblodepng-dev
  # image decoding; stb_vorbis
  libstb-dev
  # fonts: shaping and outlines, and real fonts for the tests
  libharfbuzz-dev fonts-dejavu-core fonts-freefont-otf
  # text layout: bidirectional text and line breaking
  libfribidi-dev libunibreak-dev
  # sound: the integer Ogg Vorbis decoder, fixtures encoded at build time
  # (sox, oggenc) and real sounds no one here made
  libvorbisidec-dev vorbis-tools sox sound-theme-freedesktop
  # WebSocket framing
  libwslay-dev
  # the format check of changed lines
  clang-format
  # test servers and tools
  nginx openssl tinyproxy curl python3-websockets netcat-openbsd gzip zip unzip
  # image and message checks of the device extensions
  python3-pil python3-protobuf
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
