#!/bin/sh
# One copy per user (same HOME): a second headless start prints where the first one
# serves and ends with status 1 without serving; after the first is killed with
# SIGKILL (its lock file stays behind) a new start serves as usual.
# Usage: single_copy_test.sh <brishka binary>
set -u
binary=$1
home=$(mktemp -d)
first=
third=
trap '[ -n "$first" ] && kill -9 "$first" 2>/dev/null; [ -n "$third" ] && kill -9 "$third" 2>/dev/null; rm -rf "$home"' EXIT
export HOME="$home" BRISHKA_SECRET_STORE=file

# Starts a headless copy in the background; its pid goes to $started.
start() {
  "$binary" --headless >"$home/$1.out" 2>"$home/$1.err" &
  started=$!
  i=0
  until grep -q "serving at" "$home/$1.out"; do
    i=$((i + 1))
    if [ $i -gt 300 ] || ! kill -0 "$started" 2>/dev/null; then
      echo "copy $1 never served"; cat "$home/$1.out" "$home/$1.err"; exit 1
    fi
    sleep 0.1
  done
}

start first
first=$started
address=$(sed -n 's/.*serving at \(http:[^?]*\)?token=.*/\1/p' "$home/first.out")
token=$(sed -n 's/.*?token=//p' "$home/first.out")

"$binary" --headless >"$home/second.out" 2>"$home/second.err"
status=$?
if [ $status -ne 1 ]; then
  echo "a second start ended with status $status, not 1"; cat "$home/second.out" "$home/second.err"; exit 1
fi
if ! grep -q "Brishka is already running at $address (process $first)" "$home/second.out"; then
  echo "the second start did not say where the first serves ($address):"; cat "$home/second.out"; exit 1
fi
if grep -q "serving at" "$home/second.out"; then
  echo "the second start served as well"; exit 1
fi
# The lock file names the address, never the token.
if grep -q "$token" "$home/.brishka/brishka.lock"; then
  echo "the lock file holds the token"; exit 1
fi

kill -9 "$first"
wait "$first" 2>/dev/null
first=
[ -s "$home/.brishka/brishka.lock" ] || { echo "the killed copy left no lock file: nothing was tested"; exit 1; }
start third
third=$started
kill -TERM "$third"
wait "$third"
status=$?
third=
if [ $status -ne 0 ]; then
  echo "the start after the kill ended with status $status"; cat "$home/third.err"; exit 1
fi
echo "a second copy deferred to the first; a start after SIGKILL served"
