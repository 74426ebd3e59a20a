#!/bin/sh
# Runs every test: formatting, the native build with its unit and host tests,
# then the 64-bit Arm build, cross-compiled, with its unit tests run under
# qemu-aarch64. Each build also checks its library's exports and needs and the
# Debian package it makes (build*/package/xolr4-lv2_*.deb).
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/install-deps.sh"

echo "== formatting"
cd "$ROOT"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

echo "== native build and tests"
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
BUILD_DIR=$BUILD_DIR "$ROOT/scripts/build.sh"
ctest --test-dir "$BUILD_DIR" --output-on-failure --no-tests=error -j "$(nproc)"
BUILD_DIR=$BUILD_DIR "$ROOT/scripts/test-hardening.sh"

if [ "$(uname -m)" = aarch64 ]; then
    echo "== this machine is 64-bit Arm: the native build above was the Arm build"
    exit 0
fi
echo "== Arm (aarch64) build and tests under qemu-aarch64"
ARM_BUILD_DIR=${ARM_BUILD_DIR:-$ROOT/build-arm}
BUILD_DIR=$ARM_BUILD_DIR "$ROOT/scripts/build.sh" --no-warn-unused-cli \
    --toolchain "$ROOT/cmake/aarch64-linux-gnu.cmake"
ctest --test-dir "$ARM_BUILD_DIR" --output-on-failure --no-tests=error -j "$(nproc)"
