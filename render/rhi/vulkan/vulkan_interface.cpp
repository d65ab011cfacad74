/*
 * Brings up volk and one Vulkan instance, gathers the names of the usable adapters and creates
 * devices on that instance. The constructor stops at the first failed step and reports it; the two
 * factory functions then test the vk handle of what was built and return null in place of a
 * half-made object. The steps depend on each other: the loader's entry points come first, then the
 * instance, then the instance-level functions that the adapter list needs.
 */
#include "render/rhi/vulkan/internal/vulkan_interface.h"

#include <cstdio>
#include <string>
#include <utility>

#include "platform/environment.h"
#include "platform/shared_library.h"
#include "platform/vulkan_surface.h"
#include "render/rhi/vulkan/vulkan.h"
#include "render/rhi/vulkan/internal/vulkan_device.h"
#include "render/rhi/vulkan/internal/vulkan_selection.h"

namespace rhi {

const std::vector<std::string> requiredInstanceExtensions = {zvk::platform::vulkan_surface_extension,
                                                             zvk::platform::vulkan_window_surface_extension};
const std::vector<std::string> optionalInstanceExtensions = {};

VulkanInterface::VulkanInterface(VulkanDeviceSeams deviceSeams) : seams(std::move(deviceSeams)) {
    // Before the instance: Mesa's CPU device reads it when the instance lists its devices.
    if (!zvk::platform::get_environment(softwareRasterizerThreadsVariable))
        zvk::platform::set_environment(softwareRasterizerThreadsVariable, std::to_string(softwareRasterizerThreads));
    VkResult result = volkInitialize();
    if (result != VK_SUCCESS) {
        reportFailure("volkInitialize", result);
        return;
    }
    appInfo = vkStruct<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
    appInfo.pApplicationName = "rhi";
    appInfo.applicationVersion = VK_MAKE_VERSION(1, 0, 0);
    appInfo.pEngineName = "rhi";
    appInfo.engineVersion = VK_MAKE_VERSION(1, 0, 0);
    // Names the highest version the application uses, not the least it accepts: a device may still
    // report a lower one.
    appInfo.apiVersion = VK_API_VERSION_1_2;

    std::uint32_t count = 0;
    vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> available(count);
    vkEnumerateInstanceExtensionProperties(nullptr, &count, available.data());
    // The second call writes back how many entries it filled; cutting the list to that keeps blank
    // names out of the check if the count shrank in between.
    available.resize(count);
    std::vector<std::string> offered;
    for (const VkExtensionProperties& e : available) {
        offered.emplace_back(e.extensionName);
    }
    const ExtensionCheck check = checkExtensions(offered, requiredInstanceExtensions, optionalInstanceExtensions);
    if (!check.missing.empty()) {
        for (const std::string& name : check.missing) {
            std::fprintf(stderr, "Missing required extension: %s.\n", name.c_str());
        }
        std::fprintf(stderr, "Unable to create instance. Required extensions are missing.\n");
        return;
    }
    // Holds borrowed pointers: the strings live in the constant list above and in check, and both
    // outlast vkCreateInstance.
    std::vector<const char*> enabled;
    for (const std::string& name : requiredInstanceExtensions) {
        enabled.push_back(name.c_str());
    }
    for (const std::string& name : check.supportedOptional) {
        enabled.push_back(name.c_str());
    }
    VkInstanceCreateInfo info = vkStruct<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    info.pApplicationInfo = &appInfo;
    info.enabledExtensionCount = static_cast<std::uint32_t>(enabled.size());
    info.ppEnabledExtensionNames = enabled.data();
    result = vkCreateInstance(&info, nullptr, &vk);
    if (result != VK_SUCCESS) {
        reportFailure("vkCreateInstance", result);
        // The destructor and CreateVulkanInterface go by this handle alone, so it is put back to
        // null whatever the failed call left in it.
        vk = VK_NULL_HANDLE;
        return;
    }
    // Has to come before vkEnumeratePhysicalDevices: volk fills in the instance-level function
    // pointers here.
    volkLoadInstance(vk);
    capabilities.shaderFormat = RenderShaderFormat::SPIRV;
#if defined(__SANITIZE_ADDRESS__)
    // Drivers and layers free some allocations only when they are unloaded; the leak checker
    // would report them as leaks of a module it can no longer name. Loaded, they stay reachable.
    zvk::platform::keep_loaded_libraries_named("libvulkan_");
    zvk::platform::keep_loaded_libraries_named("libVkLayer_");
#endif

    count = 0;
    vkEnumeratePhysicalDevices(vk, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    vkEnumeratePhysicalDevices(vk, &count, devices.data());
    devices.resize(count);
    for (VkPhysicalDevice device : devices) {
        VkPhysicalDeviceProperties properties;
        vkGetPhysicalDeviceProperties(device, &properties);
        // A negative score keeps an adapter out of the list of names.
        if (adapterScore(properties.deviceType) >= 0) {
            deviceNames.emplace_back(properties.deviceName);
        }
    }
}

VulkanInterface::~VulkanInterface() {
    // Vulkan wants the devices made from an instance destroyed before the instance, so they must
    // be gone by now.
    if (vk != VK_NULL_HANDLE) {
        vkDestroyInstance(vk, nullptr);
    }
}

std::unique_ptr<RenderDevice> VulkanInterface::createDevice(const std::string& preferredDeviceName) {
    // seams is passed on without a move, so a later call can hand it to another device.
    auto device = std::make_unique<VulkanDevice>(this, preferredDeviceName, seams);
    if (device->vk == VK_NULL_HANDLE) {
        return nullptr;
    }
    return device;
}

std::unique_ptr<RenderInterface> CreateVulkanInterface(VulkanDeviceSeams seams) {
    auto created = std::make_unique<VulkanInterface>(std::move(seams));
    if (created->vk == VK_NULL_HANDLE) {
        return nullptr;
    }
    return created;
}

}  // namespace rhi
