#!/usr/bin/env bash
# The test command: installs, builds (tests and benchmarks) and runs every test in parallel, then the tests of
# the packages whose threads meet once more under ThreadSanitizer (scripts/tsan.sh), then every fuzz target for a
# few seconds from its corpus (scripts/fuzz.sh; the random operations already ran among the tests).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
bash scripts/npm-tools.sh
export QEL_NU="$PWD/build/npm/node_modules/@nushell/linux-x64/bin/nu"
ctest --test-dir build -j "$(nproc)" --output-on-failure
bash scripts/tsan.sh
QEL_RANDOM_OPS_SEEDS=0 bash scripts/fuzz.sh 3
