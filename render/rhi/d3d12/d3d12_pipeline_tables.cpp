/*
 * Translates the renderer's pipeline, raytracing and shader table descriptions into the numbers
 * and byte layouts Direct3D 12 expects. Small enum converters feed graphicsPipelinePlan, which
 * gathers one pipeline's whole state into a plain struct. The raytracing half writes geometry and
 * instance descriptors straight into byte vectors, with buffers resolved to device addresses. For
 * shader tables, layoutShaderBindingGroups must run first, because shaderBindingTableData writes
 * its records at the offsets and strides found there. The functions share no mutable state, and
 * most enum values out of range fall back to a fixed default rather than an error.
 */
#include "render/rhi/d3d12/d3d12_pipeline_tables.h"

#include <algorithm>
#include <cstring>

#include "render/rhi/d3d12/d3d12_formats.h"
#include "render/rhi/d3d12/d3d12_resource_tables.h"
#include "render/rhi/rhi.h"

namespace rhi::d3d12 {

// The native blend numbers have a gap between SRC_ALPHA_SAT (11) and BLEND_FACTOR (14), so the
// factors are converted as two runs. A value in neither run becomes blendZero.
std::uint32_t toBlend(RenderBlend blend) {
    const auto value = static_cast<std::uint32_t>(blend);
    if (value >= static_cast<std::uint32_t>(RenderBlend::ZERO) &&
        value <= static_cast<std::uint32_t>(RenderBlend::SRC_ALPHA_SAT)) {
        // The first run shares its numbers with Direct3D 12 and passes through unchanged.
        return value;
    }
    if (value >= static_cast<std::uint32_t>(RenderBlend::BLEND_FACTOR) &&
        value <= static_cast<std::uint32_t>(RenderBlend::INV_SRC1_ALPHA)) {
        // The second run is contiguous on both sides, so shifting it by its first member is
        // enough: INV_SRC1_ALPHA keeps its distance from BLEND_FACTOR. Reordering the enum's
        // members would break this silently.
        return value - static_cast<std::uint32_t>(RenderBlend::BLEND_FACTOR) + blendFactor;
    }
    return blendZero;
}

// Valid operations already carry the native number. Zero and anything past MAX become a plain add.
std::uint32_t toBlendOp(RenderBlendOperation operation) {
    const auto value = static_cast<std::uint32_t>(operation);
    return value >= 1 && value <= static_cast<std::uint32_t>(RenderBlendOperation::MAX) ? value : blendOpAdd;
}

// From SET to OR_INVERTED each operation sits one above its native number, hence the subtraction.
// Everything outside that run, below or above, ends as logicOpClear.
std::uint32_t toLogicOp(RenderLogicOperation operation) {
    const auto value = static_cast<std::uint32_t>(operation);
    if (value >= static_cast<std::uint32_t>(RenderLogicOperation::SET) &&
        value <= static_cast<std::uint32_t>(RenderLogicOperation::OR_INVERTED)) {
        return value - 1;
    }
    return logicOpClear;
}

// Values 1 to DECREMENT_AND_WRAP are native already; any other leaves the stencil value untouched
// through KEEP.
std::uint32_t toStencilOp(RenderStencilOp operation) {
    const auto value = static_cast<std::uint32_t>(operation);
    return value >= 1 && value <= static_cast<std::uint32_t>(RenderStencilOp::DECREMENT_AND_WRAP)
               ? value
               : static_cast<std::uint32_t>(RenderStencilOp::KEEP);
}

// The coarse primitive class fixed in the pipeline state, where lists and strips of one primitive
// are the same. The exact topology for drawing comes from drawTopology, and the two differ for a
// fan: it is a triangle type here but topologyUndefined there.
std::uint32_t topologyType(RenderPrimitiveTopology topology) {
    switch (topology) {
    case RenderPrimitiveTopology::POINT_LIST: return topologyTypePoint;
    case RenderPrimitiveTopology::LINE_LIST:
    case RenderPrimitiveTopology::LINE_STRIP: return topologyTypeLine;
    case RenderPrimitiveTopology::TRIANGLE_LIST:
    case RenderPrimitiveTopology::TRIANGLE_STRIP:
    case RenderPrimitiveTopology::TRIANGLE_FAN: return topologyTypeTriangle;
    case RenderPrimitiveTopology::UNKNOWN: break;
    }
    return topologyTypeUndefined;
}

std::uint32_t drawTopology(RenderPrimitiveTopology topology) {
    const auto value = static_cast<std::uint32_t>(topology);
    // Point list to triangle strip share the native numbers 1 to 5.
    return value >= 1 && value <= static_cast<std::uint32_t>(RenderPrimitiveTopology::TRIANGLE_STRIP)
               ? value
               : topologyUndefined;
}

// Only strips can be cut by a special index. For lists the cut is disabled, so 0xFFFF stays an
// ordinary index.
std::uint32_t stripCutValue(RenderPrimitiveTopology topology) {
    return topology == RenderPrimitiveTopology::LINE_STRIP || topology == RenderPrimitiveTopology::TRIANGLE_STRIP
               ? stripCut0xFFFF
               : stripCutDisabled;
}

namespace {

StencilFacePlan stencilFace(const RenderStencilFaceDesc& face) {
    return {toStencilOp(face.failOp), toStencilOp(face.depthFailOp), toStencilOp(face.passOp),
            toComparisonFunc(face.compareFunction)};
}

// Input elements name their slot by number, not by array position, so the slot is searched by its
// index field. The first match wins, and an element whose slot is not described counts as
// per-vertex.
RenderInputSlotClassification slotClassification(const RenderGraphicsPipelineDesc& desc, std::uint32_t slotIndex) {
    for (std::uint32_t i = 0; desc.inputSlots != nullptr && i < desc.inputSlotsCount; i++) {
        if (desc.inputSlots[i].index == slotIndex) {
            return desc.inputSlots[i].classification;
        }
    }
    return RenderInputSlotClassification::PER_VERTEX_DATA;
}

}  // namespace

// Builds the plan by value alone, creating no native object. The caller has to look at
// createsState, since a cull mode outside the three known ones still yields an otherwise filled
// plan.
GraphicsPipelinePlan graphicsPipelinePlan(const RenderGraphicsPipelineDesc& desc) {
    GraphicsPipelinePlan plan;
    switch (desc.cullMode) {
    case RenderCullMode::NONE: plan.cullMode = cullNone; break;
    case RenderCullMode::FRONT: plan.cullMode = cullFront; break;
    case RenderCullMode::BACK: plan.cullMode = cullBack; break;
    case RenderCullMode::UNKNOWN: break;
    }
    // Tested separately from the switch so that UNKNOWN and values outside the enum both turn it
    // off.
    plan.createsState = desc.cullMode == RenderCullMode::NONE || desc.cullMode == RenderCullMode::FRONT ||
                        desc.cullMode == RenderCullMode::BACK;
    plan.alphaToCoverage = desc.alphaToCoverageEnabled;
    // The clamp bounds the loop below, which indexes the per-target arrays of both the description
    // and the plan.
    plan.renderTargetCount = std::min(desc.renderTargetCount, RenderGraphicsPipelineDesc::maxRenderTargets);
    for (std::uint32_t i = 0; i < plan.renderTargetCount; i++) {
        const RenderBlendDesc& blend = desc.renderTargetBlend[i];
        BlendTargetPlan& target = plan.blendTargets[i];
        target.blendEnable = blend.blendEnabled;
        // The description holds one logic operation for the whole pipeline, while the native blend
        // state has one per target, so it is repeated in each.
        target.logicOpEnable = desc.logicOpEnabled;
        target.srcBlend = toBlend(blend.srcBlend);
        target.destBlend = toBlend(blend.dstBlend);
        target.blendOp = toBlendOp(blend.blendOp);
        target.srcBlendAlpha = toBlend(blend.srcBlendAlpha);
        target.destBlendAlpha = toBlend(blend.dstBlendAlpha);
        target.blendOpAlpha = toBlendOp(blend.blendOpAlpha);
        target.logicOp = toLogicOp(desc.logicOp);
        target.writeMask = blend.renderTargetWriteMask;
        plan.renderTargetFormats[i] = toDxgiFormat(desc.renderTargetFormat[i]);
    }
    plan.frontCounterClockwise = desc.frontFace == RenderFrontFace::COUNTER_CLOCKWISE;
    plan.depthBias = desc.depthBias;
    plan.depthBiasClamp = desc.depthBiasClamp;
    plan.slopeScaledDepthBias = desc.slopeScaledDepthBias;
    plan.depthClip = desc.depthClipEnabled;
    plan.depthEnable = desc.depthEnabled;
    plan.depthWriteMask = desc.depthWriteEnabled ? depthWriteMaskAll : depthWriteMaskZero;
    plan.depthFunc = toComparisonFunc(desc.depthFunction);
    plan.stencilEnable = desc.stencilEnabled;
    // Native stencil masks are 8 bits wide, so higher bits are dropped: 0x1FF becomes 0xFF.
    plan.stencilReadMask = static_cast<std::uint8_t>(desc.stencilReadMask & 0xFF);
    plan.stencilWriteMask = static_cast<std::uint8_t>(desc.stencilWriteMask & 0xFF);
    plan.frontFace = stencilFace(desc.stencilFrontFace);
    plan.backFace = stencilFace(desc.stencilBackFace);
    for (std::uint32_t i = 0; desc.inputElements != nullptr && i < desc.inputElementsCount; i++) {
        const RenderInputElement& element = desc.inputElements[i];
        InputElementPlan input;
        input.semanticName = element.semanticName;
        input.semanticIndex = element.semanticIndex;
        input.format = toDxgiFormat(element.format);
        input.inputSlot = element.slotIndex;
        input.alignedByteOffset = element.alignedByteOffset;
        if (slotClassification(desc, element.slotIndex) == RenderInputSlotClassification::PER_INSTANCE_DATA) {
            input.classification = inputPerInstance;
            // One instance per step, so the data advances with every instance. Direct3D 12
            // requires a step rate of 0 for per-vertex elements, which is why it is set only in
            // this branch.
            input.stepRate = 1;
        }
        plan.inputElements.push_back(input);
    }
    plan.stripCut = stripCutValue(desc.primitiveTopology);
    plan.topologyType = topologyType(desc.primitiveTopology);
    plan.drawTopology = drawTopology(desc.primitiveTopology);
    // Two steps, because the resource format of D32_FLOAT_S8_UINT is typeless and a pipeline needs
    // a typed one: it goes to 19 and then to 20. D32_FLOAT stays 40 through both.
    plan.depthFormat = toDxgiDepthStencilFormat(toDxgiFormat(desc.depthTargetFormat));
    plan.sampleCount = desc.multisampling.sampleCount;
    plan.stencilReference = desc.stencilReference;
    return plan;
}

std::uint32_t accelerationStructureBuildFlags(bool preferFastBuild, bool preferFastTrace) {
    return (preferFastBuild ? buildPreferFastBuild : 0) | (preferFastTrace ? buildPreferFastTrace : 0);
}

namespace {

// Copies the value's bytes, so the offset needs no alignment for T. The size of T decides how many
// bytes are written, which is why callers spell it out even for a literal 0. There is no bounds
// check: offset plus sizeof(T) must fit in the vector.
template <typename T>
void put(std::vector<std::uint8_t>& bytes, std::size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof(value));
}

// A reference without a buffer gives address 0, and its offset is then ignored.
std::uint64_t address(const RenderBufferReference& reference) {
    return reference.ref != nullptr ? reference.ref->getDeviceAddress() + reference.offset : 0;
}

}  // namespace

// Writes one native geometry descriptor per mesh, back to back. The fields end at byte 56 (stride
// at 48, 8 bytes long), so blasGeometrySize must match that native size or later descriptors would
// be read from the wrong place. The count is widened before multiplying so that the product cannot
// wrap at 32 bits.
std::vector<std::uint8_t> blasBuildData(const RenderBLASMesh* meshes, std::uint32_t meshCount) {
    std::vector<std::uint8_t> data(std::size_t{meshCount} * blasGeometrySize, 0);
    for (std::uint32_t i = 0; i < meshCount; i++) {
        const RenderBLASMesh& mesh = meshes[i];
        const std::size_t at = std::size_t{i} * blasGeometrySize;
        put<std::uint32_t>(data, at + 0, 0);  // triangles
        // The first flag is set for each mesh and limits any-hit shaders to one call per triangle
        // and ray. The opaque flag skips any-hit shaders for the mesh.
        put<std::uint32_t>(data, at + 4, geometryNoDuplicateAnyHit | (mesh.isOpaque ? geometryOpaque : 0));
        put<std::uint64_t>(data, at + 8, 0);  // no transform
        put<std::uint32_t>(data, at + 16, toDxgiFormat(mesh.indexFormat));
        put<std::uint32_t>(data, at + 20, toDxgiFormat(mesh.vertexFormat));
        put<std::uint32_t>(data, at + 24, mesh.indexCount);
        put<std::uint32_t>(data, at + 28, mesh.vertexCount);
        put<std::uint64_t>(data, at + 32, address(mesh.indexBuffer));
        put<std::uint64_t>(data, at + 40, address(mesh.vertexBuffer));
        put<std::uint64_t>(data, at + 48, mesh.vertexStride);
    }
    return data;
}

// Writes one native instance descriptor per instance: 48 bytes of transform, two packed words,
// then the 8-byte address of the bottom-level structure, 64 bytes in all. Rounding the size up to
// tableAlignment can leave a tail, which stays zero.
std::vector<std::uint8_t> tlasInstanceData(const RenderTLASInstance* instances, std::uint32_t instanceCount) {
    std::vector<std::uint8_t> data(roundUpTo(std::uint64_t{instanceCount} * tlasInstanceSize, tableAlignment), 0);
    for (std::uint32_t i = 0; i < instanceCount; i++) {
        const RenderTLASInstance& instance = instances[i];
        const std::size_t at = std::size_t{i} * tlasInstanceSize;
        // Guards the offsets below: the packed words start at byte 48, right after a 3 by 4 float
        // matrix.
        static_assert(sizeof(instance.transform) == 48);
        std::memcpy(data.data() + at, instance.transform, sizeof(instance.transform));
        // The ID takes the low 24 bits and the mask the top 8, so ID 5 with mask 0xFF gives
        // 0xFF000005. Masking first keeps a large ID from spilling into the visibility mask.
        put<std::uint32_t>(data, at + 48, (instance.instanceID & 0xFFFFFF) | ((instance.instanceMask & 0xFF) << 24));
        const std::uint32_t flags = instance.cullDisable ? instanceTriangleCullDisable : 0;
        // Same packing as the word before, with the hit group contribution low and the instance
        // flags high.
        put<std::uint32_t>(data, at + 52, (instance.instanceContributionToHitGroupIndex & 0xFFFFFF) | (flags << 24));
        put<std::uint64_t>(data, at + 56, address(instance.blas));
    }
    return data;
}

// A symbol without an export name is known by its import name. Null names are replaced by empty
// text before they reach a string, which must not be built from a null pointer.
std::vector<LibraryExport> libraryExports(const RenderRaytracingPipelineLibrary& library) {
    std::vector<LibraryExport> exports;
    for (std::uint32_t i = 0; library.symbols != nullptr && i < library.symbolsCount; i++) {
        const RenderRaytracingPipelineLibrarySymbol& symbol = library.symbols[i];
        const char* importName = symbol.importName != nullptr ? symbol.importName : "";
        exports.push_back({symbol.exportName != nullptr ? symbol.exportName : importName, importName});
    }
    return exports;
}

// Lists the programs a binding table can refer to: library exports in order, then hit group names,
// less the shaders that belong to a hit group and repeated names. With exports gen, miss and chit
// and a group hit using chit, the result is gen, miss, hit. The order is stable, so positions can
// serve as indices.
std::vector<std::string> programNames(const RenderRaytracingPipelineDesc& desc) {
    std::vector<std::string> seen;
    for (std::uint32_t i = 0; desc.libraries != nullptr && i < desc.librariesCount; i++) {
        for (LibraryExport& entry : libraryExports(desc.libraries[i])) {
            seen.push_back(std::move(entry.programName));
        }
    }
    // Collected in full before filtering, since a library's exports are seen before the groups
    // that may use them.
    std::vector<std::string> groupShaders;
    for (std::uint32_t i = 0; desc.hitGroups != nullptr && i < desc.hitGroupsCount; i++) {
        const RenderRaytracingPipelineHitGroup& group = desc.hitGroups[i];
        seen.push_back(group.name != nullptr ? group.name : "");
        for (const char* shader : {group.closestHitName, group.anyHitName, group.intersectionName}) {
            if (shader != nullptr) {
                groupShaders.emplace_back(shader);
            }
        }
    }
    std::vector<std::string> names;
    for (std::string& name : seen) {
        const bool inGroup = std::find(groupShaders.begin(), groupShaders.end(), name) != groupShaders.end();
        if (!inGroup && std::find(names.begin(), names.end(), name) == names.end()) {
            // Moving is fine here because this entry of seen is not read again; later duplicates
            // are compared with names.
            names.push_back(std::move(name));
        }
    }
    return names;
}

// Packs the four groups back to back and returns the bytes their records take. With stride 64, one
// ray generation program and two miss programs, the offsets are 0 and 64 and the total is 192.
// Each offset is a multiple of the stride, so a stride that is a multiple of 64 also keeps the
// table starts on the 64-byte boundary Direct3D 12 requires.
std::uint64_t layoutShaderBindingGroups(const RenderShaderBindingGroups& groups, std::uint32_t stride,
                                        RenderShaderBindingGroupsInfo& info) {
    std::uint64_t total = 0;
    const auto place = [&](const RenderShaderBindingGroup& group, RenderShaderBindingGroupInfo& placed) {
        // Cleared before the early return, so an empty group reports zeros instead of what the
        // caller's struct held, and takes no space.
        placed = {};
        if (group.pipelineProgramsCount == 0) {
            return;
        }
        placed.offset = total;
        placed.stride = stride;
        placed.size = std::uint64_t{stride} * group.pipelineProgramsCount;
        total += placed.size;
    };
    place(groups.rayGen, info.rayGen);
    place(groups.miss, info.miss);
    place(groups.hitGroup, info.hitGroup);
    place(groups.callable, info.callable);
    return total;
}

// Builds the local root arguments as one 8-byte slot per root parameter, indexed by root index. A
// set's view and sampler tables have separate root indices, looked up by set number. Slots that
// nothing fills stay 0.
std::vector<std::uint64_t> shaderRecordRootArguments(std::uint32_t rootCount,
                                                     const std::vector<std::uint32_t>& setViewRootIndices,
                                                     const std::vector<std::uint32_t>& setSamplerRootIndices,
                                                     const std::vector<const SetTableHandles*>& sets) {
    std::vector<std::uint64_t> arguments(rootCount, 0);
    const auto place = [&](const std::vector<std::uint32_t>& rootIndices, std::size_t set, std::uint64_t handle) {
        // Skips sets that lack such a table, sets beyond the index list, and root indices outside
        // the argument array, which would otherwise be written out of bounds.
        if (handle != 0 && set < rootIndices.size() && rootIndices[set] < rootCount) {
            arguments[rootIndices[set]] = handle;
        }
    };
    for (std::size_t set = 0; set < sets.size(); set++) {
        if (sets[set] != nullptr) {
            place(setViewRootIndices, set, sets[set]->view);
            place(setSamplerRootIndices, set, sets[set]->sampler);
        }
    }
    return arguments;
}

// Each record is a shader identifier followed by the same root arguments. The groups must be those
// given to layoutShaderBindingGroups, with recordsSize its returned total, and the stride must
// hold the identifier plus 8 bytes per argument, or a record would run into the next one or past
// the table.
std::vector<std::uint8_t> shaderBindingTableData(const RenderShaderBindingGroups& groups,
                                                 const RenderShaderBindingGroupsInfo& info, std::uint64_t recordsSize,
                                                 const std::vector<std::array<std::uint8_t, 32>>& identifiers,
                                                 const std::vector<std::uint64_t>& rootArguments) {
    std::vector<std::uint8_t> table(roundUpTo(recordsSize, tableAlignment), 0);
    const auto write = [&](const RenderShaderBindingGroup& group, const RenderShaderBindingGroupInfo& placed) {
        for (std::uint32_t i = 0; i < group.pipelineProgramsCount; i++) {
            // Continuing the stride 64 example, the second miss record starts at 64 + 64 = 128 and
            // its arguments at 160.
            const std::size_t at = placed.offset + std::size_t{i} * placed.stride;
            const std::uint32_t program = group.pipelinePrograms[i].programIndex;
            // A program index past the identifiers leaves that part of the record zero, while the
            // root arguments are still written.
            if (program < identifiers.size()) {
                std::memcpy(table.data() + at, identifiers[program].data(), shaderIdentifierSize);
            }
            if (!rootArguments.empty()) {
                std::memcpy(table.data() + at + shaderIdentifierSize, rootArguments.data(),
                            rootArguments.size() * sizeof(std::uint64_t));
            }
        }
    };
    write(groups.rayGen, info.rayGen);
    write(groups.miss, info.miss);
    write(groups.hitGroup, info.hitGroup);
    write(groups.callable, info.callable);
    return table;
}

}  // namespace rhi::d3d12
