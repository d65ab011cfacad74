#include "platform/thread_time.h"

#include <sys/resource.h>

#include <ctime>

namespace zvk::platform {

// A system call: Linux has no vDSO path for the CPU-time clocks. A perf task-clock page can be read
// in user space only where the kernel sets cap_user_time (a native, stable TSC sched clock; not
// under kvm-clock), and getrusage and schedstat leave out the running slice, so they lag by up to
// a tick.
bool thread_time(std::uint64_t& out) noexcept {
    timespec now{};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return false;
    out = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
    return true;
}

namespace {

std::uint64_t in_100ns(const timeval& t) noexcept {
    return static_cast<std::uint64_t>(t.tv_sec) * 10'000'000u + static_cast<std::uint64_t>(t.tv_usec) * 10u;
}

CpuTimes times_of(int who, clockid_t clock) noexcept {
    CpuTimes times;
    rusage usage{};
    timespec now{};
    if (::getrusage(who, &usage) != 0 || ::clock_gettime(clock, &now) != 0) return times;
    times.kernel_100ns = in_100ns(usage.ru_stime);
    times.user_100ns = in_100ns(usage.ru_utime);
    times.cycles = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
    times.valid = true;
    return times;
}

}  // namespace

CpuTimes current_thread_times() noexcept { return times_of(RUSAGE_THREAD, CLOCK_THREAD_CPUTIME_ID); }
CpuTimes process_times() noexcept { return times_of(RUSAGE_SELF, CLOCK_PROCESS_CPUTIME_ID); }

}  // namespace zvk::platform
