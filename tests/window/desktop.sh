#!/bin/sh
# The window as a desktop application, inside a virtual display (see CMakeLists.txt):
# it opens with the size and position kept from the last run, a second start brings it
# to the front instead of opening another, its title counts the running jobs, and the
# size and position it has when it closes are kept for the next run.
# Usage: desktop.sh <brishka binary> <fake servers binary> <screenshot path>
set -u
binary=$1
fakes=$2
shot=$3
home=$(mktemp -d)
pid=
fakes_pid=
trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; [ -n "$fakes_pid" ] && kill "$fakes_pid" 2>/dev/null; rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/.config" BRISHKA_SECRET_STORE=file BRISHKA_TOKEN=desktoptest
fail() { echo "$*"; [ -f "$home/err" ] && tail -20 "$home/err"; exit 1; }
# Waits up to $1 tenths of a second for the command in the remaining arguments.
wait_for() {
  limit=$1; shift
  i=0
  until "$@" >/dev/null 2>&1; do
    i=$((i + 1))
    [ $i -gt "$limit" ] && return 1
    sleep 0.1
  done
}

# A model server whose generations never answer, so a queued job stays running.
"$fakes" --no-image-api --no-upscale >"$home/fakes.out" 2>/dev/null &
fakes_pid=$!
wait_for 100 grep -q "^ollama " "$home/fakes.out" || fail "the fake servers did not start"
ollama=$(sed -n 's/^ollama //p' "$home/fakes.out")
curl -sf -X POST -H "Content-Type: application/json" -d '{"path":"/api/generate","kind":"hang"}' \
  "$ollama/__fake/fault" >/dev/null || fail "could not script the fake server"

mkdir -p "$home/.brishka"
printf '{"ollama_url": "%s"}\n' "$ollama" >"$home/.brishka/config.json"
printf '{"width": 900, "height": 600, "x": 40, "y": 30, "maximized": false}\n' >"$home/.brishka/window.json"

"$binary" 2>"$home/err" &
pid=$!
wait_for 600 grep -q "page connected to the event stream" "$home/err" || fail "the window's page never connected"
wid=$(xdotool search --name '^Brishka' | head -1)
[ -n "$wid" ] || fail "no window titled Brishka"
geometry=$(xdotool getwindowgeometry "$wid")
echo "$geometry" | grep -q "Position: 40,30" || fail "the window did not open where it was: $geometry"
echo "$geometry" | grep -q "Geometry: 900x600" || fail "the window did not open with its size: $geometry"

"$binary" >"$home/second.out" 2>"$home/second.err"
status=$?
[ $status -eq 0 ] || fail "a second start ended with status $status: $(cat "$home/second.out" "$home/second.err")"
grep -q "its window was brought to the front" "$home/second.out" || fail "the second start said: $(cat "$home/second.out")"
[ "$(xdotool search --name '^Brishka' | wc -l)" -eq 1 ] || fail "a second window opened"
kill -0 "$pid" 2>/dev/null || fail "the first copy ended"

address=$(sed -n 's/^address=//p' "$home/.brishka/brishka.lock")
curl -sf -X POST -H "Authorization: Bearer $BRISHKA_TOKEN" -H "Content-Type: application/json" \
  -d '[{"user_prompt":"a lighthouse","generation_prompt":"a lighthouse","model":"x/z-image-turbo:latest","width":512,"height":512}]' \
  "${address}api/call/QueueGenerateImage" >"$home/queued" || fail "could not queue a job at $address"
title_is() { [ "$(xdotool getwindowname "$wid")" = "$1" ]; }
wait_for 150 title_is "Brishka — 1 job running" || fail "the title is \"$(xdotool getwindowname "$wid")\" with a job running"
# A picture for the developer; not part of the verdict.
command -v import >/dev/null 2>&1 && import -window root "$shot" 2>/dev/null

xdotool windowsize "$wid" 800 500 windowmove "$wid" 60 70
wait_for 50 sh -c "xdotool getwindowgeometry $wid | grep -q 'Geometry: 800x500'" || fail "the window could not be resized"
sleep 0.3
# The job holds the first request to close; the second closes regardless.
kill -TERM "$pid"
sleep 0.5
kill -TERM "$pid" 2>/dev/null
wait_for 150 sh -c "! kill -0 $pid" || fail "the window did not close"
pid=
kept=$(tr -d ' \n' <"$home/.brishka/window.json")
for part in '"width":800' '"height":500' '"x":60' '"y":70' '"maximized":false'; do
  echo "$kept" | grep -q "$part" || fail "window.json lacks $part: $kept"
done
echo "window kept its place, deferred a second start, counted the running job in its title"
