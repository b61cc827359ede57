#!/usr/bin/env bash
# norv-suite --scan offline (NORV_LIBRARY_NO_LIVE) over generated catalogues
# of ENTRIES entries with APPS installed apps each, against Python reading
# and writing the same catalogue with its json module, interleaved in the
# same run, with the peak resident size of each.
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

# Each run times one Python pass and one --scan pass, interleaved, and
# keeps their peak resident sizes (KiB, from GNU time).
stats() { sort -n | awk '{a[NR]=$1} END {printf "%.3f %.3f\n", a[1], a[int((NR+1)/2)]}'; }
once() {  # prints "seconds peak-KiB" of one run of a command
  local s e
  s=$(date +%s.%N)
  /usr/bin/time -f '%M' -o "$work/rss" "$@" > /dev/null
  e=$(date +%s.%N)
  echo "$(echo "$e - $s" | bc -l) $(cat "$work/rss")"
}

py='import json,sys; json.dump(json.load(open(sys.argv[1])), open("/dev/null","w"))'
printf '%-20s %14s %14s %14s %16s\n' "entries x apps" "--scan min/med" "python min/med" "ratio min/med" "peak MiB ours/py"
for apps in $apps_list; do
  root="$work/apps-$apps"
  mkdir -p "$root"
  for i in $(seq 0 $((apps - 1))); do
    d="$root/App $i"
    mkdir -p "$d"
    : > "$d/App $i.exe"
    printf '{"slug": "app-%05d", "name": "App %d", "version": "1.0.0", "exe": "App %d.exe", "kind": "zip", "sha256": null, "signing": null}' "$i" "$i" "$i" > "$d/.norv-library.json"
  done
  scan=(env -i PATH="$PATH" HOME="$work" LOCALAPPDATA="$work/local" NORV_LIBRARY_NO_LIVE=1
        NORV_LIBRARY_CATALOG="$work/catalog.json" NORV_LIBRARY_INSTALL_ROOT="$root" "$build/norv-suite" --scan)
  ot=() orss=() bt=() brss=()
  for _ in $(seq "$runs"); do
    read -r t m < <(once python3 -c "$py" "$work/catalog.json"); bt+=("$t"); brss+=("$m")
    read -r t m < <(once "${scan[@]}"); ot+=("$t"); orss+=("$m")
  done
  read -r bmin bmed < <(printf '%s\n' "${bt[@]}" | stats)
  read -r omin omed < <(printf '%s\n' "${ot[@]}" | stats)
  opeak=$(printf '%s\n' "${orss[@]}" | sort -n | tail -1)
  bpeak=$(printf '%s\n' "${brss[@]}" | sort -n | tail -1)
  "${scan[@]}" > "$work/scan.json"
  installed=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["installed_count"])' "$work/scan.json")
  printf '%-20s %14s %14s %14s %16s  (%s installed)\n' "$entries x $apps" "$omin/$omed" "$bmin/$bmed" \
    "$(echo "scale=2; $omin / $bmin" | bc -l)/$(echo "scale=2; $omed / $bmed" | bc -l)" \
    "$(echo "scale=1; $opeak / 1024" | bc -l)/$(echo "scale=1; $bpeak / 1024" | bc -l) = $(echo "scale=2; $opeak / $bpeak" | bc -l)" "$installed"
done
