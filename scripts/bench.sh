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
# Page figures: the real program in headless Chromium (skipped by the script itself
# when the program or Chromium is missing).
for script in e2e/bench/*.bench.mjs; do
  [ -f "$script" ] || continue
  echo "== $(basename "$script" .bench.mjs)"
  BRISHKA_BIN="${BRISHKA_BIN:-$(cd "$build" && pwd)/brishka}" node "$script" || status=1
done
exit $status
