#!/usr/bin/env bash
# CPU of the program left alone, on a private X display and session bus with
# a StatusNotifier tray: its window shown, then hidden (unmapped), then
# closed into the tray; against a bare WebKitGTK window of the same size
# playing the same clip in a box the size of the Home stage, in the same run.
# The CPU is utime + stime (and those of reaped children) of every process
# of the program: itself, the copy it starts in the tray and WebKit's
# helpers, over IDLE_SECONDS of untouched time after SETTLE_SECONDS.
#
#   bench/idle.sh [BUILD_DIR]      IDLE_SECONDS=60 SETTLE_SECONDS=10
#
# Xvfb has no GPU, so WebKit's compositing is off as in the window tests;
# COMPOSITING=1 keeps it on (then drawn with software GL).
set -euo pipefail
build=$(realpath "${1:-build}")
src=$(cd "$(dirname "$0")/.." && pwd)
suite="$build/norv-suite"
bare="$build/bench/idle_bare_window"
clip="$src/dist-suite/motion/orbit.mp4"
width=1120 height=760
# The Home stage's clip box in a 1120 × 760 window.
box_width=${BOX_WIDTH:-850} box_height=${BOX_HEIGHT:-316}

if [ -z "${NORV_IDLE_INNER:-}" ]; then
  for f in "$suite" "$bare"; do [ -x "$f" ] || { echo "no $f: build first" >&2; exit 1; }; done
  for tool in xvfb-run dbus-run-session xdotool xwininfo gdbus import convert status-notifier-watcher \
    gtk-sni-tray-standalone; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps installs it)" >&2; exit 1; }
  done
  export NORV_IDLE_INNER=1
  # The session bus's own talk stays out of the figures; our errors go to fd 3.
  xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$0" "$build" 3>&2 2>/dev/null | grep -v '^SpiRegistry'
  exit "${PIPESTATUS[0]}"
fi
exec 2>&3 3>&-

secs=${IDLE_SECONDS:-60}
settle=${SETTLE_SECONDS:-10}
hz=$(getconf CLK_TCK)
work=$(mktemp -d /tmp/norv-idle-XXXXXX)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  # What the program started (the tray copy, WebKit's helpers) carries the mark.
  for p in $(marked "suite-$$") $(marked "bare-$$"); do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "idle: $*; no figure" >&2; [ -f "$work/suite.log" ] && tail -20 "$work/suite.log" >&2; exit 1; }

# Every live process that carries the mark in its environment.
marked() {
  grep -lzx "NORV_IDLE_MARK=$1" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 || true
}
# "pid ticks" for each marked process: its own CPU and that of its reaped children.
ticks() {
  local p stat rest
  for p in $(marked "$1"); do
    stat=$(cat "/proc/$p/stat" 2>/dev/null) || continue
    rest=${stat##*) }
    awk -v p="$p" '{ print p, $12 + $13 + $14 + $15 }' <<<"$rest"
  done
}
# CPU seconds of the marked processes over $secs: those that started meanwhile
# count from zero; one that ended meanwhile would take its time with it.
measure() {
  local before after
  before=$(ticks "$1")
  [ -n "$before" ] || fail "nothing of $1 runs"
  sleep "$secs"
  after=$(ticks "$1")
  awk -v hz="$hz" -v before="$before" -v after="$after" 'BEGIN {
    n = split(before, b, "\n"); for (i = 1; i <= n; i++) { split(b[i], f, " "); was[f[1]] = f[2] }
    m = split(after, a, "\n"); for (i = 1; i <= m; i++) { split(a[i], f, " "); now[f[1]] = f[2] }
    for (p in was) if (!(p in now)) { print "lost"; exit }
    for (p in now) t += now[p] - (p in was ? was[p] : 0)
    printf "%.2f\n", t / hz
  }'
}
until_true() {  # limit-in-seconds command...
  local limit=$1; shift
  local end=$((SECONDS + limit))
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.2
  done
}
windows_named() { xdotool search --onlyvisible --name "$1" 2>/dev/null || true; }
window_shown() { [ -n "$(windows_named "^Norv Suite$")" ]; }
# Gone, or a zombie waiting to be reaped.
ended() {
  local stat rest
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  rest=${stat##*) }
  [ "${rest:0:1}" = Z ]
}
unmapped() { xwininfo -id "$1" 2>/dev/null | grep -q "Map State: IsUnMapped"; }
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q "Map State: IsViewable"; }
tray_ready() {
  gdbus call --session --dest digital.norv.suite --object-path /org/ayatana/NotificationItem/main_tray/Menu \
    --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]' 2>/dev/null | grep -q "'Quit Norv Suite'"
}
host_registered() {
  gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher IsStatusNotifierHostRegistered \
    2>/dev/null | grep -q true
}
checked() {  # figure state
  case "$1" in ''|lost) fail "a process of the $2 state ended while it was measured" ;; esac
  echo "$1"
}

export GDK_BACKEND=x11 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory GIO_USE_VFS=local LIBGL_ALWAYS_SOFTWARE=1
[ "${COMPOSITING:-0}" = 1 ] || export WEBKIT_DISABLE_COMPOSITING_MODE=1
[ "$(id -u)" = 0 ] && export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1

status-notifier-watcher >/dev/null 2>&1 &
pids+=($!)
gtk-sni-tray-standalone >/dev/null 2>&1 &
pids+=($!)
until_true 30 host_registered || fail "the tray host did not register"

# The baseline.
NORV_IDLE_MARK="bare-$$" "$bare" "$width" "$height" "$clip" "$box_width" "$box_height" \
  >"$work/bare.out" 2>"$work/bare.err" &
bare_pid=$!
pids+=("$bare_pid")
until_true 90 grep -q playing "$work/bare.out" || fail "the bare window never played its clip: $(tail -3 "$work/bare.err")"
sleep "$settle"
bare_cpu=$(checked "$(measure "bare-$$")" bare)
kill "$bare_pid"
wait "$bare_pid" 2>/dev/null || true

# The program, in a home of its own, with the built-in catalogue and no feeds.
home="$work/home"
mkdir -p "$home"/{cache,config,data,run}
chmod 700 "$home/run"
(
  cd "$home"
  exec env HOME="$home" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
    XDG_RUNTIME_DIR="$home/run" NORV_LIBRARY_NO_LIVE=1 NORV_IDLE_MARK="suite-$$" "$suite" </dev/null
) >"$work/suite.log" 2>&1 &
first=$!
pids+=("$first")
until_true 90 window_shown || fail "the window never showed"
id=$(windows_named "^Norv Suite$" | head -1)
until_true 90 tray_ready || fail "the tray icon never answered"
sleep "$settle"
viewable "$id" || fail "the window is not shown"
import -window "$id" "$work/shown.png" && colours=$(convert "$work/shown.png" -format %k info:) ||
  fail "could not take a picture of the window"
[ "$colours" -gt 100 ] || fail "the window did not paint its page ($colours colours)"
shown_cpu=$(checked "$(measure "suite-$$")" shown)
viewable "$id" || fail "the window did not stay shown"

xdotool windowunmap "$id"
until_true 30 unmapped "$id" || fail "the window did not hide"
sleep "$settle"
hidden_cpu=$(checked "$(measure "suite-$$")" hidden)
unmapped "$id" || fail "the window did not stay hidden"

xdotool windowmap "$id"
until_true 30 viewable "$id" || fail "the window did not come back"
sleep 2
"$bare" --close "$id" || fail "could not ask the window to close"
until_true 60 ended "$first" || fail "closing the window did not end the first process"
wait "$first" || fail "the first process ended with status $?"
until_true 60 tray_ready || fail "the copy in the tray never answered"
copy=$(for p in $(marked "suite-$$"); do tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | grep -q -- "--background" && echo "$p"; done | head -1)
[ -n "$copy" ] || fail "no copy in the tray"
[ -z "$(windows_named "^Norv Suite$")" ] || fail "the copy in the tray shows a window"
sleep "$settle"
tray_cpu=$(checked "$(measure "suite-$$")" tray)
kill -0 "$copy" 2>/dev/null || fail "the copy in the tray ended"

awk -v secs="$secs" -v b="$bare_cpu" -v s="$shown_cpu" -v h="$hidden_cpu" -v t="$tray_cpu" \
  -v box="${box_width}x${box_height}" -v size="${width}x${height}" -v mode="$([ "${COMPOSITING:-0}" = 1 ] && echo on || echo off)" 'BEGIN {
  printf "CPU over %d s untouched, %s window, compositing %s\n", secs, size, mode
  printf "%-36s %8s %10s %8s\n", "state", "CPU s", "of a core", "ratio"
  printf "%-36s %8.2f %10.3f %8.3f\n", "bare WebKitGTK, clip in " box, b, b / secs, 1
  printf "%-36s %8.2f %10.3f %8.3f\n", "Norv Suite, shown", s, s / secs, s / b
  printf "%-36s %8.2f %10.3f %8.3f\n", "Norv Suite, hidden", h, h / secs, h / b
  printf "%-36s %8.2f %10.3f %8.3f\n", "Norv Suite, in the tray", t, t / secs, t / b
}'
