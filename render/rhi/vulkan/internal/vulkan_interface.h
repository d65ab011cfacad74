/*
 * Holds the Vulkan instance and the state its devices start from; a device refers back to its
 * interface by plain pointer, so the interface must outlive every device it creates.
 */
#pragma once

#include <string>
#include <vector>

#include "render/rhi/rhi.h"
#include "render/rhi/vulkan/internal/vulkan_api.h"
#include "render/rhi/vulkan/vulkan_seams.h"

namespace rhi {

/// Instance extensions the interface cannot do without, in the order they are enabled.
extern const std::vector<std::string> requiredInstanceExtensions;
// Built during static initialisation, so another file's global initialiser must not read either
// list.
extern const std::vector<std::string> optionalInstanceExtensions;

class VulkanInterface final : public RenderInterface {
public:
    explicit VulkanInterface(VulkanDeviceSeams deviceSeams = {});
    ~VulkanInterface() override;

    std::unique_ptr<RenderDevice> createDevice(const std::string& preferredDeviceName) override;
    // The reference points into this object and dies with it.
    const std::vector<std::string>& getDeviceNames() const override { return deviceNames; }
    const RenderInterfaceCapabilities& getCapabilities() const override { return capabilities; }

    VkInstance vk = VK_NULL_HANDLE;
    // Zeroing also sets the right sType, since VK_STRUCTURE_TYPE_APPLICATION_INFO is 0.
    VkApplicationInfo appInfo = {};
    RenderInterfaceCapabilities capabilities;
    std::vector<std::string> deviceNames;
    VulkanDeviceSeams seams;  // handed to every device
};

}  // namespace rhi
