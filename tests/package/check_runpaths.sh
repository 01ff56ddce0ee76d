#!/usr/bin/env bash
# Every ELF file under DIR finds its libraries relative to itself only: each
# RUNPATH (or RPATH) entry starts with $ORIGIN. An absolute entry ties the
# file to the folder it was built in; an empty one means the current folder
# of whoever runs it.
#
#   check_runpaths.sh DIR...
set -euo pipefail

checked=0 failures=0
while IFS= read -r -d '' file; do
    [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ] || continue
    checked=$((checked + 1))
    while read -r tag path; do
        IFS=: read -r -a entries <<<"$path"
        # A trailing ':' leaves no field for read: count the separators.
        [ "${path: -1}" = : ] && entries+=("")
        for entry in "${entries[@]}"; do
            case $entry in
            '$ORIGIN' | '$ORIGIN/'* | '${ORIGIN}' | '${ORIGIN}/'*) ;;
            *)
                echo "$file: $tag entry '$entry' is not relative to \$ORIGIN ($tag $path)"
                failures=$((failures + 1))
                ;;
            esac
        done
    done < <(readelf -d "$file" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\1 \2/p')
done < <(find "$@" -type f -print0)

if [ "$checked" = 0 ]; then
    echo "no ELF files under $*"
    exit 1
fi
if [ "$failures" -gt 0 ]; then
    echo "$failures run path entries of $checked ELF files are not relative to \$ORIGIN"
    exit 1
fi
echo "$checked ELF files, every run path relative to \$ORIGIN"
