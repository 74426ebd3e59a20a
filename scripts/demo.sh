#!/bin/sh
# The main job: builds the bundle, shows that a real LV2 host loads it, and
# splits the built-in demo signal into its two bands.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
OUT=${OUT:-$ROOT/out}
URI=https://xolr4.dev/plugins/xolr4
PY=/usr/bin/python3

"$ROOT/scripts/install-deps.sh"
BUILD_DIR=$BUILD_DIR "$ROOT/scripts/build.sh"

export LV2_PATH="$BUILD_DIR/lv2"
mkdir -p "$OUT"
echo "== the host sees the plugin"
lv2info "$URI" | sed -n '1,12p'

echo "== splitting the demo signal"
$PY "$ROOT/scripts/make_signal.py" demo "$OUT/demo-input.wav"
lv2apply -i "$OUT/demo-input.wav" -o "$OUT/demo-bands.wav" "$URI"
# A second split with every kind of control moved off its default.
lv2apply -i "$OUT/demo-input.wav" -o "$OUT/demo-bands-lr2-1200hz.wav" \
    -c cutoff 1200 -c slope 0 -c lowLevel -3 -c highLevel -1.5 \
    -c lowDelay 0 -c highDelay 2.5 -c invertHigh 1 "$URI"

echo
echo "input:  $OUT/demo-input.wav (mono, 48 kHz)"
echo "output: $OUT/demo-bands.wav (channel 1 low band, channel 2 high band;"
echo "        500 Hz, 24 dB/oct, the defaults)"
echo "        $OUT/demo-bands-lr2-1200hz.wav (1200 Hz, 12 dB/oct, low -3 dB,"
echo "        high -1.5 dB, delayed 2.5 ms and inverted)"
echo "bundle: $BUILD_DIR/lv2/xolr4.lv2"
