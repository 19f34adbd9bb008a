#!/bin/sh
# The program's exit status: 2 for a wrong command line (with a clear message), not 0
# when the bridge cannot listen, 0 after a normal end (SIGTERM with nothing outstanding).
# Usage: exit_status_test.sh <brishka binary>
set -u
binary=$1
home=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$home"' EXIT

# --help names every flag, each on a line of its own.
help=$("$binary" --help) || { echo "--help failed"; exit 1; }
for flag in --help --headless --listen --assets --version; do
  if [ "$(echo "$help" | grep -c -- "^ *\(-h,\)\?$flag\b")" -ne 1 ]; then
    echo "--help does not list $flag on a line of its own:"; echo "$help"; exit 1
  fi
done
for args in "--bogus" "--headless --no-such-flag" "--listen"; do
  # shellcheck disable=SC2086
  HOME="$home" "$binary" $args >/dev/null 2>"$home/usage-err"
  status=$?
  if [ $status -ne 2 ]; then
    echo "brishka $args ended with status $status, not 2"; exit 1
  fi
  # The message names the flag at fault and where to look.
  if ! grep -q -- "^brishka: .*${args##* }" "$home/usage-err" || ! grep -q -- "--help" "$home/usage-err"; then
    echo "brishka $args gave no clear message:"; cat "$home/usage-err"; exit 1
  fi
done

# An address of no interface here (a documentation range): binding fails at once and
# nothing is sent anywhere.
HOME="$home" BRISHKA_SECRET_STORE=file "$binary" --headless --listen 192.0.2.1:0 \
  >/dev/null 2>"$home/bind-err"
status=$?
if [ $status -eq 0 ]; then
  echo "a program that could not listen ended with status 0"; exit 1
fi
if ! grep -q "failed to listen" "$home/bind-err"; then
  echo "no reason given:"; cat "$home/bind-err"; exit 1
fi

HOME="$home" BRISHKA_SECRET_STORE=file "$binary" --headless --listen 127.0.0.1:0 \
  >"$home/out" 2>"$home/err" &
pid=$!
i=0
until grep -q "serving at" "$home/out"; do
  i=$((i + 1))
  if [ $i -gt 300 ] || ! kill -0 "$pid" 2>/dev/null; then
    echo "the program never served"; cat "$home/err"; exit 1
  fi
  sleep 0.1
done
kill -TERM "$pid"
wait "$pid"
status=$?
pid=
if [ $status -ne 0 ]; then
  echo "a normal end gave status $status"; cat "$home/err"; exit 1
fi
