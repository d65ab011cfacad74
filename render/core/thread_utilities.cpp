/*
 * Renames and re-prioritises the calling thread through pthread and Linux calls, and measures
 * elapsed time on the steady clock.
 */
#include "render/core/thread_utilities.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "render/core/frame_timer.h"

namespace Kiln {

std::int64_t microsecondsSince(std::chrono::steady_clock::time_point start) {
    using std::chrono::nanoseconds;
    const auto nanosecondsOf = [](std::chrono::steady_clock::time_point point) {
        return std::chrono::duration_cast<nanoseconds>(point.time_since_epoch()).count();
    };
    return elapsedMicroseconds(nanosecondsOf(start), nanosecondsOf(std::chrono::steady_clock::now()));
}

void setCurrentThreadName(const char* name) {
    // The zeroed buffer and the copy limit of 15 guarantee a terminator; pthread_setname_np
    // rejects a longer name instead of cutting it.
    char shortName[16] = {};
    std::strncpy(shortName, name, sizeof(shortName) - 1);
    pthread_setname_np(pthread_self(), shortName);
}

void setCurrentThreadPriority(int level) {
    // Idle is its own scheduling class; the other levels are nice values of the normal class,
    // which Linux keeps per thread.
    sched_param param{};
    // Both classes require the zero priority in param; SCHED_OTHER also brings a thread back out
    // of idle.
    pthread_setschedparam(pthread_self(), level == 0 ? SCHED_IDLE : SCHED_OTHER, &param);
    int nice = 0;
    switch (level) {
        case 1: nice = 19; break;
        case 2: nice = 5; break;
        case 4: nice = -5; break;
        case 5: nice = -10; break;
        default: break;
    }
    // PRIO_PROCESS with a kernel thread id changes this one thread; pthread_self() is no such id.
    const auto thread = static_cast<id_t>(syscall(SYS_gettid));
    setpriority(PRIO_PROCESS, thread, nice);
}

}  // namespace Kiln
