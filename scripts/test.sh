#!/bin/sh
# Runs every test: formatting, the native build with its unit and host tests
# and the checks of what it ships (the library's exports and needs, the Debian
# package), the same tests built with clang (but for the live hosts and the
# installs, which do not depend on the compiler), the hardening runs
# (scripts/test-hardening.sh, stage by stage), then the 64-bit Arm build,
# cross-compiled, with its unit tests run under qemu-aarch64 and its own
# package checks. In CI a Debian 12 machine then runs the demo, the native and
# the Arm build with their tests and package checks in a fresh Debian 13 root
# (scripts/test-debian13.sh).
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
# shellcheck source=scripts/debian-release.sh
. "$ROOT/scripts/debian-release.sh"
JOBS=$(nproc)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
ARM_BUILD_DIR=${ARM_BUILD_DIR:-$ROOT/build-arm}
CLANG_BUILD_DIR=${CLANG_BUILD_DIR:-$ROOT/build-clang}

# One clang-format for every release, as formatters of different versions
# disagree.
stage formatting sh -c "git ls-files '*.cpp' '*.h' | xargs $CLANG_FORMAT --dry-run -Werror" || true

# The tests and the package checks of one build, or both skipped when it
# failed: NAME BUILD_DIR BUILD_STATUS. The package checks are stages of their
# own: what ships, apart from how it runs.
tests_and_packages() {
    if [ "$3" -eq 0 ]; then
        stage "$1 tests" ctest --test-dir "$2" --output-on-failure --no-tests=error -j "$JOBS" \
            -LE package || true
        stage "$1 package checks" ctest --test-dir "$2" --output-on-failure --no-tests=error \
            -L package || true
    else
        skip_stage "$1 tests" "the $1 build failed"
        skip_stage "$1 package checks" "the $1 build failed"
    fi
}

status=0
stage "native build" env BUILD_DIR="$BUILD_DIR" "$ROOT/scripts/build.sh" || status=$?
tests_and_packages native "$BUILD_DIR" "$status"

# The shipped code as another compiler makes it: the unit tests and the
# checks that read its machine code, which must know the property they check
# rather than one compiler's output.
status=0
stage "clang build" env BUILD_DIR="$CLANG_BUILD_DIR" CC="clang-$CLANG_VERSION" CXX="clang++-$CLANG_VERSION" \
    "$ROOT/scripts/build.sh" || status=$?
if [ "$status" -eq 0 ]; then
    stage "clang tests" ctest --test-dir "$CLANG_BUILD_DIR" --output-on-failure --no-tests=error \
        -j "$JOBS" -LE 'package|jack|pipewire|install' || true
else
    skip_stage "clang tests" "the clang build failed"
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
else
    status=0
    stage "Arm build" env BUILD_DIR="$ARM_BUILD_DIR" "$ROOT/scripts/build.sh" --no-warn-unused-cli -DXOLR4_BUILD_TOOL=ON \
        --toolchain "$ROOT/cmake/aarch64-linux-gnu.cmake" || status=$?
    tests_and_packages Arm "$ARM_BUILD_DIR" "$status"
fi

# The README's two commands on a fresh Debian 13, in a minimal root made and
# kept by scripts/test-debian13.sh: in CI (CI=true), or with XOLR4_DEBIAN13=1.
if [ "${CI:-}" != true ] && [ "${XOLR4_DEBIAN13:-}" != 1 ]; then
    skip_stage "Debian 13" "it runs in CI (CI=true) or with XOLR4_DEBIAN13=1, as root"
elif [ "$DEBIAN_CODENAME" = trixie ]; then
    skip_stage "Debian 13" "this machine is Debian 13: the stages above were its own"
elif [ "$(id -u)" -ne 0 ]; then
    skip_stage "Debian 13" "it needs root, for debootstrap, its mounts and chroot"
else
    stage "Debian 13" "$ROOT/scripts/test-debian13.sh" || true
fi

stage_summary
