#!/bin/bash
# Start → first paint of norv-suite's window as a user starts it, against a
# bare WebKitGTK window showing an empty page, on a private X display and
# session bus.
#
#   bench/first_paint.sh [BUILD_DIR]      ROUNDS=7 to change the runs
#
# Xvfb has no GPU, so WebKit's compositing is off as in the window tests;
# COMPOSITING=1 keeps it on (then drawn with software GL). Both windows
# share one home for the whole run, so every measured start finds the
# caches and stores of the starts before it, as a user's does.
set -euo pipefail
build=$(realpath "${1:-build}")
bin="$build/bench/first_paint_bench"
probe="$build/bench/first_paint_probe.so"
program="$build/norv-suite"
for f in "$bin" "$probe" "$program"; do
  [ -e "$f" ] || { echo "no $f: build first" >&2; exit 1; }
done
for tool in xvfb-run dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps installs it)" >&2; exit 1; }
done
home=$(mktemp -d /tmp/norv-paint-home-XXXXXX)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
  XDG_STATE_HOME="$home/state"
export GDK_BACKEND=x11 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory LIBGL_ALWAYS_SOFTWARE=1
[ "${COMPOSITING:-0}" = 1 ] || export WEBKIT_DISABLE_COMPOSITING_MODE=1
xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$bin" "$probe" "$program" "${ROUNDS:-7}"
