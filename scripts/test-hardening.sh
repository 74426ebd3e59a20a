#!/bin/sh
# The plugin runs inside someone else's process, on its real-time thread; these
# runs show that no sequence of host calls breaks it. scripts/test.sh calls
# this after the native tests. Each build has a folder of its own:
#   build-asan   every test under AddressSanitizer and UndefinedBehaviorSanitizer
#                (GCC), leaks detected, the soak included
#   build-tsan   instances rendered on threads at once, under ThreadSanitizer
#   build-fuzz   the host-call fuzzer (the release's clang, libFuzzer) for
#                XOLR4_FUZZ_SECONDS (60) from fuzz/corpus, then the xolr4
#                command's configuration reader and check for
#                XOLR4_CONFIG_FUZZ_SECONDS (30) from the shipped set-ups and
#                the check's broken fragments, and the reader against
#                PipeWire's own walk of the same bytes as long again; a
#                finding fails the run and is left in build-fuzz/findings/,
#                build-fuzz/config-findings/ or build-fuzz/differential-findings/
#   build-rtsan  the committed fuzz programs and those the fuzzer just found,
#                replayed under the real-time sanitizer (clang 22) on the
#                module of the native build
#
#   test-hardening.sh              every stage, each reported, then a verdict
#   test-hardening.sh STAGE        one of asan, tsan, fuzz, rtsan (test.sh
#                                  runs them so, to report each in its summary)
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/debian-release.sh
. "$ROOT/scripts/debian-release.sh"
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
FUZZ_SECONDS=${XOLR4_FUZZ_SECONDS:-60}
CONFIG_FUZZ_SECONDS=${XOLR4_CONFIG_FUZZ_SECONDS:-30}
JOBS=$(nproc)

configure() {
    dir=$1
    shift
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

# Any report ends the process with an error; leaks are reported at exit.
export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
SYMBOLIZER=/usr/bin/llvm-symbolizer-$CLANG_VERSION
[ -x "$SYMBOLIZER" ] && export ASAN_SYMBOLIZER_PATH="$SYMBOLIZER" \
    RTSAN_OPTIONS="external_symbolizer_path=$SYMBOLIZER"

STAGES="asan tsan fuzz rtsan"
if [ $# -eq 0 ]; then
    # shellcheck source=scripts/stages.sh
    . "$ROOT/scripts/stages.sh"
    for s in $STAGES; do
        stage "$s" "$0" "$s" || true
    done
    stage_summary
    exit
fi

asan() {
echo "== AddressSanitizer and UndefinedBehaviorSanitizer: every test"
configure "$ROOT/build-asan" "-DXOLR4_SANITIZE=address,undefined,float-cast-overflow"
cmake --build "$ROOT/build-asan"
ctest --test-dir "$ROOT/build-asan" --output-on-failure --no-tests=error -j "$JOBS"
}

tsan() {
echo "== ThreadSanitizer: instances rendered on threads at once"
configure "$ROOT/build-tsan" -DXOLR4_SANITIZE=thread
cmake --build "$ROOT/build-tsan" --target hardening_tests
"$ROOT/build-tsan/tests/plugin/hardening_tests" --gtest_filter='Concurrency.*'
}

fuzz() {
echo "== fuzzing programs of host calls for $FUZZ_SECONDS s"
FUZZ_DIR=$ROOT/build-fuzz
CC=clang-$CLANG_VERSION CXX=clang++-$CLANG_VERSION configure "$FUZZ_DIR" \
    "-DXOLR4_SANITIZE=address,undefined,fuzzer-no-link"
cmake --build "$FUZZ_DIR" --target xolr4_fuzzer
# New programs go to build-fuzz/corpus, which a local run keeps and grows;
# the committed seeds are read from fuzz/corpus.
mkdir -p "$FUZZ_DIR/corpus" "$FUZZ_DIR/findings"
if ! "$FUZZ_DIR/fuzz/xolr4_fuzzer" -max_total_time="$FUZZ_SECONDS" -max_len=2048 -timeout=10 \
    -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$FUZZ_DIR/findings/" \
    "$FUZZ_DIR/corpus" "$ROOT/fuzz/corpus" >"$FUZZ_DIR/fuzz.log" 2>&1; then
    tail -n 80 "$FUZZ_DIR/fuzz.log"
    echo "the fuzzer found a failing program in $FUZZ_DIR/findings/;"
    echo "replay it with build/fuzz/fuzz_replay FILE, and once fixed keep it in fuzz/regressions/"
    exit 1
fi
grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added)' "$FUZZ_DIR/fuzz.log"

echo "== fuzzing the xolr4 command's configuration reader and check for $CONFIG_FUZZ_SECONDS s"
cmake --build "$FUZZ_DIR" --target xolr4_config_fuzzer config_reader_replay
# Seeds: the shipped set-ups and the check's table of broken fragments.
mkdir -p "$FUZZ_DIR/config-corpus" "$FUZZ_DIR/config-findings"
"$FUZZ_DIR/fuzz/config_reader_replay" --write-corpus "$FUZZ_DIR/config-seeds"
# A file that never ends inside a value is as likely as one that does: no
# dictionary, only the seeds; inputs up to 16 KiB hold a whole set-up.
if ! "$FUZZ_DIR/fuzz/xolr4_config_fuzzer" -max_total_time="$CONFIG_FUZZ_SECONDS" -max_len=16384 \
    -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$FUZZ_DIR/config-findings/" "$FUZZ_DIR/config-corpus" \
    "$FUZZ_DIR/config-seeds" "$ROOT/deploy/pipewire" >"$FUZZ_DIR/config-fuzz.log" 2>&1; then
    tail -n 80 "$FUZZ_DIR/config-fuzz.log"
    echo "the fuzzer found an input that breaks the configuration reader in"
    echo "$FUZZ_DIR/config-findings/; replay it with build/fuzz/config_reader_replay FILE"
    exit 1
fi
grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added)' \
    "$FUZZ_DIR/config-fuzz.log"

echo "== fuzzing the reader against PipeWire's own reading for $CONFIG_FUZZ_SECONDS s"
cmake --build "$FUZZ_DIR" --target xolr4_config_differential_fuzzer
mkdir -p "$FUZZ_DIR/differential-corpus" "$FUZZ_DIR/differential-findings"
# Seeds: those above and the committed files that bend SPA-JSON's rules; the
# dictionary holds its tokens and a set-up's keys.
if ! "$FUZZ_DIR/fuzz/xolr4_config_differential_fuzzer" -max_total_time="$CONFIG_FUZZ_SECONDS" \
    -max_len=16384 -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
    -dict="$ROOT/fuzz/config-differential.dict" \
    -artifact_prefix="$FUZZ_DIR/differential-findings/" "$FUZZ_DIR/differential-corpus" \
    "$FUZZ_DIR/config-seeds" "$ROOT/fuzz/config-corpus" "$ROOT/deploy/pipewire" \
    >"$FUZZ_DIR/differential-fuzz.log" 2>&1; then
    tail -n 80 "$FUZZ_DIR/differential-fuzz.log"
    echo "the fuzzer found a file the reader and PipeWire read apart in"
    echo "$FUZZ_DIR/differential-findings/; replay it with build/fuzz/config_differential_replay FILE,"
    echo "and once fixed keep it in fuzz/config-corpus/"
    exit 1
fi
grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added)' \
    "$FUZZ_DIR/differential-fuzz.log"
}

rtsan() {
FUZZ_DIR=$ROOT/build-fuzz
echo "== real-time sanitizer: the fuzz programs on the shipped module"
CC=clang-$RTSAN_CLANG_VERSION CXX=clang++-$RTSAN_CLANG_VERSION configure "$ROOT/build-rtsan" -DXOLR4_SANITIZE=realtime
cmake --build "$ROOT/build-rtsan" --target fuzz_replay_realtime
[ -f "$BUILD_DIR/CMakeCache.txt" ] || BUILD_DIR=$BUILD_DIR "$ROOT/scripts/build.sh"
mkdir -p "$FUZZ_DIR/corpus"
cmake --build "$BUILD_DIR" --target xolr4
RT_LOG=$ROOT/build-rtsan/replay.log
if ! XOLR4_MODULE="$BUILD_DIR/lv2/xolr4.lv2/xolr4.so" "$ROOT/build-rtsan/fuzz/fuzz_replay_realtime" \
    "$ROOT/fuzz/regressions" "$ROOT/fuzz/corpus" "$FUZZ_DIR/corpus" >"$RT_LOG" 2>&1; then
    cat "$RT_LOG"
    exit 1
fi
tail -n 1 "$RT_LOG"
}

case "$1" in
    asan | tsan | fuzz | rtsan) "$1" ;;
    *)
        echo "usage: $0 [asan | tsan | fuzz | rtsan]" >&2
        exit 2
        ;;
esac
