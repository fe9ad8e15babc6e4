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
# The daemon takes its bus name a moment after it returns. A client that asked before would have the bus start a
# second daemon, whose keyring is locked and wants a prompt, so wait until the name has its owner.
tries=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do
  tries=$((tries + 1))
  if [ "$tries" -ge 400 ]; then
    echo "the keyring daemon never took its bus name" >&2
    exit 1
  fi
  sleep 0.05
done
"$@"
