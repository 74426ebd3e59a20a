# shellcheck shell=sh disable=SC2034  # the variables are the callers'
# Sourced by install-deps.sh, test.sh, test-hardening.sh and test-debian13.sh:
# what differs between the Debian releases the project builds and tests on,
# chosen from /etc/os-release (or the one named in DEBIAN_OS_RELEASE, a file
# of that form), in this one place.
#
#   DEBIAN_CODENAME          bookworm, trixie, or the unknown release's name
#   DEBIAN_KNOWN             1 for a release listed here, else 0
#   CLANG_VERSION            the clang of the clang build and the fuzzer
#   RTSAN_CLANG_VERSION      the clang of the real-time sanitizer (new in 20;
#                            Debian 12 has 22 from its security archive)
#   CLANG_FORMAT             the formatter: one version for every release, so
#                            that the committed formatting is the same for all
#   JACK_TOOLS_PACKAGES      the packages with jack_wait, jack_lsp, jack_connect
#
# Raspberry Pi OS names Debian's releases, so it is found here too; another
# Debian-based system gets Debian 12's choices for building and the demo (the
# packages of those tiers are named alike everywhere), and the test tier says
# that its release is not known.

DEBIAN_CODENAME=$(sed -n 's/^VERSION_CODENAME=//p' "${DEBIAN_OS_RELEASE:-/etc/os-release}" | tr -d '"')
DEBIAN_KNOWN=1
RTSAN_CLANG_VERSION=22
CLANG_FORMAT=clang-format-19
case "$DEBIAN_CODENAME" in
    trixie)
        # Debian 13 packages clang 17, 18, 19 and 22; 19 is its default.
        CLANG_VERSION=19
        # jackd2 1.9.22 left its example clients to a package of their own.
        JACK_TOOLS_PACKAGES="jackd2 jack-example-tools"
        ;;
    *)
        [ "$DEBIAN_CODENAME" = bookworm ] || DEBIAN_KNOWN=0
        CLANG_VERSION=14
        JACK_TOOLS_PACKAGES=jackd2
        ;;
esac
