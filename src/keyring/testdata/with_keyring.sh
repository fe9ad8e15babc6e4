#!/bin/sh
# Runs a command with an unlocked Secret Service keyring in a throwaway home. Meant to run under dbus-run-session,
# which gives it a private session bus and ends the bus (and with it the keyring daemon) when the command ends.
set -eu
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
printf 'keyring-test' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
"$@"
