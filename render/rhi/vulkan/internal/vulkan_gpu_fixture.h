#pragma once
// The device every lavapipe test starts from, and a way to record, submit and wait.

#include <gtest/gtest.h>

#include <memory>

#include "render/rhi/vulkan/vulkan.h"
#include "render/rhi/vulkan/internal/vulkan_device.h"

namespace rhi {

class VulkanDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        renderInterface = CreateVulkanInterface();
        ASSERT_NE(renderInterface, nullptr);
        device = renderInterface->createDevice();
        ASSERT_NE(device, nullptr);
        vulkan = static_cast<VulkanDevice*>(device.get());
    }

    // Records with `record`, submits on a fresh direct queue and waits for the fence.
    template <typename Record>
    void run(Record record) {
        auto queue = device->createCommandQueue(RenderCommandListType::DIRECT);
        auto list = queue->createCommandList();
        auto fence = device->createCommandFence();
        list->begin();
        record(*list);
        list->end();
        const RenderCommandList* lists[] = {list.get()};
        queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
        queue->waitForCommandFence(fence.get());
    }

    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    VulkanDevice* vulkan = nullptr;
};

}  // namespace rhi
