#!/usr/bin/env bash
# Compares brenvik-mirror with nginx serving the same blob folder over loopback, as a fair race:
# both servers run on the same processors (one worker's worth by default: nginx with one worker
# process), wrk is the client on other processors, the two servers take turns run by run, and
# every figure is measured ROUNDS times. It prints each round's figures, then the minimum, median
# and maximum of the ratios mirror / nginx (above 1: the mirror is ahead; for CPU per GB, below 1
# is better), each median beside its goal.
#
# Figures: requests per second for a 1 KiB blob over keep-alive connections and with a new
# connection per request (and the server CPU time of each such request), requests per second
# and server CPU seconds per GB (GiB) for a 1 MiB blob, and MiB per second and server CPU
# seconds per GB for a 64 MiB blob. Then two floods of FLOOD
# connections, silent ones and ones that send their head a byte a second, with the share of a
# normal client's requests answered during each.
#
#   bash mirror/bench/compare-nginx.sh        (after a build into build/, or $BUILD_DIR)
#   SERVER_CPUS=2 CLIENT_CPUS=4-5 ROUNDS=5 SECONDS_PER_RUN=10 bash mirror/bench/compare-nginx.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-build}
seconds=${SECONDS_PER_RUN:-5}
rounds=${ROUNDS:-3}
connections=${CONNECTIONS:-50}
server_cpus=${SERVER_CPUS:-0}
client_cpus=${CLIENT_CPUS:-1-2}
client_threads=${CLIENT_THREADS:-2}
flood=${FLOOD:-256}
mirror=$build/mirror/brenvik-mirror
[[ -x $mirror ]] || { echo "compare-nginx: $mirror is missing; build first" >&2; exit 1; }
for program in nginx wrk taskset curl python3; do
  command -v "$program" >/dev/null || { echo "compare-nginx: $program is not installed" >&2; exit 1; }
done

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
medium=$(add_blob $((1024 * 1024)))
large=$(add_blob $((64 * 1024 * 1024)))

# A port nothing listens on, other than $1 (whose server may not listen yet), below the system's
# range of ephemeral ports: a client's connection there would keep the server from binding.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 12000))
    [[ $port == "${1:-}" ]] && continue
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

# The same connection limit for both: the mirror's slots and nginx's worker connections.
limit=256
mirror_port=$(free_port)
BRENVIK_LOG=warn taskset -c "$server_cpus" "$mirror" --bind "127.0.0.1:$mirror_port" --dir "$work/mirror" \
  --max-connections "$limit" &
mirror_pid=$!
pids+=("$mirror_pid")

nginx_port=$(free_port "$mirror_port")
mkdir -p "$work/nginx/temp"
user_line=""
[[ $(id -u) == 0 ]] && user_line="user root;"
cat >"$work/nginx/nginx.conf" <<CONF
$user_line
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections $limit; }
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
taskset -c "$server_cpus" nginx -p "$work/nginx" -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" \
  -g "daemon off;" &
nginx_pid=$!
pids+=("$nginx_pid")
wait_for_port "$mirror_port"
wait_for_port "$nginx_port"

# CPU seconds (user and system) used so far by a process and its children's processes (nginx's
# worker), counting all their threads.
cpu_seconds() {
  local total=0 pid ticks
  for pid in "$1" $(pgrep -P "$1" || true); do
    ticks=$(awk '{ print $14 + $15 }' "/proc/$pid/stat" 2>/dev/null || echo 0)
    total=$((total + ticks))
  done
  awk -v t="$total" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.3f", t / hz }'
}

# wrk's completed requests per second; "close" asks for a new connection per request.
run_wrk() {  # port path connections [close]
  local extra=()
  [[ ${4:-} == close ]] && extra=(-H "Connection: close")
  local threads=$((client_threads < $3 ? client_threads : $3))
  taskset -c "$client_cpus" wrk -t "$threads" -c "$3" -d "${seconds}s" "${extra[@]}" \
    "http://127.0.0.1:$1$2" >"$work/wrk.out"
  if grep -q "Non-2xx\|Socket errors" "$work/wrk.out"; then
    echo "compare-nginx: wrk met errors:" >&2
    cat "$work/wrk.out" >&2
  fi
  awk '/requests in/ { gsub(/s,/, "", $4); printf "%.1f", $1 / $4 }' "$work/wrk.out"
}

# One run of one kind for one server; prints its figures. small-ka: requests per second;
# small-close: requests per second and server CPU microseconds per request (what a connection
# costs, whatever share of the processors the server got); medium: requests per second and CPU
# seconds per GB; large: MiB per second and CPU seconds per GB.
measure() {  # port pid kind
  local before after rps
  case $3 in
    small-ka) run_wrk "$1" "/blobs/$small" "$connections" ;;
    small-close)
      before=$(cpu_seconds "$2")
      rps=$(run_wrk "$1" "/blobs/$small" "$connections" close)
      after=$(cpu_seconds "$2")
      awk -v r="$rps" -v b="$before" -v a="$after" -v s="$seconds" 'BEGIN {
        printf "%s %.1f", r, (r > 0 ? (a - b) * 1e6 / (r * s) : 0)
      }' ;;
    medium | large)
      before=$(cpu_seconds "$2")
      if [[ $3 == medium ]]; then rps=$(run_wrk "$1" "/blobs/$medium" 8); else rps=$(run_wrk "$1" "/blobs/$large" 1); fi
      after=$(cpu_seconds "$2")
      awk -v r="$rps" -v b="$before" -v a="$after" -v s="$seconds" -v mib="$([[ $3 == medium ]] && echo 1 || echo 64)" 'BEGIN {
        gb = r * s * mib / 1024
        printf "%s %.3f", (mib == 1 ? r : sprintf("%.1f", r * mib)), (gb > 0 ? (a - b) / gb : 0)
      }' ;;
  esac
}

names=("1 KiB keep-alive, req/s" "1 KiB new connections, req/s" "1 KiB new connections, CPU us/req"
       "1 MiB blob, req/s" "1 MiB blob, CPU s per GB" "64 MiB blob, MiB/s" "64 MiB blob, CPU s per GB")
echo "servers on CPUs $server_cpus (nginx: one worker), wrk on CPUs $client_cpus; $rounds rounds of ${seconds} s runs"
echo "1 KiB blob over $connections connections, 1 MiB blob over 8, 64 MiB blob over 1"
: >"$work/ratios"
for round in $(seq "$rounds"); do
  # The servers take turns kind by kind, so that both meet much the same load from the rest of
  # the machine; which goes first alternates between kinds and rounds.
  m="" n="" turn=$round
  for kind in small-ka small-close medium large; do
    if ((turn++ % 2)); then
      m+=" $(measure "$mirror_port" "$mirror_pid" "$kind")"; n+=" $(measure "$nginx_port" "$nginx_pid" "$kind")"
    else
      n+=" $(measure "$nginx_port" "$nginx_pid" "$kind")"; m+=" $(measure "$mirror_port" "$mirror_pid" "$kind")"
    fi
  done
  read -r -a mv <<<"$m"
  read -r -a nv <<<"$n"
  echo
  printf 'round %s %-26s %14s %14s %8s\n' "$round" "" "brenvik-mirror" "nginx" "ratio"
  for i in "${!names[@]}"; do
    ratio=$(awk -v a="${mv[$i]}" -v b="${nv[$i]}" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    printf '        %-32s %14s %14s %8s\n' "${names[$i]}" "${mv[$i]}" "${nv[$i]}" "$ratio"
    echo "$i $ratio" >>"$work/ratios"
  done
done

echo
# The goals on the medians: new connections at least as fast as nginx's, and no more processor
# time per GB sent than nginx's (both send a body's range from the file in one kernel call).
goal_tests=("" ">=" "" "" "<=" "" "<=")
goal_values=("" 1.00 "" "" 1.00 "" 1.00)
printf '%-34s %8s %8s %8s   %s\n' "ratio mirror / nginx" "min" "median" "max" "goal"
for i in "${!names[@]}"; do
  awk -v i="$i" '$1 == i { print $2 }' "$work/ratios" | sort -g |
    awk -v name="${names[$i]}" -v test="${goal_tests[$i]}" -v goal="${goal_values[$i]}" '{ v[NR] = $1 } END {
      median = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      verdict = ""
      if (test != "") {
        met = test == ">=" ? median >= goal : median <= goal
        verdict = sprintf("goal %s %.2f: %s", test, goal, met ? "met" : "missed")
      }
      printf "%-34s %8.2f %8.2f %8.2f   %s\n", name, v[1], median, v[NR], verdict
    }'
done

# Floods: FLOOD connections hold their connection for FLOOD_SECONDS, either silent (they send
# nothing) or slow (they send a request head one byte a second, never ending it). Meanwhile a
# normal client asks for the 1 KiB blob again and again, each time on a new connection with a
# 2 s time-out, from the third second on; the share of its requests answered with 200 is the
# figure. At the limit the mirror ends the connection that has waited longest for a head to
# make room, as nginx reuses its connections that wait.
flood_seconds=${FLOOD_SECONDS:-10}
cat >"$work/flood.py" <<'PY'
import socket, sys, time
port, count, duration, kind = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
# A head that never ends: the request line, then a field whose value grows a byte a second.
start = b"GET / HTTP/1.1\r\nX-Slow: "
conns = []
for _ in range(count):
    try:
        conns.append(socket.create_connection(("127.0.0.1", port)))
    except OSError:
        break
end = time.time() + duration
i = 0
while time.time() < end:
    if kind == "slow":
        byte = start[i:i + 1] or b"a"
        for c in conns:
            try:
                c.send(byte)
            except OSError:
                pass
    i += 1
    time.sleep(1)
PY
cat >"$work/probe.py" <<'PY'
import socket, sys, time
port, path, duration = int(sys.argv[1]), sys.argv[2], float(sys.argv[3])
request = ("GET %s HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n" % path).encode()
asked = served = 0
end = time.time() + duration
while time.time() < end:
    asked += 1
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2) as c:
            c.settimeout(2)
            c.sendall(request)
            answer = b""
            while True:
                piece = c.recv(65536)
                if not piece:
                    break
                answer += piece
            if answer.startswith(b"HTTP/1.1 200 "):
                served += 1
    except OSError:
        pass
    time.sleep(0.05)
print("%d %d" % (served, asked))
PY
flood_share() {  # port kind: prints "served asked"
  taskset -c "$client_cpus" python3 "$work/flood.py" "$1" "$flood" "$flood_seconds" "$2" &
  local flood_pid=$!
  sleep 3
  taskset -c "$client_cpus" python3 "$work/probe.py" "$1" "/blobs/$small" $((flood_seconds - 4))
  kill "$flood_pid" 2>/dev/null || true
  wait "$flood_pid" 2>/dev/null || true
  sleep 1
}
echo
echo "floods of $flood connections for $flood_seconds s; share of a normal client's requests answered meanwhile"
printf '%-40s %14s %14s %8s\n' "" "brenvik-mirror" "nginx" "ratio"
for kind in silent slow; do
  read -r m_served m_asked <<<"$(flood_share "$mirror_port" "$kind")"
  read -r n_served n_asked <<<"$(flood_share "$nginx_port" "$kind")"
  awk -v k="$kind" -v ms="$m_served" -v ma="$m_asked" -v ns="$n_served" -v na="$n_asked" 'BEGIN {
    m = ma > 0 ? ms / ma : 0; n = na > 0 ? ns / na : 0
    label = (k == "silent" ? "silent connections" : "byte-a-second heads")
    ratio = n > 0 ? m / n : 0
    printf "%-40s %8d/%-5d %8d/%-5d %8.2f   goal >= 0.90: %s\n", label ", served/asked", ms, ma, ns, na, ratio,
      (ratio >= 0.90 ? "met" : "missed")
  }'
done
