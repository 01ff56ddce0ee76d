#!/usr/bin/env bash
# Installs the Debian package on this machine with apt-get, as a user does,
# uses it with no step by hand, purges it, and checks that the machine is as
# it was. It changes the system, so it runs only when asked: with
# SGI_TEST_SYSTEM_INSTALL=1, as root (CI sets it on its fresh machine);
# otherwise it is skipped (77). It refuses to start where sgifilter is
# installed already, since it could not leave that as it was.
#
# Installed, with nothing run by hand: gdk-pixbuf's trigger has put the
# loader in the system's loaders cache, and gdk-pixbuf-thumbnailer (as the
# thumbnailer entry runs it) and gdk-pixbuf through python3-gi open SGI
# files by name and by their bytes alone; shared-mime-info's trigger has
# put the MIME entries in the database, so that gio names a .bw file and
# SGI bytes without a name image/x-sgi (file(1) is not asked: it reads
# libmagic's own database, to which no package may add); sgihost --version
# and man sgihost work. Purged: no file of the package is left, nor a
# folder it made; the loaders cache, the MIME database and the list of
# installed packages are byte for byte what they were.
#
#   system_install_test.sh DEB_DIR VERSION LIBDIR [LOADERS_DIR]
set -euo pipefail

debs=$1 version=$2 libdir=$3 loaders=${4:-}

if [ "${SGI_TEST_SYSTEM_INSTALL:-}" != 1 ]; then
    echo "skipped: installs the package on this machine; SGI_TEST_SYSTEM_INSTALL=1 (as root) runs it"
    exit 77
fi
if [ "$(id -u)" != 0 ]; then
    echo "SGI_TEST_SYSTEM_INSTALL=1, but apt-get needs root"
    exit 1
fi
if dpkg-query -W -f='${db:Status-Status}' sgifilter 2>/dev/null | grep -qvx not-installed; then
    echo "sgifilter is installed on this machine already: the test could not leave it as it is (apt-get purge sgifilter first)"
    exit 1
fi
shopt -s nullglob
found=("$debs"/sgifilter_"$version"-*_"$(dpkg --print-architecture)".deb)
[ ${#found[@]} = 1 ] || {
    echo "no single package of version $version in $debs: ${found[*]}"
    exit 1
}
deb=${found[0]}

work=$(mktemp -d "${TMPDIR:-/tmp}/sgifilter-system.XXXXXX")
# apt reads a local package as its own unprivileged user.
chmod 755 "$work"
cp "$deb" "$work/"
deb=$work/$(basename "$deb")

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

apt() {
    DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=300 "$@" >>"$work/apt.log" 2>&1 || {
        cat "$work/apt.log"
        return 1
    }
}
purge() {
    if dpkg-query -W -f='${db:Status-Status}' sgifilter 2>/dev/null | grep -qvx not-installed; then
        apt purge sgifilter
    fi
}
# Whatever happens, the package goes.
trap 'purge || echo "FAIL: apt-get purge sgifilter failed"; rm -rf "$work"' EXIT

# Nothing from the environment may stand between the programs and the
# system's own caches and databases.
clean=(env -u GDK_PIXBUF_MODULE_FILE -u XDG_DATA_DIRS -u XDG_DATA_HOME -u LD_LIBRARY_PATH -u LD_PRELOAD
    -u SGIHOST_MODULE HOME="$work")
cache=$(pkg-config --variable=gdk_pixbuf_cache_file gdk-pixbuf-2.0)
mime=/usr/share/mime
packages() { dpkg-query -W -f='${binary:Package} ${Version} ${db:Status-Abbrev}\n' | LC_ALL=C sort; }
# The MIME database that update-mime-database makes (its sources, in
# packages/, are the packages' files).
mimeDatabase() { (cd "$mime" && find . -type f ! -path './packages/*' -print0 | LC_ALL=C sort -z | xargs -0 sha256sum); }
contentType() { "${clean[@]}" gio info -a standard::content-type "$1" | sed -n 's/^ *standard::content-type: //p'; }
formats() {
    "${clean[@]}" /usr/bin/python3 -c '
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
print(" ".join(sorted(f.get_name() for f in GdkPixbuf.Pixbuf.get_formats())))'
}

packages >"$work/packages.before"
cp "$cache" "$work/cache.before"
mimeDatabase >"$work/mime.before"
# The package's folders that are there already, and stay.
dpkg-deb --contents "$deb" | awk '$1 ~ /^d/ { sub(/^\.\//, "/", $6); sub(/\/$/, "", $6); print $6 }' >"$work/folders"
while read -r folder; do [ -d "$folder" ] && echo "$folder"; done <"$work/folders" >"$work/folders.before"
formats >"$work/formats.before"

# What the install would bring with it: the machine must be left as it
# was, and a purge of the package alone takes nothing else away, so a
# package the machine lacks is a refusal here, before anything changes.
would=$(apt-get -s install --no-install-recommends "$deb" 2>&1 | sed -n 's/^Inst \([^ ]*\).*/\1/p' | grep -vx sgifilter || true)
if [ -n "$would" ]; then
    echo "the install would also bring: $(tr '\n' ' ' <<<"$would")(install them first, or run on a machine that has them)"
    exit 1
fi

apt install --no-install-recommends "$deb" || {
    echo "apt-get install $deb failed"
    exit 1
}
packages >"$work/packages.installed"
added=$(diff "$work/packages.before" "$work/packages.installed" | sed -n 's/^> //p' || true)
[[ $added == "sgifilter $version-"*" ii " ]] || fail "the install changed other packages too: $added"

# sgihost, its manual, and pictures made by it.
cd "$work"
got=$("${clean[@]}" sgihost --version 2>&1) || fail "sgihost --version: $got"
grep -qx "sgihost $version" <<<"$got" || fail "sgihost --version printed: $got"
grep -qx "module: /usr/bin/../$libdir/sgifilter/libsgifilter.so" <<<"$got" ||
    fail "sgihost did not load the installed module: $got"
manual=$("${clean[@]}" MANPAGER=cat MANWIDTH=80 man sgihost 2>&1) || fail "man sgihost: $manual"
grep -q 'sgihost - ' <<<"$manual" || fail "man sgihost shows no manual: $(head -n 5 <<<"$manual")"
"${clean[@]}" sgihost demo-picture picture.png --size 37x21 -q &&
    "${clean[@]}" sgihost save picture.png picture.bw --rle -q && cp picture.bw nameless ||
    fail "the installed sgihost made no SGI file"

if [ -n "$loaders" ]; then
    [ -f "/usr/$loaders/libpixbufloader-sgi.so" ] || fail "the loader is not in gdk-pixbuf's folder /usr/$loaders"
    grep -qF "\"/usr/$loaders/libpixbufloader-sgi.so\"" "$cache" ||
        fail "gdk-pixbuf's trigger did not put the loader in $cache"
    grep -qw sgi <<<"$(formats)" || fail "gdk-pixbuf lists no sgi format: $(formats)"

    # The thumbnailer entry's command, as a file manager runs it.
    exec=$(sed -n 's/^Exec=//p' /usr/share/thumbnailers/sgifilter.thumbnailer)
    for file in picture.bw nameless; do
        rm -f thumbnail.png
        command=${exec//%s/32}
        command=${command//%u/file://$work/$file}
        command=${command//%o/$work/thumbnail.png}
        read -r -a words <<<"$command"
        if "${clean[@]}" "${words[@]}" >thumbnailer.out 2>&1 && [ -s thumbnail.png ]; then
            size=$("${clean[@]}" /usr/bin/python3 -c 'import sys; from PIL import Image; print("%dx%d" % Image.open(sys.argv[1]).size)' thumbnail.png)
            [ "$size" = 32x18 ] || fail "the thumbnail of $file is $size, not 32x18"
        else
            fail "the thumbnailer entry made no thumbnail of $file ($command): $(cat thumbnailer.out)"
        fi
    done

    # gdk-pixbuf itself, as every GTK program opens a file.
    opened=$("${clean[@]}" /usr/bin/python3 -c '
import sys, gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
for name in sys.argv[1:]:
    p = GdkPixbuf.Pixbuf.new_from_file(name)
    print(name, "%dx%d" % (p.get_width(), p.get_height()), GdkPixbuf.Pixbuf.get_file_info(name)[0].get_name())
' picture.bw nameless 2>&1) || fail "gdk-pixbuf cannot open the SGI files: $opened"
    [ "$opened" = $'picture.bw 37x21 sgi\nnameless 37x21 sgi' ] || fail "gdk-pixbuf opened: $opened"

    # The MIME database, by name and by the bytes alone.
    for file in picture.bw nameless; do
        type=$(contentType "$file")
        [ "$type" = image/x-sgi ] || fail "gio names $file $type, not image/x-sgi"
    done
fi

# Purged, nothing is left.
dpkg-query -L sgifilter >"$work/installed"
purge
while read -r file; do
    [ "$file" = /. ] && continue
    if [ -e "$file" ] || [ -L "$file" ]; then
        grep -qxF "$file" "$work/folders.before" || fail "left after the purge: $file"
    fi
done <"$work/installed"
packages >"$work/packages.after"
diff "$work/packages.before" "$work/packages.after" >/dev/null || fail "the list of packages differs after the purge: $(diff "$work/packages.before" "$work/packages.after")"
cmp -s "$work/cache.before" "$cache" || fail "$cache differs after the purge: $(diff "$work/cache.before" "$cache")"
mimeDatabase >"$work/mime.after"
diff "$work/mime.before" "$work/mime.after" >/dev/null || fail "the MIME database differs after the purge: $(diff "$work/mime.before" "$work/mime.after")"
formats >"$work/formats.after"
diff "$work/formats.before" "$work/formats.after" >/dev/null || fail "gdk-pixbuf's formats differ after the purge: $(cat "$work/formats.after")"
if grep -qw sgi "$work/formats.after"; then fail "gdk-pixbuf still lists the sgi format"; fi

if [ "$failures" -gt 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "installed $(basename "$deb") with apt-get, used it, purged it: the machine is as it was"
