#!/bin/sh
# Builds the bundle and the xolr4 command and installs them: the bundle where
# LV2 hosts look, the command into a bin folder and the PipeWire set-ups into
# share/xolr4/pipewire beside it; or removes them again.
#
#   ./scripts/install.sh               for every user: /usr/local/lib/lv2, /usr/local/bin (sudo)
#   ./scripts/install.sh --user        for you alone: ~/.lv2, ~/.local/bin
#   ./scripts/install.sh --prefix DIR  into DIR/lib/lv2 (hosts need LV2_PATH), DIR/bin
#   ./scripts/install.sh --uninstall [--user | --prefix DIR]
#                                      removes what the install there put in place
#
# It always builds first, in build-plugin/ (or $BUILD_DIR), without the tests,
# and passes the destinations explicitly, so nothing configured earlier by hand
# (another generator, a cached XOLR4_LV2_DIR) changes where the files go. The
# files installed, and the folders the install had to create, are recorded in
# the bundle (.install-record), and --uninstall removes exactly those.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build-plugin}
RECORD_NAME=.install-record

usage() {
    sed -n '2,16s/^# \{0,1\}//p' "$0" >&2
    exit 2
}

MODE=install
LV2_DIR=/usr/local/lib/lv2
PREFIX=/usr/local  # of the command, its manual page and the set-ups
WHERE=""  # the option that names the destination, for the uninstall hint
while [ $# -gt 0 ]; do
    case "$1" in
        --user)
            LV2_DIR=$HOME/.lv2
            PREFIX=$HOME/.local
            WHERE=" --user"
            ;;
        --prefix)
            [ $# -ge 2 ] && [ -n "$2" ] || usage
            # Absolute, without creating anything: an uninstall must not.
            case "$2" in
                /*) prefix=$2 ;;
                *) prefix=$PWD/$2 ;;
            esac
            prefix=$(echo "$prefix" | sed 's|/*$||')
            LV2_DIR=$prefix/lib/lv2
            PREFIX=$prefix
            WHERE=" --prefix $prefix"
            shift
            ;;
        --uninstall) MODE=uninstall ;;
        -h | --help) usage ;;
        *)
            echo "install: unknown argument '$1'" >&2
            usage
            ;;
    esac
    shift
done
BUNDLE=$LV2_DIR/xolr4.lv2
RECORD=$BUNDLE/$RECORD_NAME
# The folders the install writes into: the bundle, and those of the command,
# its manual page, the set-ups and the page of xolr4 serve
# (tool/CMakeLists.txt, tool/serve/CMakeLists.txt), under PREFIX.
TARGET_DIRS="$BUNDLE
$PREFIX/bin
$PREFIX/share/man/man1
$PREFIX/share/xolr4/pipewire
$PREFIX/share/xolr4/serve"

# The nearest folder on the way to $1 that exists already.
existing_ancestor() {
    d=$1
    while [ ! -d "$d" ]; do d=$(dirname "$d"); done
    echo "$d"
}

# Root's rights only where they are needed: /usr/local is root's, a prefix in
# one's own folders is not.
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    while IFS= read -r d; do
        if [ -z "$SUDO" ] && [ ! -w "$(existing_ancestor "$d")" ]; then
            SUDO=sudo
            echo "$d is not yours to write: using sudo"
        fi
    done <<EOF
$TARGET_DIRS
EOF
fi

if [ "$MODE" = uninstall ]; then
    if [ ! -e "$BUNDLE" ]; then
        echo "nothing to remove: there is no $BUNDLE"
        exit 0
    fi
    if [ ! -f "$RECORD" ]; then
        echo "install: $BUNDLE was not installed by this script (it has no $RECORD_NAME);" >&2
        echo "remove it by hand, or through the package manager if a package put it there" >&2
        exit 1
    fi
    # Files first, then the folders the install created, deepest first; a
    # folder that holds anything else stays.
    while IFS= read -r line; do
        case "$line" in
            "file "*) $SUDO rm -f "${line#file }" && echo "removed ${line#file }" ;;
        esac
    done <"$RECORD"
    dirs=$(sed -n 's/^dir //p' "$RECORD")
    $SUDO rm -f "$RECORD"
    echo "$dirs" | while IFS= read -r d; do
        [ -n "$d" ] || continue
        if $SUDO rmdir "$d" 2>/dev/null; then
            echo "removed $d/"
        elif [ -d "$d" ]; then
            echo "kept $d/: it holds files this install did not put there"
        fi
    done
    # Set-ups still installed for PipeWire have lost their plugin, unless
    # another copy is where PipeWire looks. Loaded with nofail, PipeWire
    # starts without them; without it, it does not start at all.
    dropins=${XDG_CONFIG_HOME:-$HOME/.config}/pipewire/pipewire.conf.d
    for f in "$dropins"/*.conf; do
        [ -f "$f" ] && grep -q 'https://xolr4.dev/plugins/xolr4' "$f" || continue
        if grep -q '^[^#]*\bnofail\b' "$f"; then
            echo "note: $f is still installed; unless another copy of the plugin is where PipeWire looks, PipeWire starts without its sink"
        else
            echo "warning: $f loads its filter-chain without nofail: unless another copy of the plugin is where PipeWire looks, PipeWire does not start at all; take it out (mv $f $f.uninstalled), or write flags = [ nofail ] in its module entry, and restart PipeWire" >&2
        fi
    done
    exit 0
fi

"$ROOT/scripts/install-deps.sh" --build
BUILD_DIR=$BUILD_DIR "$ROOT/scripts/build.sh" -DXOLR4_BUILD_TESTS=OFF -DXOLR4_BUILD_BENCHMARKS=OFF \
    -DXOLR4_BUILD_TOOL=ON "-DXOLR4_LV2_DIR=$LV2_DIR"

# The folders that do not exist yet, deepest first: the install creates them,
# and the uninstall removes them if they are empty by then. A reinstall keeps
# the ones of the first install (which existed by now) and adds any new.
created=""
[ -f "$RECORD" ] && created=$(sed -n 's/^dir //p' "$RECORD")
while IFS= read -r d; do
    while [ ! -d "$d" ]; do
        created="$created
$d"
        d=$(dirname "$d")
    done
done <<EOF
$TARGET_DIRS
EOF
created=$(echo "$created" | sed '/^$/d' | sort -u | awk -F/ '{ print NF "\t" $0 }' | sort -rn -k1,1 |
    cut -f2-)

$SUDO cmake --install "$BUILD_DIR" --strip --prefix "$PREFIX"
manifest=$BUILD_DIR/install_manifest.txt
record_tmp=$(mktemp)
trap 'rm -f "$record_tmp"' EXIT
{
    sed 's/^/file /' "$manifest"
    echo
    echo "$created" | sed -n 's/^\(.\)/dir \1/p'
} >"$record_tmp"
$SUDO cp "$record_tmp" "$RECORD"
$SUDO chmod 644 "$RECORD"
# cmake --install wrote the manifest as root under sudo; the build folder stays the user's.
$SUDO rm -f "$manifest"

echo "installed into $BUNDLE"
echo "installed the xolr4 command into $PREFIX/bin, its PipeWire set-ups into $PREFIX/share/xolr4/pipewire, the page of xolr4 serve into $PREFIX/share/xolr4/serve"
case ":$PATH:" in
    *":$PREFIX/bin:"*) ;;
    *) echo "$PREFIX/bin is not on your PATH: run it as $PREFIX/bin/xolr4, or add the folder to PATH" ;;
esac
case "$LV2_DIR" in
    "$HOME/.lv2" | /usr/local/lib/lv2 | /usr/lib/lv2)
        echo "LV2 hosts look there without configuration: restart the host or rescan its plugins" ;;
    *)
        echo "hosts look there only when told: LV2_PATH=$LV2_DIR:\$HOME/.lv2:/usr/local/lib/lv2:/usr/lib/lv2" ;;
esac
echo "to remove it: $0 --uninstall$WHERE"
