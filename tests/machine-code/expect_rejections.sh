#!/bin/sh
# Runs a check on an input made to break its rules and passes when the check
# fails as it should: exit status 1, a FAIL line for every reason expected,
# and none naming what was built right. A check that cannot fail proves
# nothing by passing; the checks' own tests (the CMake files beside this
# one) call this on their probes.
#
# usage: expect_rejections.sh [-n NOT_REJECTED]... REASON... -- CHECK [ARG...]
# REASON and NOT_REJECTED are extended regular expressions matched after
# "FAIL: .*" on a line of the check's output.
set -u
usage() {
    echo "usage: $0 [-n NOT_REJECTED]... REASON... -- CHECK [ARG...]" >&2
    exit 2
}
reasons=$(mktemp)
accepted=$(mktemp)
trap 'rm -f "$reasons" "$accepted"' EXIT
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    if [ "$1" = -n ]; then
        [ $# -ge 2 ] || usage
        printf '%s\n' "$2" >>"$accepted"
        shift 2
    else
        printf '%s\n' "$1" >>"$reasons"
        shift
    fi
done
if [ $# -lt 2 ] || [ ! -s "$reasons" ]; then usage; fi
shift

out=$("$@" 2>&1)
status=$?
echo "$out"
[ $status -eq 1 ] || { echo "the check exited with $status, not 1"; exit 1; }
result=0
while IFS= read -r reason; do
    echo "$out" | grep -qE "FAIL: .*$reason" || { echo "not rejected: $reason"; result=1; }
done <"$reasons"
while IFS= read -r right; do
    if echo "$out" | grep -qE "FAIL: .*$right"; then
        echo "rejected, though built right: $right"
        result=1
    fi
done <"$accepted"
exit $result
