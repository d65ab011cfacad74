// The budget-mode probe the natives' run tests share: native spans and the host
// clock on, the gameplay trace and an RDRAM capture taken, each test adding its
// natives' switches.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/test_support/test_support.h"

namespace zvk::boot::native::native_run {

struct NativeRun {
  platform::ProcessExit exit;
  std::string trace;
  std::string capture;
};

/// A 6-retrace probe of `program` over `rom`, its files in `folder`, with
/// `switches` added.
inline NativeRun run_budget_probe(const std::filesystem::path &program,
                                  const std::filesystem::path &rom,
                                  const test_support::TempFolder &folder,
                                  const test_support::Environment &switches) {
  const std::filesystem::path trace = folder.path() / "gameplay.tsv";
  const std::filesystem::path capture = folder.path() / "rdram.bin";
  test_support::Environment set = {
      {"ZVK_DIAGNOSTIC_HOST_CLOCK", "1"},
      {"ZVK_DIAGNOSTIC_NATIVE_SPANS", "1"},
      {"ZVK_GAMEPLAY_TRACE", trace.string()},
      {"ZVK_PHASE8_RDRAM_CAPTURE", capture.string()},
      {"ZVK_SUPPORT_LOG", (folder.path() / "support.log").string()},
      {"XDG_CONFIG_HOME", (folder.path() / "config").string()},
      {"SDL_AUDIODRIVER", "dummy"}};
  set.insert(set.end(), switches.begin(), switches.end());
  NativeRun run;
  run.exit = test_support::run_child(
      program,
      {"--rom", rom.string(), "--probe-retraces", "6", "--watchdog-ms",
       test_support::run_test_watchdog_ms},
      std::move(set),
      {"ZVK_SUPPORT_WER", "ZVK_ORIGINAL_TIMING", "ZVK_PHASE9_GUEST_OS_PROBE",
       "ZVK_PHASE9_GUEST_LEAF_PROBE", "ZVK_CONTROLLER_CONFIG",
       "ZVK_DIAGNOSTIC_CPU_COSTS"});
  run.trace = test_support::read_file(trace);
  run.capture = test_support::read_file(capture);
  return run;
}

/// `count` words of the capture from the program's symbol `name`.
inline std::vector<std::uint32_t>
captured_block(const NativeRun &run, const std::filesystem::path &elf,
               const char *name, std::uint32_t count) {
  const std::uint32_t at = test_support::elf_symbol(elf, name);
  std::vector<std::uint32_t> words;
  for (std::uint32_t i = 0; i < count; ++i)
    words.push_back(test_support::captured_word(run.capture, at + 4 * i));
  return words;
}

} // namespace zvk::boot::native::native_run
