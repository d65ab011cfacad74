#pragma once
// The harness's --application mode: a whole Kiln::Application, with its own window where a window
// system starts, runs the capture's tasks as the graphics bridge hands them over, twice: first
// drawn with the uber pipelines while the specialisation workers are held, then, once every
// description was specialised, with the specialised pipelines.

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tools/render_harness/render_harness.h"

namespace zvk::render_harness {

/// What a run of the application reports (one JSON line on standard output).
struct ApplicationReport {
    std::uint32_t antialiasing = 0;  // as the application applied it
    std::uint32_t sampleCount = 1;
    std::uint64_t descriptions = 0;  // submitted for specialisation
    std::uint32_t shaderCount = 0;   // specialised
    std::uint64_t differingBytes = 0;  // of RDRAM between the uber and the specialised pass
};
nlohmann::ordered_json reportJson(const ApplicationReport& report);

/// Runs `options.tasks` over `ram` (host-order words, rdramSize bytes), which ends as the
/// specialised pass left it. 0 with `report` filled; 3 after "render harness: no Vulkan device"
/// on `error`; 2 after another "render harness: <what>" line.
int runApplication(const Options& options, std::vector<std::uint8_t>& ram, ApplicationReport& report,
                   std::FILE* error);

}  // namespace zvk::render_harness
