#!/bin/sh
# Runs inside a private D-Bus session: starts an unlocked keyring in a temporary HOME,
# then the checks against it.
set -e
daemon=$1
binary=$2
HOME=$(mktemp -d)
export HOME
trap 'rm -rf "$HOME"' EXIT
eval "$(printf 'test-password' | "$daemon" --unlock --components=secrets --daemonize)"
export GNOME_KEYRING_CONTROL
"$binary"
