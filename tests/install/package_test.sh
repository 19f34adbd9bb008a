#!/bin/sh
# Builds the Debian package as `make package` does (into a temporary folder), checks
# that it carries the installed tree under /usr and that lintian finds no error in it.
# Usage: package_test.sh <build folder>
set -u
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() { echo "$*"; exit 1; }

(cd "$build" && cpack --config CPackConfig.cmake -B "$out") >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log"; fail "cpack failed"; }
deb=$(ls "$out"/brishka_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || { cat "$out/cpack.log"; fail "no package was made"; }

id=io.github.brishka.Brishka
dpkg-deb -c "$deb" | awk '{print $6}' >"$out/files"
for f in ./usr/bin/brishka ./usr/lib/brishka/libbrishka_window.so \
         ./usr/share/applications/$id.desktop ./usr/share/metainfo/$id.metainfo.xml \
         ./usr/share/icons/hicolor/scalable/apps/$id.svg ./usr/share/icons/hicolor/16x16/apps/$id.png \
         ./usr/share/icons/hicolor/512x512/apps/$id.png ./usr/share/man/man1/brishka.1.gz \
         ./usr/share/doc/brishka/copyright ./usr/share/doc/brishka/changelog.gz; do
  grep -qx "$f" "$out/files" || fail "the package lacks $f"
done
# The dependencies come from the libraries the binaries link (dpkg-shlibdeps).
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libsqlite3 libvips42 libwebkit2gtk-4.1-0 libgtk-3-0; do
  echo "$depends" | grep -q "$lib" || fail "Depends lacks $lib: $depends"
done

lintian --tag-display-limit 0 "$deb" >"$out/lintian" 2>&1
if grep -q "^E:" "$out/lintian"; then
  cat "$out/lintian"
  fail "lintian found errors"
fi
cat "$out/lintian"
echo "package $(basename "$deb"): $(wc -l <"$out/files") entries, no lintian errors"
