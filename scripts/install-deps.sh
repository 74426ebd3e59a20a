#!/bin/sh
# Installs the Debian packages a job needs (Debian 12 or 13, the choices of
# scripts/debian-release.sh), in three tiers, each including the one before it:
#
#   install-deps.sh --build   building and installing the bundle (install.sh)
#   install-deps.sh --demo    ... and the demo: an LV2 host, numpy, matplotlib,
#                             PipeWire and WirePlumber for `xolr4 try`
#   install-deps.sh [--test]  ... and every test, benchmark and hardening run,
#                             the real hosts the live tests start, debootstrap
#                             for the Debian 13 stage of a Debian 12 machine, and
#                             on an x86-64 machine the Arm cross build and its
#                             emulator
#   install-deps.sh --list [TIER]  prints the tier's packages, installs nothing
#   install-deps.sh --prepare [TIER]  only adds the foreign architecture the
#                             tier's packages need (arm64 for the cross build),
#                             for a caller that runs apt-get itself (.ci/run)
#
# Installs only what is missing, so a second run asks apt nothing. This file
# is the one list of packages; .ci/run and the other scripts call it.
set -eu
# shellcheck source=scripts/debian-release.sh
. "$(dirname "$0")/debian-release.sh"

TIER=test
LIST=0
PREPARE=0
for arg in "$@"; do
    case "$arg" in
        --build) TIER=build ;;
        --demo) TIER=demo ;;
        --test) TIER=test ;;
        --list) LIST=1 ;;
        --prepare) PREPARE=1 ;;
        *)
            echo "usage: $0 [--list | --prepare] [--build | --demo | --test]" >&2
            exit 2
            ;;
    esac
done

# A compiler, CMake with Ninja, and the LV2 headers; the plugin links nothing
# but libc. The xolr4 command links libpipewire and lilv (found through
# pkg-config): lilv to find plugins where PipeWire's LV2 loader finds them;
# and for `align`, libsndfile (LGPL, linked dynamically) to read WAV and FLAC
# measurements and kissfft (BSD) for its FFTs.
PACKAGES="build-essential cmake ninja-build lv2-dev pkg-config libpipewire-0.3-dev liblilv-dev \
libsndfile1-dev libkissfft-dev"
# xolr4 serve: HTTP from cpp-httplib, JSON from nlohmann-json; its page is
# built with npm from the npm registry (uPlot and esbuild, at build time
# only). A Node.js installed from elsewhere brings its own npm, which
# Debian's npm package would conflict with.
PACKAGES="$PACKAGES libcpp-httplib-dev nlohmann-json3-dev nodejs"
command -v npm >/dev/null 2>&1 || PACKAGES="$PACKAGES npm"
if [ "$TIER" != build ]; then
    # lv2info and lv2apply (lilv-utils) load and run the plugin; Debian's own
    # interpreter with numpy reads and writes the WAV files, matplotlib draws.
    # Matplotlib's python3-fonttools needs python3-scipy or python3-munkres:
    # naming the small one keeps scipy, pythran and the Boost headers (about
    # 350 MB installed) out.
    PACKAGES="$PACKAGES lilv-utils python3 python3-numpy python3-matplotlib python3-munkres"
    # xolr4 try runs a set-up in a private PipeWire: the daemon and its
    # modules, WirePlumber's linking policy, and a D-Bus session bus for it.
    PACKAGES="$PACKAGES pipewire wireplumber dbus-daemon"
fi
if [ "$TIER" = test ]; then
    if [ "$DEBIAN_KNOWN" -ne 1 ]; then
        echo "$0: the tests know Debian 12 (bookworm) and 13 (trixie), not '$DEBIAN_CODENAME':" \
            "add its choices to scripts/debian-release.sh" >&2
        exit 2
    fi
    PACKAGES="$PACKAGES git $CLANG_FORMAT googletest sordi lv2file libbenchmark-dev \
clang-$CLANG_VERSION libclang-rt-$CLANG_VERSION-dev llvm-$CLANG_VERSION \
clang-$RTSAN_CLANG_VERSION libclang-rt-$RTSAN_CLANG_VERSION-dev lintian"
    # Live hosts for the tests that run the plugin in a real audio graph
    # (PipeWire and WirePlumber come with the demo's tier).
    PACKAGES="$PACKAGES pipewire-bin libpipewire-0.3-modules dbus \
$JACK_TOOLS_PACKAGES jalv python3-jack-client ecasound"
    # The Debian 13 stage of scripts/test.sh makes its minimal root with it.
    [ "$DEBIAN_CODENAME" = trixie ] || PACKAGES="$PACKAGES debootstrap"
    # The serve page's browser check: Debian's chromium, driven headless by
    # playwright-core (npm, at build time), which never downloads a browser.
    PACKAGES="$PACKAGES chromium"
    # The Arm cross build and the emulator its tests run under, and the arm64
    # builds of the libraries the xolr4 command links, from Debian's arm64
    # archive (multiarch: they install beside the amd64 ones, headers shared);
    # an arm64 machine builds for itself and needs none of them.
    if [ "$(dpkg --print-architecture)" != arm64 ]; then
        PACKAGES="$PACKAGES g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user \
libpipewire-0.3-dev:arm64 liblilv-dev:arm64 libsndfile1-dev:arm64 libkissfft-dev:arm64 \
libcpp-httplib-dev:arm64"
    fi
fi

if [ $LIST -eq 1 ]; then
    echo $PACKAGES
    exit 0
fi

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

# dpkg must know a foreign architecture before apt-get update, or apt finds
# no package of it.
add_architectures() {
    case " $PACKAGES" in
        *:arm64*)
            if ! dpkg --print-foreign-architectures | grep -qx arm64; then
                echo "adding the arm64 architecture (dpkg --add-architecture arm64)"
                $SUDO dpkg --add-architecture arm64
            fi
            ;;
    esac
}
if [ $PREPARE -eq 1 ]; then
    add_architectures
    exit 0
fi

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

add_architectures
echo "installing:$missing"
# Noninteractive, so that no package's question (jackd2 asks about real-time
# priority) stops an unattended run; the answers are Debian's defaults.
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
# shellcheck disable=SC2086
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
