#pragma once
// The GPU image of one framebuffer in guest RDRAM: a colour or depth image at the output
// resolution, optionally multisampled, with the framebuffers and descriptor sets that draw into
// it, read it and resolve it. Targets grow and never shrink. Every drawing operation records
// into the worker's open command list; none submits.

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "render/core/descriptor_sets.h"
#include "render/core/framebuffer_manager.h"
#include "render/core/hashing.h"
#include "render/rhi/rhi.h"

namespace Kiln {

struct RenderWorker;
struct TemporaryTexture;
class ShaderLibrary;

/// R16G16B16A16_UNORM with high precision, else R8G8B8A8_UNORM.
constexpr rhi::RenderFormat colorTargetFormat(bool highPrecision) {
    return highPrecision ? rhi::RenderFormat::R16G16B16A16_UNORM : rhi::RenderFormat::R8G8B8A8_UNORM;
}

inline constexpr std::uint32_t maxTargetSize = 16384;

struct EvenScaledWidth {
    std::uint32_t width = 0;
    std::array<float, 4> scale{};
};
/// The width scaled and rounded up to even within 1..16,384; scale x becomes the exact ratio
/// (kept for a width of 0, which has none).
EvenScaledWidth evenScaledWidth(std::uint32_t width, std::array<float, 4>& scale);

struct TargetSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t misalignment = 0;
};
TargetSize targetSizeForScale(std::uint32_t width, std::uint32_t height, const std::array<float, 4>& scale);

class RenderTarget {
public:
    static constexpr std::uint32_t colorUsage = 1;
    static constexpr std::uint32_t depthUsage = 2;

    RenderTarget(std::uint32_t address, std::uint32_t usage, const rhi::RenderMultisampling& multisampling,
                 bool highPrecision);
    ~RenderTarget();
    RenderTarget(const RenderTarget&) = delete;
    RenderTarget& operator=(const RenderTarget&) = delete;

    bool isEmpty() const { return texture == nullptr; }
    void markForResolve() { needsResolve = 1; }
    rhi::RenderTexture* getResolvedTexture() const { return resolvedTexture ? resolvedTexture.get() : texture.get(); }
    rhi::RenderTextureView* getResolvedTextureView() const {
        return resolvedTexture ? resolvedTextureView.get() : textureView.get();
    }
    /// False, keeping the storage, when it already covers the size; else storage of the larger of
    /// both sizes in each direction.
    bool resize(RenderWorker& worker, std::uint32_t width, std::uint32_t height);
    void setupColor(RenderWorker& worker, std::uint32_t width, std::uint32_t height);
    void setupDepth(RenderWorker& worker, std::uint32_t width, std::uint32_t height);

    void clearColor(RenderWorker& worker);
    void clearDepth(RenderWorker& worker);
    /// Draws `rowCount` rows of a pooled RDRAM image `width` pixels wide from row `firstRow` on.
    void copyFromRAM(RenderWorker& worker, TemporaryTexture& source, std::uint32_t width, std::uint32_t rowCount,
                     std::uint32_t firstRow, const ShaderLibrary& shaderLibrary);
    /// Converts the source's region between depth and colour form into this target.
    void copyFromOtherType(RenderWorker& worker, RenderTarget& source, std::uint32_t x, std::uint32_t y,
                           std::uint32_t width, std::uint32_t height, const ShaderLibrary& shaderLibrary);
    void resolveTarget(RenderWorker& worker, const ShaderLibrary& shaderLibrary);
    /// Resolves, then box-filters the target by its downsample factor into `downsampledTexture`
    /// ((width, height) / factor, each at least 1), left in the shader-read layout.
    void downsample(RenderWorker& worker, const ShaderLibrary& shaderLibrary);
    void resolveFromTarget(RenderWorker& worker, RenderTarget& source, const ShaderLibrary& shaderLibrary);

    /// The colour framebuffer, or for depth targets the depth one (made on first use).
    rhi::RenderFramebuffer* getFramebuffer(RenderWorker& worker);

    std::unique_ptr<rhi::RenderTexture> texture;
    std::unique_ptr<rhi::RenderTexture> resolvedTexture;  // multisampled colour targets only
    std::unique_ptr<rhi::RenderTextureView> textureView;
    std::unique_ptr<rhi::RenderTextureView> resolvedTextureView;
    std::unique_ptr<rhi::RenderTexture> spareTexture;
    std::uint32_t spareValue = 0;
    std::unique_ptr<rhi::RenderTexture> dummyColorTexture;  // depth targets: their framebuffer's colour
    std::unique_ptr<rhi::RenderFramebuffer> framebuffer;
    std::unique_ptr<rhi::RenderFramebuffer> resolveFramebuffer;
    rhi::RenderMultisampling multisampling;
    rhi::RenderFormat format = rhi::RenderFormat::UNKNOWN;
    std::unique_ptr<SingleTextureDescriptorSet> otherTypeSource;
    std::unique_ptr<SingleTextureDescriptorSet> resolveSource;
    std::unique_ptr<SingleTextureDescriptorSet> tileCopySource;  // the resolved texture, for tile copies
    std::unique_ptr<TextureZeroDescriptorSet> readbackSet;
    std::unique_ptr<DescriptorSetBuilder> spareSetA;
    std::unique_ptr<DescriptorSetBuilder> spareSetB;
    std::uint32_t address = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t generation = 0;
    std::uint32_t usage = colorUsage;
    std::array<float, 4> resolutionScale{1.0f, 1.0f, 0.0f, 0.0f};
    std::uint32_t downsampleFactor = 1;
    std::unique_ptr<rhi::RenderTexture> downsampledTexture;  // "Render Target Downsample"
    std::uint32_t downsampledFactor = 0;                    // the factor it was made for
    std::uint32_t downsampledWidth = 0;
    std::uint32_t downsampledHeight = 0;
    std::unique_ptr<TextureStorageDescriptorSet> downsampleSet;
    std::uint32_t misalignment = 0;
    std::uint32_t misalignmentComplement = 0;
    std::uint8_t needsResolve = 0;
    std::uint8_t highPrecision = 0;

private:
    void releaseStorage();
    void makeStorage(RenderWorker& worker, std::uint32_t width, std::uint32_t height, bool depth);
    void ensureDummyColor(RenderWorker& worker);
    void resolvePass(RenderWorker& worker, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                     rhi::RenderDescriptorSet* source, const ShaderLibrary& shaderLibrary);
};

class RenderTargetManager {
public:
    /// The override of the key unless bypassed; else the owned target, made (without storage)
    /// when absent.
    RenderTarget& get(const RenderTargetKey& key, bool bypassOverride = false);
    /// The manager does not own an override.
    void setOverride(const RenderTargetKey& key, RenderTarget* target);
    void removeOverride(const RenderTargetKey& key);
    /// Destroys every owned target; overrides stay their owners'.
    void clear() { targets.clear(); }
    /// What targets made from now on are made with.
    void setMultisampling(const rhi::RenderMultisampling& pattern) { multisampling = pattern; }
    void setHighPrecision(std::uint8_t flag) { highPrecision = flag; }

    std::unordered_map<std::uint64_t, std::unique_ptr<RenderTarget>, FnvHash> targets;
    std::unordered_map<std::uint64_t, RenderTarget*, FnvHash> overrides;
    rhi::RenderMultisampling multisampling;
    std::uint8_t highPrecision = 0;
};

}  // namespace Kiln
