// Specialised modules run on lavapipe: each must build a pipeline without a validation message
// and compute what the unspecialised shader computes with the same constants.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render/resources/resources.h"
#include "render/rhi/vulkan/vulkan.h"
#include "shaders/specializeBranchesCS.h"
#include "shaders/specializeLoopsCS.h"

namespace Kiln {
namespace {

// The test shader's arithmetic, on the CPU.
std::uint32_t expectedValue(const ShaderDescription& d, std::uint32_t v) {
    // Each constant selects a path before the input value matters. With omL = 4, omH = 9, flags =
    // 1 and v = 10, bit 2 of omL is set, giving 10 * 3 + 9 = 39, and case 1 then makes 39 ^ 5 =
    // 34.
    v = (d.omL & 4) != 0 ? v * 3 + d.omH : v + 7;
    switch (d.flags & 3) {
    case 0: v += 1; break;
    case 1: v ^= 5; break;
    // Both 2 and 3 land here, and the top four bits of ccL give a shift of 0 to 15. With ccL =
    // 0x30000000, omL = 1 and v = 10, the value is 17 on entry and 17 << 3 | 1 = 137 afterwards.
    default: v = (v << (d.ccL >> 28)) | 1; break;
    }
    // The comparison is strict, so 101 is the smallest ccH that can subtract; the last description
    // of the first test uses exactly that.
    if (d.ccH > 100 && d.omL != 0) {
        v -= 2;
    }
    return v;
}

std::uint32_t expectedLoopsValue(const ShaderDescription& d, std::uint32_t v) {
    // Taken from the incoming v, because v may be replaced below while the second loop still needs
    // the first value.
    const std::uint32_t base = v * 7 + d.omH;
    if ((d.omL & 8) != 0) {
        std::uint32_t acc = base;
        // The bound mixes a constant with the input, so fixing the constants can't settle the loop
        // condition. For omH = 2 and v = 10 it is 2 + 1 = 3 rounds, and base 72 becomes 360, 1801,
        // then 9007.
        for (std::uint32_t i = 0; i < (d.omH & 7) + v % 3; i++) {
            acc = acc * 5 + i;
        }
        v = acc;
    }
    std::uint32_t sum = 0;
    // Runs one to four times, counted from v after the first loop. Continuing with v = 9007 and
    // flags = 1: 9007 % 4 + 1 = 4 rounds of 3 give 12, so the result is 9019.
    for (std::uint32_t j = 0; j < v % 4 + 1; j++) {
        sum = (d.flags & 1) != 0 ? sum + 3 : sum ^ (j + base);
    }
    return v + sum;
}

// Gives each test its own device and the parsed branches module. A failed ASSERT in SetUp keeps
// the test body from running, so run() can rely on the device being there.
class SpecializedPipelines : public testing::Test {
protected:
    // Sets the buffer size (16 * 4 = 64 bytes), the number of dispatched groups and the length of
    // the result alike.
    static constexpr std::uint32_t count = 16;

    void SetUp() override {
        renderInterface = rhi::CreateVulkanInterface();
        ASSERT_NE(renderInterface, nullptr);
        device = renderInterface->createDevice();
        ASSERT_NE(device, nullptr);
        ASSERT_TRUE(module.parse(zvk::shaders::specializeBranchesCS, zvk::shaders::specializeBranchesCSSize));
    }

    /// Runs the module once over `count` values 0, 10, 20, ... and returns the results.
    std::vector<std::uint32_t> run(const void* code, std::size_t size, const rhi::RenderSpecConstant* constants,
                                   std::uint32_t constantCount) {
        // Values travel from upload to storage to readback: only the outer two buffers are mapped
        // by the CPU, and only the middle one is bound to the shader.
        rhi::RenderBufferDesc storageDesc;
        storageDesc.size = count * 4;
        storageDesc.heapType = rhi::RenderHeapType::DEFAULT;
        storageDesc.flags = rhi::RenderBufferFlag::STORAGE;
        auto storage = device->createBuffer(storageDesc);
        rhi::RenderBufferDesc uploadDesc = storageDesc;
        uploadDesc.heapType = rhi::RenderHeapType::UPLOAD;
        uploadDesc.flags = rhi::RenderBufferFlag::NONE;
        auto upload = device->createBuffer(uploadDesc);
        rhi::RenderBufferDesc readbackDesc = uploadDesc;
        readbackDesc.heapType = rhi::RenderHeapType::READBACK;
        auto readback = device->createBuffer(readbackDesc);
        auto* input = static_cast<std::uint32_t*>(upload->map());
        for (std::uint32_t i = 0; i < count; i++) {
            // The tests rebuild these inputs as i * 10 when they compute what to expect, so both
            // places must change together.
            input[i] = i * 10;
        }
        upload->unmap();

        // Both shaders go through this one layout with a single read-write buffer. The
        // descriptions point at one another, so range and setDesc have to stay alive until the
        // layout has been created.
        const rhi::RenderDescriptorRange range = {rhi::RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 1, 0,
                                                  nullptr};
        const rhi::RenderDescriptorSetDesc setDesc = {&range, 1, false, 0};
        auto set = device->createDescriptorSet(setDesc);
        set->setBuffer(0, storage.get());
        const rhi::RenderPipelineLayoutDesc layoutDesc = {nullptr, 0, &setDesc, 1, nullptr, 0, false, false};
        auto layout = device->createPipelineLayout(layoutDesc);
        auto shader = device->createShader(code, size, "CSMain", rhi::RenderShaderFormat::SPIRV);
        // A module that is already specialised comes with no constants; for the original module
        // the driver applies them here.
        auto pipeline = device->createComputePipeline({layout.get(), shader.get(), constants, constantCount});

        auto queue = device->createCommandQueue(rhi::RenderCommandListType::DIRECT);
        auto list = queue->createCommandList();
        auto fence = device->createCommandFence();
        list->begin();
        // The same one-element array serves all three barriers below, and only the stage differs.
        // They order upload copy, dispatch and readback copy, which would otherwise be free to
        // overlap on the storage buffer.
        const rhi::RenderBufferBarrier toCopy[] = {{storage.get(), rhi::RenderBufferAccess::NONE}};
        list->barriers(rhi::RenderBarrierStage::COPY, toCopy, 1, nullptr, 0);
        list->copyBuffer(storage.get(), upload.get());
        list->barriers(rhi::RenderBarrierStage::COMPUTE, toCopy, 1, nullptr, 0);
        list->setPipeline(pipeline.get());
        list->setComputePipelineLayout(layout.get());
        list->setComputeDescriptorSet(set.get(), 0);
        list->dispatch(count, 1, 1);
        list->barriers(rhi::RenderBarrierStage::COPY, toCopy, 1, nullptr, 0);
        list->copyBuffer(readback.get(), storage.get());
        list->end();
        const rhi::RenderCommandList* lists[] = {list.get()};
        // The wait is needed twice over: the readback memory holds the results only once the copy
        // has finished, and the buffers, pipeline and list are destroyed when this function
        // returns.
        queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
        queue->waitForCommandFence(fence.get());

        std::vector<std::uint32_t> result(count);
        std::memcpy(result.data(), readback->map(), count * 4);
        readback->unmap();
        return result;
    }

    // Members are destroyed in reverse order, so the device goes before the interface that created
    // it.
    std::unique_ptr<rhi::RenderInterface> renderInterface;
    std::unique_ptr<rhi::RenderDevice> device;
    SpirvSpecializer module;
};

TEST_F(SpecializedPipelines, ComputeWhatTheDescriptionAsksFor) {
    // The low two bits of flags are 0, 1, 2 and 3 in turn, which covers each case of the switch,
    // with default reached twice.
    const ShaderDescription descriptions[] = {
        {},
        {.ccL = 0, .ccH = 0, .omL = 4, .omH = 9, .flags = 1},
        {.ccL = 0x30000000, .ccH = 200, .omL = 1, .omH = 0, .flags = 2},
        {.ccL = 0x10000000, .ccH = 101, .omL = 0x0C, .omH = 5, .flags = 0x0B},
    };
    for (const ShaderDescription& description : descriptions) {
        SCOPED_TRACE(writeRasterSpecializationSource(description));
        std::vector<SpecConstant> constants;
        for (std::uint32_t id = 0; id < rasterSpecConstantCount; id++) {
            constants.push_back({id, {rasterSpecConstantValue(description, id)}});
        }
        std::vector<std::uint8_t> output;
        ASSERT_TRUE(SpirvSpecializer::specialize(module, constants.data(), rasterSpecConstantCount, output, true));
        const std::vector<std::uint32_t> values = run(output.data(), output.size(), nullptr, 0);
        // The driver's own specialisation of the original module agrees.
        std::vector<rhi::RenderSpecConstant> driverConstants;
        for (const SpecConstant& constant : constants) {
            driverConstants.push_back({constant.specId, constant.values[0]});
        }
        const std::vector<std::uint32_t> driverValues =
            run(zvk::shaders::specializeBranchesCS, zvk::shaders::specializeBranchesCSSize, driverConstants.data(),
                rasterSpecConstantCount);
        for (std::uint32_t i = 0; i < count; i++) {
            // The first check ties the specialised module to the CPU arithmetic, the second ties
            // the driver to the specialised module, so a failure shows which of them departs.
            ASSERT_EQ(values[i], expectedValue(description, i * 10)) << i;
            ASSERT_EQ(driverValues[i], values[i]) << i;
        }
    }
}

TEST_F(SpecializedPipelines, LoopsComputeWhatTheDescriptionAsksFor) {
    SpirvSpecializer loops;
    ASSERT_TRUE(loops.parse(zvk::shaders::specializeLoopsCS, zvk::shaders::specializeLoopsCSSize));
    // The four rows pair bit 3 of omL, which enables the first loop, with bit 0 of flags, which
    // picks the sum, in each combination.
    const ShaderDescription descriptions[] = {
        {.omL = 0, .omH = 3, .flags = 0},
        {.omL = 8, .omH = 5, .flags = 0},
        {.omL = 8, .omH = 2, .flags = 1},
        {.omL = 0, .omH = 9, .flags = 1},
    };
    for (const ShaderDescription& description : descriptions) {
        SCOPED_TRACE(writeRasterSpecializationSource(description));
        // The IDs have a gap: omL is 0, omH is 1 and flags is 4. ccL and ccH are left out because
        // expectedLoopsValue doesn't use them.
        const std::vector<SpecConstant> constants = {
            {0, {description.omL}}, {1, {description.omH}}, {4, {description.flags}}};
        std::vector<std::uint8_t> output;
        ASSERT_TRUE(SpirvSpecializer::specialize(loops, constants.data(), 3, output, true));
        const std::vector<std::uint32_t> values = run(output.data(), output.size(), nullptr, 0);
        const rhi::RenderSpecConstant driverConstants[] = {
            {0, description.omL}, {1, description.omH}, {4, description.flags}};
        const std::vector<std::uint32_t> driverValues =
            run(zvk::shaders::specializeLoopsCS, zvk::shaders::specializeLoopsCSSize, driverConstants, 3);
        for (std::uint32_t i = 0; i < count; i++) {
            ASSERT_EQ(values[i], expectedLoopsValue(description, i * 10)) << i;
            ASSERT_EQ(driverValues[i], values[i]) << i;
        }
    }
}

}  // namespace
}  // namespace Kiln
