#!/bin/sh
# Runs one of these set-ups as a PipeWire client process of its own, beside
# the running PipeWire, without changing any of the user's configuration: a
# private copy of the stock client.conf, with the set-up in its .conf.d/,
# in a temporary folder that goes away when it stops. Ctrl-C stops it, and
# the set-up's sink disappears with it.
#
#   deploy/pipewire/run-standalone.sh deploy/pipewire/xolr4-stereo-2way.conf
set -eu
usage="usage: $0 FILE.conf   (one of the set-ups beside this script; Ctrl-C stops it)"
case "${1-}" in
    -h | --help)
        echo "$usage"
        exit 0
        ;;
esac
if [ $# -ne 1 ]; then
    echo "$usage" >&2
    exit 2
fi
file=$1
stock=/usr/share/pipewire/client.conf
if [ ! -f "$file" ]; then
    echo "$0: no file $file" >&2
    exit 1
fi
if [ ! -f "$stock" ]; then
    echo "$0: $stock is missing (Debian package pipewire)" >&2
    exit 1
fi
name=$(basename "$file" .conf)
dir=$(mktemp -d "${TMPDIR:-/tmp}/xolr4-$name.XXXXXX")
trap 'rm -rf "$dir"' EXIT
trap 'exit 130' INT TERM
cp "$stock" "$dir/$name.conf"
mkdir "$dir/$name.conf.d"
cp "$file" "$dir/$name.conf.d/"
# The stock client.conf logs nothing, and a set-up loads with nofail, so a
# missing plugin would leave this running without a sink and without a word:
# errors and warnings are shown unless PIPEWIRE_DEBUG says otherwise.
PIPEWIRE_CONFIG_DIR=$dir PIPEWIRE_DEBUG=${PIPEWIRE_DEBUG:-2} pipewire -c "$name.conf"
