#!/bin/sh
# Builds the Debian package of a build tree with CPack and checks it as dpkg
# will see it: the control fields, exactly the files of the built bundle
# (at least library, manifest and plugin description) under
# /usr/lib/lv2/xolr4.lv2/ and Debian's copyright and changelog, those files
# identical to the ones built (the library once stripped by the target's
# strip, so the library the other checks read is the one that is shipped),
# and Debian's package checker, lintian, reporting no error or warning.
#
# usage: check_package.sh CPACK STRIP BUILD_DIR OUT_DIR ARCHITECTURE VERSION
set -u
[ $# -eq 6 ] || { echo "usage: $0 CPACK STRIP BUILD_DIR OUT_DIR ARCHITECTURE VERSION" >&2; exit 2; }
cpack=$1 strip=$2 build=$3 out=$4 arch=$5 version=$6
bundle=usr/lib/lv2/xolr4.lv2
docs=usr/share/doc/xolr4-lv2
source=$(cd "$(dirname "$0")/.." && pwd)
export LC_ALL=C

status=0
fail() {
    echo "FAIL: $*"
    status=1
}

rm -rf "$out"
"$cpack" --config "$build/CPackConfig.cmake" -B "$out" >"$out.log" 2>&1 ||
    { cat "$out.log"; echo "FAIL: cpack failed"; exit 1; }
deb="$out/xolr4-lv2_${version}_${arch}.deb"
[ -f "$deb" ] || { ls -l "$out"; echo "FAIL: no $deb"; exit 1; }
echo "package: $deb"

control=$(dpkg-deb -I "$deb" control) || { echo "FAIL: dpkg-deb cannot read $deb"; exit 1; }
echo "$control"
field() {
    echo "$control" | sed -n "s/^$1: //p"
}
expect_field() {
    [ "$(field "$1")" = "$2" ] || fail "$1 is '$(field "$1")', not '$2'"
}
expect_field Package xolr4-lv2
expect_field Version "$version"
expect_field Architecture "$arch"
expect_field Section sound
expect_field Depends "libc6 (>= 2.27)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
for f in Pre-Depends Recommends Suggests Conflicts Provides; do
    [ -z "$(field "$f")" ] || fail "unexpected $f: $(field "$f")"
done

# Every entry that is not a folder, as "./path".
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $NF }' | sort)
echo "files: $(echo "$files" | tr '\n' ' ')"
built=$(cd "$build/lv2/xolr4.lv2" && ls)
for f in manifest.ttl xolr4.so xolr4.ttl; do
    echo "$built" | grep -qx "$f" || fail "the built bundle has no $f"
done
expected=$( (for f in $built; do echo "./$bundle/$f"; done
    echo "./$docs/copyright"
    echo "./$docs/changelog.gz") | sort)
[ "$files" = "$expected" ] || fail "the package must hold exactly: $(echo "$expected" | tr '\n' ' ')"

dpkg-deb -x "$deb" "$out/root" || fail "dpkg-deb -x failed"
"$strip" -o "$out/xolr4.so.stripped" "$build/lv2/xolr4.lv2/xolr4.so" || fail "$strip failed"
for f in $built; do
    built_file=$build/lv2/xolr4.lv2/$f
    [ "$f" = xolr4.so ] && built_file=$out/xolr4.so.stripped
    cmp -s "$out/root/$bundle/$f" "$built_file" ||
        fail "packaged $f differs from $built_file"
done
cmp -s "$out/root/$docs/copyright" "$source/cmake/debian/copyright" ||
    fail "packaged copyright differs from cmake/debian/copyright"
gzip -dc "$out/root/$docs/changelog.gz" | cmp -s - "$source/cmake/debian/changelog" ||
    fail "packaged changelog.gz is not cmake/debian/changelog"
# Copyright in the machine-readable format, under the licence of the sources.
grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" \
    "$out/root/$docs/copyright" || fail "copyright is not in the machine-readable format"
grep -qx "License: ISC" "$out/root/$docs/copyright" || fail "copyright does not name the ISC licence"

# Errors and warnings fail; notes are shown. lintian reads the package as data, so the
# arm64 package is checked on any machine.
if command -v lintian >/dev/null; then
    findings=$(lintian --no-tag-display-limit "$deb" 2>&1 | grep -v 'running with root privileges')
    [ -n "$findings" ] && echo "lintian:" && echo "$findings"
    echo "$findings" | grep -q '^[EW]: ' && fail "lintian reports errors or warnings"
else
    fail "lintian is not installed (scripts/install-deps.sh installs it)"
fi

[ $status -eq 0 ] && echo "ok: $deb"
exit $status
