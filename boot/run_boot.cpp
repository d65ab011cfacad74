#include "boot/run_boot.h"

namespace zvk::boot {

namespace {
constexpr int child_setup_failed = 3;
}

int run_boot(std::string_view, std::string_view, std::uint32_t, bool, std::string_view, std::string_view,
             std::uint32_t, std::uint32_t, bool) {
    // The supervisor and the child session are not linked into this build yet: end as a set-up
    // failure rather than pretend a session ran.
    return child_setup_failed;
}

}  // namespace zvk::boot
