#include "render/rhi/renderer_result.h"

#include "runtime/diagnostics/support_log.h"

namespace rhi {

void appendRendererResultLine(std::string_view line) noexcept { zvk::diagnostics::append_support_log(line); }

}  // namespace rhi
