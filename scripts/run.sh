#!/usr/bin/env bash
# Builds qel if needed and runs it with the given arguments.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ -x "$root/build/qel" ] && [ -f "$root/build/build.ninja" ] && command -v ninja >/dev/null; then
  # A configured tree: ninja alone brings qel up to date, running CMake again itself when a CMakeLists.txt changed,
  # so a current build starts at once instead of after the package check and a configure.
  ninja -C "$root/build" qel >/dev/null
else
  echo "Building qel; the first run installs and builds for a few minutes." >&2
  bash "$root/scripts/build.sh" >/dev/null
fi
exec "$root/build/qel" "$@"
