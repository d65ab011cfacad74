#pragma once
// The GPU side of a Workload's draw data: which part of each host stream is already uploaded,
// the upload pairs the streams are mirrored into, and the buffers the vertex-processing passes
// write. Ranges count elements of each stream's GPU element size, not of its host vector.

#include <array>
#include <cstdint>
#include <memory>

#include "render/core/buffer_uploader.h"
#include "render/rhi/rhi.h"

namespace Kiln {

inline constexpr std::size_t streamRangeCount = 30;
inline constexpr std::size_t uploadTargetCount = 31;
inline constexpr std::size_t vertexOutputCount = 7;

/// Streams, by their range index.
enum class Stream : std::size_t {
    positions,
    velocities,
    texcoords,
    extraPerVertex,
    vertexScratch,
    colors,
    projectionIndices,
    worldIndices,
    fogIndices,
    lightIndices,
    lightCounts,
    lookAtIndices,
    faceIndices,
    screenOverrides,
    drawParams,
    drawMaterials,
    renderParams,
    viewProjectionMatrices,
    worldMatrices,
    tileRecords,
    texturePatchRecords,
    textureRecords,
    viewports,
    fogRecords,
    lightRecords,
    lookAtRecords,
    loadOperations,
    rdpPositions,
    rdpTexcoords,
    rdpColors,
};

/// Upload targets whose index differs from their stream's.
namespace UploadTargetIndex {
inline constexpr std::size_t renderParams = 17;
inline constexpr std::size_t tileRecords = 18;
inline constexpr std::size_t texturePatchRecords = 19;  // the texture parameters the pair recordings upload
inline constexpr std::size_t viewports = 20;
inline constexpr std::size_t fogRecords = 21;
inline constexpr std::size_t lightRecords = 22;
inline constexpr std::size_t lookAtRecords = 23;
inline constexpr std::size_t worldMatrices = 24;
inline constexpr std::size_t viewProjectionMatrices = 25;
inline constexpr std::size_t previousWorldMatrices = 26;  // filled by the interpolated recording
inline constexpr std::size_t inverseTransposedWorldMatrices = 27;
inline constexpr std::size_t rdpPositions = 28;
}  // namespace UploadTargetIndex

/// A buffer that only grows; `used` bytes of it are written in this workload.
struct GPUBufferSlot {
    std::unique_ptr<rhi::RenderBuffer> buffer;
    std::uint64_t capacity = 0;
    std::uint64_t used = 0;
};

/// Outputs of the vertex passes, by slot.
enum class VertexOutput : std::size_t {
    positions,
    texcoords,
    colors,
    secondA,
    secondB,
    secondC,
    vertexTestIndices,
};

/// The Workload's owned GPU buffers; destroyed in reverse order.
struct OwnedGpuObjects {
    std::array<GPUBufferSlot, vertexOutputCount> slots;

    OwnedGpuObjects() = default;
    ~OwnedGpuObjects() { release(); }
    OwnedGpuObjects(const OwnedGpuObjects&) = delete;
    OwnedGpuObjects& operator=(const OwnedGpuObjects&) = delete;
    OwnedGpuObjects(OwnedGpuObjects&&) = default;
    OwnedGpuObjects& operator=(OwnedGpuObjects&&) = default;

    GPUBufferSlot& operator[](VertexOutput slot) { return slots[static_cast<std::size_t>(slot)]; }
    const GPUBufferSlot& operator[](VertexOutput slot) const { return slots[static_cast<std::size_t>(slot)]; }
    void release();
};

/// Bytes a grown slot holds for `needBytes`: half again, rounded down to 256.
constexpr std::uint64_t grownCapacity(std::uint64_t needBytes) {
    return (needBytes * 3 / 2 + 255) & ~std::uint64_t{255};
}

/// Smallest upload buffer of every reserved stream pair while reservation is on.
inline constexpr std::uint64_t reservedStreamBytes = 0x80000;
inline constexpr std::uint64_t reservationMarker = 0x100000;

}  // namespace Kiln
