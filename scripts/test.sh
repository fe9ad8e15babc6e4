#!/usr/bin/env bash
# The test command: installs, builds (tests and benchmarks) and runs every test in parallel, then the tests of
# the packages whose threads meet once more under ThreadSanitizer (scripts/tsan.sh), then every fuzz target for a
# few seconds from its corpus (scripts/fuzz.sh; the random operations already ran among the tests). Each part says
# how long it took, and the end sums them up, so that it shows where the time goes.
set -euo pipefail
cd "$(dirname "$0")/.."
times=()
# Runs one part of the command, timed; a part that fails ends the command with its status.
part() {
  local name="$1" start=$SECONDS
  shift
  echo "== $name"
  "$@"
  times+=("$(printf '%-22s %5d s' "$name" $((SECONDS - start)))")
  echo "== $name: $((SECONDS - start)) s"
}
summary() {
  local t
  echo "== where the time went:"
  for t in "${times[@]}"; do echo "   $t"; done
}
trap summary EXIT
part "build" bash scripts/build.sh
part "npm tools" bash scripts/npm-tools.sh
export QEL_NU="$PWD/build/npm/node_modules/@nushell/linux-x64/bin/nu"
part "tests" ctest --test-dir build -j "$(nproc)" --output-on-failure
part "sanitizer tests" bash scripts/tsan.sh
export QEL_RANDOM_OPS_SEEDS=0
part "fuzz build and runs" bash scripts/fuzz.sh 3
