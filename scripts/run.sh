#!/usr/bin/env bash
# Builds qel if needed and runs it with the given arguments. Only the program is built here, with ninja's progress
# on the terminal; the test command (scripts/test.sh) builds the tests and benchmarks.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ -x "$root/build/qel" ] && [ -f "$root/build/build.ninja" ] && command -v ninja >/dev/null; then
  # A configured tree: ninja alone brings qel up to date, running CMake again itself when a CMakeLists.txt changed,
  # so a current build starts at once instead of after the package check and a configure. Its progress shows only
  # when there is something to build.
  set +e
  ninja -C "$root/build" qel | grep -v -e '^ninja: no work to do' -e '^ninja: Entering directory' \
    -e 'Re-checking globbed directories' >&2
  status=${PIPESTATUS[0]}
  set -e
  [ "$status" -eq 0 ] || exit "$status"
else
  echo "First run: installing the Debian packages qel builds with (scripts/deps.sh: a C++ compiler, cmake, ninja and" >&2
  echo "the libraries it uses), then building the qel program in build/ (the tests are built by scripts/test.sh)." >&2
  QEL_BUILD_TARGET=qel bash "$root/scripts/build.sh" >&2
fi
# Notebook cells run nu, found on the PATH: without one there, the nu that the test command installs from npm
# (scripts/npm-tools.sh) is installed the same way and put first on qel's PATH. Without npm or a network the
# program still starts, and a notebook says that it needs nu.
nu_bin="$root/build/npm/node_modules/@nushell/linux-x64/bin/nu"
if ! command -v nu >/dev/null 2>&1; then
  if [ ! -x "$nu_bin" ]; then
    echo "Installing nu from npm into build/npm, for notebook cells (scripts/npm-tools.sh; also nodejs and npm if missing)." >&2
    bash "$root/scripts/npm-tools.sh" >/dev/null 2>&1 || echo "Couldn't install nu (scripts/npm-tools.sh): notebook cells won't run." >&2
  fi
  if [ -x "$nu_bin" ]; then
    PATH="$(dirname "$nu_bin"):$PATH"
    export PATH
  fi
fi
exec "$root/build/qel" "$@"
