#!/usr/bin/env bash
# Installs everything Brishka needs to build, run and test on Debian 12: the system
# packages and the npm dependencies of the page and of the end-to-end tests.
# Idempotent and quick when everything is already there. Uses sudo when not root.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  build-essential cmake ninja-build ccache pkg-config git python3
  # libraries
  libsqlite3-dev libsqlitecpp-dev nlohmann-json3-dev libcurl4-openssl-dev libcpp-httplib-dev
  libvips-dev libfreetype-dev libre2-dev libzip-dev libsecret-1-dev libspdlog-dev libfmt-dev
  libcli11-dev libboost1.81-dev libgtk-3-dev libwebkit2gtk-4.1-dev zlib1g-dev libspng-dev libdeflate-dev
  libexiv2-dev
  # desktop files, icons, manual page and the Debian package (dpkg-shlibdeps needs file)
  librsvg2-bin icoutils help2man dpkg-dev file desktop-file-utils appstream lintian
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev sqlite3 libimage-exiftool-perl
  pngcheck webp wrk unzip
  # the lock annotations are checked by clang (16: the first that compiles our C++23);
  # its sanitizer and libFuzzer runtimes build the fuzz targets (fuzz/)
  clang-16 libclang-rt-16-dev
  chromium xvfb xauth dbus dbus-x11 gnome-keyring curl x11-utils xdotool
)
# The page is built with Node.js (20 or newer for its build tools). Machines that bring
# their own Node.js keep it; elsewhere Debian's packages are installed.
if ! command -v npm >/dev/null 2>&1; then packages+=(nodejs npm); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# npm ci only when the lock file changed since the last install.
npm_install() {
  local dir=$1
  [ -f "$dir/package-lock.json" ] || return 0
  local stamp="$dir/node_modules/.brishka-lock"
  if [ -f "$stamp" ] && cmp -s "$dir/package-lock.json" "$stamp"; then return 0; fi
  echo "setup: npm ci in $dir"
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$dir/package-lock.json" "$stamp"
}
npm_install third_party/fonts
npm_install bench/js
npm_install frontend
npm_install e2e
