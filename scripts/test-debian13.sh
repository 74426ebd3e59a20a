#!/bin/sh
# The README's two commands as a new user meets them on Debian 13 (trixie),
# from a Debian 12 machine: in a fresh minimal Debian 13 root, the demo
# (scripts/demo.sh, which installs its packages, builds and runs a set-up in a
# private PipeWire), then the test packages, the native build with every test
# and its package checks, the clang build with its tests (as test.sh has
# them), and the Arm cross build with its tests and package checks.
# scripts/test.sh runs it as its "Debian 13" stage in CI; by hand, as root:
#
#   scripts/test-debian13.sh                  all of the above, with a summary
#   scripts/test-debian13.sh CTEST_ARGS...    only the native build and the tests
#                                             these select: -L pipewire, -R check
#   scripts/test-debian13.sh --run COMMAND... the test packages, then COMMAND in
#                                             the sources: --run ./scripts/test-hardening.sh asan
#
# The minimal root (debootstrap --variant=minbase trixie, from the archive
# this machine's apt uses) is made once and kept in XOLR4_CI_CACHE
# (/var/cache/xolr4-ci), with the packages apt fetches into it. Each run
# works in a copy of it under /var/tmp, so the kept root stays minimal and
# every run starts from it; the copy holds the sources as git sees them
# (committed, changed and new files; no build folder). When the run ends,
# also on failure or Ctrl-C, everything started in the copy is stopped by
# process id, its mounts are undone and the copy is deleted (XOLR4_KEEP_ROOT=1
# keeps it, unmounted). XOLR4_ROOT_LIMIT (2400 s; about 240 s on 15 cores)
# bounds the run, well inside CI's 90 minutes.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
RELEASE=trixie
# Inside the root the sources are a user's clone in root's home.
INSIDE_SOURCE=/root/xolr4

# Inside the root: the stages, each reported, then one verdict.
if [ "${1:-}" = --inside ]; then
    shift
    cd "$ROOT"
    # shellcheck source=scripts/stages.sh
    . "$ROOT/scripts/stages.sh"
    JOBS=$(nproc)
    if [ "${1:-}" = --run ]; then
        shift
        stage "test packages" ./scripts/install-deps.sh --test || true
        stage "$*" "$@" || true
        stage_summary
        exit
    fi
    if [ $# -gt 0 ]; then
        stage "test packages" ./scripts/install-deps.sh --test || true
        if stage "native build" env BUILD_DIR=build ./scripts/build.sh; then
            stage "tests: $*" ctest --test-dir build --output-on-failure --no-tests=error \
                -j "$JOBS" "$@" || true
        fi
        stage_summary
        exit
    fi
    stage demo ./scripts/demo.sh || true
    stage "test packages" ./scripts/install-deps.sh --test || true
    if stage "native build" env BUILD_DIR=build ./scripts/build.sh; then
        stage "native tests" ctest --test-dir build --output-on-failure --no-tests=error -j "$JOBS" \
            -LE package || true
        stage "native package checks" ctest --test-dir build --output-on-failure --no-tests=error \
            -L package || true
    fi
    # shellcheck source=scripts/debian-release.sh
    . "$ROOT/scripts/debian-release.sh"
    if stage "clang build" env BUILD_DIR=build-clang CC="clang-$CLANG_VERSION" \
        CXX="clang++-$CLANG_VERSION" ./scripts/build.sh; then
        stage "clang tests" ctest --test-dir build-clang --output-on-failure --no-tests=error \
            -j "$JOBS" -LE 'package|jack|pipewire|install' || true
    fi
    if [ "$(uname -m)" = aarch64 ]; then
        skip_stage "Arm build" "this root is 64-bit Arm: the native stages were the Arm ones"
    elif stage "Arm build" env BUILD_DIR=build-arm ./scripts/build.sh --no-warn-unused-cli \
        -DXOLR4_BUILD_TOOL=ON --toolchain "$ROOT/cmake/aarch64-linux-gnu.cmake"; then
        stage "Arm tests" ctest --test-dir build-arm --output-on-failure --no-tests=error -j "$JOBS" \
            -LE package || true
        stage "Arm package checks" ctest --test-dir build-arm --output-on-failure --no-tests=error \
            -L package || true
    fi
    stage_summary
    exit
fi

[ "$(id -u)" -eq 0 ] || {
    echo "$0: run as root: it makes a root with debootstrap, mounts into it and chroots" >&2
    exit 2
}
# shellcheck source=scripts/debian-release.sh
. "$ROOT/scripts/debian-release.sh"
ARCH=$(dpkg --print-architecture)
CACHE=${XOLR4_CI_CACHE:-/var/cache/xolr4-ci}
PRISTINE=$CACHE/$RELEASE-$ARCH
DEBS=$CACHE/$RELEASE-$ARCH-debs
LIMIT=${XOLR4_ROOT_LIMIT:-2400}

# The Debian archive this machine's own apt reads: the first URI of a source
# of its release's suite, in deb822 .sources files or one-line sources.list.
host_mirror() {
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk -v suite="$DEBIAN_CODENAME" '
            /^[ \t]*$/ { if (deb && match_ && uri != "") exit; deb = match_ = 0; uri = ""; next }
            tolower($1) == "types:" { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1 }
            tolower($1) == "uris:" { uri = $2 }
            tolower($1) == "suites:" { for (i = 2; i <= NF; i++) if ($i == suite) match_ = 1 }
            END { if (deb && match_ && uri != "") print uri }' "$f"
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        sed -n 's/^deb[ \t]\{1,\}\(\[[^]]*\][ \t]\{1,\}\)\{0,1\}\([^ \t]\{1,\}\)[ \t]\{1,\}'"$DEBIAN_CODENAME"'[ \t].*/\2/p' "$f"
    done
}

# The kept minimal root, made when it is missing or was left unfinished; a
# lock keeps two runs from making it at once.
make_pristine() {
    mkdir -p "$CACHE"
    exec 9>"$PRISTINE.lock"
    flock 9
    if [ ! -f "$PRISTINE/.debootstrap-complete" ]; then
        mirror=$(host_mirror | head -n 1)
        [ -n "$mirror" ] || {
            echo "$0: no Debian archive for $DEBIAN_CODENAME in /etc/apt's sources" >&2
            exit 1
        }
        echo "== making a minimal $RELEASE root in $PRISTINE (debootstrap from $mirror)"
        rm -rf --one-file-system "$PRISTINE.new"
        debootstrap --variant=minbase --arch="$ARCH" "$RELEASE" "$PRISTINE.new" "$mirror"
        touch "$PRISTINE.new/.debootstrap-complete"
        rm -rf --one-file-system "$PRISTINE"
        mv "$PRISTINE.new" "$PRISTINE"
    fi
    exec 9>&-
}

WORK=""
MOUNTS=""
RUN_PID=""
# Mounts ONE at TARGET (inside the work root) and records it for cleanup;
# binds are made private, so that nothing mounted below them reaches the
# machine's own folders.
mount_in() {
    target=$WORK$1
    shift
    mkdir -p "$target"
    mount "$@" "$target"
    MOUNTS="$target $MOUNTS"
    case " $* " in
        *" --bind "*) mount --make-private "$target" ;;
    esac
}

# Every process whose root is the work root, by process id.
processes_in_root() {
    for p in /proc/[0-9]*; do
        [ "$(readlink "$p/root" 2>/dev/null)" = "$WORK" ] && echo "${p#/proc/}"
    done
    return 0
}

cleanup() {
    status=$?
    trap - EXIT INT TERM HUP
    [ -n "$RUN_PID" ] && kill -TERM "$RUN_PID" 2>/dev/null
    if [ -n "$WORK" ]; then
        for signal in TERM KILL; do
            pids=$(processes_in_root)
            [ -z "$pids" ] && break
            echo "stopping what is left in the root ($signal): $(echo $pids)"
            # shellcheck disable=SC2086
            kill -$signal $pids 2>/dev/null || true
            sleep 2
        done
        for m in $MOUNTS; do
            umount "$m" 2>/dev/null || umount -l "$m" || echo "$0: could not unmount $m" >&2
        done
        if grep -qF -e " $WORK/" -e " $WORK " /proc/mounts; then
            echo "$0: $WORK still has mounts; left in place" >&2
        elif [ "${XOLR4_KEEP_ROOT:-0}" = 1 ]; then
            echo "kept the root: $WORK"
        else
            rm -rf --one-file-system "$(dirname "$WORK")"
        fi
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

start=$(date +%s)
make_pristine
WORK=$(mktemp -d /var/tmp/xolr4-$RELEASE.XXXXXX)/root
echo "== a fresh copy of the minimal $RELEASE root: $WORK"
cp -a --reflink=auto "$PRISTINE" "$WORK"

# The machine's name resolution and its apt proxy and date settings, for apt
# inside; the root's own sources are the archive it was made from.
cp -L /etc/resolv.conf "$WORK/etc/resolv.conf"
apt-config dump | grep -Ei '^Acquire::(([a-z]+::Proxy)|Check-Valid-Until|Check-Date) ' \
    >"$WORK/etc/apt/apt.conf.d/01host-settings" || true

# Node's extra certificate authorities, where the machine names some (a
# network that inspects TLS), for the npm packages the build fetches inside.
NODE_CA=""
if [ -n "${NODE_EXTRA_CA_CERTS:-}" ] && [ -f "$NODE_EXTRA_CA_CERTS" ]; then
    mkdir -p "$WORK/etc/ssl"
    cp -L "$NODE_EXTRA_CA_CERTS" "$WORK/etc/ssl/host-node-extra-ca.pem"
    NODE_CA=/etc/ssl/host-node-extra-ca.pem
fi

# The sources as git sees them (or the whole tree but its build output).
mkdir -p "$WORK$INSIDE_SOURCE"
if git -C "$ROOT" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$ROOT" && git ls-files -z --cached --others --exclude-standard |
        tar --null --ignore-failed-read -T - -cf -) | tar -xf - -C "$WORK$INSIDE_SOURCE"
else
    tar -C "$ROOT" --exclude='./build*' --exclude=./out -cf - . | tar -xf - -C "$WORK$INSIDE_SOURCE"
fi

mount_in /proc -t proc proc
mount_in /sys -t sysfs -o ro sysfs
mount_in /dev --bind /dev
mount_in /dev/pts --bind /dev/pts
mount_in /dev/shm -t tmpfs -o mode=1777,nosuid,nodev tmpfs
mkdir -p "$DEBS/partial"
mount_in /var/cache/apt/archives --bind "$DEBS"

echo "== in the root: $RELEASE $(cat "$WORK/etc/debian_version"), $(nproc) cores"
# A clean environment, as a new user's login would give; the run is its
# own session, so that the limit and the cleanup reach all of it.
setsid timeout -k 30 "$LIMIT" chroot "$WORK" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" CI="${CI:-}" DEBIAN_FRONTEND=noninteractive \
    ${CMAKE_BUILD_PARALLEL_LEVEL:+CMAKE_BUILD_PARALLEL_LEVEL=$CMAKE_BUILD_PARALLEL_LEVEL} \
    ${NODE_CA:+NODE_EXTRA_CA_CERTS=$NODE_CA} \
    /bin/sh "$INSIDE_SOURCE/scripts/test-debian13.sh" --inside "$@" </dev/null &
RUN_PID=$!
result=0
wait "$RUN_PID" || result=$?
RUN_PID=""
echo "== the $RELEASE root's run took $(($(date +%s) - start)) s"
exit "$result"
