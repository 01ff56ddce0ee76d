#!/usr/bin/env bash
# Makes the Debian package with `cpack -G DEB` and checks it as Debian checks
# a package: its file name, its files, its fields (the dependencies found by
# dpkg-shlibdeps, not written by hand), the copyright file and changelog,
# every RUNPATH relative, and lintian with no error and no warning but those
# the package overrides with a reason (and no override left unused). The
# package's sgihost, unpacked anywhere, loads the module beside it. The
# package is left in OUT_DIR for package_system_install.
#
#   deb_test.sh BUILD_DIR OUT_DIR VERSION REVISION LIBDIR [LOADERS_DIR]
#
# Skipped (77) where the Debian tools are missing.
set -euo pipefail

build=$(cd "$1" && pwd) out=$2 version=$3 revision=$4 libdir=$5 loaders=${6:-}
here=$(cd "$(dirname "$0")" && pwd)

for tool in dpkg-deb dpkg-shlibdeps lintian; do
    command -v "$tool" >/dev/null || {
        echo "skipped: $tool is not installed (Debian: dpkg-dev, lintian)"
        exit 77
    }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/sgifilter-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

rm -rf "$out"
mkdir -p "$out"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/made" >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log"
    exit 1
}
name=sgifilter_$version-${revision}_$(dpkg --print-architecture).deb
deb=$work/made/$name
[ -f "$deb" ] || {
    echo "cpack made no $name:"
    ls "$work/made"
    cat "$work/cpack.log"
    exit 1
}

# The files, every one owned by root.
source "$here/installed_tree.sh"
expected=$(installed_tree deb "$libdir" "$version" "$loaders")
contents=$(dpkg-deb --contents "$deb")
listed=$(awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' <<<"$contents" | LC_ALL=C sort)
if [ "$listed" != "$(LC_ALL=C sort <<<"$expected")" ]; then
    fail "$name holds other files (expected < > packed):"
    diff <(LC_ALL=C sort <<<"$expected") <(echo "$listed") | grep '^[<>]' || true
fi
owners=$(awk '{ print $2 }' <<<"$contents" | sort -u)
[ "$owners" = root/root ] || fail "files not owned by root/root: $owners"

# The fields. Depends comes from dpkg-shlibdeps: versioned, and the loader's
# gdk-pixbuf among them when there is a loader.
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = sgifilter ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version-$revision" ] || fail "Version: $(field Version)"
[ "$(field Section)" = graphics ] || fail "Section: $(field Section)"
depends=$(field Depends)
grep -qE '(^|, )libc6 \(>= [0-9.]+\)' <<<"$depends" || fail "Depends has no versioned libc6: $depends"
if [ -n "$loaders" ]; then
    grep -qE '(^|, )libgdk-pixbuf-2\.0-0 \(>= ' <<<"$depends" || fail "Depends has no gdk-pixbuf: $depends"
fi
if grep -q sgifilter <<<"$depends"; then fail "the package depends on itself: $depends"; fi

# What Debian packages carry beside the files.
dpkg-deb --extract "$deb" "$work/tree"
doc=$work/tree/usr/share/doc/sgifilter
newest=$(gzip -dc "$doc/changelog.Debian.gz" | head -n 1)
[[ $newest == "sgifilter ($version-$revision) "* ]] || fail "the changelog's newest entry is not this version: $newest"
head -n 1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright file is not in the machine-readable format: $(head -n 1 "$doc/copyright")"
grep -qx 'Copyright: 2027 The sgifilter developers' "$doc/copyright" || fail "the copyright file names no holder"
grep -qx 'License: Expat' "$doc/copyright" || fail "the copyright file names no licence"
grep -q 'Permission is hereby granted, free of charge' "$doc/copyright" || fail "the copyright file lacks the licence's text"
gzip -dc "$work/tree/usr/share/man/man1/sgihost.1.gz" | grep -q '^\.TH SGIHOST 1' || fail "the packed manual page is not sgihost's"

"$here/check_runpaths.sh" "$work/tree" || fail "a run path in the package is not relative"
got=$(cd "$work" && env -u LD_LIBRARY_PATH -u SGIHOST_MODULE "$work/tree/usr/bin/sgihost" --version 2>&1) ||
    fail "the packed sgihost --version failed: $got"
grep -qx "module: $work/tree/usr/bin/../$libdir/sgifilter/libsgifilter.so" <<<"$got" ||
    fail "the packed sgihost did not load the packed module: $got"

# Lintian: no error, no warning that is not overridden, no override that
# nothing needs. (It warns when run as root; that line is its own.)
if ! lintian --fail-on error,warning --info --display-info "$deb" >"$work/lintian.out" 2>&1; then
    fail "lintian found errors or warnings:"
    cat "$work/lintian.out"
elif grep -E '^[IW]: .*(unused-override|mismatched-override)' "$work/lintian.out"; then
    fail "lintian's overrides do not match its findings (above)"
fi
echo "lintian:"
grep -v '^N:' "$work/lintian.out" | sed 's/^/  /' || true

cp "$deb" "$out/"
if [ "$failures" -gt 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "$name: $(wc -l <<<"$listed") files, Depends: $depends"
