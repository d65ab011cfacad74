/*
 * Builds eight raster pipelines that differ in depth state alone, plus three noise pipelines, and
 * hands them to a raster shader cache in place of its uber set. The constructor makes the objects
 * and install moves them out, so the cache owns them afterwards and this object is left empty.
 */
#include "render/core/testing/test_raster_pipelines.h"

#include "render/core/core.h"
#include "render/core/raster_shader_cache.h"
#include "shaders/testRasterPS.h"
#include "shaders/testRasterVS.h"

namespace Kiln {

TestRasterPipelines::TestRasterPipelines(const rhi::RenderInterface& renderInterface, rhi::RenderDevice& device,
                                         const ShaderLibrary& shaderLibrary,
                                         const rhi::RenderMultisampling& multisampling) {
    m_layout = createRasterPipelineLayout(device, shaderLibrary);

    const rhi::RenderShaderFormat format = renderInterface.getCapabilities().shaderFormat;
    const auto vertexShader =
        device.createShader(zvk::shaders::testRasterVS, zvk::shaders::testRasterVSSize, "VSMain", format);
    const auto pixelShader =
        device.createShader(zvk::shaders::testRasterPS, zvk::shaders::testRasterPSSize, "PSMain", format);
    const auto perVertex = rhi::RenderInputSlotClassification::PER_VERTEX_DATA;
    // The strides match the elements below: four floats take 16 bytes, two floats take 8. The
    // elements sit in separate slots, each at offset 0.
    const rhi::RenderInputSlot slots[3] = {{0, 16, perVertex}, {1, 8, perVertex}, {2, 16, perVertex}};
    const rhi::RenderInputElement elements[3] = {
        {"POSITION", 0, 0, rhi::RenderFormat::R32G32B32A32_FLOAT, 0, 0},
        {"TEXCOORD", 0, 1, rhi::RenderFormat::R32G32_FLOAT, 1, 0},
        {"COLOR", 0, 2, rhi::RenderFormat::R32G32B32A32_FLOAT, 2, 0},
    };
    for (std::size_t number = 0; number < m_pipelines.size(); number++) {
        rhi::RenderGraphicsPipelineDesc desc;
        desc.pipelineLayout = m_layout.get();
        desc.vertexShader = vertexShader.get();
        desc.pixelShader = pixelShader.get();
        desc.multisampling = multisampling;
        desc.renderTargetCount = 1;
        desc.renderTargetFormat[0] = colorTargetFormat(shaderLibrary.usesHDR);
        desc.renderTargetBlend[0] = opaqueBlend;
        desc.depthTargetFormat = rhi::RenderFormat::D32_FLOAT;
        // Bit 0 asks for the depth test and bit 1 for depth writes; either one needs the depth
        // stage on. Number 2 therefore writes with ALWAYS, so no fragment is rejected, while
        // number 0 leaves depth off. Bit 2 is not read, so 4 to 7 repeat the states of 0 to 3.
        desc.depthEnabled = (number & 1) != 0 || (number & 2) != 0;
        desc.depthFunction = (number & 1) != 0 ? rhi::RenderComparisonFunction::LESS_EQUAL
                                               : rhi::RenderComparisonFunction::ALWAYS;
        desc.depthWriteEnabled = (number & 2) != 0;
        desc.inputSlots = slots;
        desc.inputSlotsCount = 3;
        desc.inputElements = elements;
        desc.inputElementsCount = 3;
        m_pipelines[number] = device.createGraphicsPipeline(desc);
        // The noise pipelines share the state of number 0: no depth test and no depth write.
        if (number == 0) {
            for (auto& noise : m_noise) noise = device.createGraphicsPipeline(desc);
        }
    }
}

TestRasterPipelines::~TestRasterPipelines() = default;

namespace {

// The stand-ins, owned by the cache as its uber pipelines are.
class StandInUberPipelines : public UberRasterPipelines {
public:
    // The members filled here belong to the base class, so they are assigned in the body and not
    // in an initialiser list.
    StandInUberPipelines(std::unique_ptr<rhi::RenderPipelineLayout> layout,
                         std::array<std::unique_ptr<rhi::RenderPipeline>, 8> standIns,
                         std::array<std::unique_ptr<rhi::RenderPipeline>, 3> noise) {
        pipelineLayout = std::move(layout);
        pipelines = std::move(standIns);
        ditherNoiseAdd = std::move(noise[0]);
        ditherNoiseSubtract = std::move(noise[1]);
        ditherNoiseSubtractNegated = std::move(noise[2]);
    }
};

}  // namespace

// A second call would pass on null pointers, since the first has moved the members away.
void TestRasterPipelines::install(RasterShaderCache& cache) {
    cache.replaceUberPipelines(
        std::make_unique<StandInUberPipelines>(std::move(m_layout), std::move(m_pipelines), std::move(m_noise)));
}

}  // namespace Kiln
