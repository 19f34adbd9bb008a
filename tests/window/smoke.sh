#!/bin/sh
# Runs inside a virtual display and a private session bus (see CMakeLists.txt).
# Usage: smoke.sh <brishka binary> <screenshot path>
set -u
binary=$1
shot=$2
home=$(mktemp -d)
log="$home/stderr.log"
trap 'rm -rf "$home"' EXIT

HOME="$home" BRISHKA_SECRET_STORE=file "$binary" 2>"$log" &
pid=$!

loaded=no
i=0
while [ $i -lt 600 ]; do
  if grep -q "page connected to the event stream" "$log"; then loaded=yes; break; fi
  if ! kill -0 "$pid" 2>/dev/null; then break; fi
  sleep 0.1
  i=$((i + 1))
done
if [ "$loaded" != yes ]; then
  echo "the window's page never connected; log:"
  cat "$log"
  kill -9 "$pid" 2>/dev/null
  exit 1
fi
if grep -q "headless" "$log"; then
  echo "the program ran headless although a display was there"
  kill "$pid"
  exit 1
fi
sleep 1
# A picture for the developer; not part of the verdict.
command -v import >/dev/null 2>&1 && import -window root "$shot" 2>/dev/null

kill -TERM "$pid"
i=0
while kill -0 "$pid" 2>/dev/null; do
  i=$((i + 1))
  if [ $i -gt 100 ]; then
    echo "the window did not close within 10 s of SIGTERM"
    kill -9 "$pid"
    exit 1
  fi
  sleep 0.1
done
wait "$pid"
status=$?
if [ $status -ne 0 ]; then
  echo "exit status $status; log:"
  cat "$log"
  exit 1
fi
echo "window opened, loaded the page and closed cleanly"
