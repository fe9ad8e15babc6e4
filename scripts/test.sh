#!/usr/bin/env bash
# The test command: installs, builds (tests and benchmarks) and runs every test in parallel.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
ctest --test-dir build -j "$(nproc)" --output-on-failure
