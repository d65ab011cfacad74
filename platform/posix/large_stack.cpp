#include "platform/large_stack.h"

#include <pthread.h>

namespace zvk::platform {
namespace {

void* run_work(void* argument) {
    const auto& work = *static_cast<const std::function<void()>*>(argument);
    try {
        work();
    } catch (...) {
        // The caller's work reports through what it captured; nothing crosses the thread.
    }
    return nullptr;
}

}  // namespace

bool call_with_stack(std::size_t stack_bytes, const std::function<void()>& work) noexcept {
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) return false;
    pthread_t thread;
    const bool made = ::pthread_attr_setstacksize(&attributes, stack_bytes) == 0 &&
                      ::pthread_create(&thread, &attributes, run_work,
                                       const_cast<std::function<void()>*>(&work)) == 0;
    ::pthread_attr_destroy(&attributes);
    if (!made) return false;
    ::pthread_join(thread, nullptr);
    return true;
}

}  // namespace zvk::platform
