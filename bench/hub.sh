#!/usr/bin/env bash
# Hub sections against delayed loopback TLS fakes, as multiples of one delay.
# Usage: bench/hub.sh [build-dir]
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
cmake --build "$build" --target hub_bench -j 6 >/dev/null
"$build/bench/hub_bench"
