#!/usr/bin/env bash
# The application against the fake model servers, so anyone can click through without a
# GPU: starts brishka-fake-servers, writes a configuration pointing at them into a
# throw-away HOME, and runs build/brishka there. The image server is the fake
# stable-diffusion.cpp sd-server (found by auto-detection); the OpenAI-style and
# WebUI-style fakes are printed for trying the other kinds in Settings (extra arguments
# go to brishka, e.g. --headless). Everything is removed when brishka exits.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true

fakes_bin="$build/tests/fakes/brishka-fake-servers"
for f in "$fakes_bin" "$build/brishka"; do
  [ -x "$f" ] || { echo "demo: $f is missing; run make build first" >&2; exit 1; }
done

home=$(mktemp -d "${TMPDIR:-/tmp}/brishka-demo-XXXXXX")
addresses="$home/fake-servers.txt"
"$fakes_bin" >"$addresses" &
fakes=$!
trap 'kill "$fakes" 2>/dev/null || true; wait "$fakes" 2>/dev/null || true; rm -rf "$home"' EXIT

for _ in $(seq 100); do
  grep -q '^upscale ' "$addresses" 2>/dev/null && break
  kill -0 "$fakes" 2>/dev/null || { echo "demo: the fake servers did not start" >&2; exit 1; }
  sleep 0.05
done
address() { awk -v name="$1" '$1 == name { print $2 }' "$addresses"; }
ollama=$(address ollama)
imageapi=$(address imageapi)
sdcpp=$(address sdcpp)
webui=$(address webui)
upscale=$(address upscale)

mkdir -p "$home/.brishka"
cat >"$home/.brishka/config.json" <<JSON
{
  "ollama_url": "$ollama",
  "selected_model": "x/z-image-turbo:latest",
  "enable_optimization": true,
  "image_api_url": "$sdcpp",
  "image_api_kind": "auto",
  "enable_image_api": true,
  "upscale_url": "$upscale",
  "enable_upscale": true
}
JSON

echo "demo: fake Ollama $ollama, upscale $upscale"
echo "demo: image servers: stable-diffusion.cpp $sdcpp (configured), WebUI-style $webui, OpenAI-style $imageapi"
echo "demo: HOME=$home (removed on exit)"
HOME="$home" XDG_CONFIG_HOME="$home/.config" BRISHKA_SECRET_STORE=file "$build/brishka" "$@"
