#!/bin/sh
# Configures and builds the bundle and the tests into build/ (or $BUILD_DIR).
# Further arguments go to the configure step, e.g. the toolchain of the Arm
# build: BUILD_DIR=build-arm scripts/build.sh --toolchain cmake/aarch64-linux-gnu.cmake
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build "$BUILD_DIR"
