#!/usr/bin/env bash
# Builds everything (release) and runs the game program. Without arguments it runs the bundled
# synthetic test cartridge; any arguments are passed to zvk-native-boot as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
if [ $# -eq 0 ]; then
  # A probe run of 3 video retraces: it ends with the original-OS probe line and exit 0. The
  # program's own watchdog (30 s for a short probe) ends a run that stalls and leaves room for a
  # first run, whose raster pipelines Mesa compiles afresh with an empty shader cache.
  set -- --rom build/release/tools/cartridge/test_cartridge.z64 --probe-retraces 3
fi
# Without a sound card SDL plays into its silent driver unless one is chosen.
export SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
exec build/release/boot/zvk-native-boot "$@"
