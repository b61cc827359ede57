#!/usr/bin/env bash
# norv-suite --scan offline (NORV_LIBRARY_NO_LIVE) over generated catalogues
# of ENTRIES entries with APPS installed apps each, against Python reading
# and writing the same catalogue with its json module, in the same run.
#   bench/scan.sh [BUILD_DIR]      ENTRIES=4900 APPS="10 1000 3000" RUNS=5
set -euo pipefail
build=$(realpath "${1:-build}")
entries=${ENTRIES:-4900}
apps_list=${APPS:-"10 1000 3000"}
runs=${RUNS:-5}
cd "$(dirname "$0")/.."
cmake --build "$build" --target catalog_bench norv-suite -j "$(nproc)" >/dev/null
work=$(mktemp -d /tmp/norv-scan-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
"$build/bench/catalog_bench" entries "$entries" > "$work/catalog.json"

# min and median wall seconds of RUNS runs of a command
timed() {
  local t=()
  for _ in $(seq "$runs"); do
    local s e
    s=$(date +%s.%N)
    "$@" > /dev/null
    e=$(date +%s.%N)
    t+=("$(echo "$e - $s" | bc -l)")
  done
  printf '%s\n' "${t[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.3f %.3f\n", a[1], a[int((NR+1)/2)]}'
}

py='import json,sys; json.dump(json.load(open(sys.argv[1])), open("/dev/null","w"))'
read -r bmin bmed < <(timed python3 -c "$py" "$work/catalog.json")
printf '%-20s %14s %14s %14s\n' "entries x apps" "--scan min/med" "python min/med" "ratio min/med"
for apps in $apps_list; do
  root="$work/apps-$apps"
  mkdir -p "$root"
  for i in $(seq 0 $((apps - 1))); do
    d="$root/App $i"
    mkdir -p "$d"
    : > "$d/App $i.exe"
    printf '{"slug": "app-%05d", "name": "App %d", "version": "1.0.0", "exe": "App %d.exe", "kind": "zip", "sha256": null, "signing": null}' "$i" "$i" "$i" > "$d/.norv-library.json"
  done
  read -r omin omed < <(timed env -i PATH="$PATH" HOME="$work" LOCALAPPDATA="$work/local" NORV_LIBRARY_NO_LIVE=1 \
    NORV_LIBRARY_CATALOG="$work/catalog.json" NORV_LIBRARY_INSTALL_ROOT="$root" "$build/norv-suite" --scan)
  env -i PATH="$PATH" HOME="$work" LOCALAPPDATA="$work/local" NORV_LIBRARY_NO_LIVE=1 \
    NORV_LIBRARY_CATALOG="$work/catalog.json" NORV_LIBRARY_INSTALL_ROOT="$root" "$build/norv-suite" --scan > "$work/scan.json"
  installed=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["installed_count"])' "$work/scan.json")
  printf '%-20s %14s %14s %14s  (%s installed)\n' "$entries x $apps" "$omin/$omed" "$bmin/$bmed" \
    "$(echo "scale=2; $omin / $bmin" | bc -l)/$(echo "scale=2; $omed / $bmed" | bc -l)" "$installed"
done
