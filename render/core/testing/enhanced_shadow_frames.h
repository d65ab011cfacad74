#pragma once
// Made-up enhanced-shadow frames for tests and benchmarks, published in the presentation history
// under a workload's address as the interpolation hooks would publish them.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "render/core/draw_data.h"
#include "render/core/host_device_fixture.h"
#include "render/core/presentation_history.h"
#include "render/core/raster_instances.h"
#include "runtime/diagnostics/diagnostics.h"

namespace Kiln::test {

using zvk::diagnostics::EnhancedShadowFrame;

/// A host device that makes every object the enhanced shadows ask for, so that their recording
/// runs whole on a `HostCommandList` without a GPU.
class ShadowRecordingDevice : public HostDevice {
public:
    ShadowRecordingDevice() { descriptorSets = true; }

    struct Shader : rhi::RenderShader {
        void reserved() override {}
    };
    struct Pipeline : rhi::RenderPipeline {
        void setName(const std::string&) const override {}
        rhi::RenderPipelineProgram getProgram(const std::string&) const override { return {}; }
    };
    struct Framebuffer : rhi::RenderFramebuffer {
        std::uint32_t getWidth() const override { return 512; }
        std::uint32_t getHeight() const override { return 512; }
    };

    std::unique_ptr<rhi::RenderShader> createShader(const void*, std::uint64_t, const char*,
                                                    rhi::RenderShaderFormat) override {
        return std::make_unique<Shader>();
    }
    std::unique_ptr<rhi::RenderPipeline> createGraphicsPipeline(const rhi::RenderGraphicsPipelineDesc&) override {
        graphicsPipelines++;
        return std::make_unique<Pipeline>();
    }
    std::unique_ptr<rhi::RenderPipelineLayout> createPipelineLayout(const rhi::RenderPipelineLayoutDesc&) override {
        return std::make_unique<rhi::RenderPipelineLayout>();
    }
    std::unique_ptr<rhi::RenderFramebuffer> createFramebuffer(const rhi::RenderFramebufferDesc&) override {
        return std::make_unique<Framebuffer>();
    }

    int graphicsPipelines = 0;
};

/// Publishes `frame` (may be null: a history frame without shadows) for the workload while it
/// lives, and takes the record out again.
class PublishedShadowFrame {
public:
    PublishedShadowFrame(const Workload& workload, std::shared_ptr<EnhancedShadowFrame> frame,
                         std::uint64_t gameFrame = 7)
        : m_key(reinterpret_cast<std::uintptr_t>(&workload)) {
        auto history = std::make_shared<zvk::PresentationHistoryFrame>();
        history->frame = gameFrame;
        history->shadowFrame = std::move(frame);
        zvk::publish_presentation_history(m_key, std::move(history));
    }
    ~PublishedShadowFrame() { zvk::presentation_history_registry().erase(m_key); }
    PublishedShadowFrame(const PublishedShadowFrame&) = delete;
    PublishedShadowFrame& operator=(const PublishedShadowFrame&) = delete;

private:
    std::uint64_t m_key;
};

/// The ground square [0, size] x [0, size] at height 0, as two triangles whose screen positions
/// are the vertices' sources 0 to 5.
inline std::vector<zvk::diagnostics::ShadowVertex> groundQuad(float size) {
    const float corners[6][2] = {{0, 0}, {size, 0}, {0, size}, {0, size}, {size, 0}, {size, size}};
    std::vector<zvk::diagnostics::ShadowVertex> vertices(6);
    for (std::uint32_t i = 0; i < 6; ++i) {
        vertices[i].x = vertices[i].previous_x = corners[i][0];
        vertices[i].z = vertices[i].previous_z = corners[i][1];
        vertices[i].source_slot = i;
    }
    return vertices;
}

/// An actor whose shadow an ellipsoid proxy casts straight down, and the receiver draws of keys
/// {receiverId, 6} that all show the ground quad.
struct ProxyFrameShape {
    float worldSize = 10.0f;
    std::array<float, 4> proxy{5.0f, 2.0f, 5.0f, 2.0f};  // centre x, y, z, horizontal radius
    float halfHeight = 1.0f;
    std::uint32_t actors = 1;
    std::vector<std::uint32_t> receiverIds{0};
};

inline std::shared_ptr<EnhancedShadowFrame> proxyShadowFrame(const ProxyFrameShape& shape = {}) {
    auto frame = std::make_shared<EnhancedShadowFrame>();
    frame->vertices = groundQuad(shape.worldSize);
    for (std::uint32_t k = 0; k < shape.actors; ++k) {
        zvk::diagnostics::ShadowActor actor;
        actor.object = k + 1;
        actor.receiver_start = 0;
        actor.receiver_count = 6;
        actor.has_producer = 1;
        actor.producer.pose = shape.proxy;
        actor.producer.previous_pose = shape.proxy;
        actor.producer.last_size = shape.halfHeight;
        actor.producer.previous_last_size = shape.halfHeight;
        actor.bounds = {0.0f, 0.0f, shape.worldSize, 1.0f / shape.worldSize};
        frame->actors.push_back(actor);
    }
    for (std::size_t j = 0; j < shape.receiverIds.size(); ++j)
        frame->receivers.push_back({shape.receiverIds[j], 6, 0, static_cast<std::uint32_t>(j % shape.actors)});
    return frame;
}

/// The receiver draw of the game as the framebuffer renderer sees it: triangles from index
/// `first`, with the whole `width` x `height` target as scissor.
inline RasterInstance receiverDraw(std::uint32_t first, std::uint32_t triangles, std::int32_t width = 64,
                                   std::int32_t height = 64) {
    RasterInstance draw;
    draw.kind = RasterInstanceKind::triangles;
    draw.first = first;
    draw.count = triangles;
    draw.scissor[0] = 0;
    draw.scissor[1] = 0;
    draw.scissor[2] = width;
    draw.scissor[3] = height;
    return draw;
}

}  // namespace Kiln::test
