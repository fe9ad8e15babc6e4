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
# Notebook cells run nu, found on the PATH: without one there, the nu that the test command installs from npm
# (scripts/npm-tools.sh) is installed the same way and put first on qel's PATH. Without npm or a network the
# program still starts, and a notebook says that it needs nu.
nu_bin="$root/build/npm/node_modules/@nushell/linux-x64/bin/nu"
if ! command -v nu >/dev/null 2>&1; then
  if [ ! -x "$nu_bin" ] && ! bash "$root/scripts/npm-tools.sh" >/dev/null 2>&1; then
    echo "Couldn't install nu (scripts/npm-tools.sh): notebook cells won't run." >&2
  fi
  if [ -x "$nu_bin" ]; then
    PATH="$(dirname "$nu_bin"):$PATH"
    export PATH QEL_NU="$nu_bin"
  fi
fi
exec "$root/build/qel" "$@"
