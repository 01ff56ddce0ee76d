#!/usr/bin/env bash
# Checks the PE export and import tables of the built DLLs against the host
# boundary, as the host's loader will see them, in the 32-bit (PE32) and the
# 64-bit (PE32+) build alike:
#
#   check_pe_tables.sh OBJDUMP MODULE.dll HOSTKERNEL.dll VERSION
#
# - the module exports exactly DllMain @1, fltInfo @100, fltLoad @101 and
#   fltSave @102, under those plain names;
# - it imports from hostkernel.dll by ordinal only, and only the eleven
#   services; otherwise only the system DLLs that the static runtimes and
#   the window manager need;
# - hostkernel.dll exports each service at its ordinal, so that the
#   module's ordinals reach the routines they mean;
# - both carry a version resource of VERSION under their own file name,
#   with the copyright and licence (LegalCopyright);
# - both are of one width (PE32 or PE32+, named in the last line), since a
#   host loads its kernel library and the module into one process.
# Every difference is reported; the exit status is 1 if there is any.
set -euo pipefail

objdump=$1 module=$2 kernel=$3 version=$4

# The closed host library's services, by ordinal.
services="282 hostAllocate
283 hostFree
285 hostAllocateZeroed
181 hostOpen
182 hostRead
185 hostWrite
184 hostSeek
176 hostClose
310 hostPrepareGreyBitmap
327 hostSettingsStarting
98 hostSettingsMade"

module_exports="1 DllMain
100 fltInfo
101 fltLoad
102 fltSave"

# KERNEL32 and msvcrt for the C and C++ runtimes (linked statically, they
# need nothing else: no libgcc, libstdc++ or winpthread DLL), USER32 for the
# hot-key window, and the host's kernel library.
allowed_dlls="hostkernel.dll kernel32.dll msvcrt.dll user32.dll"

failures=0
fail() {
    echo "$(basename "$dll"): $*"
    failures=$((failures + 1))
}

# One line per table entry:
#   export ORDINAL NAME    (NAME "-" for an entry without a name)
#   import DLL ORDINAL -   (by ordinal)
#   import DLL HINT NAME   (by name)
# An import by ordinal is read from its thunk (the ordinal flag, bit 31 or
# 63, and the ordinal in the low 16 bits), since objdump prints the
# ordinal column in decimal for PE32 but in hexadecimal for PE32+.
tables() {
    "$objdump" -p "$1" | awk '
        function hex(s,    i, n) {
            n = 0
            s = tolower(s)
            for (i = 1; i <= length(s); i++) n = n * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
            return n
        }
        /^Export Address Table -- Ordinal Base/ { base = $NF; section = "eat"; next }
        /^\[Ordinal\/Name Pointer\] Table/ { section = "names"; next }
        /^[ \t]*DLL Name:/ { dll = $NF; section = "imports"; next }
        /^[ \t]*$/ { section = ""; next }
        section == "eat" && /Export RVA|Forwarder RVA/ {
            match($0, /\+base\[ *[0-9]+\]/)
            ordinal = substr($0, RSTART + 6, RLENGTH - 7) + 0
            if (!(ordinal in name)) name[ordinal] = "-"
            next
        }
        section == "names" && /^[ \t]*\[ *[0-9]+\]/ {
            match($0, /\[ *[0-9]+\]/)
            index_ = substr($0, RSTART + 1, RLENGTH - 2) + 0
            name[index_ + base] = $NF
            next
        }
        section == "imports" && /^[ \t]*[0-9a-f]+[ \t]+[0-9a-f]+[ \t]+/ {
            if ($3 == "<none>") print "import", dll, hex(substr($1, length($1) - 3)), "-"
            else print "import", dll, $2, $3
        }
        END { for (ordinal in name) print "export", ordinal, name[ordinal] }'
}

dll=$module
module_tables=$(tables "$module")

actual=$(awk '$1 == "export" { print $2, $3 }' <<<"$module_tables" | sort -n)
if [ "$actual" != "$module_exports" ]; then
    fail "exports differ from the host boundary (expected < > actual):"
    diff <(echo "$module_exports") <(echo "$actual") | grep '^[<>]' || true
fi

imported_dlls=$(awk '$1 == "import" { print tolower($2) }' <<<"$module_tables" | sort -u)
for d in $imported_dlls; do
    [[ " $allowed_dlls " == *" $d "* ]] || fail "imports from $d, which is not allowed"
done
[[ " $imported_dlls " == *hostkernel.dll* ]] || fail "imports nothing from hostkernel.dll"

while read -r _ d ordinal member; do
    [ "${d,,}" = hostkernel.dll ] || continue
    if [ "$member" != - ]; then
        fail "imports $member from hostkernel.dll by name"
    elif ! grep -q "^$ordinal " <<<"$services"; then
        fail "imports ordinal $ordinal from hostkernel.dll, which is no service"
    fi
done < <(grep '^import ' <<<"$module_tables")

# Every service is imported: the module uses all eleven.
hostkernel_ordinals=$(awk '$1 == "import" && tolower($2) == "hostkernel.dll" { print $3 }' <<<"$module_tables")
dll=$module
while read -r ordinal service; do
    grep -qx "$ordinal" <<<"$hostkernel_ordinals" || fail "does not import $service (ordinal $ordinal)"
done <<<"$services"

dll=$kernel
kernel_exports=$(awk '$1 == "export" { print $2, $3 }' <<<"$(tables "$kernel")")
while read -r ordinal service; do
    grep -qx "$ordinal $service" <<<"$kernel_exports" || fail "does not export $service at ordinal $ordinal"
done <<<"$services"

# The version resource: its strings are UTF-16, each key followed by its
# value after a terminator and padding. Dumped as ASCII, one string a line.
version_strings() {
    { "$objdump" -s -j .rsrc "$1" 2>/dev/null || true; } | awk '
        /^ [0-9a-f]+ / {
            for (i = 2; i <= 5 && i <= NF; i++)
                for (j = 1; j + 1 <= length($i); j += 2) bytes[n++] = substr($i, j, 2)
        }
        END {
            line = ""
            for (i = 0; i + 1 < n; i += 2) {
                c = bytes[i]
                if (bytes[i + 1] == "00" && c >= "20" && c <= "7e") {
                    line = line sprintf("%c", index("0123456789abcdef", substr(c, 1, 1)) * 16 - 16 + index("0123456789abcdef", substr(c, 2, 1)) - 1)
                } else if (line != "") { print line; line = "" }
            }
            if (line != "") print line
        }'
}

check_version() {
    local strings key expected value
    dll=$1
    strings=$(version_strings "$1")
    grep -qx VS_VERSION_INFO <<<"$strings" || { fail "has no version resource"; return; }
    for key in FileVersion ProductVersion OriginalFilename FileDescription ProductName LegalCopyright; do
        case $key in
        FileVersion | ProductVersion) expected=$version ;;
        OriginalFilename) expected=$(basename "$1") ;;
        *) expected= ;;
        esac
        value=$(awk -v key="$key" 'found { print; exit } $0 == key { found = 1 }' <<<"$strings")
        if [ -z "$value" ]; then
            fail "version resource has no $key"
        elif [ -n "$expected" ] && [ "$value" != "$expected" ]; then
            fail "version resource: $key is '$value', expected '$expected'"
        elif [ "$key" = LegalCopyright ] && [[ $value != *"MIT License"* ]]; then
            fail "version resource: LegalCopyright is '$value', which names no licence"
        fi
    done
}
check_version "$module"
check_version "$kernel"

kind() {
    # Reading the whole output: objdump must not die of a closed pipe.
    "$objdump" -p "$1" | awk '$1 == "Magic" && !seen { seen = 1; print ($2 == "020b" ? "PE32+" : $2 == "010b" ? "PE32" : $2) }'
}
module_kind=$(kind "$module")
dll=$kernel
[ "$(kind "$kernel")" = "$module_kind" ] || fail "is $(kind "$kernel"), the module is $module_kind"

if [ "$failures" -gt 0 ]; then
    echo "$failures difference(s) from the host boundary"
    exit 1
fi
echo "export and import tables match the host boundary ($module_kind)"
