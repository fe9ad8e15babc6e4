#!/usr/bin/env bash
# Fails when an executable has the dynamic loader resolve libcurl, libsecret or GLib at its start. They are opened
# when first used (src/base/libcurl.h, src/keyring/secret_service.cpp): linked, they and what they pull in were a
# good part of the start of every command, whether it made a request or read the key or not.
#
#   start-libs-check.sh EXECUTABLE...
set -euo pipefail
export LC_ALL=C
[ $# -gt 0 ] || { echo "usage: start-libs-check.sh EXECUTABLE..." >&2; exit 2; }
status=0
for exe in "$@"; do
  libs=$(ldd "$exe")
  # Something must be listed, or a failing ldd would pass for a clean executable.
  if ! grep -q 'libc\.so' <<<"$libs"; then
    echo "$exe: ldd listed no C library:" >&2
    echo "$libs" >&2
    status=1
    continue
  fi
  if found=$(grep -E 'lib(curl|secret-1|glib-2\.0|gio-2\.0|gobject-2\.0)\.so' <<<"$libs"); then
    echo "$exe: loads at every start what it should open when first used:" >&2
    echo "$found" >&2
    status=1
  fi
done
exit $status
