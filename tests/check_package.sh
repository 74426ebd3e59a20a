#!/bin/sh
# Builds the Debian package of a build tree with CPack and checks it as dpkg
# will see it: the control fields, exactly the files of the built bundle
# (at least library, manifest and plugin description) under
# /usr/lib/lv2/xolr4.lv2/, and those files identical to the ones built
# (so the library the other checks read is the one that is shipped).
#
# usage: check_package.sh CPACK BUILD_DIR OUT_DIR ARCHITECTURE VERSION
set -u
[ $# -eq 5 ] || { echo "usage: $0 CPACK BUILD_DIR OUT_DIR ARCHITECTURE VERSION" >&2; exit 2; }
cpack=$1 build=$2 out=$3 arch=$4 version=$5
bundle=usr/lib/lv2/xolr4.lv2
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
expected=$(for f in $built; do echo "./$bundle/$f"; done | sort)
[ "$files" = "$expected" ] || fail "the package must hold exactly: $(echo "$expected" | tr '\n' ' ')"

dpkg-deb -x "$deb" "$out/root" || fail "dpkg-deb -x failed"
for f in $built; do
    cmp -s "$out/root/$bundle/$f" "$build/lv2/xolr4.lv2/$f" ||
        fail "packaged $f differs from $build/lv2/xolr4.lv2/$f"
done

[ $status -eq 0 ] && echo "ok: $deb"
exit $status
