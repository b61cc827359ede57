#!/usr/bin/env bash
# How fast a command-line verb starts: norv-suite --version and --help
# against curl --version in the same run (hyperfine, min and median).
#   bench/start.sh [BUILD_DIR]      RUNS=50
set -euo pipefail
build=$(realpath "${1:-build}")
runs=${RUNS:-50}
cd "$(dirname "$0")/.."
cmake --build "$build" --target norv-suite -j "$(nproc)" >/dev/null
command -v hyperfine >/dev/null || { echo "hyperfine is not installed" >&2; exit 1; }
out=$(mktemp /tmp/norv-start-bench-XXXXXX.json)
trap 'rm -f "$out"' EXIT
hyperfine -N -w 5 -r "$runs" --export-json "$out" 'curl --version' "$build/norv-suite --version" \
  "$build/norv-suite --help" > /dev/null
python3 - "$out" <<'PY'
import json, statistics, sys
r = json.load(open(sys.argv[1]))["results"]
base = r[0]["times"]
bmin, bmed = min(base), statistics.median(base)
print(f"{'command':28} {'min ms':>8} {'median ms':>10} {'ratio min/med':>14}")
for x in r:
    t = x["times"]
    name = x["command"].split("/")[-1]
    print(f"{name:28} {min(t)*1e3:8.1f} {statistics.median(t)*1e3:10.1f} {min(t)/bmin:7.2f}/{statistics.median(t)/bmed:.2f}")
PY
