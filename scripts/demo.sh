#!/bin/sh
# The main job: installs what it needs, builds the bundle, shows that a real
# LV2 host loads it, splits a signal into its two bands with the plugin
# running in that host and draws the measured responses. Then the live path:
# a stereo set-up written by `xolr4 new`, run by `xolr4 try` in a private
# PipeWire graph (your own PipeWire is not touched), its outputs measured.
#
#   ./scripts/demo.sh                              the built-in demo signal
#   ./scripts/demo.sh my.wav                       your mono WAV, at the defaults
#   ./scripts/demo.sh my.wav cutoff=1200 slope=0   ... with controls set
#   ./scripts/demo.sh cutoff=80                    the demo signal, controls set
#
# Results go to out/ (or $OUT); the built-in run also redraws docs/response.png.
# It installs only what building and the demo need, and builds the plugin
# without its tests in build-plugin/ (or $BUILD_DIR), the folder
# scripts/install.sh uses too; the tests build in build/.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build-plugin}
URI=https://xolr4.dev/plugins/xolr4
# Debian's interpreter, which has Debian's numpy and matplotlib; a python3
# found first on PATH may not.
PY=/usr/bin/python3

# Help before anything is installed: demo.py's, which needs numpy, or this
# header when numpy is not there yet.
case "${1:-}" in
    -h | --help)
        $PY "$ROOT/scripts/demo.py" --help 2>/dev/null || sed -n '2,14s/^# \{0,1\}//p' "$0"
        exit 0
        ;;
esac
"$ROOT/scripts/install-deps.sh" --demo
# A mistake in the arguments is reported before the build, not after it.
$PY "$ROOT/scripts/demo.py" --check "$@"
BUILD_DIR=$BUILD_DIR "$ROOT/scripts/build.sh" -DXOLR4_BUILD_TESTS=OFF -DXOLR4_BUILD_BENCHMARKS=OFF

echo "== the host sees the plugin"
# The vocabularies on the path too, so that lv2info can name the plugin class.
LV2_PATH="$BUILD_DIR/lv2:/usr/lib/lv2" lv2info "$URI" | awk '/Port 0:/ { exit } { print }'

echo "== splitting with lv2apply"
BUILD_DIR=$BUILD_DIR $PY "$ROOT/scripts/demo.py" "$@"
echo "bundle: $BUILD_DIR/lv2/xolr4.lv2"

echo "== a stereo set-up of your own, run in a private PipeWire"
OUT=${OUT:-$ROOT/out}
mkdir -p "$OUT"
"$BUILD_DIR/bin/xolr4" new stereo --force -o "$OUT/xolr4-stereo.conf"
# The build's bundle first, so that an installed copy does not stand in for it.
LV2_PATH="$BUILD_DIR/lv2:/usr/lib/lv2" "$BUILD_DIR/bin/xolr4" try "$OUT/xolr4-stereo.conf"
