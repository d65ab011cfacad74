#!/usr/bin/env bash
# Builds and runs every test: the sanitizer build (Address and UndefinedBehavior), the concurrency
# tests under ThreadSanitizer, every test again in the optimised release build (where a fault that
# only optimisation exposes shows), a short run of each fuzzer, and checks that clang builds the tree.
# The window tests that need an X server (label "x11") run under Xvfb. The Windows cross build's
# probe runs under Wine (label "wine").
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

cmake --preset dev >/dev/null
cmake --build --preset dev -j "$jobs"

cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"

cmake --preset clang >/dev/null
cmake --build --preset clang -j "$jobs"

cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

# The Windows cross build: the render interface and the Direct3D 12 back end with mingw-w64.
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
# Each fuzzer runs 20 s on one core; half the cores run them side by side. A finding fails the run.
fuzz_one() {
  local fuzzer=$1 corpus out
  corpus="build/fuzz/corpus/$(basename "$fuzzer")"
  mkdir -p "$corpus"
  if ! out=$("$fuzzer" -max_total_time=20 -print_final_stats=0 "$corpus" 2>&1); then
    echo "fuzzer $(basename "$fuzzer") failed:"; echo "$out" | tail -n 40; return 1
  fi
  echo "fuzzed $(basename "$fuzzer"): $(echo "$out" | tail -n 1)"
}
export -f fuzz_one
find build/fuzz/fuzzers -maxdepth 1 -type f -executable -print0 |
  xargs -0 -n 1 -P "$(( (jobs + 1) / 2 ))" bash -c 'fuzz_one "$0"'

echo "== ThreadSanitizer: concurrency tests"
ctest --preset tsan
echo "== Address and UndefinedBehavior sanitizers: all tests"
ctest --preset dev -LE x11
echo "== Address and UndefinedBehavior sanitizers: window tests on an X server (Xvfb)"
SDL_AUDIODRIVER=dummy xvfb-run -a ctest --preset dev -L x11
SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=x11 xvfb-run -a ctest --preset dev -L window
echo "== Release build: all tests"
ctest --preset release -LE x11
echo "== Windows build: the Direct3D 12 probe under Wine (Xvfb)"
ctest --preset windows
