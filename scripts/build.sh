#!/usr/bin/env bash
# Installs what is missing, configures and builds qel in build/. Extra arguments go to cmake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S . -B build -G Ninja -DQEL_WERROR="$werror" -DQEL_PACKAGES= -DQEL_BENCH=ON "$@" >/dev/null
ninja -C build
