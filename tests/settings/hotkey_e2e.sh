#!/usr/bin/env bash
# Presses the module's global hot key from outside the process, as a user at
# the keyboard would: hotkey_e2e.exe sets Ctrl+Alt+K and shows a window;
# xdotool focuses that window on the X display and types the combination;
# the program's callback must run.
#
#   tests/settings/hotkey_e2e.sh build/windows/tests/hotkey_e2e.exe
#
# Runs under its own Xvfb (xvfb-run -a) unless DISPLAY is set. With
# WINEPREFIX set (and WINEARCH, win32 unless said: a 64-bit program needs
# win64), it uses that prefix and leaves its wine server alone; without, it
# makes a prefix of its own under /tmp, starts and stops its server, and
# removes the prefix afterwards.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 path/to/hotkey_e2e.exe" >&2
  exit 2
fi
exe=$(realpath "$1")
timeout_s=${HOTKEY_E2E_TIMEOUT:-30}

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a "$0" "$@"
fi

export WINEDEBUG=-all WINEARCH=${WINEARCH:-win32}
own_prefix=0
if [ -z "${WINEPREFIX:-}" ]; then
  WINEPREFIX=$(mktemp -d /tmp/wine-hotkey-e2e.XXXXXX)
  own_prefix=1
fi
export WINEPREFIX
out=$(mktemp /tmp/hotkey-e2e-out.XXXXXX)
pid=

cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  if [ "$own_prefix" = 1 ]; then
    wineserver -k </dev/null >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
  fi
  rm -f "$out"
}
trap cleanup EXIT

if [ "$own_prefix" = 1 ]; then
  # Wine's background processes keep the stdio they were started with: give
  # them /dev/null, or a caller reading a pipe from this script waits for ever.
  wineserver -p </dev/null >/dev/null 2>&1
  wineboot -i </dev/null >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1
fi

wine "$exe" "$timeout_s" </dev/null >"$out" 2>&1 &
pid=$!

fail() {
  echo "hotkey_e2e: $*" >&2
  echo "--- program output:" >&2
  cat "$out" >&2
  exit 1
}

for _ in $(seq 1 $((timeout_s * 10))); do
  grep -q '^ready' "$out" && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended before it was ready"
  sleep 0.1
done
grep -q '^ready' "$out" || fail "the program was not ready within ${timeout_s} s"

title=$(sed -n 's/^ready //p' "$out" | head -n 1 | tr -d '\r')
window=$(timeout "$timeout_s" xdotool search --sync --onlyvisible --name "^${title}\$" | head -n 1) ||
  fail "no visible window named '$title' on $DISPLAY"
# The key reaches the program's WM_HOTKEY only through a Wine window that has
# the X focus.
xdotool windowfocus --sync "$window" key ctrl+alt+k

status=0
wait "$pid" || status=$?
pid=
[ "$status" = 0 ] || fail "the program exited with $status"
grep -q '^callback key=75 modifiers=3' "$out" || fail "the callback did not run as expected"
cat "$out"
echo "hotkey_e2e: passed"
