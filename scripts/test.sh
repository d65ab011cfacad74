#!/usr/bin/env bash
# Builds and runs every test: the sanitizer build (Address and UndefinedBehavior), the concurrency
# tests under ThreadSanitizer, every test again in the optimised release build (where a fault that
# only optimisation exposes shows), and a short run of each fuzzer from the clang build, which also
# checks that clang compiles the whole tree. The window tests that need an X server (label "x11") run
# under Xvfb. The Windows cross build's probe runs under Wine (label "wine"). Each stage's wall
# time is printed as it ends, and all of them with the total at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

script_start=$(date +%s)
stage_times=()
current_stage=""
minutes() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }
# run_stage <name> <command...>
run_stage() {
  local name=$1 start took
  shift
  current_stage=$name
  echo "== $name"
  start=$(date +%s)
  "$@"
  took=$(($(date +%s) - start))
  stage_times+=("$(printf '%-66s %s' "$name" "$(minutes "$took")")")
  echo "== $name: $(minutes "$took")"
  current_stage=""
}
print_stage_times() {
  local status=$?
  echo "== Stage times"
  printf '%s\n' "${stage_times[@]}"
  [ -n "$current_stage" ] && printf '%-66s %s\n' "$current_stage" "failed"
  printf '%-66s %s\n' "total" "$(minutes $(($(date +%s) - script_start)))"
  return "$status"
}
trap print_stage_times EXIT

# A compiler that dies without a diagnostic (out of memory or disk on a smaller machine) leaves
# nothing to read: on a failure the build prints what the machine has left and resumes once with
# two jobs, so a real error shows alone at the end and a starved one completes.
# build <preset> [ninja targets beyond the preset's...]
build() {
  local preset=$1
  shift
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" -- "$@" && return 0
  echo "== build $preset failed with $jobs jobs; memory and disk:"
  free -m || true
  df -h . "${CCACHE_DIR:-$HOME/.cache/ccache}" 2>/dev/null || df -h . || true
  echo "== resuming build $preset with 2 jobs"
  cmake --build --preset "$preset" -j 2 -- "$@"
}

# Each build is followed by its runs, so that a build whose runs are over can go: where the disk
# runs short (under 16 GB left, about what the later builds take with the compiler cache), it is
# removed before the next build starts. A machine with room keeps every build for the next run.
release_when_short() {
  local free_kb
  free_kb=$(df -Pk . | awk 'NR == 2 { print $4 }')
  if [ "${free_kb:-0}" -lt $((16 * 1024 * 1024)) ]; then
    echo "== $((free_kb / 1024)) MB free: removing $1, whose runs are over"
    rm -rf "$1"
  fi
}

run_stage "Set-up (scripts/setup.sh)" bash scripts/setup.sh

run_stage "Build: dev (Address and UndefinedBehavior sanitizers)" build dev
run_stage "Tests: Address and UndefinedBehavior sanitizers, all tests" ctest --preset dev -LE x11
window_tests() {
  # Each window test renders on lavapipe, whose threads take every core: eight at once under the
  # sanitizers starve one another (a probe then takes ten times as long), four keep their pace.
  SDL_AUDIODRIVER=dummy xvfb-run -a ctest --preset dev -L x11 -j 4
  SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=x11 xvfb-run -a ctest --preset dev -L window -j 4
}
run_stage "Tests: Address and UndefinedBehavior sanitizers, window tests on Xvfb" window_tests
release_when_short build/dev

# Only the concurrency tests and what they run (the build preset's target).
run_stage "Build: tsan (the concurrency tests)" build tsan
run_stage "Tests: ThreadSanitizer, the concurrency tests" ctest --preset tsan
release_when_short build/tsan

# The clang build compiles every object of the tree, its tests included, which is the check that
# clang builds it, and links the libFuzzer targets, which are all that run of it, with what the
# objects wait for (the tools and game programs the tests run), but not the test programs. The
# objects go once compiled.
fuzz_build() {
  local objects
  cmake --preset fuzz >/dev/null
  mapfile -t objects < <(cmake --build build/fuzz -- -t targets all | sed -n 's/^\(.*\.o\): .*/\1/p')
  [ "${#objects[@]}" -gt 0 ] || { echo "the fuzz build lists no object files"; return 1; }
  build fuzz "${objects[@]}"
  find build/fuzz -name '*.o' -delete
}
run_stage "Build: fuzz (clang: every object of the tree, the fuzzers linked)" fuzz_build
# Each fuzzer runs 20 s on one core, as many side by side as there are cores. A finding fails the run.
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
fuzz_all() {
  find build/fuzz/fuzzers -maxdepth 1 -type f -executable -print0 |
    xargs -0 -n 1 -P "$jobs" bash -c 'fuzz_one "$0"'
}
run_stage "Fuzzers: 20 s each" fuzz_all
release_when_short build/fuzz

run_stage "Build: release (with the benchmarks)" build release
# The README's main command as a newcomer's first run: Mesa's shader cache empty, so lavapipe
# compiles every raster pipeline afresh within the run's watchdog.
first_run() {
  local cache out start took
  cache=$(mktemp -d)
  start=$(date +%s%N)
  out=$(MESA_SHADER_CACHE_DIR="$cache" bash scripts/run.sh) || { rm -rf "$cache"; echo "$out"; return 1; }
  took=$((($(date +%s%N) - start) / 1000000))
  rm -rf "$cache"
  echo "$out"
  grep -q '"kind":"zvk-phase9-original-os-probe"' <<<"$out" || { echo "no probe line"; return 1; }
  printf 'bash scripts/run.sh with an empty MESA_SHADER_CACHE_DIR: %d.%03d s\n' $((took / 1000)) $((took % 1000))
}
run_stage "Run: the README's main command with an empty Mesa shader cache" first_run
run_stage "Tests: release build, all tests" ctest --preset release -LE x11

# The Windows cross build: the render interface and the Direct3D 12 back end with mingw-w64.
run_stage "Build: windows (mingw-w64)" build windows
run_stage "Tests: windows build, the Direct3D 12 probe under Wine (Xvfb)" ctest --preset windows
