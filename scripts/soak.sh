#!/usr/bin/env bash
# The long runs of `make soak`:
#   - the program killed and restarted SOAK_CYCLES times with SOAK_JOBS generations
#     each (ctest label soak);
#   - the load run (bench/load_soak.mjs: 1,000 generations, then 200 event-stream
#     clients and 500 requests a second for a minute) against the release build, and
#     against the AddressSanitizer+UBSan and ThreadSanitizer builds of the program,
#     which must end without a single sanitizer report. Those builds are unoptimised
#     and many times slower, so their load is 50 requests a second: enough to run
#     every path concurrently, without a queue of answers that only grows.
set -euo pipefail
build=${1:-build}
status=0

BRISHKA_CRASH_CYCLES=${SOAK_CYCLES:-20} BRISHKA_CRASH_JOBS=${SOAK_JOBS:-500} \
  ctest --test-dir "$build" --output-on-failure -L soak || status=1

fakes="$(realpath "$build/tests/fakes/brishka-fake-servers")"
echo "== load run: release"
BRISHKA_BIN="$(realpath "$build/brishka")" BRISHKA_FAKES_BIN="$fakes" node bench/load_soak.mjs || status=1

for preset in asan tsan; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target brishka
  reports=$(mktemp -d)
  echo "== load run: $preset"
  LOAD_RATE=50 ASAN_OPTIONS="log_path=$reports/report" UBSAN_OPTIONS="log_path=$reports/report:print_stacktrace=1" \
    TSAN_OPTIONS="log_path=$reports/report" \
    BRISHKA_BIN="$(realpath "build-$preset/brishka")" BRISHKA_FAKES_BIN="$fakes" \
    node bench/load_soak.mjs || status=1
  if compgen -G "$reports/report*" >/dev/null; then
    echo "== $preset reports"
    cat "$reports"/report*
    status=1
  fi
  rm -rf "$reports"
done
exit $status
