#!/usr/bin/env bash
# Runs every benchmark of a build (bench/*_bench); each prints its figures beside the
# budget or reference it is compared with. Usage: scripts/bench.sh [build-dir]
set -euo pipefail
build=${1:-build}
shopt -s nullglob
found=0
for b in "$build"/bench/*_bench; do
  [ -x "$b" ] || continue
  found=1
  echo "== $(basename "$b")"
  "$b"
done
if [ "$found" = 0 ]; then echo "bench: no benchmarks in $build/bench" >&2; exit 1; fi
