#!/usr/bin/env bash
# Coverage-guided fuzzing of every reader of outside input, one target after another in a single
# process (libFuzzer's default: one core; -jobs would fork children that log to files in .).
#   tests/fuzz/run.sh [seconds per target] [target ...]
# Targets: state_answer sound_prefs update_manifest service_events (default: all).
# Builds into build-fuzz/ with clang (libFuzzer, ASan, UBSan), never touching build/. The growing
# corpus lives in build-fuzz/fuzz-corpus/<target>, seeded from tests/fuzz/seeds/<target>; a crash
# leaves its input in build-fuzz/fuzz-crashes/<target>/ — copy it to tests/fuzz/crashes/<target>/
# so the ordinary build replays it from then on. Logs: build-fuzz/fuzz-logs/<target>.log.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(state_answer sound_prefs update_manifest service_events)

if [ ! -f build-fuzz/build.ninja ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNEL_FUZZ=ON -DVARNEL_BUILD_BENCH=OFF \
    -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined"
fi
cmake --build build-fuzz -j 1 --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
for t in "${targets[@]}"; do
  corpus=build-fuzz/fuzz-corpus/$t
  crashes=build-fuzz/fuzz-crashes/$t
  mkdir -p "$corpus" "$crashes" build-fuzz/fuzz-logs
  log=build-fuzz/fuzz-logs/$t.log
  echo "== $t: ${seconds}s"
  # Stored crash inputs first: they must all pass before new ground is searched.
  if compgen -G "tests/fuzz/crashes/$t/*" >/dev/null; then
    build-fuzz/bin/fuzz_$t -runs=0 tests/fuzz/crashes/$t/* >"$log.replay" 2>&1 || { echo "   a stored crash input fails again, see $log.replay"; status=1; }
  fi
  set +e
  build-fuzz/bin/fuzz_$t -max_total_time="$seconds" -max_len=65536 \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$crashes/" "$corpus" "tests/fuzz/seeds/$t" >"$log" 2>&1
  rc=$?
  set -e
  grep -E '^stat::number_of_executed_units|^stat::new_units_added|^Done ' "$log" | sed 's/^/   /' || true
  if [ $rc -ne 0 ]; then
    echo "   crashed (exit $rc): see $log and $crashes/"
    status=1
  fi
done
exit $status
