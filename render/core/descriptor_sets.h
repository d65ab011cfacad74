#pragma once
// Descriptor-set holders: each describes one fixed set layout (its ranges in binding order),
// keeps the descriptor index at which each binding starts, and, given a device, owns the set
// made from that layout. Without a device a holder only yields the description that pipeline
// layouts are built from.

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "render/rhi/rhi.h"

namespace Kiln {

struct SamplerSet;
class ShaderLibrary;

class DescriptorSetBuilder {
public:
    virtual ~DescriptorSetBuilder();
    DescriptorSetBuilder(const DescriptorSetBuilder&) = delete;
    DescriptorSetBuilder& operator=(const DescriptorSetBuilder&) = delete;

    const rhi::RenderDescriptorSetDesc& description() const { return m_description; }
    const std::vector<rhi::RenderDescriptorRange>& ranges() const { return m_ranges; }
    /// Descriptors of all ranges added, an unbounded last range at its declared count.
    std::uint32_t descriptorCount() const { return m_descriptorCount; }
    bool isOpen() const { return m_open; }
    /// Null for a description-only holder.
    rhi::RenderDescriptorSet* get() const { return m_descriptorSet.get(); }

protected:
    DescriptorSetBuilder() = default;

    void begin();
    // Each adder returns the descriptor index of the range's first descriptor.
    std::uint32_t addRange(const rhi::RenderDescriptorRange& range);
    std::uint32_t add(rhi::RenderDescriptorRangeType type, std::uint32_t binding);
    std::uint32_t addTextures(std::uint32_t binding, std::uint32_t count = 1);
    std::uint32_t addReadWriteTextures(std::uint32_t binding, std::uint32_t count = 1);
    /// One range of `count` immutable samplers (one or more at once); the samplers are copied and
    /// the range points at the copy.
    std::uint32_t addImmutableSamplers(std::uint32_t binding, const rhi::RenderSampler* const* samplers,
                                       std::uint32_t count);
    void end(bool lastRangeIsBoundless = false, std::uint32_t boundlessRangeSize = 0);
    /// Makes the set when a device is given.
    void create(rhi::RenderDevice* device);

private:
    std::list<std::vector<const rhi::RenderSampler*>> m_samplerArrays;  // a list keeps them in place
    std::vector<rhi::RenderDescriptorRange> m_ranges;
    rhi::RenderDescriptorSetDesc m_description;
    bool m_open = false;
    std::uint32_t m_descriptorCount = 0;
    std::unique_ptr<rhi::RenderDescriptorSet> m_descriptorSet;
};

/// Destroys every holder of the range that is not null.
template <typename Range>
void destroyDescriptorSetHolders(Range& holders) {
    for (auto& holder : holders) holder.reset();
}

// The holders; each index member is the descriptor index of one binding, in binding order.

struct SingleTextureDescriptorSet : DescriptorSetBuilder {
    explicit SingleTextureDescriptorSet(rhi::RenderDevice* device = nullptr);
    std::uint32_t texture = 0;  // binding 1
};

/// A texture sampled through one fixed sampler.
struct SampledTextureDescriptorSet : DescriptorSetBuilder {
    SampledTextureDescriptorSet(const rhi::RenderSampler* sampler, rhi::RenderDevice* device = nullptr);
    std::uint32_t texture = 0;  // binding 1; the sampler is binding 2
};

/// Also the framebuffer write's input set (set 1 of `fbWriteColor` and its depth forms).
struct TextureZeroDescriptorSet : DescriptorSetBuilder {
    explicit TextureZeroDescriptorSet(rhi::RenderDevice* device = nullptr);
    std::uint32_t texture = 0;  // binding 0
};

struct ThreeTextureDescriptorSet : DescriptorSetBuilder {
    explicit ThreeTextureDescriptorSet(rhi::RenderDevice* device = nullptr);
    std::array<std::uint32_t, 3> textures{};  // bindings 1, 2, 3
};

struct ThreeStorageTextureDescriptorSet : DescriptorSetBuilder {
    explicit ThreeStorageTextureDescriptorSet(rhi::RenderDevice* device = nullptr);
    std::array<std::uint32_t, 3> textures{};  // bindings 0, 1, 2
};

/// The reinterpretation's set: the source colour and its palette in, the reinterpreted image out.
struct TwoTextureStorageTextureDescriptorSet : DescriptorSetBuilder {
    explicit TwoTextureStorageTextureDescriptorSet(rhi::RenderDevice* device = nullptr);
    std::array<std::uint32_t, 2> textures{};  // bindings 1, 2
    std::uint32_t storageTexture = 0;         // binding 3
};

/// The texture decode's set: the TMEM bytes in, the RGBA8 image out.
struct TextureStorageDescriptorSet : DescriptorSetBuilder {
    explicit TextureStorageDescriptorSet(rhi::RenderDevice* device = nullptr);
    std::uint32_t texture = 0;         // binding 1
    std::uint32_t storageTexture = 0;  // binding 2
};

struct StorageBufferDescriptorSet : DescriptorSetBuilder {
    explicit StorageBufferDescriptorSet(rhi::RenderDevice* device = nullptr);
    std::uint32_t buffer = 0;  // binding 0
};

/// The framebuffer write's output set: console-format rows as 32-bit texels.
struct StorageFormattedBufferDescriptorSet : DescriptorSetBuilder {
    explicit StorageFormattedBufferDescriptorSet(rhi::RenderDevice* device = nullptr);
    std::uint32_t buffer = 0;  // binding 1
};

struct FormattedBufferDescriptorSet : DescriptorSetBuilder {
    explicit FormattedBufferDescriptorSet(rhi::RenderDevice* device = nullptr);
    std::array<std::uint32_t, 2> formattedBuffers{};  // bindings 1, 2
    std::uint32_t storageBuffer = 0;                  // binding 3
};

struct ConstantTwoTextureDescriptorSet : DescriptorSetBuilder {
    explicit ConstantTwoTextureDescriptorSet(rhi::RenderDevice* device = nullptr);
    std::uint32_t constants = 0;              // binding 0
    std::array<std::uint32_t, 2> textures{};  // bindings 1, 2
};

/// The smooth-normal pass: world positions, colours and face indices in, normals out.
struct FourBufferDescriptorSet : DescriptorSetBuilder {
    explicit FourBufferDescriptorSet(rhi::RenderDevice* device = nullptr);
    std::array<std::uint32_t, 3> buffers{};  // bindings 1, 2, 3
    std::uint32_t storageBuffer = 0;         // binding 4
};

/// The vertex depth test: screen positions and face indices in, the tested face indices out.
struct VertexTestDescriptorSet : DescriptorSetBuilder {
    explicit VertexTestDescriptorSet(rhi::RenderDevice* device = nullptr);
    std::array<std::uint32_t, 2> buffers{};  // bindings 1, 2
    std::uint32_t storageBuffer = 0;         // binding 3
};

/// One unbounded texture array; a set reserves only `capacity` of its descriptors.
struct TextureArrayDescriptorSet : DescriptorSetBuilder {
    static constexpr std::uint32_t declaredCount = 8192;
    /// `declared` below 8,192 for devices without descriptor indexing, whose arrays are bound whole.
    TextureArrayDescriptorSet(rhi::RenderDevice* device, std::uint32_t capacity, std::uint32_t declared = declaredCount);
    std::uint32_t textures = 0;  // binding 0
    std::uint32_t capacity = 0;
    std::uint32_t declared = declaredCount;
};

/// Bindings of the raster draws' set 0 that the visualization reads: the ray-tracing parameters'
/// constant buffer and the G-buffer images. These are read-write textures in R32G32B32A32_FLOAT,
/// the instance ids in R32_SINT, but for the depth, a sampled texture.
namespace RaytracingBinding {
enum : std::uint32_t {
    params = 25,
    shadingPosition = 45, shadingNormal, shadingSpecular, diffuse, instanceId, directLightAccum, filteredDirectLight,
    indirectLightAccum, filteredIndirectLight, reflection, refraction, transparent, flow, reactiveMask, lockMask,
    depth = 67,
};
}  // namespace RaytracingBinding

/// The raster draws' set 0: frame data, the two sampler sets, and the bindings of the
/// ray-tracing and post-processing shaders. The acceleration structure (binding 26) is there
/// only with ray tracing.
struct RasterDrawDescriptorSet : DescriptorSetBuilder {
    static constexpr std::uint32_t bindingCount = 67;
    static constexpr std::uint32_t samplersPerSet = 9;
    RasterDrawDescriptorSet(const SamplerSet& linearSamplers, const SamplerSet& nearestSamplers, bool raytracing,
                            rhi::RenderDevice* device = nullptr);
    /// The descriptor index of binding 1 to 67; 0 for the acceleration structure without ray tracing.
    std::uint32_t indexOf(std::uint32_t binding) const { return indices[binding - 1]; }
    std::array<std::uint32_t, bindingCount> indices{};
};

/// Binding 1 a texture, 2 a read-write texture, 3 the library's nearest clamp-clamp sampler: the
/// sampled filters (bicubic scaling, texture filter).
struct TextureStorageSamplerDescriptorSet : DescriptorSetBuilder {
    explicit TextureStorageSamplerDescriptorSet(const ShaderLibrary& library, rhi::RenderDevice* device = nullptr);
    std::uint32_t texture = 0;         // binding 1
    std::uint32_t storageTexture = 0;  // binding 2
};

/// The luminance histogram's 64 words in (1), the adapted luminance image out (2).
struct HistogramAverageDescriptorSet : DescriptorSetBuilder {
    explicit HistogramAverageDescriptorSet(rhi::RenderDevice* device = nullptr);
    std::uint32_t histogram = 0;  // binding 1
    std::uint32_t luminance = 0;  // binding 2
};

struct HistogramClearDescriptorSet : DescriptorSetBuilder {
    explicit HistogramClearDescriptorSet(rhi::RenderDevice* device = nullptr);
    std::uint32_t histogram = 0;  // binding 0
};

struct HistogramSetDescriptorSet : DescriptorSetBuilder {
    explicit HistogramSetDescriptorSet(rhi::RenderDevice* device = nullptr);
    std::uint32_t luminance = 0;  // binding 1
};

/// The image measured (1) and the histogram's words it adds to (2).
struct LuminanceHistogramDescriptorSet : DescriptorSetBuilder {
    explicit LuminanceHistogramDescriptorSet(rhi::RenderDevice* device = nullptr);
    std::uint32_t texture = 0;    // binding 1
    std::uint32_t histogram = 0;  // binding 2
};

/// The ray-tracing parameters (0), the frame, its flow and the average luminance (1 to 3), and
/// the library's linear clamp-clamp sampler (4).
struct PostProcessDescriptorSet : DescriptorSetBuilder {
    explicit PostProcessDescriptorSet(const ShaderLibrary& library, rhi::RenderDevice* device = nullptr);
    std::uint32_t constants = 0;              // binding 0
    std::array<std::uint32_t, 3> textures{};  // bindings 1, 2, 3
};

/// The library's linear clamp-clamp sampler (0) and seven textures (1 to 7).
struct ComposeDescriptorSet : DescriptorSetBuilder {
    explicit ComposeDescriptorSet(const ShaderLibrary& library, rhi::RenderDevice* device = nullptr);
    std::array<std::uint32_t, 7> textures{};  // bindings 1 to 7
};

/// The first vertex pass: the streams' formatted views (bindings 1 to 12 and 22), the record
/// buffers (13 to 18) and the three outputs (19 to 21).
struct RSPProcessDescriptorSet : DescriptorSetBuilder {
    explicit RSPProcessDescriptorSet(rhi::RenderDevice* device = nullptr);
    std::array<std::uint32_t, 12> formattedBuffers{};  // bindings 1 to 12
    std::array<std::uint32_t, 6> structuredBuffers{};  // bindings 13 to 18
    std::array<std::uint32_t, 3> outputs{};            // bindings 19 to 21
    std::uint32_t colorVelocities = 0;                 // binding 22
};

/// The screen-override dispatch: the override pairs (1) and the positions (2).
struct RSPModifyDescriptorSet : DescriptorSetBuilder {
    explicit RSPModifyDescriptorSet(rhi::RenderDevice* device = nullptr);
    std::uint32_t overrides = 0;
    std::uint32_t positions = 0;
};

/// The second vertex pass: formatted views 1 to 4, matrices 5 to 7, outputs 8 to 10.
struct RSPWorldDescriptorSet : DescriptorSetBuilder {
    explicit RSPWorldDescriptorSet(rhi::RenderDevice* device = nullptr);
    std::array<std::uint32_t, 4> formattedBuffers{};
    std::array<std::uint32_t, 3> structuredBuffers{};
    std::array<std::uint32_t, 3> outputs{};
};

/// The sets of the first vertex pass on one device: the process set first, then the screen-
/// override set. The workload queue and the State each own one.
struct RSPProcessingSets {
    explicit RSPProcessingSets(rhi::RenderDevice* device);
    RSPProcessDescriptorSet process;
    RSPModifyDescriptorSet modify;
};

/// The set of the second vertex pass on one device, owned by the workload queue.
struct RSPWorldSets {
    explicit RSPWorldSets(rhi::RenderDevice* device);
    RSPWorldDescriptorSet world;
};

}  // namespace Kiln
