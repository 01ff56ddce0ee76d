#!/bin/sh
# Runs the cross build's Windows programs under Wine, in a prefix of the
# build's own (DIR/prefix): a 32-bit prefix for the 32-bit build, a 64-bit
# one (--arch win64) for the 64-bit build.
#
#   wine.sh [--arch win32|win64] DIR run PROGRAM [ARGS...]
#                          one program: ctest's emulator
#   wine.sh [--arch win32|win64] DIR session COMMAND [ARGS...]
#                          make the prefix, start Wine, run COMMAND (ctest),
#                          stop Wine
#
# A prefix's architecture is fixed when it is made, so each build has its
# own; a prefix made for the other architecture is made again.
#
# Two things hang a Wine run instead of failing it. A wine server or Wine
# background process (services, the desktop's explorer) keeps the standard
# output and error of whoever started it, so if a test starts one, the pipe
# that ctest reads that test's output from never closes. And a crash opens
# a dialog that waits for a click. The session therefore starts the server
# and the background processes itself, with stdio on /dev/null, before any
# test, and the prefix has the crash dialog turned off. Without a session
# each program starts its own server, which ends with it: slower, but safe.
set -eu

arch=win32
if [ "${1:-}" = --arch ]; then
    arch=${2:-}
    shift 2
fi
case $arch in
win32 | win64) ;;
*)
    echo "wine.sh: --arch takes win32 or win64, not '$arch'" >&2
    exit 2
    ;;
esac

mkdir -p "$1"
dir=$(cd "$1" && pwd)  # Wine takes only an absolute prefix
mode=$2
shift 2

export WINEPREFIX="$dir/prefix" WINEARCH=$arch WINEDEBUG=-all
# No Mono or Gecko installer (its dialog would wait on the Xvfb display) and
# no menu entries written into $HOME.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

quietly() { "$@" </dev/null >/dev/null 2>&1; }

make_prefix() {
    [ "$(cat "$dir/prefix.ready" 2>/dev/null)" = "$arch" ] && return 0
    # On a fresh build ctest may start several programs at once: one makes
    # the prefix, the others wait for it. (Wine must not inherit the lock.)
    exec 9>"$dir/prefix.lock"
    flock 9
    if [ "$(cat "$dir/prefix.ready" 2>/dev/null)" != "$arch" ]; then
        rm -rf "$WINEPREFIX"
        # The server writes the registry out when it ends: end it (rather
        # than wait the seconds Wine's services take to go idle) and wait.
        if ! { wine wineboot -i &&
            wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f &&
            { wineserver -k; wineserver -w; }; } </dev/null >"$dir/prefix.log" 2>&1 9>&-; then
            echo "wine.sh: cannot make the Wine prefix $WINEPREFIX:" >&2
            cat "$dir/prefix.log" >&2
            exit 1
        fi
        echo "$arch" >"$dir/prefix.ready"
    fi
    exec 9>&-
}

case $mode in
run)
    make_prefix
    exec wine "$@"
    ;;
session)
    make_prefix
    # The tests must use our server, not one still running from an earlier
    # program with that program's stdio.
    quietly wineserver -k || true
    quietly wineserver -p
    trap 'quietly wineserver -k || true' EXIT
    trap 'exit 130' INT TERM
    quietly wine wineboot
    status=0
    "$@" || status=$?
    exit $status
    ;;
*)
    echo "usage: $0 [--arch win32|win64] DIR run PROGRAM [ARGS...] | ... DIR session COMMAND [ARGS...]" >&2
    exit 2
    ;;
esac
