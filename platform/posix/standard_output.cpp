/*
 * Points descriptor 1 at /dev/null for the life of an object and puts the saved descriptor back in
 * the destructor.
 */
#include "platform/standard_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace zvk::platform {

SilencedStandardOutput::SilencedStandardOutput() noexcept {
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    if (saved < 0) return;
    const int null_device = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_device < 0 || ::dup2(null_device, STDOUT_FILENO) < 0) {
        if (null_device >= 0) ::close(null_device);
        ::close(saved);
        return;
    }
    m_saved = saved;
    m_null = null_device;
}

SilencedStandardOutput::~SilencedStandardOutput() {
    if (!active()) return;
    // Text still buffered must go to the null device before the switch, or it would appear on the
    // restored output.
    std::fflush(stdout);
    ::dup2(m_saved, STDOUT_FILENO);
    ::close(m_saved);
    ::close(m_null);
}

}  // namespace zvk::platform
