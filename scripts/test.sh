#!/usr/bin/env bash
# Builds and runs the whole suite twice: a normal build, then an AddressSanitizer +
# UndefinedBehaviorSanitizer build. After the normal suite the Debian package is built and
# checked (tests/packaging/check-deb.sh). In between, every libFuzzer target (clang) runs for a
# bounded time on a copy of its seed corpus. Exits non-zero when any of them fails.
set -uo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
status=0

# Unity builds: compiling each library's sources as a few larger units roughly
# halves the time of a build from scratch, which is what CI does every run.
run_suite() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_UNITY_BUILD=ON "$@" || return 1
  cmake --build "$dir" -j "$jobs" || return 1
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300)
}

# Every libFuzzer target fuzz/fuzz_<name> runs for QUOR_FUZZ_SECONDS (30 by default) on a
# copy of its seed corpus fuzz/corpus/<name>/. A crash leaves its input in build-fuzz/crashes
# for replaying:
#   build-fuzz/fuzz/fuzz_<name> build-fuzz/crashes/<file>
run_fuzz() {
  local dir=build-fuzz
  local seconds=${QUOR_FUZZ_SECONDS:-30}
  cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_UNITY_BUILD=ON -DQUOR_FUZZ=ON || return 1
  cmake --build "$dir" --target quor_fuzzers -j "$jobs" || return 1
  mkdir -p "$dir/crashes"
  local failed=0 corpus name
  for corpus in fuzz/corpus/*/; do
    name=$(basename "$corpus")
    if [ ! -x "$dir/fuzz/fuzz_$name" ]; then
      echo "fuzz $name: no target fuzz_$name for the corpus $corpus"
      failed=1
      continue
    fi
    local work
    work=$(mktemp -d) || return 1
    mkdir -p "$work/corpus"
    cp -r "$corpus". "$work/corpus/"
    local rc=0
    "$dir/fuzz/fuzz_$name" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$PWD/$dir/crashes/$name-" "$work/corpus" >"$work/log" 2>&1 || rc=$?
    local runs
    runs=$(grep -o 'Done [0-9]* runs' "$work/log" | awk '{print $2}')
    if [ "$rc" -eq 0 ]; then
      echo "fuzz $name: ${runs:-0} runs in ${seconds} s, no crash"
    else
      tail -n 80 "$work/log"
      echo "fuzz $name: crash (exit $rc); input kept in $dir/crashes"
      failed=1
    fi
    rm -rf "$work"
  done
  return "$failed"
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS=suppressions=$PWD/tests/support/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen

echo "== formatting =="
bash scripts/check-format.sh || status=1
echo "== normal build =="
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo || status=1
echo "== Debian package =="
tests/packaging/check-deb.sh build || status=1
echo "== fuzzers (libFuzzer) =="
run_fuzz || status=1
echo "== sanitizer build (address, undefined) =="
run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DQUOR_SANITIZE=ON -DQUOR_BENCH=OFF || status=1
exit $status
