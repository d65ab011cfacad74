#!/usr/bin/env bash
# Builds everything (release) and runs the game program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
exec build/release/boot/zvk-native-boot "$@"
