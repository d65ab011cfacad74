#pragma once
// The root signature a pipeline layout becomes: push constants first, then per set its view table
// and its sampler table (each only when non-empty), then the root descriptors. Plain numbers, so
// the order is tested on every host; the Windows code only copies it into native records.

#include <cstdint>
#include <vector>

#include "render/rhi/rhi.h"

namespace rhi::d3d12 {

// Native descriptor range and root parameter kinds.
inline constexpr std::uint32_t rangeShaderResource = 0;
inline constexpr std::uint32_t rangeUnorderedAccess = 1;
inline constexpr std::uint32_t rangeConstantBuffer = 2;
inline constexpr std::uint32_t rangeSampler = 3;
inline constexpr std::uint32_t parameterTable = 0;
inline constexpr std::uint32_t parameterConstants = 1;
inline constexpr std::uint32_t parameterConstantBuffer = 2;
inline constexpr std::uint32_t parameterShaderResource = 3;
inline constexpr std::uint32_t parameterUnorderedAccess = 4;
inline constexpr std::uint32_t rootFlagAllowInputLayout = 0x1;
inline constexpr std::uint32_t rootFlagLocal = 0x80;
inline constexpr std::uint32_t unboundedRange = 0xFFFFFFFF;

std::uint32_t toRangeKind(RenderDescriptorRangeType type);

struct RootTableRange {
    std::uint32_t kind = rangeShaderResource;
    std::uint32_t count = 0;
    std::uint32_t baseRegister = 0;
    std::uint32_t space = 0;
    std::uint32_t offsetInTable = 0;
};

struct RootParameterPlan {
    std::uint32_t type = parameterTable;
    // Constants and root descriptors.
    std::uint32_t shaderRegister = 0;
    std::uint32_t space = 0;
    std::uint32_t valueCount = 0;  // 32-bit values of a constants parameter
    // Tables: a run of viewRanges or samplerRanges.
    bool samplerTable = false;
    std::uint32_t firstRange = 0;
    std::uint32_t rangeCount = 0;
};

struct StaticSamplerSlot {
    const RenderSampler* sampler = nullptr;
    std::uint32_t shaderRegister = 0;
    std::uint32_t space = 0;
};

struct RootDescriptorSlot {
    std::uint32_t rootParameterIndex = 0;
    RenderRootDescriptorType type = RenderRootDescriptorType::UNKNOWN;
};

struct RootSignaturePlan {
    std::vector<RootParameterPlan> parameters;
    std::vector<RootTableRange> viewRanges;
    std::vector<RootTableRange> samplerRanges;
    std::vector<StaticSamplerSlot> staticSamplers;
    std::vector<std::uint32_t> setViewRootIndices;
    std::vector<std::uint32_t> setSamplerRootIndices;
    std::vector<RootDescriptorSlot> rootDescriptors;
    std::uint32_t flags = 0;
    std::uint32_t setCount = 0;
    std::uint32_t rootCount = 0;
};

/// Fills `plan`, reusing its vectors' storage.
void planRootSignature(const RenderPipelineLayoutDesc& desc, RootSignaturePlan& plan);

}  // namespace rhi::d3d12
