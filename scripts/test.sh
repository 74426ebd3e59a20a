#!/bin/sh
# Runs every test: formatting, the native build with its unit and host tests.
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
