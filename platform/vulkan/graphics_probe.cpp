#include "platform/graphics_probe.h"

#include <volk.h>

#include <cstdint>
#include <vector>

#include "platform/shared_library.h"

namespace zvk::platform {
namespace {

// The instance's functions are looked up for the probe alone: volk's global table belongs to
// whatever renderer the process also runs.
struct ProbeInstance {
    VkInstance instance = VK_NULL_HANDLE;
    PFN_vkDestroyInstance destroy = nullptr;
    PFN_vkEnumeratePhysicalDevices enumerate = nullptr;
    PFN_vkGetPhysicalDeviceProperties properties = nullptr;

    ~ProbeInstance() {
        if (destroy != nullptr) destroy(instance, nullptr);
    }
};

template <typename Function>
Function instance_function(VkInstance instance, const char* name) {
    return reinterpret_cast<Function>(vkGetInstanceProcAddr(instance, name));
}

}  // namespace

GraphicsProbeResult probe_hardware_graphics(bool count_processor_devices) {
    if (volkInitialize() != VK_SUCCESS) return GraphicsProbeResult::unavailable;
    VkApplicationInfo application{};
    application.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    application.pApplicationName = "graphics probe";
    application.apiVersion = VK_API_VERSION_1_0;
    VkInstanceCreateInfo create{};
    create.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    create.pApplicationInfo = &application;
    ProbeInstance probe;
    if (vkCreateInstance(&create, nullptr, &probe.instance) != VK_SUCCESS) return GraphicsProbeResult::unavailable;
#if defined(__SANITIZE_ADDRESS__)
    // Drivers free some allocations only when they are unloaded; the leak checker would report
    // them as leaks of a module it can no longer name. Loaded, they stay reachable.
    keep_loaded_libraries_named("libvulkan_");
#endif
    probe.destroy = instance_function<PFN_vkDestroyInstance>(probe.instance, "vkDestroyInstance");
    probe.enumerate = instance_function<PFN_vkEnumeratePhysicalDevices>(probe.instance, "vkEnumeratePhysicalDevices");
    probe.properties =
        instance_function<PFN_vkGetPhysicalDeviceProperties>(probe.instance, "vkGetPhysicalDeviceProperties");
    if (probe.destroy == nullptr || probe.enumerate == nullptr || probe.properties == nullptr)
        return GraphicsProbeResult::unavailable;

    std::uint32_t count = 0;
    if (probe.enumerate(probe.instance, &count, nullptr) != VK_SUCCESS) return GraphicsProbeResult::unavailable;
    std::vector<VkPhysicalDevice> devices(count);
    // A device that appears between the two calls answers VK_INCOMPLETE: the listed ones suffice.
    const VkResult listed = probe.enumerate(probe.instance, &count, devices.data());
    if (listed != VK_SUCCESS && listed != VK_INCOMPLETE) return GraphicsProbeResult::unavailable;
    devices.resize(count);
    for (VkPhysicalDevice device : devices) {
        VkPhysicalDeviceProperties properties{};
        probe.properties(device, &properties);
        if (properties.deviceType != VK_PHYSICAL_DEVICE_TYPE_CPU || count_processor_devices)
            return GraphicsProbeResult::hardware;
    }
    return GraphicsProbeResult::no_hardware;
}

}  // namespace zvk::platform
