#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Idempotent: packages already present are left alone.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build clang llvm libclang-rt-14-dev pkg-config
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev lua-cjson
  # work counted by instruction: the sweep's cost of large arguments
  valgrind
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
  # a Japanese font: phrase breaking of Japanese text
  fonts-vlgothic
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
  # a strict HTTP/1.1 parser for the request conformance tables
  python3-h11
  # image and message checks of the device extensions
  python3-pil python3-protobuf
  # message catalogues (ja, zh_CN, zh_TW, th): the phrase models' test corpus
  dpkg
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# npm fetches the phrase models; node runs their own parser in the tests. A
# node from elsewhere brings its npm, and Debian's npm would conflict with it.
if ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
else
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# BudouX's phrase models: the npm package at a pinned version, checked by its
# SHA-512. The build reads the tarball from downloads/ and never fetches it.
downloads="$(cd "$(dirname "$0")/.." && pwd)/downloads"
budoux=budoux-0.9.2.tgz
budoux_sha512=WsKrvvTDKmqlIZLVv7sLfN9WmgFRriiwyngsKAQWhFarwQX+QLxkEC3S40flZmQJlUwxsQuSx8sHv951DIhXmQ==
budoux_checked() {
  [ -f "$downloads/$budoux" ] &&
    [ "$(openssl dgst -sha512 -binary "$downloads/$budoux" | base64 -w0)" = "$budoux_sha512" ]
}
if budoux_checked; then
  echo "install-deps: $budoux present"
else
  mkdir -p "$downloads"
  rm -f "$downloads/$budoux"
  (cd "$downloads" && npm pack --loglevel=error budoux@0.9.2 --pack-destination "$downloads" >/dev/null)
  if ! budoux_checked; then
    rm -f "$downloads/$budoux"
    echo "install-deps: $budoux from npm does not have the pinned SHA-512" >&2
    exit 1
  fi
  echo "install-deps: fetched $budoux"
fi
