#!/usr/bin/env bash
# Makes what the tests with the label pixbuf load pictures through, in
# OUT_DIR, leaving the system's own untouched: a loaders cache
# (GDK_PIXBUF_MODULE_FILE) of the system's loaders and the SGI loader, made
# by gdk-pixbuf-query-loaders as an installation makes it, and a MIME
# database (XDG_DATA_DIRS) holding the loader's entries.
#
#   loaders_cache.sh QUERY_LOADERS LOADERS_DIR LOADER MIME_PACKAGE OUT_DIR [PRELOAD]
#
# PRELOAD is the sanitizer runtime that a program built without it (the
# query tool) needs first to load a loader built with it.
set -euo pipefail
query=$1 loaders=$2 loader=$3 package=$4 out=$5 preload=${6:-}

rm -rf "$out"
mkdir -p "$out/mime/packages"
run=(env)
[ -n "$preload" ] && run+=(LD_PRELOAD="$preload" ASAN_OPTIONS=detect_leaks=0)
"${run[@]}" "$query" "$loaders"/*.so "$loader" >"$out/loaders.cache.new"
grep -qF "\"$loader\"" "$out/loaders.cache.new" || {
    echo "gdk-pixbuf-query-loaders did not list $loader:"
    cat "$out/loaders.cache.new"
    exit 1
}
mv "$out/loaders.cache.new" "$out/loaders.cache"
cp "$package" "$out/mime/packages/"
XDG_DATA_DIRS=$out update-mime-database "$out/mime"
echo "made $out/loaders.cache and $out/mime"
sed -n "\|\"$loader\"|,/^\$/p" "$out/loaders.cache"
