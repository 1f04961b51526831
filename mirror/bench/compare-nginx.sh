#!/usr/bin/env bash
# Compares brenvik-mirror with nginx serving the same blob folder over loopback: requests per
# second for a 1 KiB blob and throughput for a 64 MiB blob, and the ratio mirror / nginx.
#
#   bash mirror/bench/compare-nginx.sh        (after a build into build/, or $BUILD_DIR)
#   SECONDS_PER_RUN=10 CONNECTIONS=8 bash mirror/bench/compare-nginx.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-build}
seconds=${SECONDS_PER_RUN:-5}
connections=${CONNECTIONS:-4}
mirror=$build/mirror/brenvik-mirror
client=$build/mirror/bench-mirror-load_client
for program in "$mirror" "$client"; do
  [[ -x $program ]] || { echo "compare-nginx: $program is missing; build first" >&2; exit 1; }
done
command -v nginx >/dev/null || { echo "compare-nginx: nginx is not installed" >&2; exit 1; }

work=$(mktemp -d)
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The blob folder: files named by the SHA-256 of their contents.
mkdir -p "$work/mirror/blobs"
add_blob() {
  head -c "$1" /dev/urandom >"$work/blob.tmp"
  local name
  name=$(sha256sum "$work/blob.tmp" | cut -c1-64)
  mv "$work/blob.tmp" "$work/mirror/blobs/$name"
  echo "$name"
}
small=$(add_blob 1024)
large=$(add_blob $((64 * 1024 * 1024)))

free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 30000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then echo "$port"; return; fi
  done
}

wait_for_port() {
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "compare-nginx: nothing listens on port $1" >&2
  exit 1
}

mirror_port=$(free_port)
BRENVIK_LOG=warn "$mirror" --bind "127.0.0.1:$mirror_port" --dir "$work/mirror" --max-connections 1024 &
pids+=($!)

nginx_port=$(free_port)
mkdir -p "$work/nginx/temp"
user_line=""
[[ $(id -u) == 0 ]] && user_line="user root;"
cat >"$work/nginx/nginx.conf" <<CONF
$user_line
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000000;
  client_body_temp_path $work/nginx/temp/body;
  proxy_temp_path $work/nginx/temp/proxy;
  fastcgi_temp_path $work/nginx/temp/fastcgi;
  uwsgi_temp_path $work/nginx/temp/uwsgi;
  scgi_temp_path $work/nginx/temp/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    location /blobs/ {
      root $work/mirror;
      default_type application/octet-stream;
    }
  }
}
CONF
nginx -p "$work/nginx" -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" -g "daemon off;" &
pids+=($!)
wait_for_port "$mirror_port"
wait_for_port "$nginx_port"

measure() { "$client" "$@"; }
echo "blob folder: 1 KiB blob $small, 64 MiB blob $large"
echo "each run: ${seconds} s; small blob over $connections keep-alive connections, large blob over one"
m_rps=$(measure rps "127.0.0.1:$mirror_port" "/blobs/$small" "$connections" "$seconds")
n_rps=$(measure rps "127.0.0.1:$nginx_port" "/blobs/$small" "$connections" "$seconds")
m_mib=$(measure throughput "127.0.0.1:$mirror_port" "/blobs/$large" "$seconds")
n_mib=$(measure throughput "127.0.0.1:$nginx_port" "/blobs/$large" "$seconds")

printf '%-28s %14s %14s %10s\n' "" "brenvik-mirror" "nginx" "ratio"
printf '%-28s %14s %14s %10s\n' "1 KiB blob, requests/s" "$m_rps" "$n_rps" "$(awk -v a="$m_rps" -v b="$n_rps" 'BEGIN { printf "%.2f", a / b }')"
printf '%-28s %14s %14s %10s\n' "64 MiB blob, MiB/s" "$m_mib" "$n_mib" "$(awk -v a="$m_mib" -v b="$n_mib" 'BEGIN { printf "%.2f", a / b }')"
