#pragma once
// What the command list and queue decide before they call Direct3D 12: barrier target states,
// push-constant counts, copy footprints, query conversion and fence waits. Plain numbers, so the
// rules are tested on every host; the Windows code only copies the results into native calls.

#include <cstdint>
#include <optional>

#include "render/rhi/d3d12/d3d12_resource_tables.h"
#include "render/rhi/rhi.h"

namespace rhi::d3d12 {

// Resource states beyond those of resource creation.
inline constexpr std::uint32_t stateVertexAndConstantBuffer = 0x1;
inline constexpr std::uint32_t stateIndexBuffer = 0x2;
inline constexpr std::uint32_t stateRenderTarget = 0x4;
inline constexpr std::uint32_t stateUnorderedAccess = 0x8;
inline constexpr std::uint32_t stateDepthWrite = 0x10;
inline constexpr std::uint32_t stateDepthRead = 0x20;
inline constexpr std::uint32_t stateNonPixelShaderResource = 0x40;
inline constexpr std::uint32_t statePixelShaderResource = 0x80;
inline constexpr std::uint32_t stateCopySource = 0x800;
inline constexpr std::uint32_t stateResolveDest = 0x1000;
inline constexpr std::uint32_t stateResolveSource = 0x2000;

/// The state a buffer moves to for the next use by `stages` with `accessBits`.
std::uint32_t bufferBarrierState(std::uint32_t stages, std::uint32_t accessBits, std::uint32_t bufferFlags);
/// The state a texture moves to for `layout`, used next by `stages`.
std::uint32_t textureBarrierState(RenderTextureLayout layout, std::uint32_t stages, std::uint32_t textureFlags);

enum class BarrierKind : std::uint8_t { none, transition, unorderedAccess };

/// What one barrier records. A copy queue records none (the state is only remembered); a resource
/// written in place gets an unordered-access barrier between two uses in the same state.
BarrierKind barrierKind(RenderCommandListType queueType, std::uint32_t currentState, std::uint32_t targetState,
                        bool unorderedAccessResource);

/// A buffer with these flags takes unordered-access barriers.
constexpr bool bufferTakesUnorderedAccessBarriers(std::uint32_t bufferFlags) {
    return (bufferFlags & (RenderBufferFlag::ACCELERATION_STRUCTURE | RenderBufferFlag::UNORDERED_ACCESS)) != 0;
}

struct BarrierStep {
    BarrierKind kind = BarrierKind::none;
    std::uint32_t before = 0;
    std::uint32_t after = 0;
};
/// One buffer barrier: what to record, with the buffer's remembered state moved on.
BarrierStep bufferBarrierStep(RenderCommandListType queueType, std::uint32_t stages, std::uint32_t accessBits,
                              std::uint32_t bufferFlags, std::uint32_t& state);
/// One texture barrier: what to record, with the texture's remembered state and layout moved on.
BarrierStep textureBarrierStep(RenderCommandListType queueType, std::uint32_t stages, RenderTextureLayout newLayout,
                               std::uint32_t textureFlags, std::uint32_t& state, RenderTextureLayout& layout);
/// A multisampled depth target with its own sample positions is transitioned alone, under them.
constexpr bool barrierNeedsSamplePositions(const RenderTextureDesc& desc) {
    return (desc.flags & RenderTextureFlag::DEPTH_TARGET) != 0 && desc.multisampling.sampleCount > 1 &&
           desc.multisampling.sampleLocationsEnabled;
}

/// Root 32-bit constants: values written (size 0 writes the whole range) and the first value.
constexpr std::uint32_t pushConstantValueCount(std::uint32_t size, std::uint32_t rangeSize) {
    return ((size != 0 ? size : rangeSize) + 3) / 4;
}
constexpr std::uint32_t pushConstantFirstValue(std::uint32_t offset) { return (offset + 3) / 4; }

/// The topology and stencil reference a list last set: each is set again only when it changes.
struct DrawStateCache {
    std::uint32_t activeTopology = 0;
    std::uint32_t activeStencilRef = 0;

    /// True when the caller must set `topology` now.
    bool takeTopology(std::uint32_t topology) {
        if (topology == activeTopology) {
            return false;
        }
        activeTopology = topology;
        return true;
    }
    bool takeStencilRef(std::uint32_t stencilRef) {
        if (stencilRef == activeStencilRef) {
            return false;
        }
        activeStencilRef = stencilRef;
        return true;
    }
};

/// A texture subresource: mip levels run fastest.
constexpr std::uint32_t subresourceIndex(std::uint32_t mipLevel, std::uint32_t arrayIndex, std::uint32_t mipLevels) {
    return mipLevel + arrayIndex * mipLevels;
}

/// A buffer image as the copy engine reads it.
struct FootprintPlan {
    std::uint32_t format = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 0;
    std::uint32_t rowPitch = 0;
    std::uint64_t offset = 0;
};
/// Block formats cover whole 4 by 4 blocks; the row pitch counts elements (texels or blocks).
FootprintPlan placedFootprint(const RenderPlacedFootprint& footprint);
constexpr bool isBlockFormat(RenderFormat format) {
    const auto value = static_cast<std::uint32_t>(format);
    return value >= static_cast<std::uint32_t>(RenderFormat::BC1_TYPELESS) && value < renderFormatCount;
}

// Native resolve modes.
inline constexpr std::uint32_t resolveModeMin = 1;
inline constexpr std::uint32_t resolveModeMax = 2;
inline constexpr std::uint32_t resolveModeAverage = 3;
/// MIN and MAX keep their meaning; AVERAGE and anything else average.
std::uint32_t toResolveMode(RenderResolveMode mode);

// Native command list types.
inline constexpr std::uint32_t listDirect = 0;
inline constexpr std::uint32_t listCompute = 2;
inline constexpr std::uint32_t listCopy = 3;
/// Nothing for a type that makes no queue.
std::optional<std::uint32_t> toCommandListType(RenderCommandListType type);

/// A timestamp in ticks of `frequency` as nanoseconds, computed in double precision.
std::uint64_t timestampNanoseconds(std::uint64_t ticks, std::uint64_t frequency);

/// Where one shader binding group of a dispatch starts: a group of size 0 has address 0.
struct DispatchRegion {
    std::uint64_t address = 0;
    std::uint64_t size = 0;
    std::uint64_t stride = 0;
};
DispatchRegion dispatchRegion(std::uint64_t tableAddress, const RenderShaderBindingGroupInfo& group);

/// A fence's signalled values: executeCommandLists signals fenceValue and advances it.
struct FenceTimeline {
    std::uint64_t fenceValue = 1;

    std::uint64_t nextSignal() { return fenceValue++; }
    /// 0 before the first submission, which the fence's initial value already reaches.
    std::uint64_t lastSignalled() const { return fenceValue - 1; }
};

/// Waits until `fence` completes `value`. The completed value is checked first and again after
/// every wake, so a wake left over from an earlier value (the event resets itself on the first
/// wait it releases) never ends the wait early, and a wait with nothing new submitted returns at
/// once. `Fence` offers completedValue(), armEvent(value) (false when the event cannot be armed:
/// waiting would never end) and waitEvent().
template <typename Fence>
void waitForFenceValue(Fence& fence, std::uint64_t value) {
    while (fence.completedValue() < value) {
        if (!fence.armEvent(value)) {
            return;
        }
        fence.waitEvent();
    }
}

}  // namespace rhi::d3d12
