#!/bin/sh
# Runs every test: formatting, the native build with its unit and host tests
# and the checks of what it ships (the library's exports and needs, the Debian
# package), the hardening runs (scripts/test-hardening.sh, stage by stage),
# then the 64-bit Arm build, cross-compiled, with its unit tests run under
# qemu-aarch64 and its own package checks.
#
# Every stage runs, whatever the ones before did, unless it needs what failed;
# the end is one summary of all stages and a verdict line, and the exit code
# is non-zero when any stage failed.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/install-deps.sh" --test
cd "$ROOT"
# shellcheck source=scripts/stages.sh
. "$ROOT/scripts/stages.sh"
JOBS=$(nproc)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
ARM_BUILD_DIR=${ARM_BUILD_DIR:-$ROOT/build-arm}

stage formatting sh -c "git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror" || true

# The package checks are stages of their own: what ships, apart from how it runs.
if stage "native build" env BUILD_DIR="$BUILD_DIR" "$ROOT/scripts/build.sh"; then
    stage "native tests" ctest --test-dir "$BUILD_DIR" --output-on-failure --no-tests=error -j "$JOBS" \
        -LE package || true
    stage "native package checks" ctest --test-dir "$BUILD_DIR" --output-on-failure --no-tests=error \
        -L package || true
else
    skip_stage "native tests" "the native build failed"
    skip_stage "native package checks" "the native build failed"
fi

for s in asan tsan fuzz; do
    stage "$s" env BUILD_DIR="$BUILD_DIR" "$ROOT/scripts/test-hardening.sh" "$s" || true
done
if [ -f "$BUILD_DIR/lv2/xolr4.lv2/xolr4.so" ]; then
    stage rtsan env BUILD_DIR="$BUILD_DIR" "$ROOT/scripts/test-hardening.sh" rtsan || true
else
    skip_stage rtsan "it checks the native build's library, which is not built"
fi

if [ "$(uname -m)" = aarch64 ]; then
    for s in "Arm build" "Arm tests" "Arm package checks"; do
        skip_stage "$s" "this machine is 64-bit Arm: the native stages were the Arm ones"
    done
elif stage "Arm build" env BUILD_DIR="$ARM_BUILD_DIR" "$ROOT/scripts/build.sh" --no-warn-unused-cli \
    --toolchain "$ROOT/cmake/aarch64-linux-gnu.cmake"; then
    stage "Arm tests" ctest --test-dir "$ARM_BUILD_DIR" --output-on-failure --no-tests=error -j "$JOBS" \
        -LE package || true
    stage "Arm package checks" ctest --test-dir "$ARM_BUILD_DIR" --output-on-failure --no-tests=error \
        -L package || true
else
    skip_stage "Arm tests" "the Arm build failed"
    skip_stage "Arm package checks" "the Arm build failed"
fi

stage_summary
