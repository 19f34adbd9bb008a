#!/usr/bin/env bash
# Runs every benchmark binary of a build and prints their figures.
set -euo pipefail
build=${1:-build}
status=0
for bin in "$build"/bench/*_bench; do
  [ -x "$bin" ] || continue
  echo "== $(basename "$bin")"
  "$bin" || status=1
done
echo "== page_bench"
BRISHKA_BIN="$(realpath "$build/brishka")" BRISHKA_FAKES_BIN="$(realpath "$build/tests/fakes/brishka-fake-servers")" \
  node bench/page_bench.mjs || status=1
echo "== history_page_bench"
BRISHKA_BIN="$(realpath "$build/brishka")" node bench/history_page_bench.mjs || status=1
echo "== window_memory"
BRISHKA_BIN="$(realpath "$build/brishka")" BRISHKA_FAKES_BIN="$(realpath "$build/tests/fakes/brishka-fake-servers")" \
  node bench/window_memory.mjs || status=1
exit $status
