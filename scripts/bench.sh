#!/usr/bin/env bash
# Builds the release tree and runs every benchmark once, each beside its baseline.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
for b in build/release/bench/*_bench; do
  [ -x "$b" ] && "$b" --benchmark_min_time=0.2
done
