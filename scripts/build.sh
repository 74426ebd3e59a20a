#!/bin/sh
# Configures and builds the bundle and the tests into build/ (or $BUILD_DIR).
# Further arguments go to the configure step, e.g. the toolchain of the Arm
# build: BUILD_DIR=build-arm scripts/build.sh --toolchain cmake/aarch64-linux-gnu.cmake
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
# A new folder gets Ninja; one configured before keeps the generator it was
# made with (CMake refuses to switch), so a folder set up by hand with
# Makefiles builds too.
GENERATOR="-G Ninja"
[ -f "$BUILD_DIR/CMakeCache.txt" ] && GENERATOR=""
# shellcheck disable=SC2086
cmake -S "$ROOT" -B "$BUILD_DIR" $GENERATOR -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build "$BUILD_DIR"
