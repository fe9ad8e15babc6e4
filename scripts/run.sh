#!/usr/bin/env bash
# Builds qel if needed and runs it with the given arguments.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/build.sh" >/dev/null
exec "$root/build/qel" "$@"
