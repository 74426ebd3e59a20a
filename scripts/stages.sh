# Sourced by test.sh and test-hardening.sh: runs a job's stages one after
# another, each to its end whatever the one before did, and ends with one
# summary of them all and a verdict whose count of failures is the exit code's
# reason. A stage is a command (a program or another script, so that its own
# `set -e` holds inside it); its output streams as it runs.
#
#   stage NAME COMMAND [ARG...]   runs it; true when it passed
#   skip_stage NAME REASON        records a stage that could not run
#   stage_summary                 prints the table and the verdict; false if any failed

STAGES_FILE=$(mktemp)
trap 'rm -f "$STAGES_FILE"' EXIT

stage() {
    stage_name=$1
    shift
    echo "== $stage_name"
    stage_start=$(date +%s)
    if "$@"; then
        stage_result=passed
    else
        stage_result="FAILED (exit $?)"
    fi
    printf '%s\t%s\t%s s\n' "$stage_name" "$stage_result" $(($(date +%s) - stage_start)) >>"$STAGES_FILE"
    [ "$stage_result" = passed ]
}

skip_stage() {
    echo "== $1: skipped, $2"
    printf '%s\tskipped\t%s\n' "$1" "$2" >>"$STAGES_FILE"
}

stage_summary() {
    echo
    echo "== summary of every stage"
    awk -F '\t' '{ printf "  %-28s %-16s %s\n", $1, $2, $3 }' "$STAGES_FILE"
    passed=$(awk -F '\t' '$2 == "passed"' "$STAGES_FILE" | wc -l)
    failed=$(awk -F '\t' '$2 ~ /^FAILED/' "$STAGES_FILE" | wc -l)
    skipped=$(awk -F '\t' '$2 == "skipped"' "$STAGES_FILE" | wc -l)
    [ "$skipped" -eq 0 ] || echo "  ($skipped skipped, for the reason given)"
    echo "verdict: $passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}
