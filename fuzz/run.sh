#!/bin/sh
# Runs one fuzz target: run.sh TARGET SEEDS WORK [libFuzzer flags...]
# New inputs go to WORK/corpus (the checked-in seeds in SEEDS stay as they are), a
# crashing input to WORK/ as crash-<hash>, which the message then names.
set -eu
target=$1 seeds=$2 work=$3
shift 3
if [ ! -x "$target" ]; then
  echo "fuzz target $target is not built: run make fuzz-build (or make test)" >&2
  exit 1
fi
mkdir -p "$work/corpus"
# A leak in a library we call is no crash of ours; sanitizer findings stop the run.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
exec "$target" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
  -artifact_prefix="$work/" -print_final_stats=1 "$@" "$work/corpus" "$seeds"
