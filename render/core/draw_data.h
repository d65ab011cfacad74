#pragma once
// The recording of a frame: the WorkloadQueue's five Workloads, each with its flat draw data and
// its framebuffer pairs; a pair holds projections, a projection its draw records. Records are
// reused frame after frame: vectors are emptied without freeing and grow by doubling.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "render/core/draw_material.h"
#include "render/core/display_cadence.h"
#include "render/core/display_slots.h"
#include "render/core/frame_timer.h"
#include "render/core/framebuffer_operation.h"
#include "render/core/matrix.h"
#include "render/core/present_transforms.h"
#include "render/core/ram_staging_buffer.h"
#include "render/core/rdp_records.h"
#include "render/core/rect.h"
#include "render/core/temporary_texture_pool.h"
#include "render/core/workload_buffers.h"

namespace zvk {
struct PresentationHistoryFrame;
}

namespace Kiln {

class FramebufferManager;
class FramebufferRenderer;
class FramebufferStorageCache;
class RasterShaderCache;
class RenderTarget;
class ShaderLibrary;
class State;
class TextureCache;
class VertexProcessingPass;
struct RenderWorker;
struct SharedRenderState;
struct PresentRecording;
struct PresentTargetParams;
struct WorkloadQueue;

/// Records, executes and waits for every selected workload of a presented frame (pair_recording.cpp).
void recordFramebufferPairs(WorkloadQueue& queue, const PresentRecording& recording);

/// Bit numbers of the State's dirty mask; a set bit makes the next draw refresh its fields.
enum class DirtyBit : std::uint32_t {
    Zero = 0,
    UID = 1,
    Tris = 2,
    Scissor = 5,
    Combine = 7,
    Texture = 8,
    OtherMode = 9,
    GeometryMode = 11,
    PrimColor = 12,
    EnvColor = 13,
    FogColor = 14,
    FillColor = 15,
    BlendColor = 16,
    Lights = 18,
    NewPair = 21,
    PrimDepth = 22,
    Convert = 23,
    Key = 24,
    Extended = 26,
    ExtendedRDPFlags = 27,
    HookValues = 28,
};
/// Bits 0 to 28: the first draw refreshes everything.
inline constexpr std::uint32_t allDirtyBits = 0x1FFFFFFF;
/// The renderer tools' name of a dirty bit (a draw attribute): "Zero", "UID", "Tris", ...,
/// "Extended"; "Unknown" for every bit without one.
const char* drawAttributeName(std::uint32_t bit);

// Uploaded as a 20-byte structured-buffer element.
#pragma pack(push, 4)
struct DrawRenderParams {
    std::uint64_t combine;
    std::uint64_t otherMode;
    std::uint32_t drawStatusFlags;
};
#pragma pack(pop)
static_assert(sizeof(DrawRenderParams) == 20);

/// The draw being accumulated; copied whole into its projection when flushed. The block from
/// primColor to the end of extraParams is uploaded per draw as the shaders' RDP parameters.
struct DrawCall {
    std::uint32_t reserved0;
    std::uint32_t drawIndex;
    std::uint16_t minWorldIndex;
    std::uint16_t maxWorldIndex;
    std::uint32_t triangleCount;
    IntRect rect;
    std::int16_t rectValues[2];       // DsDx, DtDy in s5.10
    std::uint16_t rectOrigins[2];     // 0x800: no origin
    IntRect scissor;
    std::uint16_t scissorOrigins[2];  // 0x800: no origin
    std::uint64_t combine;
    std::uint64_t otherMode;  // low word in the low half
    Vector4 primColor;
    float primLOD[2];
    float primDepth[2];
    Vector4 envColor;
    Vector4 fogColor;
    Vector4 blendColor;
    float keyCenter[3];
    float keyScale[3];
    std::int32_t convert[6];
    float hookValue;
    float hookIndex;  // the low 24 bits of the hook's integer
    std::uint64_t hookReserved;
    std::uint32_t extraParams[8];  // neither set nor read by the core
    std::uint32_t fillColor;
    std::uint32_t firstTile;
    std::uint32_t tileCount;
    std::uint32_t firstLoadOperation;
    std::uint32_t loadOperationCount;
    std::uint8_t rectFlag;
    std::uint8_t scissorMode;
    std::uint8_t textureOn;
    std::uint8_t textureTile;
    std::uint8_t textureLevels;
    std::uint8_t noNearClipping;
    std::uint32_t geometryMode;
    std::uint32_t reserved1;
    std::uint32_t cullBothMask;
    std::uint32_t smoothShadingBit;
    std::uint8_t vertexTestMode;  // 0 none, 1 marker begins, 2 marker ends
    std::uint32_t vertexTestIndex;
    std::uint32_t extendedRDPFlags;
    DrawMaterial material;
    std::uint32_t dirtyFlags;
    // A screen-aligned rectangle drawn as two triangles of an orthographic projection becomes two
    // draws of one triangle each, so later passes can tell its quad: quad words 1, 1 on the
    // first and 1, 0 on the second, 0, 0 on every other draw. Set when the second triangle
    // completes the first (RSP::addTriangle).
    std::uint32_t quadWords[2];
    std::uint32_t keyWord;        // a quad's: RDP::tileSourceWord of its first tile; 0 untextured and for other draws
    std::uint32_t stateWords[3];  // the combiner's two words and the other mode's low word (flushDrawCall)

    /// Every field 0 except minWorldIndex 0xFFFF, empty rectangles and no origins.
    void initialize();
};
inline constexpr std::size_t drawParamsSize = 176;
static_assert(offsetof(DrawCall, extraParams) + sizeof(DrawCall::extraParams) - offsetof(DrawCall, primColor) ==
              drawParamsSize);
static_assert(offsetof(DrawCall, primColor) % 16 == 0 && offsetof(DrawCall, fillColor) == offsetof(DrawCall, primColor) + drawParamsSize);
/// Where the raster shaders read a draw's colours of the frame before in its parameter record:
/// their weight in the 64-bit word after the hook values (the shaders blend above 0.5), the
/// primitive and environment colours in place of the extra parameters.
inline constexpr std::size_t drawParamsPreviousWeightOffset = offsetof(DrawCall, hookReserved) - offsetof(DrawCall, primColor);
inline constexpr std::size_t drawParamsPreviousColorsOffset = offsetof(DrawCall, extraParams) - offsetof(DrawCall, primColor);
static_assert(drawParamsPreviousWeightOffset == 136 && drawParamsPreviousColorsOffset == 144);

/// A DrawCall and the fields the frame submission writes when it processes the draw.
struct DrawCallRecord : DrawCall {
    DrawRenderParams renderParams;
    std::uint32_t rectIndexStart;
    std::uint32_t triangleIndexStart;
    std::uint32_t reserved2;
    std::uint8_t interpolationEnabled;
    // The frame matcher's: the primitive and environment colours the draw had in the frame before,
    // and their weight (0: none).
    std::array<Vector4, 2> previousColors;
    float previousColorWeight;

    /// Both rectangle steps (s5.10) are exactly +1.0 or -1.0.
    bool isUnitRectangleStep() const {
        const auto unit = [](std::int16_t step) { return ((static_cast<std::int32_t>(step) + 1024) & ~0x800) == 0; };
        return unit(rectValues[0]) && unit(rectValues[1]);
    }
};

struct PointLight {
    float position[3];
    float direction[3];
    float diffuseColor[3];
    float attenuationRadius;
    float pointRadius;
    float reservedFloatsA[2];
    float specularColor[3];
    std::uint32_t reservedWordA;
    float reservedFloatsB[2];
    std::uint32_t reservedWordB;
};
static_assert(sizeof(PointLight) == 80);

/// An RSP light slot: the microcode's 16-byte light as host-order words. Guest bytes: colour r, g,
/// b and the constant attenuation kc; the colour copy and kl; direction x, y, z (signed), or a
/// position of three 16-bit values with kq.
using RSPLight = std::array<std::uint8_t, 16>;
inline std::uint8_t lightByte(const RSPLight& light, std::size_t guestIndex) { return light[guestIndex ^ 3]; }

struct DirectionalLight {
    Vector4 direction;  // fourth component 0
    float weightedColor[3];
    float weight;
};

struct ProjectionLights {
    std::vector<DirectionalLight> directional;
    std::vector<DirectionalLight> positional;  // emptied on reset; the core adds nothing
    Vector4 ambientSum{};
    std::uint32_t ambientCount = 0;

    void reset();
    /// From an RSP light's signed direction bytes and colour bytes. Lights of equal direction
    /// (all three components equal as floats) merge into one entry weighted by their squared
    /// colour.
    void addDirectional(const std::array<std::int8_t, 3>& direction, const std::array<std::uint8_t, 3>& color);
    void addAmbient(const std::array<std::uint8_t, 3>& color);
    /// A point light (with point lighting on and kc non-zero) adds nothing.
    void addLight(const RSPLight& light, bool pointLightingOn);
    void addAmbientLight(const RSPLight& light);
    /// A far point light standing in for the strongest directional light (full_sync.cpp).
    PointLight estimateSceneLight(float intensity, float distance) const;
};

struct Projection {
    std::uint32_t kind = 0;  // 1 perspective, 2 orthographic triangles, 3 rectangles, 4 raw RDP triangles
    std::uint32_t transformIndex = 0;
    std::vector<DrawCallRecord> drawCalls;
    std::uint32_t drawCallCount = 0;
    ProjectionLights lights;
    std::vector<PointLight> pointLights;  // the first pointLightCount are the projection's
    std::uint32_t pointLightCount = 0;
    IntRect scissorUnion;
    std::uint32_t reserved = 0;

    void reset();
    void addDrawCall(const DrawCall& call);
    /// Triangles use the viewport, rectangles do not.
    bool usesViewport() const { return kind == 1 || kind == 2; }
};

/// Appends to the projection's light list, reusing its records and doubling its storage.
void appendProjectionLight(Projection& projection, const PointLight& light);

struct FramebufferPair {
    std::uint32_t colorAddress = 0;
    std::uint8_t colorFormat = 0;
    std::uint8_t colorSize = 0;
    std::uint16_t colorWidth = 0;
    std::uint8_t colorChanged = 0;
    std::uint32_t depthAddress = 0;
    std::uint8_t depthChanged = 0;
    std::uint32_t flags = 0;
    std::uint32_t displayListAddress = 0;
    std::uint64_t displayListCount = 0;
    std::vector<Projection> projections;
    std::uint32_t projectionCount = 0;
    std::uint32_t reserved = 0;
    std::uint32_t drawCount = 0;
    std::uint8_t depthRead = 0;
    std::uint8_t depthWrite = 0;
    std::uint8_t framebuffersChanged = 0;
    std::uint8_t fillRectanglesOnly = 1;
    std::vector<std::uint32_t> changedFramebuffers;
    std::vector<FramebufferOperation> operations;
    std::vector<FramebufferOperation> postOperations;
    std::uint32_t ditherCounts[4] = {};
    IntRect scissorUnion;
    IntRect drawnRect;
    IntRect depthWrittenRect;
    std::uint32_t endReason = 0;  // 3 colour image changed, 4 depth image changed

    void reset();
    std::uint32_t addProjection(std::uint32_t transformIndex, std::uint32_t kind);
    bool currentProjectionMatches(std::uint32_t transformIndex, std::uint32_t kind) const;
    void addDrawCall(const DrawCall& call);
    bool isEmpty() const;
    bool findRectangleBlendMatch() const;
};

struct FramebufferPairList {
    /// Grows the pair vector to at least `count` records, doubling its capacity; never shrinks.
    static void resize(std::vector<FramebufferPair>& pairs, std::size_t count);
};

struct ViewportRecord {
    float scale[3];
    float translation[3];
};
static_assert(sizeof(ViewportRecord) == 24);

struct FogRecord {
    float multiplier;
    float offset;
};

struct LookAtRecord {
    float x[3];
    float y[3];
};

struct LightRecord {
    float position[3];  // or direction
    float color[3];
    float colorCopy[3];
    float attenuation[3];  // constant, linear, quadratic; 0 for directional lights
};
static_assert(sizeof(LightRecord) == 48);

struct TransformGroup {
    std::uint32_t identifier = 0xFFFFFFFF;  // none
    std::uint8_t settings[13] = {};
};

/// One element of the GPU's tile-record buffer.
struct TileRecord {
    std::uint32_t format;
    std::uint32_t size;
    std::uint32_t stride;       // line x 8
    std::uint32_t tmemAddress;  // bytes
    std::uint32_t palette;
    std::uint32_t maskS;  // texels, 0 without a mask
    std::uint32_t maskT;
    float shiftScaleS;
    float shiftScaleT;
    float uls;
    float ult;
    float lrs;
    float lrt;
    std::uint32_t cms;
    std::uint32_t cmt;
    std::uint32_t samplerClass;
};
static_assert(sizeof(TileRecord) == 64);

struct TextureRecord {
    TileDescriptor tile;
    std::uint64_t hash;
    std::uint16_t width;
    std::uint16_t height;
    std::uint16_t rowTexels;
    std::uint32_t tlutMode;
    IntRect texcoordBounds;
    std::uint8_t sourceOverlap;
    std::uint8_t fromFramebuffer;
    std::uint16_t sourceWidth;
    std::uint16_t sourceHeight;
    std::uint8_t needsReinterpretation;
    std::uint8_t sourceSize;
    std::uint8_t sourceFormat;
    std::uint8_t exceedsTMEM;
    std::uint8_t inUse;
};
static_assert(sizeof(TextureRecord) == 72);

struct LoadOperation {
    std::uint32_t kind;  // 0 load tile, 1 load block, 2 load TLUT
    TileDescriptor tile;
    TextureImage textureImage;
    std::uint8_t tileIndex;
    std::uint16_t uls;
    std::uint16_t ult;
    std::uint16_t lrs;
    std::uint16_t lrt;  // dxt for a block
};
static_assert(sizeof(LoadOperation) == 48);

/// A developer-mode report of the display-list side. A tile message carries the tile's index in
/// index0; a draw message the pair, projection and draw indices; a load message the load's index.
struct DebugMessage {
    std::uint32_t kind = 0;  // 0 load, 1 texture tile, 2 draw call
    std::string text;
    std::uint32_t index0 = 0;
    std::uint32_t index1 = 0;
    std::uint32_t index2 = 0;
};

using Float2 = std::array<float, 2>;
using Float3 = std::array<float, 3>;
// The vertex and matrix streams are uploaded element for element.
static_assert(sizeof(Float2) == 8 && sizeof(Float3) == 12 && sizeof(Vector4) == 16 && sizeof(Matrix) == 64);
static_assert(sizeof(FogRecord) == 8 && sizeof(LookAtRecord) == 24);

/// Flat vectors of a Workload; per-vertex vectors grow together, so a vertex's Workload index
/// addresses all of them. None shrinks until the Workload's reset (which takes a new
/// generation): a count of vertices they all held stays true for the generation.
struct DrawData {
    std::vector<Float3> positions;
    std::vector<Float3> velocities;
    std::vector<Float2> texcoords;
    std::vector<Float2> extraPerVertex;
    std::vector<Vector4> vertexScratch;
    std::vector<std::array<std::uint8_t, 4>> colors;
    std::vector<std::uint16_t> projectionIndices;
    std::vector<std::uint16_t> worldIndices;
    std::vector<std::uint16_t> fogIndices;
    std::vector<std::uint16_t> lightIndices;
    std::vector<std::uint8_t> lightCounts;
    std::vector<std::uint16_t> lookAtIndices;
    std::vector<std::uint32_t> faceIndices;
    std::vector<std::array<std::uint32_t, 2>> screenOverrides;
    std::vector<Vector4> clipPositions;
    std::vector<Vector4> screenPositions;
    std::vector<Vector4> rdpPositions;
    std::vector<Float2> rdpTexcoords;
    std::vector<Vector4> rdpColors;
    std::vector<Matrix> viewMatrices;
    std::vector<Matrix> projectionMatrices;
    std::vector<Matrix> viewProjectionMatrices;
    std::vector<Matrix> worldMatrices;
    std::vector<TileRecord> tileRecords;
    std::vector<LoadOperation> loadOperations;
    std::vector<TextureRecord> textureRecords;
    std::vector<ViewportRecord> viewports;
    std::vector<std::array<std::int16_t, 4>> clipRatios;
    std::vector<std::uint16_t> viewportOrigins;
    std::vector<FogRecord> fogRecords;
    std::vector<LightRecord> lightRecords;
    std::vector<LookAtRecord> lookAtRecords;
    /// Per world matrix and per camera (projection transform index): its index here.
    std::vector<TransformGroup> transformGroups;
    std::vector<std::uint32_t> worldGroupIndices;
    std::vector<std::uint32_t> worldMatrixAddresses;
    std::vector<std::uint32_t> worldMatrixPhysicalAddresses;
    std::vector<std::uint32_t> worldFirstVertices;
    std::vector<std::uint32_t> projectionGroupIndices;
    // Written by the frame submission per draw; the GPU reads them through the stream buffers.
    std::vector<std::array<std::uint8_t, drawParamsSize>> drawParams;
    std::vector<DrawMaterial> drawMaterials;
    std::vector<DrawRenderParams> renderParams;
    std::vector<std::array<std::uint8_t, 52>> texturePatchRecords;

    /// Empties every vector, keeping its storage.
    void clear();
};

struct Workload {
    std::uint64_t identifier = 0;
    /// Unique across Workloads and their resets, never 0: a vertex slot loaded under another
    /// generation holds no vertex of this Workload.
    std::uint64_t generation = 0;
    DrawData drawData;
    std::vector<FramebufferPair> framebufferPairs;
    std::uint32_t framebufferPairCount = 0;
    std::uint32_t finishedPairCount = 0;
    std::uint32_t drawCounter = 0;
    std::multimap<std::uint32_t, std::uint32_t> matrixAddresses;
    std::multimap<std::uint32_t, std::uint32_t> secondaryMatrixAddresses;  // emptied on reset
    std::uint32_t vertexTestTriangleVertices = 0;
    std::uint64_t loadOperationsSeen = 0;
    float extendedFloat = 1.0f;
    Vector4 extendedPair{};
    std::uint32_t rate = 0;
    /// The frame matcher's step count (State::setInterpolationSteps): 0 shows the frame without
    /// display frames before it, 0xFFFF leaves the count to the renderer.
    std::uint16_t interpolationSteps = 0xFFFF;
    RamStagingBuffer ramStagingBuffer;  // framebuffer bytes staged per pair for the render side
    std::vector<DebugMessage> messages;
    // Written by the frame submission (full_sync.cpp).
    std::vector<PointLight> pointLights;          // the light groups' and the presets' lights
    std::array<std::uint32_t, 4> viDimensions{};  // the visible VI image's dimensions
    std::uint64_t submissionId = 0;  // the workload id
    std::uint64_t sceneId = 0;
    std::uint64_t presentId = 0;  // the State's present counter when the workload was written
    std::uint8_t presentFlag = 0;  // a re-presentation of the last written workload
    float retainedAlpha = 1.0f;    // a re-presentation's weight over the frame before
    std::uint8_t cameraOverrideEnabled = 0;
    std::uint32_t cameraOverrideGroup = 0;
    std::array<Matrix, 3> cameraOverride{};  // view, inverse view, projection
    /// The debugger's draw-call view: each display frame draws the workload's draws up to this
    /// one (in pair order); negative draws them all.
    std::int32_t viewDrawCall = -1;
    /// The debugger's interpolation weight: below 1 it holds every display frame of an
    /// interpolated or re-presented frame at this weight between the previous game frame and it.
    float interpolationWeight = 1.0f;
    std::array<std::uint32_t, 3> stateValues{};
    std::array<std::uint8_t, 20> fieldTiming{};  // field phase and rate, then one more value
    // The draw data's GPU mirrors (workload_buffers.cpp).
    std::array<StreamRange, streamRangeCount> streamRanges{};
    std::array<UploadTarget, uploadTargetCount> streamBuffers;
    OwnedGpuObjects vertexOutputs;
    std::uint64_t bufferReservation = 0;  // reservation marker: 0 until the stream pairs are reserved
    TemporaryTexturePool texturePool;     // RDRAM images decoded for this workload's operations
    // The presentation side (present_transforms.cpp): the transforms as the last presentation
    // that uploaded them showed them.
    std::vector<Matrix> presentViewMatrices;
    std::vector<Matrix> presentProjectionMatrices;
    std::vector<Matrix> presentViewProjectionMatrices;
    std::vector<Matrix> secondViewMatrices;
    std::vector<Matrix> secondProjectionMatrices;
    std::vector<Matrix> secondViewProjectionMatrices;
    std::vector<Matrix> presentWorldMatrices;
    std::vector<Matrix> secondWorldMatrices;
    std::vector<Matrix> inverseWorldMatrices;
    std::vector<TileRecord> presentTileRecords;
    std::vector<LookAtRecord> presentLookAtRecords;
    /// PresentUpload bits of the GPU buffers that hold present-time data instead of the recorded.
    std::uint8_t presentUploadsApplied = 0;
    // The transform matching's (transform_matching.cpp). The world matrices of groups matched by
    // id, as (group id, world matrix) in id order, equal ids in recording order; the world
    // matrices without a group; whether the two are built for what the workload holds.
    std::vector<std::pair<std::int32_t, std::uint32_t>> transformGroupMap;
    std::vector<std::uint32_t> transformResetList;
    bool transformGroupsCollected = false;
    bool sceneLightsAppended = false;  // to the projections of kind 1, by a frame state

    /// The world vectors from the presentation history's entries; false, changing nothing, when
    /// the workload has no history frame or one with another number of entries.
    bool applyHistoryWorlds(float second, float weight);
    /// The same from the frame matcher's per-call entries, one per world matrix: a call it matched
    /// blends from where it stood in the frame before.
    bool applyCallHistory(const zvk::PresentationHistoryFrame& history, float second, float weight);
    void clearPresentState();

    /// Each range's count becomes its stream's element count; vertexScratch is sized first.
    void updateStreamRanges();
    void markStreamsUploaded();
    void growGPUBuffer(RenderWorker& worker, VertexOutput slot, std::uint64_t needBytes, std::uint32_t flags);
    void growGPUBuffers(RenderWorker& worker);
    /// The streams' new elements, submitted to the uploader (which copies them on its thread).
    /// With ZVK_DIAGNOSTIC_BUFFER_RESERVATION "1" (read once per process) the stream pairs are
    /// first reserved, once per workload.
    void uploadDrawData(RenderWorker& worker, BufferUploader& uploader);
    void uploadDrawData(RenderWorker& worker, BufferUploader& uploader, bool reserve);
    /// The full sync's two matrix uploads: view-projection and world matrices.
    std::vector<BufferUpload> matrixUploads();
    /// The 24 uploads of uploadDrawData from the current ranges; face indices also feed ray
    /// tracing when the device traces rays.
    std::vector<BufferUpload> drawDataUploads(bool raytracing);
    std::size_t vertexCount() const { return drawData.worldIndices.size(); }

    void reset(std::uint64_t newIdentifier);
    /// Reuses the last pair when it is empty (false), else appends one (true); the chosen pair
    /// is reset and takes the images.
    bool addFramebufferPair(std::uint32_t colorAddress, std::uint8_t colorFormat, std::uint8_t colorSize,
                            std::uint16_t colorWidth, std::uint32_t depthAddress);
    std::int32_t currentPairIndex() const;
    // The frame submission's batch questions (full_sync.cpp).
    /// Two pairs whose loads read nothing the first pair draws.
    bool loadsAvoidFirstPair(FramebufferManager& framebufferManager) const;
    /// A depth clear drawn as a 16-bit fill, then a pair that uses it as depth.
    bool canBatchNativeDepth(FramebufferManager& framebufferManager) const;
    bool isCpuShadowWorkload() const;
    FramebufferPair& currentPair() { return framebufferPairs[static_cast<std::size_t>(currentPairIndex())]; }
};

/// What the render thread needs of presentation: the application implements it over its shared
/// present state and present queue. Every call comes from the render thread except `wake`.
class WorkloadPresentation {
public:
    virtual ~WorkloadPresentation() = default;
    /// Returns once the present id was presented, presentation stopped or `stopped()` holds.
    virtual void waitForPresented(std::uint64_t presentId, const std::function<bool()>& stopped) = 0;
    /// The workload's frame parameters from the current configuration and swap chain; publishes
    /// the output scale and target rate. True when the presentation targets are to be discarded
    /// first (a changed swap-chain size or configuration asked for it).
    virtual bool frameParameters(std::uint32_t viWidth, std::uint32_t viHeight, PresentTargetParams& out) = 0;
    /// Bit 0 vsync requested, bit 1 unlimited frame rate.
    virtual std::uint32_t presentationFlags() = 0;
    /// The display slots the presenter reads.
    virtual DisplaySlotExchange& displaySlots() = 0;
    /// The workload is done: the configuration it read counts as applied.
    virtual void workloadDone() = 0;
    /// Wakes a `waitForPresented` so that it sees `stopped()`.
    virtual void wake() = 0;
    /// True, with the configured value, when the configuration changed since the last workload.
    virtual bool idleWorkChanged(bool& active) = 0;
};

/// Hands Workloads from the display-list thread to the render thread, which records each into the
/// presentation targets. The writer fills only the entry at writeCursor and never advances onto
/// barrierCursor, the entry the render thread released last and may still read; the entries
/// between them are queued or being rendered.
struct WorkloadQueue {
    static constexpr std::int32_t workloadCount = 5;
    static constexpr std::uint32_t timerHistoryLength = 120;

    /// What set-up links; the application owns all of it.
    struct External {
        rhi::RenderDevice* device = nullptr;
        RenderWorker* worker = nullptr;  // "Workload Graphics"
        std::array<BufferUploader*, 3> uploaders{};  // texture parameters, then the two set-up uploaders
        WorkloadPresentation* presentation = nullptr;
        SharedRenderState* sharedRenderState = nullptr;
        RasterShaderCache* rasterShaderCache = nullptr;
        TextureCache* textureCache = nullptr;
        const ShaderLibrary* shaderLibrary = nullptr;
        std::uint32_t graphicsAPI = 4;  // 0 Direct3D 12, 1 Vulkan, 4 before set-up
    };

    std::array<Workload, workloadCount> workloads;
    std::int32_t threadCursor = 0;
    std::int32_t writeCursor = 0;
    std::int32_t barrierCursor = workloadCount - 1;
    std::mutex cursorMutex;
    std::condition_variable cursorCondition;
    std::uint64_t processedWorkloadId = 0;  // the last workload whose first display frame was rendered
    std::mutex processedMutex;
    std::condition_variable processedCondition;
    std::uint64_t lastPresentId = 0;  // of the last workload that opened a display slot
    /// The workload render of each display frame; tests replace it.
    void (*workloadRender)(WorkloadQueue&, const PresentRecording&) = recordFramebufferPairs;
    std::mutex workloadMutex;  // held by the render thread for the whole of one workload
    bool idleWorkActive = false;  // the idle thread dispatches while it is set
    std::mutex idleMutex;
    std::condition_variable idleCondition;
    /// Set by set-up before the threads start. Without them nothing reads the ring, and the
    /// writer moves on at once.
    std::atomic<bool> running{false};
    WorkloadPresentation* presentation = nullptr;
    rhi::RenderDevice* device = nullptr;
    std::uint32_t graphicsAPI = 4;
    std::array<FrameState, 2> frameStates;
    std::uint32_t previousState = 1;
    std::uint32_t currentState = 0;
    FrameTimer matchingTimer{timerHistoryLength};  // milliseconds of transform matching per workload
    FrameTimer workloadTimer{timerHistoryLength};  // milliseconds per workload
    /// The render thread's display-frame cadence, carried from workload to workload.
    CadenceState cadence;
    /// Steady-clock nanoseconds of the render thread's timing; null: the steady clock. Tests
    /// decide it.
    std::int64_t (*clock)() = nullptr;
    /// The display slots without a presentation (the harness, tests), and the private slot of
    /// workloads that are not shown as game frames.
    DisplaySlotExchange ownSlots;
    DisplaySlot localSlot;

    // The presentation side's recording (pair_recording.cpp). Set-up points them at its own
    // parts and the application's; tests and the harness may set them themselves.
    RenderWorker* renderWorker = nullptr;
    BufferUploader* textureParameterUploader = nullptr;
    BufferUploader* firstUploader = nullptr;   // uploaders the presentation side may have used
    BufferUploader* secondUploader = nullptr;  // for the frame
    SharedRenderState* sharedRenderState = nullptr;
    RasterShaderCache* rasterShaderCache = nullptr;
    TextureCache* textureCache = nullptr;
    const ShaderLibrary* shaderLibrary = nullptr;
    std::uint32_t shadowWord = 0;
    std::mutex recordingMutex;  // held while recording on the worker; the idle thread only tries it
    // The inspector's "Ubershaders Only" and "Ubershaders Visible" switches (the frame flag tints
    // uber-drawn pixels): written by the overlay's thread, read through std::atomic_ref.
    std::uint8_t ubershadersOnly = 0;
    std::uint8_t frameFlag = 0;
    FramebufferRenderer* framebufferRenderer = nullptr;
    FramebufferStorageCache* framebufferStorageCache = nullptr;
    /// Projection, world, tile and look-at, in upload order.
    std::array<TransformUploadSlot, 4> transformUploadSlots;
    VertexProcessingPass* vertexProcessing = nullptr;
    VertexProcessingPass* secondVertexProcessing = nullptr;
    std::unique_ptr<RenderTarget> dummyDepthTarget;  // for pairs without a depth image
    std::unique_ptr<rhi::RenderQueryPool> timestampQueryPool;  // two entries
    TemporaryTexturePool temporaryTextures;
    FrameTimer recordingTimer{timerHistoryLength};
    FrameTimer gpuTimer{timerHistoryLength};  // milliseconds per recorded workload

    WorkloadQueue();
    /// Stops and joins the threads first: a writer blocked on the ring and every waiter return.
    ~WorkloadQueue();
    WorkloadQueue(const WorkloadQueue&) = delete;
    WorkloadQueue& operator=(const WorkloadQueue&) = delete;

    /// Creates the render thread's own parts, links the rest and starts the render thread, then
    /// the idle thread.
    void setup(const External& links);
    /// Starts the render thread over what is linked.
    void start();
    void setIdleWorkActive(bool active);
    /// Whether the idle thread keeps `device` busy when the configuration asks for it: not on a
    /// device that renders on the processor, which has no clocks to keep up and whose every
    /// keepalive submission wakes its thread pools, taking the processor from the game and the frames.
    static bool idleWorkWanted(bool configured, const rhi::RenderDevice* device);
    /// Clears `running` and wakes every wait on the queue: a blocked writer moves on, waiters
    /// return and the render thread ends after its current step.
    void stop();
    /// Hands the Workload under the write cursor to the render thread and moves on; waits while
    /// the next entry is the barrier. Stopped, it moves on at once.
    void advanceToNextWorkload();
    /// The entry written last: 4 while writeCursor is 0.
    std::int32_t lastWrittenIndex() const { return (writeCursor + workloadCount - 1) % workloadCount; }
    /// The id of the workload handed on last, 0 before the first; read on the writer's thread.
    std::uint64_t lastWrittenWorkloadId() const {
        return workloads[static_cast<std::size_t>(lastWrittenIndex())].submissionId;
    }
    /// The render thread takes the last written workload again at once.
    void skipToLatest();
    /// Returns once the workload's first display frame was rendered, or the queue stopped.
    void waitForProcessed(std::uint64_t workloadId);
    /// Returns once the workload in progress, if any, is finished.
    void syncWithRenderThread();
    /// The render thread ("Kiln Workload") and the idle thread ("Kiln Idle").
    void threadLoop();
    void idleThreadLoop();
    /// One workload of the render thread, from its frame parameters to its release.
    void renderWorkload(std::int32_t index);
    std::int64_t nowNanoseconds() const;
    /// Forgets every presentation framebuffer and target; the next workload loads them afresh.
    void discardPresentationTargets();
    /// After a multisampling change, while the render thread holds no workload: drops the
    /// framebuffers bound to the old targets, the owned depth target and the framebuffer
    /// renderer's textures, all made for the old sample count.
    void resetRenderTargets();
    Workload& current() { return workloads[static_cast<std::size_t>(writeCursor)]; }

private:
    /// What set-up creates for the render thread, released before the links it was made from.
    struct OwnedParts;
    std::unique_ptr<OwnedParts> m_parts;
    // Declared last: joined by the destructor before anything they use goes away.
    std::thread m_renderThread;
    std::thread m_idleThread;
};

}  // namespace Kiln
