#!/bin/sh
# Builds and runs the benchmarks: nanoseconds per sample of the processor and
# of the whole plugin, and their ratios to the scalar and vector filter floors
# measured in the same run. Extra arguments go to Google Benchmark, e.g.
#   ./scripts/bench.sh --benchmark_filter='steady/256$'
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
"$ROOT/scripts/install-deps.sh"
BUILD_DIR=$BUILD_DIR "$ROOT/scripts/build.sh"
exec "$BUILD_DIR/bench/crossover_bench" --benchmark_counters_tabular=true "$@"
