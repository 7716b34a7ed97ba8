#!/usr/bin/env bash
# Builds the libFuzzer targets under fuzz/ (clang, ASan + UBSan) and runs
# each one: first over its committed reproducers (fuzz/regressions/<target>/,
# inputs that once failed and must keep passing), then fuzzing for a bounded
# time from its seed corpus (fuzz/corpus/<target>/).
#
#   scripts/fuzz.sh [seconds per target, default 50] [extra libFuzzer flags...]
#
# The corpus grown while fuzzing goes to build/fuzz/work/<target>, never into
# the repository; a failing input is written to build/fuzz/artifacts/<target>/
# and the script exits non-zero. The fuzzing starts from a fixed seed
# (QUARN_FUZZ_SEED, default 1), so a test run explores the same inputs each
# time instead of failing at random on a finding of its own; finding new
# faults is the job of scripts/fuzz-long.sh. Called by scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-50}
seed=${QUARN_FUZZ_SEED:-1}
shift || true
targets=(csv_run record_split arrow_consume saved_profile)

CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DQUARN_BUILD_FUZZ=ON -DQUARN_BUILD_PYTHON=OFF \
  -DQUARN_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/fuzz -j "$(nproc 2>/dev/null || echo 2)"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1
status=0
for target in "${targets[@]}"; do
  binary=build/fuzz/fuzz/${target}_fuzz
  work=build/fuzz/work/$target
  artifacts=build/fuzz/artifacts/$target/
  mkdir -p "$work" "$artifacts"
  mapfile -t regressions < <(find "fuzz/regressions/$target" -type f ! -name '*.md' 2>/dev/null | sort)
  if ((${#regressions[@]})); then
    echo "-- $target: replaying ${#regressions[@]} committed reproducer(s)"
    if ! "$binary" -runs=1 "${regressions[@]}" >"$work.replay.log" 2>&1; then
      echo "!! $target fails on a committed reproducer; see $work.replay.log"
      grep -m1 -E 'ERROR|SUMMARY|disagree|differs' "$work.replay.log" || true
      status=1
      continue
    fi
  fi
  echo "-- $target: fuzzing for ${seconds}s"
  rm -rf "$work" && mkdir -p "$work"
  if ! "$binary" -seed="$seed" -max_total_time="$seconds" -max_len=4096 -timeout=25 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts" "$@" "$work" "fuzz/corpus/$target" \
    >"$work.log" 2>&1; then
    echo "!! $target failed; input and log: $artifacts, $work.log"
    grep -m1 -E 'ERROR|SUMMARY|disagree|differs' "$work.log" || true
    status=1
    continue
  fi
  grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$work.log" | tail -2 || true
done
exit $status
