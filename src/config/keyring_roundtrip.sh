#!/bin/sh
# Runs inside a private D-Bus session: starts an unlocked keyring in a temporary HOME,
# then the checks against it, which are told the daemon's process id.
set -e
daemon=$1
binary=$2
HOME=$(mktemp -d)
export HOME
trap 'rm -rf "$HOME"' EXIT
eval "$(printf 'test-password' | "$daemon" --unlock --components=secrets --daemonize)"
export GNOME_KEYRING_CONTROL
KEYRING_PID=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
  org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets |
  awk '/uint32/ { print $2 }')
export KEYRING_PID
"$binary"
