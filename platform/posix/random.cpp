/*
 * Fills the whole span with random bytes from the kernel, resuming at done when getrandom returns
 * fewer bytes than asked or is interrupted.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

namespace zvk::platform {

bool fill_random_bytes(std::span<std::uint8_t> out) noexcept {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t got = ::getrandom(out.data() + done, out.size() - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace zvk::platform
