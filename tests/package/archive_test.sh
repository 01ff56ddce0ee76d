#!/usr/bin/env bash
# Runs cpack on the build into a temporary folder and checks the archive:
# its files, and that what it holds is what a host may be given.
#
#   archive_test.sh BUILD_DIR linux LIBDIR VERSION [LOADERS_DIR]
#   archive_test.sh BUILD_DIR win32|win64 OBJDUMP VERSION [sgihost]
#
# Linux: a .tar.gz of the installed tree; unpacked anywhere, its sgihost
# runs and loads its own module. Windows: a .zip with the stripped DLLs,
# sgihost.exe and the WIC codec sgiwic.dll when the build has the hosts
# ("sgihost" as fifth argument), the header, the README with docs/ and the
# licence; the DLLs pass the PE table check, and the host kernel packed is
# the one without the test controls. LOADERS_DIR is where the gdk-pixbuf
# loader lies in the tree, when the build has one.
set -euo pipefail

build=$(cd "$1" && pwd) kind=$2 tool=$3 version=$4 with_sgihost=${5:-}
here=$(cd "$(dirname "$0")" && pwd)

source "$here/installed_tree.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/sgifilter-cpack.XXXXXX")
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log"
    exit 1
}

case $kind in
linux)
    top=sgifilter-$version-Linux-$(uname -m)
    archive=$work/$top.tar.gz
    libdir=$tool loaders=${5:-}
    expected=$(installed_tree tree "$libdir" "$version" "$loaders")
    ;;
win32 | win64)
    top=sgifilter-$version-$kind
    archive=$work/$top.zip
    objdump=$tool
    listing=windows
    [ "$with_sgihost" = sgihost ] && listing=windows-hosts
    expected=$(installed_tree $listing "" "$version")
    ;;
*)
    echo "archive_test.sh: unknown kind $kind" >&2
    exit 2
    ;;
esac


[ -f "$archive" ] || {
    echo "cpack made no $(basename "$archive"):"
    ls "$work"
    cat "$work/cpack.log"
    exit 1
}
listed=$(cmake -E tar tf "$archive" | grep -v '/$' | LC_ALL=C sort)
if [ "$listed" != "$(sed "s|^|$top/|" <<<"$expected" | LC_ALL=C sort)" ]; then
    fail "$(basename "$archive") holds other files (expected < > packed):"
    diff <(sed "s|^|$top/|" <<<"$expected" | LC_ALL=C sort) <(echo "$listed") | grep '^[<>]' || true
fi

mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$archive")
tree=$work/unpacked/$top

case $kind in
linux)
    # (Output read whole before grep: with pipefail, grep -q ending a pipe
    # early can fail the pipe it matched in.)
    exports=$(nm -D --defined-only "$tree/$libdir/sgifilter/libhostkernel.so.1")
    if grep -q hostTest <<<"$exports"; then fail "the packed host kernel exports test controls"; fi
    "$here/check_runpaths.sh" "$tree" || fail "a run path in the archive is not relative"
    out=$(cd "$work" && env -u LD_LIBRARY_PATH -u SGIHOST_MODULE "$tree/bin/sgihost" --version 2>&1) ||
        fail "the packed sgihost --version failed: $out"
    grep -qx "module: $tree/bin/../$libdir/sgifilter/libsgifilter.so" <<<"$out" ||
        fail "the packed sgihost did not load the packed module: $out"
    ;;
*)
    dlls=$tree/bin
    exports=$("$objdump" -p "$dlls/hostkernel.dll")
    if grep -q hostTest <<<"$exports"; then fail "the packed hostkernel.dll exports test controls"; fi
    for dll in sgifilter.dll hostkernel.dll ${with_sgihost:+sgihost.exe sgiwic.dll}; do
        sections=$("$objdump" -h "$dlls/$dll")
        if grep -q '\.debug' <<<"$sections"; then
            fail "$dll carries debug sections: $(grep -o '\.debug_[a-z]*' <<<"$sections" | tr '\n' ' ')"
        fi
    done
    "$here/../windows/check_pe_tables.sh" "$objdump" "$dlls/sgifilter.dll" "$dlls/hostkernel.dll" "$version" ||
        fail "the packed DLLs do not pass the PE table check"
    ;;
esac

if [ "$failures" -gt 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "$(basename "$archive"): $(wc -l <<<"$listed") files, as expected"
