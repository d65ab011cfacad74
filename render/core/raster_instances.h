#pragma once
// What the framebuffer renderer records per draw: the records it uploads, the raster instances
// a framebuffer pair's draws become, and the viewport and scissor arithmetic that places them in
// the scaled render target. Nothing here touches a device.

#include <array>
#include <cstdint>
#include <vector>

#include "render/core/draw_data.h"
#include "render/core/rect.h"
#include "render/rhi/rhi.h"

namespace Kiln {

class RasterShaderCache;

/// One per instance that comes from a draw, uploaded as a 20-byte structured element.
struct DrawIndexRecord {
    std::uint32_t drawIndex;
    std::uint32_t triangleIndexStart;
    std::uint32_t firstTile;
    std::uint32_t tileCount;
    std::uint32_t reserved2;  // a highlight colour of the renderer tools, 0 for none
};
static_assert(sizeof(DrawIndexRecord) == 20);

struct FrameConstants {
    std::uint32_t noiseFrame = 0;
    std::uint32_t frameFlag = 0;
    float frameValue = 1.0f;
    float presentValue = 0.0f;  // written by the pair recording after beginFrame
};
static_assert(sizeof(FrameConstants) == 16);

/// The pair's constant buffer.
struct PairConstants {
    float unscaledWidth;   // target width / resolution scale x
    float unscaledHeight;  // target height / resolution scale y
    float scaleX;
    float scaleY;
    float misalignment;
};
static_assert(sizeof(PairConstants) == 20);

enum class RasterInstanceKind : std::uint32_t {
    none = 0,
    triangles = 2,
    rawTriangleRectangles = 3,  // rectangles of a raw RDP triangle projection
    rectangles = 4,
    clear = 5,
    vertexTest = 6,
};

namespace RasterInstanceFlag {
inline constexpr std::uint8_t vertexTestIndices = 1;  // draw from the vertex-test index buffer
inline constexpr std::uint8_t noisePasses = 2;
inline constexpr std::uint8_t singleNoisePipeline = 4;
}  // namespace RasterInstanceFlag

struct RasterInstance {
    struct Draw {
        DrawRenderParams params;
        rhi::RenderPipeline* pipeline;
    };
    struct Clear {
        std::int32_t rect[4];  // target pixels
        float color[4];        // a depth clear's depth is the first
    };
    struct VertexTest {
        float scaleX;
        float scaleY;
        std::uint32_t vertexTestIndex;
        std::uint32_t indexStart;  // triangleIndexStart + 3
        std::uint32_t outputStart;
        std::uint32_t outputCount;  // grows as the batch's draws are added
    };
    static_assert(sizeof(VertexTest) == 24);

    RasterInstanceKind kind = RasterInstanceKind::none;
    float drawAlpha = 0.0f;
    std::int32_t alphaGroup = 0;
    union {
        Draw draw;
        Clear clear;
        VertexTest vertexTest;
    };
    float viewportScale[2] = {1.0f, 1.0f};
    float viewportOffset[2] = {0.0f, 0.0f};
    std::int32_t scissor[4] = {};
    std::uint32_t first = 0;
    std::uint32_t count = 0;  // triangles: three indices or vertices each
    std::uint8_t flags = 0;

    RasterInstance() : clear{} {}
};

/// nearest(): halves away from zero.
float nearestValue(float value);

/// A 10.2 rectangle's pixel edges (taken upwards) scaled into target pixels. An edge with an
/// origin below 2,048 is anchored to that part of the framebuffer width instead of its centre
/// and snapped to whole console pixels. An empty rectangle gives {0, 0, 0, 0}.
IntRect scaledScissorRect(const IntRect& rect, const std::array<float, 4>& scale, std::uint32_t framebufferWidth,
                          float aspect, float extension, std::int32_t misalignment, std::uint16_t leftOrigin,
                          std::uint16_t rightOrigin);
rhi::RenderViewport scaledViewport(const IntRect& rect, const std::array<float, 4>& scale,
                                   std::uint32_t framebufferWidth, float aspect, float extension, float misalignment,
                                   std::uint16_t leftOrigin, std::uint16_t rightOrigin);
/// The area of a projection's viewport in 10.2 fixed point.
IntRect viewportFixedRect(const ViewportRecord& viewport, const std::array<std::int16_t, 4>& ratios);

/// ZVK_DIAGNOSTIC_FIXED_RASTER_NOISE's value: on only for exactly "1".
bool fixedRasterNoiseValue(const char* value);
/// The switch, read once per process.
bool fixedRasterNoiseEnabled();

/// The texture array's capacity for `textureCount` textures, never past the declared count.
std::uint32_t textureArrayCapacity(std::uint32_t textureCount, std::uint32_t declaredCount);
/// The array's declared size: 8,192 with descriptor indexing; else the largest count for which the
/// raster layout (the other sets' sampled images and resources, the array bound twice) stays in
/// the device's per-stage and per-layout limits, and at most `processorTextureArrayCount` on a
/// device that renders on the processor.
std::uint32_t textureArrayDeclaredCount(const rhi::RenderDeviceCapabilities& capabilities,
                                        rhi::RenderDeviceType deviceType, std::uint32_t otherSampledImages,
                                        std::uint32_t otherResources);
/// A processor device without descriptor indexing compiles the sampling code once for every
/// element of an array a shader indexes, and again whenever a bound texture's format or size
/// class changes: the length of a raster pipeline's first compile grows with the array. Eight
/// holds the eight tiles one draw reads; workloads with more textures are drawn through windows.
inline constexpr std::uint32_t processorTextureArrayCount = 8;

/// The per-pair inputs of the instance conversion.
struct PairInstanceParams {
    std::array<float, 4> resolutionScale{1.0f, 1.0f, 1.0f, 1.0f};
    std::uint32_t framebufferWidth = 0;
    std::uint32_t targetHeight = 0;
    float sourceAspect = 4.0f / 3.0f;
    float targetAspect = 4.0f / 3.0f;
    float extension = 0.0f;
    float misalignment = 0.0f;
    bool hasColorTarget = true;
    bool usesDrawAlpha = false;
    bool ubershadersOnly = false;
    bool noisePasses = false;
    bool singleNoisePipeline = false;
    std::uint32_t drawLimit = 0xFFFFFFFF;  // draws of the pair taken at most
};

/// A pair's draws as instances, appended to `instances` and `drawIndexRecords`; the indices of the
/// new instances go to `list`. Gives the pair's viewport.
rhi::RenderViewport buildPairInstances(const Workload& workload, const FramebufferPair& pair,
                                       const PairInstanceParams& params, RasterShaderCache& shaderCache,
                                       std::vector<RasterInstance>& instances,
                                       std::vector<DrawIndexRecord>& drawIndexRecords, std::vector<std::uint32_t>& list);

/// Whether the pair holds a draw that buildPairInstances records with a raster pipeline: any but
/// fills and vertex-test markers.
bool pairNeedsRasterPipelines(const FramebufferPair& pair);

/// Whether a draw of the pair has a hook value above 0 (the pair then uses draw alpha).
bool pairHasDrawAlpha(const Workload& workload, const FramebufferPair& pair);

}  // namespace Kiln
