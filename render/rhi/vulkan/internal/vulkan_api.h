#pragma once
// Vulkan as the back end sees it: every entry point comes from volk's tables, loaded from the
// system loader at run time, so nothing links against the loader.

// Beta structures (the portability subset) are named by the device set-up.
#ifndef VK_ENABLE_BETA_EXTENSIONS
#define VK_ENABLE_BETA_EXTENSIONS
#endif
#include <volk.h>

namespace rhi {

/// Prints "<call> failed with error code 0x<result>." to standard error, the back end's one way of
/// telling a failed native call.
void reportFailure(const char* call, VkResult result);

/// A zeroed Vulkan structure with its type set.
template <typename T>
T vkStruct(VkStructureType type) {
    T value{};
    value.sType = type;
    return value;
}

}  // namespace rhi
