#!/bin/sh
# The bundle's Turtle files as lv2_validate reads them: it must exit 0 and
# print no error and no warning (its "Skipping" notes about vocabularies it
# does not check are not findings).
#
# usage: check_bundle_validates.sh LV2_VALIDATE BUNDLE_DIR
set -u
[ $# -eq 2 ] || { echo "usage: $0 LV2_VALIDATE BUNDLE_DIR" >&2; exit 2; }
out=$("$1" "$2"/*.ttl 2>&1)
status=$?
echo "$out"
[ $status -eq 0 ] || { echo "lv2_validate exited with $status"; exit 1; }
if echo "$out" | grep -v '^Skipping' | grep -qiE 'error:|warning:'; then
    echo "lv2_validate reported errors or warnings"
    exit 1
fi
