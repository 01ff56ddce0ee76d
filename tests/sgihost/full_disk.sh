#!/bin/sh
# A full disk for the Windows build's tests to meet through Wine's drive Z:
# a tmpfs of 64 KiB at DIR, mounted (up) and taken away (down) around the
# suite. Where it cannot be mounted (not root, no permission to mount) DIR
# is left an ordinary folder, and the test that wants a full disk passes
# itself over.
#
#   full_disk.sh up|down DIR
set -u
dir=$2
case $1 in
up)
    mkdir -p "$dir"
    mountpoint -q "$dir" || mount -t tmpfs -o size=64k tmpfs "$dir" 2>/dev/null || true
    ;;
down)
    mountpoint -q "$dir" && umount "$dir"
    rmdir "$dir" 2>/dev/null
    ;;
esac
exit 0
