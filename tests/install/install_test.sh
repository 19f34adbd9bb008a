#!/bin/sh
# Installs the build into a temporary DESTDIR and checks the tree as a desktop would use
# it: the menu entry and the AppStream metadata validate, the icon is there in every
# size, the manual page lists the flags, and the installed program runs from its new
# place (--version, and serving the page headless, favicon included).
# Usage: install_test.sh <build folder>
set -u
build=$1
dest=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$dest"' EXIT
fail() { echo "$*"; exit 1; }

DESTDIR="$dest" cmake --install "$build" --prefix /opt/brishka-test >"$dest/install.log" 2>&1 ||
  { cat "$dest/install.log"; fail "cmake --install failed"; }
root="$dest/opt/brishka-test"
id=io.github.brishka.Brishka

for f in bin/brishka lib/brishka/libbrishka_window.so \
         share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
         share/icons/hicolor/scalable/apps/$id.svg share/man/man1/brishka.1.gz \
         share/doc/brishka/copyright; do
  [ -f "$root/$f" ] || fail "missing: $f"
done
for size in 16 24 32 48 64 128 256 512; do
  png="$root/share/icons/hicolor/${size}x${size}/apps/$id.png"
  [ -f "$png" ] || fail "missing icon ${size}x${size}"
  # The PNG header's width field (bytes 17-20, big-endian).
  width=$(od -An -tu1 -j16 -N4 "$png" | awk '{print $1*16777216 + $2*65536 + $3*256 + $4}')
  [ "$width" = "$size" ] || fail "the ${size}x${size} icon is $width pixels wide"
done
# Nothing lands outside the prefix.
outside=$(cd "$dest" && find . -type f ! -path "./opt/brishka-test/*" ! -name install.log)
[ -z "$outside" ] || fail "installed outside the prefix: $outside"

desktop-file-validate "$root/share/applications/$id.desktop" || fail "desktop-file-validate failed"
appstreamcli validate --no-net "$root/share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate failed"

# roff writes a minus as "\-".
man=$(gzip -dc "$root/share/man/man1/brishka.1.gz" | sed 's/\\-/-/g')
for flag in --headless --listen --assets --version --help; do
  echo "$man" | grep -q -- "$flag" || fail "the manual page does not mention $flag"
done

home="$dest/home"
mkdir -p "$home"
version=$(HOME="$home" "$root/bin/brishka" --version) || fail "the installed --version failed"
echo "$version" | grep -q "^Brishka [0-9]" || fail "unexpected --version output: $version"

HOME="$home" BRISHKA_SECRET_STORE=file BRISHKA_TOKEN=installtest "$root/bin/brishka" --headless \
  >"$dest/out" 2>"$dest/err" &
pid=$!
i=0
until grep -q "serving at" "$dest/out"; do
  i=$((i + 1))
  if [ $i -gt 300 ] || ! kill -0 "$pid" 2>/dev/null; then cat "$dest/err"; fail "the installed program never served"; fi
  sleep 0.1
done
base=$(sed -n 's/.*serving at \(http:[^?]*\)?token=.*/\1/p' "$dest/out")
page=$(curl -sf -H "Authorization: Bearer installtest" "$base") || fail "the page did not load from $base"
echo "$page" | grep -q "<title>Brishka</title>" || fail "the page is not Brishka's"
type=$(curl -sf -o "$dest/favicon" -w '%{content_type}' -H "Authorization: Bearer installtest" "${base}favicon.ico") ||
  fail "no favicon"
[ "$type" = "image/x-icon" ] || fail "the favicon came as $type"
# An ICO file: reserved 0, type 1, then three images (16, 32 and 48 pixels).
[ "$(od -An -tu1 -N6 "$dest/favicon" | tr -s ' ')" = " 0 0 1 0 3 0" ] || fail "the favicon is not an icon file"
kill -TERM "$pid"
wait "$pid" || fail "the installed program did not end cleanly"
pid=
echo "installed tree valid; the installed program ran from $root"
