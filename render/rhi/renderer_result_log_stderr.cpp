/*
 * Writes each result line to standard error, ending it with a newline.
 */
#include <cstdio>

#include "render/rhi/renderer_result.h"

namespace rhi {

void appendRendererResultLine(std::string_view line) noexcept {
    // The precision bounds the read, as a string_view need not end in a null.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace rhi
