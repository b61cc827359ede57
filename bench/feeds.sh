#!/usr/bin/env bash
# Release feeds of ONE https host: FEEDS feeds on a loopback nginx speaking
# HTTP/2 that answers each after DELAY seconds. Interleaved in each run:
#   curl    `curl --parallel --http2` over the same addresses (the baseline)
#   load    live_catalog_load in-process, as production builds it
#   scan    the whole `norv-suite --scan` process
# The program trusts the server as it would any: the test authority is one
# more certificate in a copy of the system bundle, handed over by
# SSL_CERT_FILE (which the program reads as its system store).
# A figure is printed only for a run where every feed came back live.
#   bench/feeds.sh [BUILD_DIR]      FEEDS="128 1000" DELAY=0.2 RUNS=5
set -euo pipefail
build=$(realpath "${1:-build}")
feeds_list=${FEEDS:-"128 1000"}
delay=${DELAY:-0.2}
runs=${RUNS:-5}
cd "$(dirname "$0")/.."
echo_module=/usr/lib/nginx/modules/ngx_http_echo_module.so
if ! command -v nginx >/dev/null || [[ ! -f $echo_module ]]; then
  echo "feeds.sh: needs nginx and its echo module (scripts/install-deps)" >&2
  exit 1
fi
cmake --build "$build" --target catalog_bench norv-suite -j "$(nproc)" >/dev/null
work=$(mktemp -d /tmp/norv-feeds-bench-XXXXXX)
chmod 755 "$work"
nginx_pid=
cleanup() {
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The test authority and the server's certificate for 127.0.0.1.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=Norv bench CA" \
  -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
  -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n' > "$work/ext.cnf"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 2 \
  -extfile "$work/ext.cnf" -out "$work/server.pem" 2>/dev/null
system_bundle=/etc/ssl/certs/ca-certificates.crt
cat "$system_bundle" "$work/ca.pem" > "$work/bundle.pem"
certs=$(grep -c 'BEGIN CERTIFICATE' "$work/bundle.pem")

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
origin="https://127.0.0.1:$port"
mkdir -p "$work/tmp"
cat > "$work/nginx.conf" <<EOF
load_module $echo_module;
daemon off;
worker_processes 4;
worker_rlimit_nofile 16384;
pid $work/nginx.pid;
error_log $work/error.log warn;
events { worker_connections 8192; }
http {
  log_format conn '\$connection';
  access_log $work/access.log conn;
  client_body_temp_path $work/tmp/body;
  proxy_temp_path $work/tmp/proxy;
  fastcgi_temp_path $work/tmp/fastcgi;
  uwsgi_temp_path $work/tmp/uwsgi;
  scgi_temp_path $work/tmp/scgi;
  server {
    # Each worker takes its own share of the connections, as a host's
    # cores would: without it most land on one worker.
    listen 127.0.0.1:$port ssl http2 reuseport;
    ssl_certificate $work/server.pem;
    ssl_certificate_key $work/server.key;
    keepalive_requests 100000;
    location /feeds/ {
      default_type application/octet-stream;
      echo_sleep $delay;
      echo '{"release": {"version": "9.0"}, "delivery": {"targets": {"windows-x86_64": {"url": "https://dl.test/a.exe", "kind": "exe"}}}}';
    }
  }
}
EOF
nginx -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!
for _ in $(seq 50); do
  curl -s -o /dev/null --cacert "$work/ca.pem" "$origin/feeds/ready" && break
  sleep 0.1
done

# min and median of a list of numbers
stats() { sort -n | awk '{a[NR]=$1} END {if (NR == 0) print "- -"; else printf "%.3f %.3f\n", a[1], a[int((NR+1)/2)]}'; }
conns() { sort -u "$work/access.log" | wc -l; }

printf 'one host, %s certificates in the store, %s s per reply, %s runs\n' "$certs" "$delay" "$runs"
for feeds in $feeds_list; do
  python3 - "$work/catalog-$feeds.json" "$origin" "$feeds" <<'EOF'
import json, sys
path, origin, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
entries = [{"id": f"f{i:05}", "kind": "app", "mode": "download", "update": {"feed_url": f"{origin}/feeds/f{i}"},
            "targets": [{"platform": "windows-x86_64", "kind": "nsis", "url": "https://dl.test/o.exe"}]} for i in range(n)]
json.dump({"suite": "norv-suite", "entries": entries}, open(path, "w"))
EOF
  : > "$work/urls-$feeds.cfg"
  for i in $(seq 0 $((feeds - 1))); do printf 'url = "%s/feeds/f%d"\noutput = "/dev/null"\n' "$origin" "$i" >> "$work/urls-$feeds.cfg"; done
  run_env=(env -i PATH="$PATH" HOME="$work" LOCALAPPDATA="$work/local" SSL_CERT_FILE="$work/bundle.pem"
           NORV_LIBRARY_CATALOG="$work/catalog-$feeds.json" NORV_LIBRARY_INSTALL_ROOT="$work/apps")
  mkdir -p "$work/apps"
  t_curl=() t_load=() t_scan=() c_curl=() c_load=() c_scan=()
  declare -A bad=([curl]="" [load]="" [scan]="")
  for _ in $(seq "$runs"); do
    : > "$work/access.log"
    s=$(date +%s.%N)
    codes=$(curl --parallel --parallel-max 300 --http2 --cacert "$work/bundle.pem" -s --no-progress-meter -w '%{http_code}\n' -K "$work/urls-$feeds.cfg" | grep -c '^200$' || true)
    e=$(date +%s.%N)
    [[ $codes -eq $feeds ]] || bad[curl]+=" $codes"
    t_curl+=("$(echo "$e - $s" | bc -l)"); c_curl+=("$(conns)")

    : > "$work/access.log"
    read -r secs live total < <("${run_env[@]}" "$build/bench/catalog_bench" load)
    [[ $live -eq $feeds ]] || bad[load]+=" $live"
    t_load+=("$secs"); c_load+=("$(conns)")

    : > "$work/access.log"
    s=$(date +%s.%N)
    "${run_env[@]}" "$build/norv-suite" --scan > "$work/scan.json"
    e=$(date +%s.%N)
    live=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["live_count"])' "$work/scan.json")
    [[ $live -eq $feeds ]] || bad[scan]+=" $live"
    t_scan+=("$(echo "$e - $s" | bc -l)"); c_scan+=("$(conns)")
  done
  # A row only for a tool whose every run answered every feed; the ratio
  # to curl only when curl's did too.
  cmin= cmed=
  if [[ -n ${bad[curl]} ]]; then
    printf '%5s feeds  %-6s incomplete (answered:%s of %s), no figure\n' "$feeds" curl "${bad[curl]}" "$feeds"
  else
    read -r cmin cmed < <(printf '%s\n' "${t_curl[@]}" | stats)
    printf '%5s feeds  %-6s %s/%s s (min/med) = %.2f/%.2f x one delay, %s connections (max)\n' "$feeds" curl "$cmin" "$cmed" \
      "$(echo "$cmin / $delay" | bc -l)" "$(echo "$cmed / $delay" | bc -l)" "$(printf '%s\n' "${c_curl[@]}" | sort -n | tail -1)"
  fi
  for what in load scan; do
    if [[ -n ${bad[$what]} ]]; then
      printf '%5s feeds  %-6s incomplete (live:%s of %s), no figure\n' "$feeds" "$what" "${bad[$what]}" "$feeds"
      continue
    fi
    declare -n times="t_$what" counts="c_$what"
    read -r min med < <(printf '%s\n' "${times[@]}" | stats)
    vs_curl=""
    [[ -n $cmin ]] && vs_curl=$(printf ', %.2f/%.2f x curl' "$(echo "$min / $cmin" | bc -l)" "$(echo "$med / $cmed" | bc -l)")
    printf '%5s feeds  %-6s %s/%s s (min/med) = %.2f/%.2f x one delay%s, %s connections (max)\n' "$feeds" "$what" \
      "$min" "$med" "$(echo "$min / $delay" | bc -l)" "$(echo "$med / $delay" | bc -l)" "$vs_curl" \
      "$(printf '%s\n' "${counts[@]}" | sort -n | tail -1)"
    unset -n times counts
  done
  unset bad
done
