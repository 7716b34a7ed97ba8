#!/usr/bin/env bash
# A long fuzzing session: every target under fuzz/ in parallel, each for the
# given time, in libFuzzer's fork mode so that a crash is recorded and the
# session goes on. Meant to run in the background for an hour or more; its
# grown corpora stay under build/fuzz/long/ and may be minimised into
# fuzz/corpus/<target>/ by hand (libFuzzer -merge=1) when they find new ground.
#
#   scripts/fuzz-long.sh [seconds per target, default 3600] [parallel jobs per target, default 1]
#
# At the end it prints, per target, the executions, the coverage (edges) and
# features reached, the corpus size and the crashes found; the failing inputs
# are in build/fuzz/long/artifacts/<target>/. Commit a reproducer of each real
# fault under fuzz/regressions/<target>/, where scripts/fuzz.sh replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-3600}
jobs=${2:-1}
targets=(csv_run record_split arrow_consume saved_profile)

CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DQUARN_BUILD_FUZZ=ON -DQUARN_BUILD_PYTHON=OFF \
  -DQUARN_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/fuzz -j "$(nproc 2>/dev/null || echo 2)"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1
pids=()
for target in "${targets[@]}"; do
  corpus=build/fuzz/long/corpus/$target
  artifacts=build/fuzz/long/artifacts/$target/
  mkdir -p "$corpus" "$artifacts"
  build/fuzz/fuzz/${target}_fuzz -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 \
    -ignore_ooms=1 -max_total_time="$seconds" -max_len=4096 -timeout=25 -rss_limit_mb=2048 \
    -artifact_prefix="$artifacts" "$corpus" "fuzz/corpus/$target" \
    >"build/fuzz/long/$target.log" 2>&1 &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || true; done

for target in "${targets[@]}"; do
  log=build/fuzz/long/$target.log
  # Fork mode prints "#<execs>: cov: <edges> ft: <features> corp: <units> ... crashes: <n>".
  last=$(grep -E '^#[0-9]+: cov:' "$log" | tail -1 || true)
  crashes=$(find "build/fuzz/long/artifacts/$target" -type f | wc -l)
  echo "$target: ${last:-no statistics (see $log)}; failing inputs kept: $crashes"
done
