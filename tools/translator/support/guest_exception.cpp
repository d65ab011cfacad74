/*
 * Stops the run at an undeliverable guest exception, passing the pc along as text.
 */
#include <cstdio>

#include "tools/translator/support/translated_code.h"

namespace zvk::translated {

void guest_exception(std::uint32_t pc) noexcept {
    // Eight hex digits and the terminator.
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(pc));
    execution::fail_closed(execution::SupportOperation::reserved_instruction, digits);
}

}  // namespace zvk::translated
