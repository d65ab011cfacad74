/*
 * Turns renderer-level stages, layouts, formats and counts into the numbers that Direct3D 12 calls
 * take. For barriers, a target state is derived first, then compared with the caller's remembered
 * state to pick the kind of barrier, and finally written back as the new remembered state. The
 * functions hold no state of their own, so a resource's barrier steps must run in the order in
 * which they are recorded.
 */
#include "render/rhi/d3d12/d3d12_command_tables.h"

#include "render/rhi/d3d12/d3d12_formats.h"

namespace rhi::d3d12 {

// The tests run from most to least specific and the first match wins. Stage masks are compared for
// equality, so a mix such as GRAPHICS | COPY matches no single-stage case.
std::uint32_t bufferBarrierState(std::uint32_t stages, std::uint32_t accessBits, std::uint32_t bufferFlags) {
    using namespace RenderBarrierStage;
    // This comes before the copy cases because an acceleration structure has to stay in its own
    // state for its whole life.
    if ((bufferFlags & RenderBufferFlag::ACCELERATION_STRUCTURE) != 0) {
        return stateAccelerationStructure;
    }
    if (stages == COPY && accessBits == RenderBufferAccess::WRITE) {
        return stateCopyDest;
    }
    if (stages == COPY && accessBits == RenderBufferAccess::READ) {
        return stateCopySource;
    }
    // A copy stage with both read and write access lands here too when the buffer allows unordered
    // access.
    if ((accessBits & RenderBufferAccess::WRITE) != 0 && (bufferFlags & RenderBufferFlag::UNORDERED_ACCESS) != 0) {
        return stateUnorderedAccess;
    }
    if (stages == (GRAPHICS | COMPUTE)) {
        return accessBits == RenderBufferAccess::READ ? (stateNonPixelShaderResource | statePixelShaderResource)
                                                      : stateCommon;
    }
    if (stages == GRAPHICS && accessBits == RenderBufferAccess::READ) {
        // Vertex and constant use outrank index use: a CONSTANT | INDEX buffer gets state 0x1, not
        // 0x2.
        if ((bufferFlags & (RenderBufferFlag::VERTEX | RenderBufferFlag::CONSTANT)) != 0) {
            return stateVertexAndConstantBuffer;
        }
        if ((bufferFlags & RenderBufferFlag::INDEX) != 0) {
            return stateIndexBuffer;
        }
        return statePixelShaderResource;
    }
    // What is left, such as a read by COMPUTE alone, goes to the common state.
    return stateCommon;
}

std::uint32_t textureBarrierState(RenderTextureLayout layout, std::uint32_t stages, std::uint32_t textureFlags) {
    switch (layout) {
    case RenderTextureLayout::GENERAL:
        return (textureFlags & RenderTextureFlag::UNORDERED_ACCESS) != 0 ? stateUnorderedAccess : stateCommon;
    case RenderTextureLayout::SHADER_READ:
        if (stages == RenderBarrierStage::GRAPHICS) {
            return statePixelShaderResource;
        }
        if (stages == RenderBarrierStage::COMPUTE) {
            return stateNonPixelShaderResource;
        }
        // Any other stage mask, even COPY alone, gets both shader-read bits.
        return stateNonPixelShaderResource | statePixelShaderResource;
    case RenderTextureLayout::COLOR_WRITE: return stateRenderTarget;
    case RenderTextureLayout::DEPTH_WRITE: return stateDepthWrite;
    case RenderTextureLayout::DEPTH_READ:
        // The shader-read bits let the same depth texture be sampled while it serves for read-only
        // depth testing.
        return stateDepthRead | stateNonPixelShaderResource | statePixelShaderResource;
    case RenderTextureLayout::COPY_SOURCE: return stateCopySource;
    case RenderTextureLayout::COPY_DEST: return stateCopyDest;
    case RenderTextureLayout::RESOLVE_SOURCE: return stateResolveSource;
    case RenderTextureLayout::RESOLVE_DEST: return stateResolveDest;
    case RenderTextureLayout::UNKNOWN:
    case RenderTextureLayout::PRESENT: break;
    }
    return stateCommon;
}

BarrierKind barrierKind(RenderCommandListType queueType, std::uint32_t currentState, std::uint32_t targetState,
                        bool unorderedAccessResource) {
    // This is tested before the states are compared, so even a real state change records nothing
    // on a copy queue.
    if (queueType == RenderCommandListType::COPY) {
        return BarrierKind::none;
    }
    if (currentState != targetState) {
        return BarrierKind::transition;
    }
    // With no state change, the remaining hazard is one write following another, which an
    // unordered-access barrier orders.
    return unorderedAccessResource ? BarrierKind::unorderedAccess : BarrierKind::none;
}

BarrierStep bufferBarrierStep(RenderCommandListType queueType, std::uint32_t stages, std::uint32_t accessBits,
                              std::uint32_t bufferFlags, std::uint32_t& state) {
    const std::uint32_t target = bufferBarrierState(stages, accessBits, bufferFlags);
    // The step copies the old state before the reference is overwritten; swapping these statements
    // would make before equal to after.
    const BarrierStep step{barrierKind(queueType, state, target, bufferTakesUnorderedAccessBarriers(bufferFlags)),
                           state, target};
    state = target;
    return step;
}

BarrierStep textureBarrierStep(RenderCommandListType queueType, std::uint32_t stages, RenderTextureLayout newLayout,
                               std::uint32_t textureFlags, std::uint32_t& state, RenderTextureLayout& layout) {
    const std::uint32_t target = textureBarrierState(newLayout, stages, textureFlags);
    // The flag decides, not the state: such a texture kept in SHADER_READ for two barriers still
    // gets an unordered-access barrier the second time.
    const bool unorderedAccess = (textureFlags & RenderTextureFlag::UNORDERED_ACCESS) != 0;
    const BarrierStep step{barrierKind(queueType, state, target, unorderedAccess), state, target};
    state = target;
    layout = newLayout;
    return step;
}

FootprintPlan placedFootprint(const RenderPlacedFootprint& footprint) {
    FootprintPlan plan;
    plan.format = toDxgiFormat(footprint.format);
    plan.width = footprint.width;
    plan.height = footprint.height;
    plan.depth = footprint.depth;
    plan.offset = footprint.offset;
    std::uint32_t rowElements = footprint.rowWidth;
    // For BC1 with a 13 by 5 image and a row width of 13, the size becomes 16 by 8 and the row
    // holds 4 blocks, so the pitch is 4 * 8 = 32 bytes.
    if (isBlockFormat(footprint.format)) {
        plan.width = (plan.width + 3) / 4 * 4;
        plan.height = (plan.height + 3) / 4 * 4;
        rowElements = (rowElements + 3) / 4;
    }
    plan.rowPitch = rowElements * renderFormatSize(footprint.format);
    return plan;
}

std::uint32_t toResolveMode(RenderResolveMode mode) {
    switch (mode) {
    case RenderResolveMode::MIN: return resolveModeMin;
    case RenderResolveMode::MAX: return resolveModeMax;
    case RenderResolveMode::AVERAGE: break;
    }
    return resolveModeAverage;
}

std::optional<std::uint32_t> toCommandListType(RenderCommandListType type) {
    switch (type) {
    case RenderCommandListType::DIRECT: return listDirect;
    case RenderCommandListType::COMPUTE: return listCompute;
    case RenderCommandListType::COPY: return listCopy;
    case RenderCommandListType::UNKNOWN: break;
    }
    return std::nullopt;
}

std::uint64_t timestampNanoseconds(std::uint64_t ticks, std::uint64_t frequency) {
    if (frequency == 0) {
        return 0;
    }
    // Multiplying the ticks by a billion in 64-bit integers would overflow beyond about 18 billion
    // ticks. A double avoids that but holds 53 significant bits, so very large counts lose their
    // lowest digits.
    const double nanoseconds = static_cast<double>(ticks) / static_cast<double>(frequency) * 1'000'000'000.0;
    // Past 2^64 the conversion is undefined; such a count saturates.
    return nanoseconds < 18446744073709551616.0 ? static_cast<std::uint64_t>(nanoseconds) : UINT64_MAX;
}

DispatchRegion dispatchRegion(std::uint64_t tableAddress, const RenderShaderBindingGroupInfo& group) {
    // An empty group must not point into the table, so its offset and start index are dropped and
    // just the stride is kept.
    if (group.size == 0) {
        return {0, 0, group.stride};
    }
    // Widening startIndex makes the product 64-bit. A table at 0x10000 with offset 128, start
    // index 1 and stride 64 gives 0x10000 + 192.
    return {tableAddress + group.offset + std::uint64_t{group.startIndex} * group.stride, group.size, group.stride};
}

}  // namespace rhi::d3d12
