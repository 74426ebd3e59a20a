#!/bin/sh
# Builds and runs the benchmarks: nanoseconds per sample of the processor and
# of the whole plugin at block lengths 1 to 256 in six states, the fixed costs
# of run(), and their ratios to the scalar and vector filter floors and to
# block 256. Everything is timed interleaved in one process pinned to one CPU
# (bench/InterleavedRounds.h): a few minutes by default. Arguments go to the
# harness, e.g.
#   ./scripts/bench.sh --rounds=100 --filter='steady/(16|256)$'
#   ./scripts/bench.sh --quick          # every item runs once, in its state
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
"$ROOT/scripts/install-deps.sh"
BUILD_DIR=$BUILD_DIR "$ROOT/scripts/build.sh"
exec "$BUILD_DIR/bench/crossover_bench" "$@"
