#pragma once
// Direct3D 12 shaders and the compute, graphics and ray tracing pipelines. Windows only; their
// descriptions become native state through the plans of d3d12_pipeline_tables.h.

#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include "render/rhi/d3d12/d3d12_device_win.h"
#include "render/rhi/d3d12/d3d12_pipeline_tables.h"

namespace rhi {

/// Only the bytes: nothing native exists until a pipeline uses them.
class D3D12Shader final : public RenderShader {
public:
    D3D12Shader(D3D12Device* device, const void* data, std::uint64_t size, const char* entryPointName,
                RenderShaderFormat format);
    void reserved() override {}

    std::vector<std::uint8_t> bytecode;
    std::string entryPointName;
    D3D12Device* device;
    RenderShaderFormat format;
};

class D3D12Pipeline : public RenderPipeline {
public:
    D3D12Pipeline(D3D12Device* owner, d3d12::RenderPipelineType type) : device(owner), pipelineType(type) {}
    D3D12Device* device;
    d3d12::RenderPipelineType pipelineType;
};

class D3D12ComputePipeline final : public D3D12Pipeline {
public:
    D3D12ComputePipeline(D3D12Device* device, const RenderComputePipelineDesc& desc);
    void setName(const std::string& name) const override;
    RenderPipelineProgram getProgram(const std::string&) const override { return {0}; }

    d3d12::ComRef<ID3D12PipelineState> d3d;
};

class D3D12GraphicsPipeline final : public D3D12Pipeline {
public:
    D3D12GraphicsPipeline(D3D12Device* device, const RenderGraphicsPipelineDesc& desc);
    void setName(const std::string& name) const override;
    RenderPipelineProgram getProgram(const std::string&) const override { return {0}; }

    d3d12::ComRef<ID3D12PipelineState> d3d;
    std::vector<RenderInputSlot> inputSlots;
    std::uint32_t topology = d3d12::topologyUndefined;
    std::uint32_t stencilReference = 0;
};

class D3D12RaytracingPipeline final : public D3D12Pipeline {
public:
    D3D12RaytracingPipeline(D3D12Device* device, const RenderRaytracingPipelineDesc& desc,
                            const RenderPipeline* previousPipeline);
    void setName(const std::string& name) const override;
    /// A name the pipeline does not export gives the invalid index 0xFFFFFFFF, which writes a
    /// zero identifier into a shader binding table.
    RenderPipelineProgram getProgram(const std::string& name) const override;

    d3d12::ComRef<ID3D12StateObject> stateObject;
    d3d12::ComRef<ID3D12StateObjectProperties> stateObjectProperties;
    std::vector<const void*> programShaderIdentifiers;
    std::unordered_map<std::string, std::uint32_t> nameProgramMap;
    const RenderPipelineLayout* pipelineLayout;
};

}  // namespace rhi
