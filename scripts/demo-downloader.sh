#!/usr/bin/env bash
# Installs what is missing, builds quarrytide with the downloader demo game
# (examples/downloader), serves a 64 MiB file with nginx on 127.0.0.1 and
# runs the game twice: the first run downloads it in 4 MiB blocks and prints
# the progress each second and the file's information; the second finds it
# ALREADY_DOWNLOADED. The storage lies under build/demo-downloader/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=${VK_DEMO_BUILD_DIR:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVK_TESTS=OFF -DVK_BENCHMARKS=OFF
cmake --build "$build" --target quarrytide quarrytide_downloader_archive

work="$PWD/build/demo-downloader"
rm -rf "$work"
mkdir -p "$work/www" "$work/documents"
head -c $((64 * 1048576)) /dev/urandom > "$work/www/pack.bin"
checksum=$(md5sum "$work/www/pack.bin" | cut -c1-32)
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$work/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log warn;
events { worker_connections 64; }
http {
  access_log $work/access.log;
  client_body_temp_path $work/body; proxy_temp_path $work/proxy;
  fastcgi_temp_path $work/fastcgi; uwsgi_temp_path $work/uwsgi; scgi_temp_path $work/scgi;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
    # Slow enough to watch: about 8 MiB/s per request.
    limit_rate 8m;
  }
}
CONF
nginx -p "$work" -e "$work/error.log" -c "$work/nginx.conf" &
nginx_pid=$!
trap 'kill $nginx_pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  if (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null; then break; fi
  sleep 0.05
done

export XDG_DOCUMENTS_DIR="$work/documents"
export VK_UIKIT_BACKEND=headless
run() {
  "$build/engine/engine/quarrytide" --config=downloader.url="http://127.0.0.1:$port/pack.bin" \
    --config=downloader.checksum="$checksum" "$@" "$build/examples/downloader/content/game.projectc"
}
echo "demo-downloader.sh: first run: downloading 64 MiB (MD5 $checksum)"
run "$@"
echo "demo-downloader.sh: second run: the file is already there"
run "$@"
echo "demo-downloader.sh: md5sum of the stored file:"
md5sum "$work/documents/http-storage/demo_pack"
