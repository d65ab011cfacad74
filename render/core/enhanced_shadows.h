#pragma once
// Enhanced shadows on the render thread, once per display frame: a height mask per shadowed actor
// (its casters, or its ellipsoid proxy, projected along the light onto the ground plane), then the
// game's shadow-receiver draws replaced by receivers that darken what they cover with a soft
// shadow read from that mask. The frames come from the interpolation hooks through the
// presentation history; every inconsistency goes through one failure routine that counts it and
// skips the receivers, or, when strict, stops the program.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "render/rhi/rhi.h"

namespace zvk::diagnostics {
struct EnhancedShadowFrame;
}

namespace Kiln {

struct RasterInstance;
class RenderTarget;
struct RenderWorker;
struct Workload;
struct MaskDescriptorSet;
struct ReceiverDescriptorSet;

namespace EnhancedShadowMessage {
inline constexpr std::string_view unresolved =
    "Enhanced shadows: unresolved caster/receiver geometry; qualification blocked";
inline constexpr std::string_view invalidResources = "Enhanced shadows: invalid presentation resources";
inline constexpr std::string_view unexpectedReceiver = "Enhanced shadows: unexpected receiver draw";
inline constexpr std::string_view vertexDepthTest = "Enhanced shadows: unexpected vertex-depth-test receiver";
inline constexpr std::string_view missingDepth = "Enhanced shadows: receiver is missing its depth target";
}  // namespace EnhancedShadowMessage

/// The failure routine: strict (ZVK_DIAGNOSTIC_ENHANCED_SHADOWS_STRICT "1", or anything but "0"
/// with the interpolation trace on; decided once) writes the message to standard error, finishes
/// the interpolation diagnostics and throws, which ends the render thread and the program;
/// otherwise it counts the failure in `unresolved_shadow_suppressions` and returns.
void enhancedShadowsFailure(std::string_view message);

/// The four shaders' push constants.
struct EnhancedShadowConstants {
    std::array<float, 4> bounds{};
    std::array<float, 4> screen{};
    std::array<float, 4> light{};
    float alpha = 0.0f;
    std::uint32_t first = 0;
    std::uint32_t receiverFirst = 0;
    std::uint32_t receiverCount = 0;
    std::array<float, 4> proxyCurrent{};
    std::array<float, 4> proxyPrevious{};
    std::array<float, 4> proxyShape{};  // half-height now, before, 1 for a proxy, 0
};
static_assert(sizeof(EnhancedShadowConstants) == 112);

class EnhancedShadowRenderer {
public:
    static constexpr std::uint32_t maskSize = 512;
    static constexpr float maskClear = -1'000'000'000.0f;

    /// A receiver draw's identity: its first index and index count.
    struct ReceiverKey {
        std::uint32_t receiverId = 0;
        std::uint32_t vertexCount = 0;
        auto operator<=>(const ReceiverKey&) const = default;
    };
    struct PipelineKey {
        std::uint32_t colorFormat = 0;
        std::uint32_t depthFormat = 0;
        std::uint32_t sampleCount = 0;
        auto operator<=>(const PipelineKey&) const = default;
    };
    struct ActorMask {
        std::unique_ptr<rhi::RenderTexture> texture;
        std::unique_ptr<rhi::RenderFramebuffer> framebuffer;
        std::unique_ptr<MaskDescriptorSet> set;
        ActorMask();
        ActorMask(ActorMask&&) noexcept;
        ActorMask& operator=(ActorMask&&) noexcept;
        /// The set goes first, then the framebuffer on the texture, then the texture.
        ~ActorMask();
    };

    EnhancedShadowRenderer();
    ~EnhancedShadowRenderer();
    EnhancedShadowRenderer(const EnhancedShadowRenderer&) = delete;
    EnhancedShadowRenderer& operator=(const EnhancedShadowRenderer&) = delete;

    /// Once: the layouts, the four shaders and the mask pipeline. False when the shader format has
    /// no bytecode or the device refused one of them.
    bool createResources(rhi::RenderDevice& device, bool d3d12);
    /// The workload's frame (from its presentation history) for this display frame: masks drawn on
    /// the worker's open command list and its receivers registered.
    void render(RenderWorker& worker, bool d3d12, const Workload& workload, float weight);
    /// Draws the receiver in place of the game's draw `draw` into the framebuffer of the two
    /// targets, or nothing when its key is suppressed or something is wrong; always handled.
    bool drawReceiver(RenderWorker& worker, RenderTarget* colorTarget, const RenderTarget* depthTarget,
                      const rhi::RenderFramebuffer* framebuffer, const rhi::RenderBuffer* framebufferParams,
                      const rhi::RenderViewport& viewport, const RasterInstance& draw);
    /// A triangle draw whose key is suppressed, or registered while a frame is current.
    bool isReceiverDraw(const RasterInstance& draw) const;

    const std::map<ReceiverKey, std::uint32_t>& receiverMap() const { return m_receiverMap; }
    const std::set<ReceiverKey>& suppressedReceivers() const { return m_suppressed; }
    const std::shared_ptr<const zvk::diagnostics::EnhancedShadowFrame>& currentFrame() const { return m_frame; }
    float alpha() const { return m_alpha; }
    std::size_t actorMaskCount() const { return m_actorMasks.size(); }
    rhi::RenderTexture* maskTexture(std::size_t actor) const { return m_actorMasks[actor].texture.get(); }
    std::size_t receiverPipelineCount() const { return m_receiverPipelines.size(); }

private:
    static ReceiverKey keyOf(const RasterInstance& draw);
    rhi::RenderPipeline* receiverPipeline(rhi::RenderDevice& device, const PipelineKey& key);
    bool uploadVertices(rhi::RenderDevice& device, const zvk::diagnostics::EnhancedShadowFrame& frame);
    void drawMask(rhi::RenderCommandList& list, std::size_t k, const zvk::diagnostics::EnhancedShadowFrame& frame);

    std::unique_ptr<rhi::RenderPipelineLayout> m_maskLayout;
    std::unique_ptr<rhi::RenderPipelineLayout> m_receiverLayout;
    std::unique_ptr<rhi::RenderPipeline> m_maskPipeline;
    std::unique_ptr<rhi::RenderShader> m_receiverVertexShader;
    std::unique_ptr<rhi::RenderShader> m_receiverPixelShader;
    std::map<PipelineKey, std::unique_ptr<rhi::RenderPipeline>> m_receiverPipelines;
    std::unique_ptr<rhi::RenderBuffer> m_vertexBuffer;
    std::uint64_t m_vertexCapacity = 0;
    std::vector<ActorMask> m_actorMasks;
    std::vector<std::unique_ptr<ReceiverDescriptorSet>> m_receiverSets;
    std::shared_ptr<const zvk::diagnostics::EnhancedShadowFrame> m_frame;
    std::map<ReceiverKey, std::uint32_t> m_receiverMap;
    std::set<ReceiverKey> m_suppressed;
    float m_alpha = 1.0f;
    std::uint64_t m_frameId = 0;
    bool m_resourcesFailed = false;  // reported once
};

/// The calling thread's renderer, made on first use and destroyed with the thread.
EnhancedShadowRenderer& enhancedShadowRenderer();

/// The workload render's call, once per display frame before the workload's pairs are drawn.
void renderEnhancedShadows(EnhancedShadowRenderer& renderer, RenderWorker& worker, bool d3d12, const Workload& workload,
                           float weight);

}  // namespace Kiln
