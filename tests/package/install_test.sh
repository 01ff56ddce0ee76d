#!/usr/bin/env bash
# Installs the build into a temporary prefix, moves the prefix, and uses it
# from there as an integrator would: sgihost --version, a save, a probe and
# a load through the installed module. The moved tree must not reach into
# the build or source folder for anything (the dynamic loader's trace says
# where every library came from), and the host kernel installed must be the
# one without the test controls. When the build has the gdk-pixbuf loader
# (LOADERS_DIR, its folder under the prefix), gdk-pixbuf's thumbnailer
# makes a thumbnail through the moved tree's loader, found in a loaders
# cache made there, and that loader reaches its module, host kernel and
# loader library in the moved tree by its RUNPATH.
#
#   install_test.sh BUILD_DIR SOURCE_DIR LIBDIR VERSION CC CXX [LOADERS_DIR]
set -euo pipefail

build=$(cd "$1" && pwd) source=$(cd "$2" && pwd) libdir=$3 version=$4 cc=$5 cxx=$6 loaders=${7:-}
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
source "$here/installed_tree.sh"
expected=$(installed_tree tree "$libdir" "$version" "$loaders")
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

# checkTrace WHO FOLDER: the dynamic loader's trace in $work/ld.* reaches
# nothing in the build or source folder, and WHO loaded the module, the
# host kernel and the loader library from FOLDER (an extended regular
# expression) of the moved tree.
checkTrace() {
    local who=$1 folder=$2 trace library
    trace=$(cat "$work"/ld.*)
    if grep -F -e "$build" -e "$source" <<<"$trace"; then
        fail "$who reached into the build or source folder (above: the dynamic loader's trace)"
    fi
    for library in libsgifilter.so libhostkernel.so.1 libsgiloader.so.1; do
        grep -qE "calling init: $folder/$library\$" <<<"$trace" || fail "$who did not load $library from the moved tree"
    done
}

# Nothing from the environment may point back at the build.
run() { env -u LD_LIBRARY_PATH -u LD_PRELOAD -u SGIHOST_MODULE "$@"; }

cd "$work"
run LD_DEBUG=libs LD_DEBUG_OUTPUT="$work/ld" "$prefix/bin/sgihost" --version >"$work/version.out" 2>&1 ||
    fail "sgihost --version exited with $?: $(cat "$work/version.out")"
grep -qx "sgihost $version" "$work/version.out" || fail "sgihost --version printed: $(cat "$work/version.out")"
grep -qx "module: $prefix/bin/../$libdir/sgifilter/libsgifilter.so" "$work/version.out" ||
    fail "sgihost did not load the installed module: $(cat "$work/version.out")"
checkTrace sgihost "$prefix/bin/\.\./$libdir/sgifilter"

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

# The gdk-pixbuf loader, used from the moved tree: a loader built with the
# address sanitizer needs its runtime preloaded in gdk-pixbuf's tools, and
# one built with the thread sanitizer cannot be loaded by them at all.
loader=$prefix/$loaders/libpixbufloader-sgi.so
undefined=$([ -n "$loaders" ] && nm -D --undefined-only "$loader" || true)
if [ -n "$loaders" ] && grep -q __tsan_init <<<"$undefined"; then
    echo "the loader is built with the thread sanitizer: not used from the moved tree"
elif [ -n "$loaders" ]; then
    tools=(env -u LD_LIBRARY_PATH -u LD_PRELOAD -u GDK_PIXBUF_MODULE_FILE)
    if grep -q __asan_init <<<"$undefined"; then
        tools+=(LD_PRELOAD="$("$cxx" -print-file-name="libclang_rt.asan-$(uname -m).so")" ASAN_OPTIONS=detect_leaks=0)
    fi
    "${tools[@]}" "$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)" "$loader" >loaders.cache ||
        fail "gdk-pixbuf-query-loaders cannot load the moved loader"
    rm -f "$work"/ld.*
    if "${tools[@]}" GDK_PIXBUF_MODULE_FILE="$work/loaders.cache" LD_DEBUG=libs LD_DEBUG_OUTPUT="$work/ld" \
        gdk-pixbuf-thumbnailer -s 16 picture.sgi thumbnail.png >thumbnailer.out 2>&1 && [ -s thumbnail.png ]; then
        # From $libdir/sgifilter, reached from the loaders folder.
        checkTrace "the gdk-pixbuf loader" "$prefix/$loaders/[./]*/sgifilter"
    else
        fail "gdk-pixbuf-thumbnailer made no thumbnail through the moved loader: $(cat thumbnailer.out)"
    fi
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
