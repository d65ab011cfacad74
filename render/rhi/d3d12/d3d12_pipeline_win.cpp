/*
 * Turns portable pipeline descriptions into native Direct3D 12 objects and computes the sizes and
 * bytes that ray tracing builds and shader tables need. The device's create methods construct the
 * pipeline classes, which ask the portable functions for plans, names and records, then copy the
 * results into native structures for one create call. Native failures are printed and leave the
 * native pointer empty instead of throwing, so later methods test that pointer. A ray tracing
 * pipeline also keeps its layout and shader identifiers, which the shader table method reads
 * later, so the pipeline must exist before its table is filled.
 */
#include "render/rhi/d3d12/d3d12_pipeline_win.h"

#include <cstdio>
#include <cstring>
#include <deque>

#include "render/rhi/d3d12/d3d12_formats.h"

namespace rhi {

// The portable tables carry the SDK's numbers; these pin them to its names.
static_assert(d3d12::blendFactor == D3D12_BLEND_BLEND_FACTOR && d3d12::blendZero == D3D12_BLEND_ZERO);
// These are the last values of the two runs in the blend map: 1 to 11 are kept, and 12 to 17 move
// up to 14 to 19.
static_assert(D3D12_BLEND_INV_SRC1_ALPHA == 19 && D3D12_BLEND_SRC_ALPHA_SAT == 11);
static_assert(d3d12::blendOpAdd == D3D12_BLEND_OP_ADD && D3D12_BLEND_OP_MAX == 5);
static_assert(d3d12::logicOpClear == D3D12_LOGIC_OP_CLEAR && D3D12_LOGIC_OP_SET == 1);
static_assert(D3D12_LOGIC_OP_OR_INVERTED == 15);
static_assert(D3D12_STENCIL_OP_KEEP == 1 && D3D12_STENCIL_OP_DECR == 8);
static_assert(d3d12::cullNone == D3D12_CULL_MODE_NONE && d3d12::cullBack == D3D12_CULL_MODE_BACK);
static_assert(d3d12::fillSolid == D3D12_FILL_MODE_SOLID);
static_assert(d3d12::topologyTypeTriangle == D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE);
// Draw topologies are used as plain numbers, so the first and last ones in use, 1 and 5, are
// pinned here.
static_assert(D3D_PRIMITIVE_TOPOLOGY_POINTLIST == 1 && D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP == 5);
static_assert(d3d12::stripCut0xFFFF == D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_0xFFFF);
static_assert(d3d12::inputPerInstance == D3D12_INPUT_CLASSIFICATION_PER_INSTANCE_DATA);
static_assert(d3d12::depthWriteMaskAll == D3D12_DEPTH_WRITE_MASK_ALL);
static_assert(d3d12::buildPreferFastTrace == D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PREFER_FAST_TRACE);
static_assert(d3d12::buildPreferFastBuild == D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PREFER_FAST_BUILD);
static_assert(d3d12::geometryOpaque == D3D12_RAYTRACING_GEOMETRY_FLAG_OPAQUE);
static_assert(d3d12::geometryNoDuplicateAnyHit == D3D12_RAYTRACING_GEOMETRY_FLAG_NO_DUPLICATE_ANYHIT_INVOCATION);
static_assert(d3d12::instanceTriangleCullDisable == D3D12_RAYTRACING_INSTANCE_FLAG_TRIANGLE_CULL_DISABLE);
static_assert(d3d12::stateObjectAllowAdditions == D3D12_STATE_OBJECT_FLAG_ALLOW_STATE_OBJECT_ADDITIONS);
static_assert(d3d12::shaderIdentifierSize == D3D12_SHADER_IDENTIFIER_SIZE_IN_BYTES);
// The build records are handed to the device as its own structures.
static_assert(sizeof(D3D12_RAYTRACING_GEOMETRY_DESC) == d3d12::blasGeometrySize);
// The triangle data starts 8 bytes into a geometry record and the index address 24 bytes into
// that, so blasBuildData must write the address at byte 32 of each record.
static_assert(offsetof(D3D12_RAYTRACING_GEOMETRY_DESC, Triangles) == 8);
static_assert(offsetof(D3D12_RAYTRACING_GEOMETRY_TRIANGLES_DESC, IndexBuffer) == 24);
static_assert(offsetof(D3D12_RAYTRACING_GEOMETRY_TRIANGLES_DESC, VertexBuffer) == 32);
static_assert(sizeof(D3D12_RAYTRACING_INSTANCE_DESC) == d3d12::tlasInstanceSize);
// The structure address fills the last 8 of an instance record's 64 bytes.
static_assert(offsetof(D3D12_RAYTRACING_INSTANCE_DESC, AccelerationStructure) == 56);

namespace {

// A null shader and one without bytes both give an empty stage, which is how optional stages such
// as the geometry shader are left out. The result points into the shader's own storage, so the
// shader must stay alive and unchanged until the native create call returns.
D3D12_SHADER_BYTECODE bytecode(const RenderShader* shader) {
    const auto* native = static_cast<const D3D12Shader*>(shader);
    if (native == nullptr || native->bytecode.empty()) {
        return {nullptr, 0};
    }
    return {native->bytecode.data(), native->bytecode.size()};
}

// Returns a borrowed pointer without adding a reference, or null without a layout. The layout has
// to outlive the call that uses the result.
ID3D12RootSignature* rootSignature(const RenderPipelineLayout* layout) {
    return layout != nullptr ? static_cast<const D3D12PipelineLayout*>(layout)->rootSignature.get() : nullptr;
}

}  // namespace

// Copies the code, so the caller may free its data afterwards. Null data or a size of 0 leaves the
// bytecode empty, which bytecode() reports as a missing stage. A null entry point is replaced
// because a std::string cannot be built from a null pointer.
D3D12Shader::D3D12Shader(D3D12Device* owner, const void* data, std::uint64_t size, const char* entryPoint,
                         RenderShaderFormat shaderFormat)
    : entryPointName(entryPoint != nullptr ? entryPoint : ""), device(owner), format(shaderFormat) {
    if (data != nullptr && size > 0) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        bytecode.assign(bytes, bytes + size);
    }
}

// Fills a zeroed native description with the root signature and the compute shader. If creation
// fails, the object still exists with d3d empty, and the failure is only printed.
D3D12ComputePipeline::D3D12ComputePipeline(D3D12Device* owner, const RenderComputePipelineDesc& desc)
    : D3D12Pipeline(owner, d3d12::RenderPipelineType::COMPUTE) {
    D3D12_COMPUTE_PIPELINE_STATE_DESC native = {};
    native.pRootSignature = rootSignature(desc.pipelineLayout);
    native.CS = bytecode(desc.computeShader);
    const HRESULT result = device->d3d->CreateComputePipelineState(&native, __uuidof(ID3D12PipelineState), d3d.put());
    if (FAILED(result)) {
        d3d12::printFailure("CreateComputePipelineState", result);
        d3d.reset();
    }
}

void D3D12ComputePipeline::setName(const std::string& name) const {
    if (d3d) {
        d3d->SetName(wideName(name).c_str());
    }
}

// Copies the plan from graphicsPipelinePlan into the native description. The slots, topology and
// stencil reference are kept in the object as well, because they are not part of the native state
// object.
D3D12GraphicsPipeline::D3D12GraphicsPipeline(D3D12Device* owner, const RenderGraphicsPipelineDesc& desc)
    : D3D12Pipeline(owner, d3d12::RenderPipelineType::GRAPHICS) {
    const d3d12::GraphicsPipelinePlan plan = d3d12::graphicsPipelinePlan(desc);
    // A null slot array is skipped whatever its count says, since the pointer arithmetic needs a
    // real array.
    if (desc.inputSlots != nullptr) {
        inputSlots.assign(desc.inputSlots, desc.inputSlots + desc.inputSlotsCount);
    }
    topology = plan.drawTopology;
    stencilReference = plan.stencilReference;
    // Must come after the three members above: a pipeline without native state still carries them.
    // An unknown cull mode, for example, ends here with d3d empty.
    if (!plan.createsState) {
        return;
    }
    D3D12_GRAPHICS_PIPELINE_STATE_DESC native = {};
    native.pRootSignature = rootSignature(desc.pipelineLayout);
    native.VS = bytecode(desc.vertexShader);
    native.GS = bytecode(desc.geometryShader);
    native.PS = bytecode(desc.pixelShader);
    native.BlendState.AlphaToCoverageEnable = plan.alphaToCoverage;
    native.BlendState.IndependentBlendEnable = plan.independentBlend;
    // Only targets in use are copied. The rest keep the zeros of the initialiser, which for a
    // format means DXGI_FORMAT_UNKNOWN.
    for (std::uint32_t i = 0; i < plan.renderTargetCount; i++) {
        const d3d12::BlendTargetPlan& blend = plan.blendTargets[i];
        D3D12_RENDER_TARGET_BLEND_DESC& target = native.BlendState.RenderTarget[i];
        target.BlendEnable = blend.blendEnable;
        target.LogicOpEnable = blend.logicOpEnable;
        target.SrcBlend = static_cast<D3D12_BLEND>(blend.srcBlend);
        target.DestBlend = static_cast<D3D12_BLEND>(blend.destBlend);
        target.BlendOp = static_cast<D3D12_BLEND_OP>(blend.blendOp);
        target.SrcBlendAlpha = static_cast<D3D12_BLEND>(blend.srcBlendAlpha);
        target.DestBlendAlpha = static_cast<D3D12_BLEND>(blend.destBlendAlpha);
        target.BlendOpAlpha = static_cast<D3D12_BLEND_OP>(blend.blendOpAlpha);
        target.LogicOp = static_cast<D3D12_LOGIC_OP>(blend.logicOp);
        target.RenderTargetWriteMask = blend.writeMask;
        native.RTVFormats[i] = static_cast<DXGI_FORMAT>(plan.renderTargetFormats[i]);
    }
    native.SampleMask = plan.sampleMask;
    native.RasterizerState.FillMode = static_cast<D3D12_FILL_MODE>(plan.fillMode);
    native.RasterizerState.CullMode = static_cast<D3D12_CULL_MODE>(plan.cullMode);
    native.RasterizerState.FrontCounterClockwise = plan.frontCounterClockwise;
    native.RasterizerState.DepthBias = plan.depthBias;
    native.RasterizerState.DepthBiasClamp = plan.depthBiasClamp;
    native.RasterizerState.SlopeScaledDepthBias = plan.slopeScaledDepthBias;
    native.RasterizerState.DepthClipEnable = plan.depthClip;
    native.RasterizerState.ConservativeRaster = D3D12_CONSERVATIVE_RASTERIZATION_MODE_OFF;
    native.DepthStencilState.DepthEnable = plan.depthEnable;
    native.DepthStencilState.DepthWriteMask = static_cast<D3D12_DEPTH_WRITE_MASK>(plan.depthWriteMask);
    native.DepthStencilState.DepthFunc = static_cast<D3D12_COMPARISON_FUNC>(plan.depthFunc);
    native.DepthStencilState.StencilEnable = plan.stencilEnable;
    native.DepthStencilState.StencilReadMask = plan.stencilReadMask;
    native.DepthStencilState.StencilWriteMask = plan.stencilWriteMask;
    const auto face = [](const d3d12::StencilFacePlan& planned) {
        D3D12_DEPTH_STENCILOP_DESC op = {};
        op.StencilFailOp = static_cast<D3D12_STENCIL_OP>(planned.failOp);
        op.StencilDepthFailOp = static_cast<D3D12_STENCIL_OP>(planned.depthFailOp);
        op.StencilPassOp = static_cast<D3D12_STENCIL_OP>(planned.passOp);
        op.StencilFunc = static_cast<D3D12_COMPARISON_FUNC>(planned.func);
        return op;
    };
    native.DepthStencilState.FrontFace = face(plan.frontFace);
    native.DepthStencilState.BackFace = face(plan.backFace);
    // The vector keeps its capacity between pipelines created on the same thread, and thread_local
    // gives each thread its own, so parallel creation does not share it. The clear is required:
    // without it the elements of the previous pipeline would be part of this one. Semantic names
    // are copied as pointers, so the strings must live until the create call returns.
    thread_local std::vector<D3D12_INPUT_ELEMENT_DESC> elements;
    elements.clear();
    for (const d3d12::InputElementPlan& element : plan.inputElements) {
        elements.push_back({element.semanticName, element.semanticIndex, static_cast<DXGI_FORMAT>(element.format),
                            element.inputSlot, element.alignedByteOffset,
                            static_cast<D3D12_INPUT_CLASSIFICATION>(element.classification), element.stepRate});
    }
    // Taken only after the loop, because push_back may move the array. A pipeline without vertex
    // input passes null and a count of 0.
    native.InputLayout = {elements.empty() ? nullptr : elements.data(), static_cast<UINT>(elements.size())};
    native.IBStripCutValue = static_cast<D3D12_INDEX_BUFFER_STRIP_CUT_VALUE>(plan.stripCut);
    native.PrimitiveTopologyType = static_cast<D3D12_PRIMITIVE_TOPOLOGY_TYPE>(plan.topologyType);
    native.NumRenderTargets = plan.renderTargetCount;
    native.DSVFormat = static_cast<DXGI_FORMAT>(plan.depthFormat);
    native.SampleDesc = {plan.sampleCount, 0};
    const HRESULT result =
        device->d3d->CreateGraphicsPipelineState(&native, __uuidof(ID3D12PipelineState), d3d.put());
    if (FAILED(result)) {
        d3d12::printFailure("CreateGraphicsPipelineState", result);
        d3d.reset();
    }
}

void D3D12GraphicsPipeline::setName(const std::string& name) const {
    if (d3d) {
        d3d->SetName(wideName(name).c_str());
    }
}

// Builds an array of subobjects that point at local structures, creates or extends a state object
// from it, then looks up one shader identifier per program. Each early return leaves the program
// map empty, so getProgram then finds nothing. The locals must stay in this scope until the native
// call, because the description holds only pointers to them.
D3D12RaytracingPipeline::D3D12RaytracingPipeline(D3D12Device* owner, const RenderRaytracingPipelineDesc& desc,
                                                 const RenderPipeline* previousPipeline)
    : D3D12Pipeline(owner, d3d12::RenderPipelineType::RAYTRACING), pipelineLayout(desc.pipelineLayout) {
    // Every name the state object description points at lives here until the object exists.
    std::deque<std::wstring> wideNames;
    const auto keep = [&](const std::string& name) -> LPCWSTR {
        wideNames.push_back(wideName(name));
        return wideNames.back().c_str();
    };
    // Keeps null as null, so a hit group without, say, an any-hit shader passes no import at all
    // instead of an empty name.
    const auto keepOrNull = [&](const char* name) -> LPCWSTR { return name != nullptr ? keep(name) : nullptr; };

    // A null array counts as empty even if its count is not 0, which protects the loops below.
    const std::uint32_t libraryCount = desc.libraries != nullptr ? desc.librariesCount : 0;
    const std::uint32_t hitGroupCount = desc.hitGroups != nullptr ? desc.hitGroupsCount : 0;
    // Has its full length from the start, and each inner list is complete before its data pointer
    // is taken, so no pExports pointer is invalidated by later growth.
    std::vector<std::vector<D3D12_EXPORT_DESC>> exports(libraryCount);
    std::vector<D3D12_DXIL_LIBRARY_DESC> libraries(libraryCount);
    // Two lists, because the associations below differ: the shader config goes to symbols and hit
    // groups, the local root signature only to library symbols.
    std::vector<LPCWSTR> symbolNames;
    std::vector<LPCWSTR> everyName;
    for (std::uint32_t i = 0; i < libraryCount; i++) {
        for (const d3d12::LibraryExport& entry : d3d12::libraryExports(desc.libraries[i])) {
            const LPCWSTR programName = keep(entry.programName);
            // The first name is the one the pipeline uses, the second the one inside the library.
            // A symbol MissMain with the import name Miss is exported as Miss and renamed from
            // MissMain.
            exports[i].push_back({programName, keep(entry.importName), D3D12_EXPORT_FLAG_NONE});
            symbolNames.push_back(programName);
            everyName.push_back(programName);
        }
        libraries[i].DXILLibrary = bytecode(desc.libraries[i].shader);
        libraries[i].NumExports = static_cast<UINT>(exports[i].size());
        libraries[i].pExports = exports[i].empty() ? nullptr : exports[i].data();
    }
    std::vector<D3D12_HIT_GROUP_DESC> hitGroups(hitGroupCount);
    for (std::uint32_t i = 0; i < hitGroupCount; i++) {
        const RenderRaytracingPipelineHitGroup& group = desc.hitGroups[i];
        // keep takes a std::string, which cannot be built from null, so a missing group name is
        // replaced first. Unlike the shader imports, this name is not optional.
        hitGroups[i].HitGroupExport = keep(group.name != nullptr ? group.name : "");
        hitGroups[i].Type = D3D12_HIT_GROUP_TYPE_TRIANGLES;
        hitGroups[i].ClosestHitShaderImport = keepOrNull(group.closestHitName);
        hitGroups[i].AnyHitShaderImport = keepOrNull(group.anyHitName);
        hitGroups[i].IntersectionShaderImport = keepOrNull(group.intersectionName);
        everyName.push_back(hitGroups[i].HitGroupExport);
    }

    std::vector<D3D12_STATE_SUBOBJECT> subobjects;
    // Associations point at subobjects: the array never reallocates.
    subobjects.reserve(libraryCount + hitGroupCount + 8);
    // The loop variable must be a reference: its address is stored, and a copy would be gone after
    // the iteration. The same holds for the hit groups below.
    for (const D3D12_DXIL_LIBRARY_DESC& library : libraries) {
        subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY, &library});
    }
    for (const D3D12_HIT_GROUP_DESC& group : hitGroups) {
        subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP, &group});
    }
    const D3D12_RAYTRACING_SHADER_CONFIG shaderConfig = {desc.maxPayloadSize, desc.maxAttributeSize};
    subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_SHADER_CONFIG, &shaderConfig});
    // Takes back() right after the shader config was pushed. A push in between would tie the names
    // to the wrong subobject.
    const D3D12_SUBOBJECT_TO_EXPORTS_ASSOCIATION configAssociation = {
        &subobjects.back(), static_cast<UINT>(everyName.size()), everyName.empty() ? nullptr : everyName.data()};
    subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_SUBOBJECT_TO_EXPORTS_ASSOCIATION, &configAssociation});
    const D3D12_LOCAL_ROOT_SIGNATURE localSignature = {rootSignature(desc.pipelineLayout)};
    subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE, &localSignature});
    // Here back() is the local root signature from the line above. Hit group names are left out,
    // since this list holds library symbols only.
    const D3D12_SUBOBJECT_TO_EXPORTS_ASSOCIATION signatureAssociation = {
        &subobjects.back(), static_cast<UINT>(symbolNames.size()), symbolNames.empty() ? nullptr : symbolNames.data()};
    subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_SUBOBJECT_TO_EXPORTS_ASSOCIATION, &signatureAssociation});
    // The device's two placeholder root signatures are added without an association of their own.
    // Each is passed as null if the device has no such layout.
    const D3D12_GLOBAL_ROOT_SIGNATURE globalDummy = {
        device->rtDummyGlobalPipelineLayout ? device->rtDummyGlobalPipelineLayout->rootSignature.get() : nullptr};
    subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_GLOBAL_ROOT_SIGNATURE, &globalDummy});
    const D3D12_LOCAL_ROOT_SIGNATURE localDummy = {
        device->rtDummyLocalPipelineLayout ? device->rtDummyLocalPipelineLayout->rootSignature.get() : nullptr};
    subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE, &localDummy});
    // A state object can be extended later only if it was created with this flag, so it follows
    // stateUpdateEnabled even when there is no previous pipeline yet.
    const D3D12_STATE_OBJECT_CONFIG objectConfig = {static_cast<D3D12_STATE_OBJECT_FLAGS>(
        desc.stateUpdateEnabled ? d3d12::stateObjectAllowAdditions : 0)};
    subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_STATE_OBJECT_CONFIG, &objectConfig});
    const D3D12_RAYTRACING_PIPELINE_CONFIG pipelineConfig = {desc.maxRecursionDepth};
    subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_PIPELINE_CONFIG, &pipelineConfig});

    D3D12_STATE_OBJECT_DESC objectDesc = {};
    objectDesc.Type = D3D12_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE;
    // Read after the last push_back, so the count includes all subobjects.
    objectDesc.NumSubobjects = static_cast<UINT>(subobjects.size());
    objectDesc.pSubobjects = subobjects.data();
    const auto* previous = static_cast<const D3D12RaytracingPipeline*>(previousPipeline);
    // Extending needs both the update flag and a previous pipeline. With the flag but no previous
    // one, a new object is created that can be extended later; without the flag, a previous
    // pipeline is ignored.
    if (desc.stateUpdateEnabled && previous != nullptr) {
        // AddToStateObject belongs to a newer device interface than CreateStateObject, so each
        // branch checks the pointer it needs.
        if (!device->d3d7) {
            d3d12::printMissingInterface("AddToStateObject");
            return;
        }
        const HRESULT result = device->d3d7->AddToStateObject(&objectDesc, previous->stateObject.get(),
                                                             __uuidof(ID3D12StateObject), stateObject.put());
        if (FAILED(result)) {
            d3d12::printFailure("AddToStateObject", result);
            stateObject.reset();
            return;
        }
    } else {
        if (!device->d3d5) {
            d3d12::printMissingInterface("CreateStateObject");
            return;
        }
        const HRESULT result =
            device->d3d5->CreateStateObject(&objectDesc, __uuidof(ID3D12StateObject), stateObject.put());
        if (FAILED(result)) {
            d3d12::printFailure("CreateStateObject", result);
            stateObject.reset();
            return;
        }
    }
    // Reached only with a state object, because each failure above returns. The properties
    // interface is what hands out shader identifiers.
    const HRESULT result =
        stateObject->QueryInterface(__uuidof(ID3D12StateObjectProperties), stateObjectProperties.put());
    if (FAILED(result)) {
        d3d12::printFailure("QueryInterface", result);
        stateObjectProperties.reset();
        return;
    }
    // A program's index is its position in programNames, so map and vector grow together. The
    // names there are unique, which keeps each emplace in step with its push_back: RayGen, Miss,
    // HitGroup get 0, 1 and 2. The stored identifiers are pointers into memory owned by the state
    // object, valid only while it lives, and a name the object does not know gives null.
    for (const std::string& name : d3d12::programNames(desc)) {
        nameProgramMap.emplace(name, static_cast<std::uint32_t>(programShaderIdentifiers.size()));
        programShaderIdentifiers.push_back(stateObjectProperties->GetShaderIdentifier(wideName(name).c_str()));
    }
}

void D3D12RaytracingPipeline::setName(const std::string& name) const {
    if (stateObject) {
        stateObject->SetName(wideName(name).c_str());
    }
}

// An unknown name gives 0xFFFFFFFF instead of an error. That index is past any identifier list, so
// a shader table record built from it has a zero identifier.
RenderPipelineProgram D3D12RaytracingPipeline::getProgram(const std::string& name) const {
    const auto found = nameProgramMap.find(name);
    return {found != nameProgramMap.end() ? found->second : 0xFFFFFFFF};
}

// The result is not null even for empty code; the shader then simply has no bytecode.
std::unique_ptr<RenderShader> D3D12Device::createShader(const void* data, std::uint64_t size,
                                                        const char* entryPointName, RenderShaderFormat format) {
    return std::make_unique<D3D12Shader>(this, data, size, entryPointName, format);
}

// Returns an object even if native creation failed, so a non-null result does not prove that the
// pipeline can be used. The same goes for the graphics and ray tracing versions.
std::unique_ptr<RenderPipeline> D3D12Device::createComputePipeline(const RenderComputePipelineDesc& desc) {
    return std::make_unique<D3D12ComputePipeline>(this, desc);
}

std::unique_ptr<RenderPipeline> D3D12Device::createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) {
    return std::make_unique<D3D12GraphicsPipeline>(this, desc);
}

std::unique_ptr<RenderPipeline> D3D12Device::createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                                      const RenderPipeline* previousPipeline) {
    return std::make_unique<D3D12RaytracingPipeline>(this, desc, previousPipeline);
}

// Relies on the caller to zero info first, because on the early return it is left as it was passed
// in.
void D3D12Device::prebuildInfo(const D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS& inputs,
                               D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO& info) const {
    // Without the interface the sizes stay 0, so no build is ever given room to write.
    if (!d3d5) {
        d3d12::printMissingInterface("GetRaytracingAccelerationStructurePrebuildInfo");
        return;
    }
    d3d5->GetRaytracingAccelerationStructurePrebuildInfo(&inputs, &info);
}

// Writes the geometry records into buildInfo and asks the device how much memory a build from them
// needs. Nothing is built here. A null mesh array is treated as no meshes.
void D3D12Device::setBLASBuildInfo(RenderBLASBuildInfo& buildInfo, const RenderBLASMesh* meshes,
                                   std::uint32_t meshCount, bool preferFastBuild, bool preferFastTrace) {
    const std::uint32_t count = meshes != nullptr ? meshCount : 0;
    buildInfo.buildData = d3d12::blasBuildData(meshes, count);
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS inputs = {};
    inputs.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL;
    inputs.Flags = static_cast<D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS>(
        d3d12::accelerationStructureBuildFlags(preferFastBuild, preferFastTrace));
    inputs.NumDescs = count;
    inputs.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
    // Points into buildInfo.buildData, so the records must be written before this and not resized
    // until prebuildInfo returns. The cast relies on the size and offset assertions at the top.
    inputs.pGeometryDescs = reinterpret_cast<const D3D12_RAYTRACING_GEOMETRY_DESC*>(buildInfo.buildData.data());
    D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO info = {};
    prebuildInfo(inputs, info);
    buildInfo.meshCount = count;
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
    // Rounds up to 256 bytes: 1000 becomes 1024, while 0 stays 0, so a missing interface still
    // shows as a size of 0.
    buildInfo.scratchSize = d3d12::roundUpTo(info.ScratchDataSizeInBytes, d3d12::tableAlignment);
    buildInfo.accelerationStructureSize = d3d12::roundUpTo(info.ResultDataMaxSizeInBytes, d3d12::tableAlignment);
}

// Works like the bottom-level version, but for instances: the records go to instancesBufferData,
// and only sizes are asked for.
void D3D12Device::setTLASBuildInfo(RenderTLASBuildInfo& buildInfo, const RenderTLASInstance* instances,
                                   std::uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace) {
    const std::uint32_t count = instances != nullptr ? instanceCount : 0;
    buildInfo.instancesBufferData = d3d12::tlasInstanceData(instances, count);
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS inputs = {};
    inputs.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL;
    inputs.Flags = static_cast<D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS>(
        d3d12::accelerationStructureBuildFlags(preferFastBuild, preferFastTrace));
    // No instance address is set. The records are still plain bytes on the CPU, so the size
    // request carries just the count, the layout and the flags.
    inputs.NumDescs = count;
    inputs.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
    D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO info = {};
    prebuildInfo(inputs, info);
    buildInfo.instanceCount = count;
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
    buildInfo.scratchSize = d3d12::roundUpTo(info.ScratchDataSizeInBytes, d3d12::tableAlignment);
    buildInfo.accelerationStructureSize = d3d12::roundUpTo(info.ResultDataMaxSizeInBytes, d3d12::tableAlignment);
}

// Lays out the groups, gathers identifiers and descriptor handles, and joins them into the table's
// bytes. Without a pipeline it returns and leaves tableInfo as it was. All records get the same
// root arguments, taken from the given sets.
void D3D12Device::setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo,
                                            const RenderShaderBindingGroups& groups, const RenderPipeline* pipeline,
                                            RenderDescriptorSet* const* descriptorSets,
                                            std::uint32_t descriptorSetCount) {
    const auto* raytracing = static_cast<const D3D12RaytracingPipeline*>(pipeline);
    if (raytracing == nullptr) {
        return;
    }
    const auto* layout = static_cast<const D3D12PipelineLayout*>(raytracing->pipelineLayout);
    // Sets both the record stride and the number of root arguments, so the two must come from this
    // one value. Two roots give a 64-byte stride, five give 128.
    const std::uint32_t rootCount = layout != nullptr ? layout->rootCount : 0;
    // Fills tableInfo.groups as well as returning the size. The offsets and strides written there
    // are read again when the bytes are built, so this must run first.
    const std::uint64_t recordsSize =
        d3d12::layoutShaderBindingGroups(groups, d3d12::shaderRecordStride(rootCount), tableInfo.groups);

    std::vector<std::array<std::uint8_t, 32>> identifiers(raytracing->programShaderIdentifiers.size());
    for (std::size_t i = 0; i < identifiers.size(); i++) {
        identifiers[i] = {};
        // The pointer is null for a name the state object did not know. That program keeps 32 zero
        // bytes, and the indices of the others do not shift.
        if (raytracing->programShaderIdentifiers[i] != nullptr) {
            std::memcpy(identifiers[i].data(), raytracing->programShaderIdentifiers[i], d3d12::shaderIdentifierSize);
        }
    }
    std::vector<d3d12::SetTableHandles> handles;
    std::vector<const d3d12::SetTableHandles*> sets;
    if (layout != nullptr && descriptorSets != nullptr) {
        // The smaller count wins: extra sets have no root index in the layout, and missing sets
        // cannot be read.
        const std::uint32_t setCount = std::min(layout->setCount, descriptorSetCount);
        // Sized before the loop because sets stores addresses of its elements; growing it inside
        // the loop would leave those pointers dangling.
        handles.resize(setCount);
        for (std::uint32_t i = 0; i < setCount; i++) {
            const auto* set = static_cast<const D3D12DescriptorSet*>(descriptorSets[i]);
            if (set == nullptr) {
                // Pushes null instead of skipping, so that position i in sets still matches set i
                // of the layout's root indices.
                sets.push_back(nullptr);
                continue;
            }
            // A set without views or samplers keeps the handle at 0, which
            // shaderRecordRootArguments reads as no such range. An offset is looked up only when
            // the count shows that it belongs to an allocation.
            if (set->allocation.view.count > 0) {
                handles[i].view = viewHeapAllocator->getGPUHandleAt(set->allocation.view.offset).ptr;
            }
            if (set->allocation.sampler.count > 0) {
                handles[i].sampler = samplerHeapAllocator->getGPUHandleAt(set->allocation.sampler.offset).ptr;
            }
            sets.push_back(&handles[i]);
        }
    }
    // Without a layout there are no root indices to read, so the list is empty and the records
    // hold only identifiers.
    const std::vector<std::uint64_t> rootArguments =
        layout != nullptr ? d3d12::shaderRecordRootArguments(rootCount, layout->setViewRootIndices,
                                                             layout->setSamplerRootIndices, sets)
                          : std::vector<std::uint64_t>{};
    tableInfo.tableBufferData =
        d3d12::shaderBindingTableData(groups, tableInfo.groups, recordsSize, identifiers, rootArguments);
}

}  // namespace rhi
