#!/bin/sh
# A set-up written by `xolr4 new` with the given arguments, then run in a
# private PipeWire and checked against what its comments say by
# setup_splits_check.py (whose SETUPS name the file).
#
#   new_setup_splits_check.sh XOLR4 PYTHON LV2_PATH FILE.conf NEW_ARGUMENTS...
set -eu
xolr4=$1
python=$2
lv2_path=$3
conf=$4
shift 4
mkdir -p "$(dirname "$conf")"
# The check's own file from an earlier run: `new` replaces nothing unasked.
rm -f "$conf"
"$xolr4" new "$@" -o "$conf"
exec "$python" "$(dirname "$0")/setup_splits_check.py" "$conf" "$lv2_path"
