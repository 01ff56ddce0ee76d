#!/usr/bin/env bash
# Installs the build into a temporary prefix, moves the prefix, and uses it
# from there as an integrator would: sgihost --version, a save, a probe and
# a load through the installed module. The moved tree must not reach into
# the build or source folder for anything (the dynamic loader's trace says
# where every library came from), and the host kernel installed must be the
# one without the test controls.
#
#   install_test.sh BUILD_DIR SOURCE_DIR LIBDIR VERSION CC CXX
set -euo pipefail

build=$(cd "$1" && pwd) source=$(cd "$2" && pwd) libdir=$3 version=$4 cc=$5 cxx=$6
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/sgifilter-install.XXXXXX")
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

cmake --install "$build" --prefix "$work/installed" >"$work/install.log" || {
    cat "$work/install.log"
    exit 1
}
mv "$work/installed" "$work/moved"
prefix=$work/moved

# The tree, file by file.
expected="bin/sgihost
include/sgifilter/host_abi.h
$libdir/sgifilter/libhostkernel.so.1
$libdir/sgifilter/libhostkernel.so.$version
$libdir/sgifilter/libsgifilter.so
$libdir/sgifilter/libsgiloader.so.1
$libdir/sgifilter/libsgiloader.so.$version
share/bash-completion/completions/sgihost
share/doc/sgifilter/README.md
share/man/man1/sgihost.1"
actual=$(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)
if [ "$actual" != "$(LC_ALL=C sort <<<"$expected")" ]; then
    fail "the installed files differ (expected < > installed):"
    diff <(LC_ALL=C sort <<<"$expected") <(echo "$actual") | grep '^[<>]' || true
fi

"$here/check_runpaths.sh" "$prefix" || fail "a run path of the installed tree is not relative"

# (Output read whole before grep: with pipefail, grep -q ending a pipe early
# can fail the pipe it matched in.)
exports=$(nm -D --defined-only "$prefix/$libdir/sgifilter/libhostkernel.so.1")
if grep -q hostTest <<<"$exports"; then
    fail "the installed host kernel exports test controls: $(grep -o 'hostTest[A-Za-z]*' <<<"$exports" | tr '\n' ' ')"
fi
grep -qw hostOpen <<<"$exports" || fail "the installed host kernel does not export hostOpen"

# Nothing from the environment may point back at the build.
run() { env -u LD_LIBRARY_PATH -u LD_PRELOAD -u SGIHOST_MODULE "$@"; }

cd "$work"
run LD_DEBUG=libs LD_DEBUG_OUTPUT="$work/ld" "$prefix/bin/sgihost" --version >"$work/version.out" 2>&1 ||
    fail "sgihost --version exited with $?: $(cat "$work/version.out")"
grep -qx "sgihost $version" "$work/version.out" || fail "sgihost --version printed: $(cat "$work/version.out")"
grep -qx "module: $prefix/bin/../$libdir/sgifilter/libsgifilter.so" "$work/version.out" ||
    fail "sgihost did not load the installed module: $(cat "$work/version.out")"
trace=$(cat "$work"/ld.*)
if grep -F -e "$build" -e "$source" <<<"$trace"; then
    fail "the moved tree reached into the build or source folder (above: the dynamic loader's trace)"
fi
for library in libsgifilter.so libhostkernel.so.1 libsgiloader.so.1; do
    grep -qF "calling init: $prefix/bin/../$libdir/sgifilter/$library" <<<"$trace" ||
        fail "$library was not loaded from the moved tree"
done

# A save, a probe and a load through the installed module.
if run "$prefix/bin/sgihost" demo-picture picture.png --size 37x21 &&
    run "$prefix/bin/sgihost" save picture.png picture.sgi --rle &&
    run "$prefix/bin/sgihost" info picture.sgi >info.out &&
    run "$prefix/bin/sgihost" load picture.sgi back.png &&
    run "$prefix/bin/sgihost" compare picture.png back.png >compare.out; then
    grep -q '37 x 21' info.out || fail "sgihost info: $(cat info.out)"
else
    fail "a save, probe, load and compare through the installed module failed"
fi

# The header compiles on its own, in C and C++, against the installed tree
# alone: it includes nothing of ours.
echo '#include <sgifilter/host_abi.h>' >header.c
"$cc" -std=c11 -Wall -Wextra -Werror -fsyntax-only -I "$prefix/include" header.c ||
    fail "the installed header does not compile as C"
"$cxx" -std=c++17 -Wall -Wextra -Werror -fsyntax-only -I "$prefix/include" -x c++ header.c ||
    fail "the installed header does not compile as C++"

if [ "$failures" -gt 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "installed, moved and used from $prefix"
