#!/bin/bash
# Installs a zip app from a loopback HTTPS server with norv-suite --install,
# against the same work done by curl -o, openssl dgst -sha256 and bsdtar -xf
# in the same run. Prints the time ratio and our peak RSS for each size.
#
#   bench/install.sh [BUILD_DIR]      SIZES="64 256" FILES=20000 ROUNDS=3 to change the runs
#
# A size is one file of that many MiB; FILES adds a zip of that many small
# files (1-4 KiB each). FILES=0 leaves it out.
#
# norv-suite trusts only the system CA store, so it runs as root inside its
# own mount namespace with a bundle holding the bench CA mounted over it.
set -euo pipefail

build=$(realpath "${1:-build}")
sizes=${SIZES:-"64 256"}
files=${FILES:-20000}
rounds=${ROUNDS:-3}
bin="$build/norv-suite"
here=$(cd "$(dirname "$0")" && pwd)
system_bundle=/etc/ssl/certs/ca-certificates.crt

[ -x "$bin" ] || { echo "no $bin: build first" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "needs root (unshare --mount) to let norv-suite trust the bench CA" >&2; exit 1; }

work=$(mktemp -d /tmp/norv-bench-XXXXXX)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=norv-bench-ca 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj /CN=127.0.0.1 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' > san.ext
openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 2 -extfile san.ext 2>/dev/null
cat "$system_bundle" ca.pem > bundle.pem

g++ -O2 -std=c++17 "$here/install_server.cpp" -o server $(pkg-config --cflags --libs cpp-httplib openssl) -pthread
mkdir www
./server srv.pem srv.key www port &
server_pid=$!
for _ in $(seq 50); do [ -s port ] && break; sleep 0.1; done
port=$(cat port)

# seconds and peak kilobytes of one command
measure() { /usr/bin/time -f "%e %M" -o m.txt "$@" > /dev/null 2> err.txt || { cat err.txt >&2; exit 1; }; cat m.txt; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

printf '%-11s %12s %12s %8s %14s\n' zip "norv-suite s" "baseline s" ratio "peak RSS MiB"
cases="$sizes"
[ "$files" -gt 0 ] && cases="$cases files"
for size in $cases; do
  rm -rf src && mkdir -p "src/Bench App"
  if [ "$size" = files ]; then
    python3 - "src/Bench App" "$files" <<'PY'
import os, random, sys
root, n = sys.argv[1], int(sys.argv[2])
rnd = random.Random(7)
for i in range(n):
    d = os.path.join(root, "d%03d" % (i // 200))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%05d.dat" % i), "wb") as f:
        f.write(rnd.randbytes(rnd.randint(1024, 4096)))
PY
    size_label="${files}files"
  else
    head -c "$((size * 1024 * 1024))" /dev/urandom > "src/Bench App/data.bin"
    size_label="${size}MiB"
  fi
  printf 'MZ' > "src/Bench App/Bench App.exe"
  zip_name="bench-$size.zip"
  (cd src && zip -q -r "../www/$zip_name" "Bench App")
  bytes=$(stat -c %s "www/$zip_name")
  sha=$(sha256sum "www/$zip_name" | cut -c1-64)
  url="https://127.0.0.1:$port/$zip_name"
  cat > catalog.json <<JSON
{"schema":1,"entries":[{"id":"bench","name":"Bench App","kind":"app","mode":"download",
 "release":{"version":"1.0.0"},
 "targets":[{"platform":"windows-x86_64","kind":"zip","file":"$zip_name","url":"$url","size":$bytes,"sha256":"$sha"}]}]}
JSON
  ours=() base=() rss=()
  for _ in $(seq "$rounds"); do
    rm -rf apps local
    read -r t m < <(measure env -i PATH="$PATH" HOME="$work" LOCALAPPDATA="$work/local" \
      NORV_LIBRARY_INSTALL_ROOT="$work/apps" NORV_LIBRARY_CATALOG="$work/catalog.json" NORV_LIBRARY_NO_LIVE=1 \
      unshare --mount sh -c 'mount --bind "$0" '"$system_bundle"' && exec "$@"' "$work/bundle.pem" \
      "$bin" --install bench)
    [ -f "apps/Bench App/.norv-library.json" ] || { echo "install did not finish" >&2; exit 1; }
    ours+=("$t") rss+=("$m")
    rm -rf out dl.zip
    start=$(date +%s.%N)
    curl -sS --fail --cacert ca.pem -o dl.zip "$url"
    openssl dgst -sha256 dl.zip > /dev/null
    mkdir out && bsdtar -xf dl.zip -C out
    end=$(date +%s.%N)
    base+=("$(echo "$end - $start" | bc -l)")
  done
  o=$(printf '%s\n' "${ours[@]}" | median)
  b=$(printf '%s\n' "${base[@]}" | median)
  r=$(printf '%s\n' "${rss[@]}" | median)
  printf '%-11s %12.3f %12.3f %8.2f %14.1f\n' "$size_label" "$o" "$b" "$(echo "$o / $b" | bc -l)" "$(echo "$r / 1024" | bc -l)"
done
