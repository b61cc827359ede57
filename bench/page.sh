#!/usr/bin/env bash
# The page at 50, 500 and 5,000 catalogue entries in chromium against a
# plain page inserting the same card markup (bench/page_scale.mjs).
#   bench/page.sh [BUILD_DIR]      ENTRIES="50 500 5000" RUNS=3
set -euo pipefail
build=$(realpath "${1:-build}")
cd "$(dirname "$0")/.."
cmake --build "$build" --target page_server -j "$(nproc)" >/dev/null
PAGE_SERVER="$build/tests/page/page_server" node bench/page_scale.mjs
