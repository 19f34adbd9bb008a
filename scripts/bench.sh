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
exit $status
