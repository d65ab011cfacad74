#pragma once
// What the host CPU offers beyond the build's baseline, read once with cpuid.

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace zvk::platform {

/// The SHA extensions, with the SSSE3 and SSE4.1 instructions that code using them needs.
inline bool cpu_has_sha_extensions() noexcept {
#if defined(__x86_64__)
    static const bool present = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
        const bool ssse3_sse41 = (c & bit_SSSE3) != 0 && (c & bit_SSE4_1) != 0;
        if (!ssse3_sse41 || __get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
        return (b & bit_SHA) != 0;
    }();
    return present;
#else
    return false;
#endif
}

}  // namespace zvk::platform
