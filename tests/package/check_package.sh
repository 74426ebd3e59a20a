#!/bin/sh
# Builds the Debian packages of a build tree with CPack and checks one of them
# as dpkg will see it, and Debian's package checker, lintian, reporting no
# error or warning for it:
#
#   xolr4-lv2  the control fields, exactly the files of the built bundle (at
#              least library, manifest and plugin description) under
#              /usr/lib/lv2/xolr4.lv2/ and Debian's copyright and changelog,
#              those files identical to the ones built (the library once
#              stripped by the target's strip, so the library the other checks
#              read is the one that is shipped), and libc6 as its one need;
#   xolr4      the command in /usr/bin (the built one, stripped), its manual
#              page, the set-ups of deploy/pipewire/ in /usr/share/xolr4/pipewire/,
#              the page of xolr4 serve in /usr/share/xolr4/serve/,
#              copyright and changelog; a dependency for every library the
#              command links (read off the packaged binary with READELF, and
#              looked up among the installed packages of the architecture),
#              the plugin of the same version, PipeWire recommended, and a
#              libc6 that the machine's Debian release has and the other does
#              not, so that apt keeps the package to its release.
# Both carry the release in their version (0.1.0~deb12) and their changelog's
# first entry.
#
# usage: check_package.sh PACKAGE CPACK STRIP READELF BUILD_DIR OUT_DIR ARCHITECTURE VERSION
set -u
[ $# -eq 8 ] || {
    echo "usage: $0 PACKAGE CPACK STRIP READELF BUILD_DIR OUT_DIR ARCHITECTURE VERSION" >&2
    exit 2
}
package=$1 cpack=$2 strip=$3 readelf=$4 build=$5 out=$6 arch=$7 version=$8
docs=usr/share/doc/$package
codename=$(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release | tr -d '"')
source=$(cd "$(dirname "$0")/../.." && pwd)
export LC_ALL=C

status=0
fail() {
    echo "FAIL: $*"
    status=1
}

rm -rf "$out"
"$cpack" --config "$build/CPackConfig.cmake" -B "$out" >"$out.log" 2>&1 ||
    { cat "$out.log"; echo "FAIL: cpack failed"; exit 1; }
deb="$out/${package}_${version}_${arch}.deb"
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
expect_no_field() {
    for f in "$@"; do
        [ -z "$(field "$f")" ] || fail "unexpected $f: $(field "$f")"
    done
}
expect_field Package "$package"
expect_field Version "$version"
expect_field Architecture "$arch"
expect_field Section sound
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"

# Every entry that is not a folder, as "./path".
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $NF }' | sort)
echo "files: $(echo "$files" | tr '\n' ' ')"
dpkg-deb -x "$deb" "$out/root" || fail "dpkg-deb -x failed"

# PACKAGED BUILT WHAT: the packaged file is the built one, byte for byte.
expect_same() {
    cmp -s "$out/root/$1" "$2" || fail "packaged $1 differs from $3"
}
# EXPECTED...: the package holds exactly these files, and copyright and changelog.
expect_files() {
    expected=$( (for f in "$@"; do echo "./$f"; done
        echo "./$docs/copyright"
        echo "./$docs/changelog.gz") | sort)
    [ "$files" = "$expected" ] || fail "the package must hold exactly: $(echo "$expected" | tr '\n' ' ')"
}

case "$package" in
    xolr4-lv2)
        bundle=usr/lib/lv2/xolr4.lv2
        changelog=$source/cmake/debian/changelog
        expect_field Depends "libc6 (>= 2.27)"
        expect_no_field Pre-Depends Recommends Suggests Conflicts Provides
        built=$(cd "$build/lv2/xolr4.lv2" && ls)
        for f in manifest.ttl xolr4.so xolr4.ttl; do
            echo "$built" | grep -qx "$f" || fail "the built bundle has no $f"
        done
        # shellcheck disable=SC2046
        expect_files $(for f in $built; do echo "$bundle/$f"; done)
        "$strip" -o "$out/xolr4.so.stripped" "$build/lv2/xolr4.lv2/xolr4.so" || fail "$strip failed"
        for f in $built; do
            built_file=$build/lv2/xolr4.lv2/$f
            [ "$f" = xolr4.so ] && built_file=$out/xolr4.so.stripped
            expect_same "$bundle/$f" "$built_file" "$built_file"
        done
        ;;
    xolr4)
        setups=usr/share/xolr4/pipewire
        changelog=$source/cmake/debian/xolr4.changelog
        shipped=$(cd "$source/deploy/pipewire" && ls ./*.conf | sed 's|^\./||')
        [ -n "$shipped" ] || fail "deploy/pipewire has no set-up"
        # shellcheck disable=SC2046
        expect_files usr/bin/xolr4 usr/share/man/man1/xolr4.1.gz \
            usr/share/xolr4/serve/index.html usr/share/xolr4/serve/app.js \
            usr/share/xolr4/serve/app.css \
            $(for f in $shipped; do echo "$setups/$f"; done)
        for f in $shipped; do
            expect_same "$setups/$f" "$source/deploy/pipewire/$f" "deploy/pipewire/$f"
        done
        "$strip" -o "$out/xolr4.stripped" "$build/bin/xolr4" || fail "$strip failed"
        expect_same usr/bin/xolr4 "$out/xolr4.stripped" "$build/bin/xolr4 (stripped)"
        gzip -dc "$out/root/usr/share/man/man1/xolr4.1.gz" | cmp -s - "$source/tool/xolr4.1" ||
            fail "packaged xolr4.1.gz is not tool/xolr4.1"

        depends=$(field Depends)
        echo "$depends" | grep -qF "xolr4-lv2 (= $version)" ||
            fail "Depends '$depends' does not name xolr4-lv2 (= $version)"
        expect_field Recommends "pipewire, wireplumber"
        expect_no_field Pre-Depends Suggests Conflicts Provides
        # The libc6 of each release (its first and a late point release):
        # this release's satisfies every libc6 clause, the other's fails one.
        libc_clauses=$(echo "$depends" | tr ',' '\n' | sed -n 's/^ *libc6 (\([<>=]*\) \([^)]*\)).*/\1 \2/p')
        for release_libc in bookworm:2.36-9 bookworm:2.36-9+deb12u13 trixie:2.41-12 trixie:2.41-12+deb13u5; do
            release=${release_libc%%:*} libc=${release_libc#*:}
            fits=yes
            while read -r op bound; do
                [ -n "$op" ] || continue
                dpkg --compare-versions "$libc" "$(echo "$op" | sed 's/^<<$/lt/; s/^>=$/ge/; s/^>>$/gt/; s/^<=$/le/; s/^=$/eq/')" "$bound" || fits=no
            done <<EOF_CLAUSES
$libc_clauses
EOF_CLAUSES
            if [ "$release" = "$codename" ] && [ $fits = no ]; then
                fail "Depends '$depends' refuses $release's own libc6 $libc"
            elif [ "$release" != "$codename" ] && [ $fits = yes ]; then
                fail "Depends '$depends' lets the package install on $release (libc6 $libc)"
            fi
        done
        # Each library the command needs comes with a package that Depends
        # names: the one that holds it for this architecture (multiarch).
        multiarch=$(dpkg-architecture -a "$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
        needed=$("$readelf" -d "$out/root/usr/bin/xolr4" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
        [ -n "$needed" ] || fail "$readelf finds no library the command needs"
        for lib in $needed; do
            owner=""
            for dir in /lib/$multiarch /usr/lib/$multiarch; do
                [ -e "$dir/$lib" ] || continue
                owner=$(dpkg -S "$dir/$lib" 2>/dev/null | sed -n '1s/:.*//p')
                [ -n "$owner" ] && break
            done
            if [ -z "$owner" ]; then
                fail "no installed $arch package holds $lib, which the command needs"
            else
                echo "$depends" | tr ',' '\n' | sed 's/^ *//; s/ .*//; s/:.*//' | grep -qx "$owner" ||
                    fail "the command needs $lib, from $owner, which Depends '$depends' does not name"
            fi
        done
        ;;
    *)
        echo "unknown package $package" >&2
        exit 2
        ;;
esac

expect_same "$docs/copyright" "$source/cmake/debian/copyright" "cmake/debian/copyright"
# The committed changelog, its first entry this release's build.
sed "1s/^\([^ ]*\) ([^)]*) [^;]*;/\1 ($version) $codename;/" "$changelog" >"$out/changelog.expected"
gzip -dc "$out/root/$docs/changelog.gz" | cmp -s - "$out/changelog.expected" ||
    fail "packaged changelog.gz is not ${changelog#"$source"/} with its first entry for $version in $codename"
case "$version" in
    *~deb[0-9]*) ;;
    *) fail "version $version does not name its Debian release (~debNN)" ;;
esac
# Copyright in the machine-readable format, under the licence of the sources.
grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" \
    "$out/root/$docs/copyright" || fail "copyright is not in the machine-readable format"
grep -qx "License: ISC" "$out/root/$docs/copyright" || fail "copyright does not name the ISC licence"

# Errors and warnings fail; notes are shown. lintian reads the package as data, so the
# arm64 package is checked on any machine.
if command -v lintian >/dev/null; then
    findings=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges')
    [ -n "$findings" ] && echo "lintian:" && echo "$findings"
    echo "$findings" | grep -q '^[EW]: ' && fail "lintian reports errors or warnings"
else
    fail "lintian is not installed (scripts/install-deps.sh installs it)"
fi

[ $status -eq 0 ] && echo "ok: $deb"
exit $status
