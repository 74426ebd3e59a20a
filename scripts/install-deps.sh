#!/bin/sh
# Installs the Debian 12 packages that building, demonstrating and testing
# need. Installs only what is missing, so a second run asks apt nothing.
set -eu

PACKAGES="build-essential cmake ninja-build clang-format googletest \
lv2-dev lilv-utils liblilv-dev sordi lv2file pkg-config \
python3 python3-numpy python3-matplotlib libbenchmark-dev \
clang-14 libclang-rt-14-dev llvm-14 clang-22 libclang-rt-22-dev"
# The Arm cross build and the emulator its tests run under; an arm64 machine
# builds for itself and needs neither.
if [ "$(dpkg --print-architecture)" != arm64 ]; then
    PACKAGES="$PACKAGES g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user"
fi

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "installing:$missing"
$SUDO apt-get update -qq
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
