/*
 * Sends each result line to the support log through the diagnostics module.
 */
#include "render/rhi/renderer_result.h"

#include "runtime/diagnostics/diagnostics.h"

namespace rhi {

void appendRendererResultLine(std::string_view line) noexcept { zvk::diagnostics::append_support_log(line); }

}  // namespace rhi
