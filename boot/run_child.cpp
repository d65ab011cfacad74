#include "boot/run_child.h"

namespace zvk::boot::native {

namespace {
constexpr int child_setup_failed = 3;
}

int run_child(const char*, unsigned, unsigned, bool) {
    // The session is not linked into this build yet: end as a set-up failure rather than
    // pretend a session ran.
    return child_setup_failed;
}

}  // namespace zvk::boot::native
