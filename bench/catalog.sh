#!/usr/bin/env bash
# Catalogue benchmarks: parse + amend throughput and parallel feed loading.
# Usage: bench/catalog.sh [build-dir]
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
cmake --build "$build" --target catalog_bench -j "$(nproc)" >/dev/null
"$build/bench/catalog_bench"
