/*
 * Sets and reads the calling thread's name, cut to 15 bytes: Linux allows 16 with the terminating
 * null, and longer names are refused.
 */
#include "platform/thread_name.h"

#include <pthread.h>

#include <cstring>

namespace zvk::platform {

void set_current_thread_name(const char* name) noexcept {
    char kept[16] = {};
    std::strncpy(kept, name, sizeof kept - 1);
    pthread_setname_np(pthread_self(), kept);
}

std::string current_thread_name() {
    char name[16] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return {};
    return name;
}

}  // namespace zvk::platform
