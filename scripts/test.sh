#!/usr/bin/env bash
# Sets everything up, then runs every check: linters, the C++ unit tests
# (plain, under AddressSanitizer + UndefinedBehaviorSanitizer and under
# ThreadSanitizer), the Python tests and a bounded run of every fuzz target.
# Exits non-zero on the first failing stage.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
root=$(pwd)
export PATH="$root/.venv/bin:$PATH"
jobs=$(nproc 2>/dev/null || echo 2)

echo "== lint"
ruff check python tests bench examples
ruff format --check python tests bench examples
find core bindings tests/cpp bench fuzz -name '*.[ch]pp' -print0 | xargs -0 clang-format --dry-run --Werror

run_cpp_tests() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DQUARN_BUILD_PYTHON=OFF -DQUARN_BUILD_TESTS=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure ${QUARN_CTEST_FILTER:+-R "$QUARN_CTEST_FILTER"}
}

echo "== C++ unit tests"
run_cpp_tests build/cpp -DCMAKE_BUILD_TYPE=RelWithDebInfo

echo "== C++ unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_cpp_tests build/cpp-sanitize -DCMAKE_BUILD_TYPE=Debug -DQUARN_SANITIZE=ON

echo "== C++ engine tests under ThreadSanitizer"
# The engine's threads share the run control and write their own results;
# this is where a data race between them would show. Only the tests that run
# the engine's threads: the whole suite takes many minutes under TSan.
# Built with clang: GCC's ThreadSanitizer instruments the resolvers of
# target_clones functions, which run before its runtime is set up.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan-suppressions.txt CXX=clang++ \
  QUARN_CTEST_FILTER='^(TaskPool|RowSetJoin|ChunkScanner|EngineFileFaults|ProfileBuilder|ParallelBatchProfiler|Files/SameProfileForAnyThreadCount)[./]' \
  run_cpp_tests build/cpp-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARN_SANITIZE_THREAD=ON

echo "== Python tests"
python -m pytest tests/python -q

echo "== Fuzzing (ASan + UBSan, about 30 s per target)"
bash scripts/fuzz.sh 30
