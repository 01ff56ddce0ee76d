# The one list of the installed tree, sourced by the install, archive and
# Debian package tests: every file a tree of KIND holds, one a line,
# relative to its top.
#
#   installed_tree KIND LIBDIR VERSION [LOADERS_DIR]
#
# KIND: tree (cmake --install and the .tar.gz), deb (the Debian package,
# under usr/, its man page compressed, the licence in its copyright file),
# windows (a Windows .zip without the hosts) or windows-hosts (with them).
# LIBDIR and LOADERS_DIR are the install's folders under the prefix; the
# docs are what docs/ holds.

installed_tree_source=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

installed_tree() {
    local kind=$1 libdir=$2 version=$3 loaders=${4:-} doc docs=
    case $kind in
    tree | deb) docs=share/doc/sgifilter/ ;;
    esac
    {
        case $kind in
        tree | deb)
            echo bin/sgihost
            echo include/sgifilter/host_abi.h
            echo "$libdir/sgifilter/libhostkernel.so.1"
            echo "$libdir/sgifilter/libhostkernel.so.$version"
            echo "$libdir/sgifilter/libsgifilter.so"
            echo "$libdir/sgifilter/libsgiloader.so.1"
            echo "$libdir/sgifilter/libsgiloader.so.$version"
            echo share/bash-completion/completions/sgihost
            echo share/doc/sgifilter/README.md
            if [ -n "$loaders" ]; then
                echo "$loaders/libpixbufloader-sgi.so"
                echo share/mime/packages/sgifilter.xml
                echo share/thumbnailers/sgifilter.thumbnailer
            fi
            ;;
        windows | windows-hosts)
            echo LICENSE
            echo README.md
            echo bin/hostkernel.dll
            echo bin/sgifilter.dll
            echo include/sgifilter/host_abi.h
            if [ "$kind" = windows-hosts ]; then
                echo bin/sgihost.exe
                echo bin/sgiwic.dll
            fi
            ;;
        *)
            echo "installed_tree: unknown kind $kind" >&2
            return 2
            ;;
        esac
        case $kind in
        tree)
            echo share/doc/sgifilter/LICENSE
            echo share/man/man1/sgihost.1
            ;;
        deb)
            echo share/doc/sgifilter/changelog.Debian.gz
            echo share/doc/sgifilter/copyright
            echo share/lintian/overrides/sgifilter
            echo share/man/man1/sgihost.1.gz
            ;;
        esac
        for doc in "$installed_tree_source"/docs/*.md; do
            if [ -e "$doc" ]; then echo "${docs}docs/$(basename "$doc")"; fi
        done
    } | if [ "$kind" = deb ]; then sed 's|^|usr/|'; else cat; fi | LC_ALL=C sort
}
