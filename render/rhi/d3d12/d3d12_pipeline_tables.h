#pragma once
// How pipeline descriptions become Direct3D 12 pipeline state, and how ray tracing records and
// tables are laid out. Plain numbers and bytes, so every rule is tested on every host; the Windows
// code copies the plans into native structures field by field.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "render/rhi/rhi.h"

namespace rhi::d3d12 {

/// What a pipeline object is; command lists dispatch on it.
enum class RenderPipelineType : std::uint32_t { UNKNOWN = 0, COMPUTE = 1, GRAPHICS = 2, RAYTRACING = 3 };

// Native blend factors, operations and logic operations.
inline constexpr std::uint32_t blendZero = 1;
inline constexpr std::uint32_t blendFactor = 14;
inline constexpr std::uint32_t blendOpAdd = 1;
inline constexpr std::uint32_t logicOpClear = 0;
/// ZERO to SRC_ALPHA_SAT keep their numbers, BLEND_FACTOR to INV_SRC1_ALPHA become 14 to 19,
/// anything else ZERO.
std::uint32_t toBlend(RenderBlend blend);
/// ADD to MAX keep their numbers; anything else ADD.
std::uint32_t toBlendOp(RenderBlendOperation operation);
/// SET to OR_INVERTED become 1 to 15; CLEAR and anything else CLEAR.
std::uint32_t toLogicOp(RenderLogicOperation operation);
/// KEEP to DECREMENT_AND_WRAP keep their numbers; anything else KEEP.
std::uint32_t toStencilOp(RenderStencilOp operation);

// Native cull modes, fill mode, topology types and draw topologies.
inline constexpr std::uint32_t cullNone = 1;
inline constexpr std::uint32_t cullFront = 2;
inline constexpr std::uint32_t cullBack = 3;
inline constexpr std::uint32_t fillSolid = 3;
inline constexpr std::uint32_t topologyTypeUndefined = 0;
inline constexpr std::uint32_t topologyTypePoint = 1;
inline constexpr std::uint32_t topologyTypeLine = 2;
inline constexpr std::uint32_t topologyTypeTriangle = 3;
inline constexpr std::uint32_t topologyUndefined = 0;
inline constexpr std::uint32_t stripCutDisabled = 0;
inline constexpr std::uint32_t stripCut0xFFFF = 1;
inline constexpr std::uint32_t inputPerVertex = 0;
inline constexpr std::uint32_t inputPerInstance = 1;
inline constexpr std::uint32_t depthWriteMaskZero = 0;
inline constexpr std::uint32_t depthWriteMaskAll = 1;

std::uint32_t topologyType(RenderPrimitiveTopology topology);
/// The topology set at draw time: none for a fan, which Direct3D 12 cannot draw.
std::uint32_t drawTopology(RenderPrimitiveTopology topology);
/// Strips restart at 0xFFFF, whatever the index size.
std::uint32_t stripCutValue(RenderPrimitiveTopology topology);

struct BlendTargetPlan {
    bool blendEnable = false;
    bool logicOpEnable = false;
    std::uint32_t srcBlend = blendZero;
    std::uint32_t destBlend = blendZero;
    std::uint32_t blendOp = blendOpAdd;
    std::uint32_t srcBlendAlpha = blendZero;
    std::uint32_t destBlendAlpha = blendZero;
    std::uint32_t blendOpAlpha = blendOpAdd;
    std::uint32_t logicOp = logicOpClear;
    std::uint8_t writeMask = 0;
};

struct StencilFacePlan {
    std::uint32_t failOp = 1;
    std::uint32_t depthFailOp = 1;
    std::uint32_t passOp = 1;
    std::uint32_t func = 1;
};

struct InputElementPlan {
    const char* semanticName = nullptr;
    std::uint32_t semanticIndex = 0;
    std::uint32_t format = 0;
    std::uint32_t inputSlot = 0;
    std::uint32_t alignedByteOffset = 0;
    std::uint32_t classification = inputPerVertex;
    std::uint32_t stepRate = 0;
};

struct GraphicsPipelinePlan {
    bool createsState = false;  // false: the pipeline exists without native state
    bool alphaToCoverage = false;
    // Off: the device takes target 0's blend settings for every target.
    bool independentBlend = false;
    std::array<BlendTargetPlan, RenderGraphicsPipelineDesc::maxRenderTargets> blendTargets{};
    std::uint32_t sampleMask = 0xFFFFFFFF;
    std::uint32_t fillMode = fillSolid;
    std::uint32_t cullMode = cullNone;
    bool frontCounterClockwise = false;
    std::int32_t depthBias = 0;
    float depthBiasClamp = 0.0f;
    float slopeScaledDepthBias = 0.0f;
    bool depthClip = false;
    bool depthEnable = false;
    std::uint32_t depthWriteMask = depthWriteMaskZero;
    std::uint32_t depthFunc = 1;
    bool stencilEnable = false;
    std::uint8_t stencilReadMask = 0;
    std::uint8_t stencilWriteMask = 0;
    StencilFacePlan frontFace;
    StencilFacePlan backFace;
    std::vector<InputElementPlan> inputElements;
    std::uint32_t stripCut = stripCutDisabled;
    std::uint32_t topologyType = topologyTypeUndefined;
    std::uint32_t drawTopology = topologyUndefined;
    std::uint32_t renderTargetCount = 0;
    std::array<std::uint32_t, RenderGraphicsPipelineDesc::maxRenderTargets> renderTargetFormats{};
    std::uint32_t depthFormat = 0;
    std::uint32_t sampleCount = 1;
    std::uint32_t stencilReference = 0;
};
GraphicsPipelinePlan graphicsPipelinePlan(const RenderGraphicsPipelineDesc& desc);

// Ray tracing.
inline constexpr std::uint32_t shaderIdentifierSize = 32;
inline constexpr std::uint32_t shaderRecordAlignment = 64;
inline constexpr std::uint32_t tableAlignment = 256;
inline constexpr std::uint32_t blasGeometrySize = 56;
inline constexpr std::uint32_t tlasInstanceSize = 64;
inline constexpr std::uint32_t buildPreferFastTrace = 0x4;
inline constexpr std::uint32_t buildPreferFastBuild = 0x8;
inline constexpr std::uint32_t geometryOpaque = 0x1;
inline constexpr std::uint32_t geometryNoDuplicateAnyHit = 0x2;
inline constexpr std::uint32_t instanceTriangleCullDisable = 0x1;
inline constexpr std::uint32_t stateObjectAllowAdditions = 0x4;

constexpr std::uint64_t roundUpTo(std::uint64_t value, std::uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}
std::uint32_t accelerationStructureBuildFlags(bool preferFastBuild, bool preferFastTrace);

/// meshCount native triangle geometry records of 56 bytes: flags, no transform, formats, counts,
/// the index buffer's address (0 without one), the vertex buffer's address and stride.
std::vector<std::uint8_t> blasBuildData(const RenderBLASMesh* meshes, std::uint32_t meshCount);
/// instanceCount 64-byte instance records, zero-filled up to a multiple of 256 bytes: the 3 x 4
/// transform, the 24-bit id under the 8-bit mask, the 24-bit hit-group offset under the flags,
/// the bottom-level structure's address.
std::vector<std::uint8_t> tlasInstanceData(const RenderTLASInstance* instances, std::uint32_t instanceCount);

/// Each symbol's program name (its export name, else its import name) and what it exports.
struct LibraryExport {
    std::string programName;
    std::string importName;
};
std::vector<LibraryExport> libraryExports(const RenderRaytracingPipelineLibrary& library);
/// The pipeline's programs in first-seen order: every symbol and hit group, less the shaders that
/// a hit group uses (they are reached through the group), each once.
std::vector<std::string> programNames(const RenderRaytracingPipelineDesc& desc);

/// A 32-byte shader identifier followed by one 8-byte descriptor handle per root parameter,
/// rounded up to 64 bytes.
constexpr std::uint32_t shaderRecordStride(std::uint32_t rootCount) {
    return static_cast<std::uint32_t>(roundUpTo(shaderIdentifierSize + 8ull * rootCount, shaderRecordAlignment));
}
/// The groups in the order ray generation, miss, hit, callable; an empty group is all zero.
/// Returns the bytes the records take.
std::uint64_t layoutShaderBindingGroups(const RenderShaderBindingGroups& groups, std::uint32_t stride,
                                        RenderShaderBindingGroupsInfo& info);

/// The GPU handles a descriptor set gives its shader records (0: the set has no such range).
struct SetTableHandles {
    std::uint64_t view = 0;
    std::uint64_t sampler = 0;
};
/// rootCount root arguments: each set below setCount with handles puts them at its view and
/// sampler root indices; the rest stay 0.
std::vector<std::uint64_t> shaderRecordRootArguments(std::uint32_t rootCount,
                                                     const std::vector<std::uint32_t>& setViewRootIndices,
                                                     const std::vector<std::uint32_t>& setSamplerRootIndices,
                                                     const std::vector<const SetTableHandles*>& sets);
/// The whole table: zeroed to a multiple of 256 bytes, then per group and program the program's
/// identifier and the root arguments. `identifiers` holds 32 bytes per program index; a program
/// index past it leaves its identifier zero.
std::vector<std::uint8_t> shaderBindingTableData(const RenderShaderBindingGroups& groups,
                                                 const RenderShaderBindingGroupsInfo& info, std::uint64_t recordsSize,
                                                 const std::vector<std::array<std::uint8_t, 32>>& identifiers,
                                                 const std::vector<std::uint64_t>& rootArguments);

}  // namespace rhi::d3d12
