#!/bin/sh
# What a host's dynamic loader sees in a built plugin library, read with the
# binutils of the library's own architecture:
#   - the processor it was built for;
#   - one exported symbol, lv2_descriptor, so nothing of ours can clash with
#     the host or with another plugin loaded into the same process;
#   - no shared library beyond libc and libm: no C++ runtime (libstdc++,
#     libgcc_s), whose version on the user's system we cannot know;
#   - symbol versions no newer than GLIBC_2.27 and none of the C++ runtime,
#     so the same file loads on every distribution from glibc 2.27 on.
#
# usage: check_library_abi.sh READELF NM LIBRARY MACHINE
# MACHINE is the "Machine:" line of `readelf -h`, e.g. AArch64.
set -u
[ $# -eq 4 ] || { echo "usage: $0 READELF NM LIBRARY MACHINE" >&2; exit 2; }
readelf=$1 nm=$2 lib=$3 machine=$4
newest_glibc=2.27
export LC_ALL=C

status=0
fail() {
    echo "FAIL: $*"
    status=1
}

[ -f "$lib" ] || { echo "FAIL: no library at $lib"; exit 1; }
header=$("$readelf" -h "$lib") || { echo "FAIL: $readelf cannot read $lib"; exit 1; }
dynamic=$("$readelf" -d "$lib") || { echo "FAIL: $readelf -d failed"; exit 1; }
versions=$("$readelf" -V "$lib") || { echo "FAIL: $readelf -V failed"; exit 1; }
defined=$("$nm" -D --defined-only "$lib") || { echo "FAIL: $nm -D failed"; exit 1; }

built_for=$(echo "$header" | sed -n 's/^ *Machine: *//p')
echo "machine: $built_for"
[ "$built_for" = "$machine" ] || fail "built for '$built_for', not '$machine'"

exports=$(echo "$defined" | awk 'NF { print $2, $3 }')
echo "exports: $(echo "$exports" | tr '\n' ' ')"
[ "$exports" = "T lv2_descriptor" ] ||
    fail "exports must be the function lv2_descriptor alone, not: $(echo "$exports" | tr '\n' ' ')"

needed=$(echo "$dynamic" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "needs: $(echo "$needed" | tr '\n' ' ')"
for library in $needed; do
    case $library in
    libc.so.6 | libm.so.6) ;;
    libstdc++* | libgcc_s*) fail "needs $library: the C++ runtime must not be linked" ;;
    *) fail "needs $library: only libc.so.6 and libm.so.6 are allowed" ;;
    esac
done

# Only the version needs (.gnu.version_r): the names a definition section
# would list are the library's own, not requirements.
required=$(echo "$versions" | awk '
    /^Version needs section/ { inside = 1; next }
    /^Version (symbols|definition) section/ { inside = 0 }
    inside { for (i = 1; i < NF; i++) if ($i == "Name:") print $(i + 1) }' | sort -u)
echo "version needs: $(echo "$required" | tr '\n' ' ')"
# Every library that takes malloc from glibc has at least one; none means
# the output above was not understood, and the check would prove nothing.
[ -n "$required" ] || fail "no symbol version needs found in $lib"
for version in $required; do
    case $version in
    GLIBC_[0-9]*)
        number=${version#GLIBC_}
        newer=$(printf '%s\n%s\n' "$number" "$newest_glibc" | sort -V | tail -n 1)
        [ "$newer" = "$newest_glibc" ] || fail "needs $version, newer than GLIBC_$newest_glibc"
        ;;
    *) fail "needs $version: only GLIBC_ versions up to $newest_glibc are allowed" ;;
    esac
done

[ $status -eq 0 ] && echo "ok: $lib"
exit $status
