#pragma once
// The geometry side of the graphics microcode: segments, matrix stacks, viewport, lights, look-at,
// fog, geometry and other modes, texture settings and the transform groups of the frame
// interpolation. Setters store values and raise changed flags; the next vertex load does the work.
// Every guest read goes through getRDRAMPointer, which refuses bytes outside the RDRAM image.

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>

#include "render/core/draw_data.h"
#include "render/core/matrix.h"

namespace Kiln {

class State;
struct GBI;

/// The corner (0 to 2) at which a triangle's screen corners make a right angle with axis-aligned
/// legs of non-zero length, the half of a screen-aligned rectangle; -1 when there is none.
std::int32_t rightAngleCorner(const std::array<Float2, 3>& corners);

class RSP {
public:
    static constexpr std::int32_t modelViewCapacity = 32;
    static constexpr std::int32_t projectionCapacity = 16;
    static constexpr std::int32_t modeCapacity = 16;  // viewport, other-mode and geometry-mode stacks
    static constexpr std::int32_t groupCapacity = 256;
    static constexpr std::int32_t lightSlots = 8;
    static constexpr std::int32_t maxLightCount = lightSlots - 1;  // the ambient light follows the last
    using Settings = std::array<std::uint8_t, 13>;
    static constexpr Settings defaultGroupSettings = {1, 2, 2, 2, 2, 2, 0, 0, 2, 2, 1, 0, 0};

    struct OtherMode {
        std::uint32_t low = 0;
        std::uint32_t high = 0;
    };

    explicit RSP(State& owner);

    /// Before each graphics task: every stack one entry deep, the per-task values cleared, then
    /// the default state. GBI constants and noNearClipping stay.
    void reset();
    /// Also at the start of every frame: viewport alignment, transform groups, side transforms
    /// and vertex sources.
    void setDefaultState();

    std::uint32_t resolveSegmented(std::uint32_t address) const;
    /// A 24-bit, 8-byte-aligned RDRAM offset (or a KSEG0 offset under extended addressing).
    std::uint32_t fromSegmented(std::uint32_t address) const;
    void setSegment(std::uint32_t index, std::uint32_t base) { segments[index & 15] = base; }
    /// The image's bytes [offset, offset + length), or null when they are not all inside it.
    const std::uint8_t* getRDRAMPointer(std::uint32_t offset, std::size_t length) const;

    void matrix(std::uint32_t address, std::uint8_t params);
    void matrixFloat(std::uint32_t address, std::uint8_t params);
    void applyMatrix(const Matrix& m, std::uint32_t segmentedAddress, std::uint8_t params);
    void forceMatrix(std::uint32_t address);
    void popMatrix(std::uint32_t count);
    void pushProjection();
    void popProjection();
    void setViewSideTransform(std::uint32_t address);
    void setProjectionSideTransform(std::uint32_t address);

    void setViewport(std::uint32_t address);
    void setViewportAligned(std::uint32_t address, std::uint16_t origin, std::int16_t offsetX, std::int16_t offsetY);
    void setViewportAlign(std::uint16_t origin, std::int16_t offsetX, std::int16_t offsetY);
    void pushViewport();
    void popViewport();
    /// Indices other than 0 to 3 are ignored.
    void setClipRatio(std::uint32_t index, std::int16_t value);

    /// Indices above 7 are ignored.
    void setLight(std::uint32_t index, std::uint32_t address);
    void setLightColor(std::uint32_t index, std::uint32_t rgba);
    /// Counts above 7 clamp to 7, so the ambient light stays inside the eight slots.
    void setLightCount(std::uint32_t count);
    /// Direction 1 sets lookAtY, any other lookAtX.
    void setLookAt(std::uint32_t direction, std::uint32_t address);
    void setLookAtDirections(const Float3& x, const Float3& y);
    void setFog(std::int16_t multiplier, std::int16_t offset);

    void setGeometryMode(std::uint32_t bits);
    void clearGeometryMode(std::uint32_t bits);
    void modifyGeometryMode(std::uint32_t clearMask, std::uint32_t setBits);
    void pushGeometryMode();
    void popGeometryMode();
    void setOtherMode(std::uint32_t high, std::uint32_t low);
    void setOtherModeH(std::uint32_t length, std::uint32_t shift, std::uint32_t data);
    void setOtherModeL(std::uint32_t length, std::uint32_t shift, std::uint32_t data);
    void pushOtherMode();
    void popOtherMode();
    void setTexture(std::uint8_t tile, std::uint8_t levels, std::uint8_t on, std::uint16_t scaleS, std::uint16_t scaleT);
    void setNoNearClipping(std::uint8_t on);
    void setGBIConstants(GBI& gbi);

    void setColorImage(std::uint8_t format, std::uint8_t size, std::uint16_t width, std::uint32_t address);
    void setDepthImage(std::uint32_t address);
    void setTextureImage(std::uint8_t format, std::uint8_t size, std::uint16_t width, std::uint32_t address);

    /// editRecorded holds only when both switches are set.
    void setTransformGroup(std::uint32_t id, bool push, bool projection, const Settings& settings, bool editA,
                           bool editB);
    void popTransformGroup(std::uint32_t count, bool projection);

    /// Slots above 1 are ignored.
    void setVertexSource(std::uint8_t enabled, std::uint32_t slot, std::uint32_t address, std::uint32_t base);
    void setVertexSourceFlag(std::uint8_t on) { vertexSourceFlag = on; }

    /// Copies `count` 16-byte microcode vertices into slots first ... first + count - 1 and turns
    /// them into Workload vertices; nothing when the slots or the bytes are out of range.
    void loadVertices(std::uint32_t address, std::uint32_t count, std::uint32_t first);
    /// The same for 24-byte vertices carrying their previous position.
    void loadVelocityVertices(std::uint32_t address, std::uint32_t count, std::uint32_t first);
    /// Records the state changed since the last load and appends Workload vertices for the slots
    /// first ... end - 1, read from the raw vertices.
    void transformVertices(std::uint32_t physicalAddress, std::uint32_t first, std::uint32_t end);
    void transformVelocityVertices(std::uint32_t physicalAddress, std::uint32_t first, std::uint32_t end);
    /// Changes one attribute (by its byte offset in the microcode's 40-byte vertex) of the
    /// slot's vertex; a vertex a triangle already used is duplicated first. A slot without a
    /// vertex of the current Workload changes nothing.
    void modifyVertex(std::uint16_t slot, std::uint16_t offset, std::uint32_t value);
    /// The light record of slot `index` as the GPU lights it.
    LightRecord makeLightRecord(std::size_t index, bool pointLightingOn) const;
    /// Whether the slot holds a vertex loaded into the current Workload.
    bool slotLoaded(std::uint32_t slot) const;

    void drawTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c) { addTriangle(a, b, c, false); }
    /// drawTriangle for slots whose vertices the caller has found in the current Workload and
    /// inside every per-vertex vector, so they are not tested again.
    void drawCheckedTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        if ((geometryMode() & cullBothMask) == cullBothMask) {
            return;
        }
        usedVertices[a] = true;
        usedVertices[b] = true;
        usedVertices[c] = true;
        recordTriangle(vertexIndices[a], vertexIndices[b], vertexIndices[c]);
    }
    /// With `workloadIndices` the corners are Workload vertex indices, else vertex slots. A corner
    /// that is no vertex of the current Workload drops the triangle.
    void addTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c, bool workloadIndices);
    /// Whether the triangle completes the open rectangle half into a screen-aligned rectangle.
    bool completesOpenRectangle(const std::array<Float2, 3>& corners) const;
    /// Records the pending draw's triangles before the open half as one draw and the open half as
    /// a draw of its own with quad words 1, 1; the pending draw then takes the closing half, 1, 0.
    void splitOpenRectangle();
    /// Records the changed projection and viewport and starts a projection of `kind` (1
    /// perspective, 2 orthographic) in the current pair.
    void addProjection(std::uint32_t kind);
    /// 1 for a perspective top projection ([3][3] 0 and |[1][1]| above 1e-6), else 2.
    std::uint32_t projectionKind() const;
    void beginVertexTest(std::uint32_t slot);
    void endVertexTest();

    std::uint32_t geometryMode() const { return geometryModeStack[static_cast<std::size_t>(geometryModeStackSize - 1)]; }
    const OtherMode& otherMode() const { return otherModeStack[static_cast<std::size_t>(otherModeStackSize - 1)]; }
    const ViewportRecord& viewport() const { return viewportStack[static_cast<std::size_t>(viewportStackSize - 1)]; }

    State& state;
    std::array<Matrix, modelViewCapacity> modelViewStack{};
    std::array<std::uint32_t, modelViewCapacity> modelViewSegmentAddresses{};
    std::array<std::uint32_t, modelViewCapacity> modelViewPhysicalAddresses{};
    std::int32_t modelViewStackSize = 1;
    std::array<Matrix, projectionCapacity> viewStack{};
    std::array<Matrix, projectionCapacity> perspectiveStack{};
    std::array<Matrix, projectionCapacity> projectionStack{};
    std::array<Matrix, projectionCapacity> inverseProjectionStack{};
    std::array<std::uint32_t, projectionCapacity> projectionSegmentAddresses{};
    std::array<std::uint32_t, projectionCapacity> projectionPhysicalAddresses{};
    std::int32_t projectionStackSize = 1;
    std::uint16_t transformIndex = 0;
    std::uint16_t worldIndex = 0;
    std::uint16_t vertexFogIndex = 0;
    std::uint16_t vertexLightIndex = 0;
    std::uint16_t vertexLookAtIndex = 0;
    std::uint8_t vertexLightCount = 0;
    std::uint8_t projectionChanged = 0;
    std::uint8_t inverseProjectionValid = 0;
    std::uint8_t viewportChanged = 0;
    Matrix modelViewProjection{};
    std::uint8_t modelViewChanged = 0;
    std::uint8_t modelViewProjectionForced = 0;
    std::int32_t currentProjection = -1;
    /// The last triangle when it is half of a screen-aligned rectangle: where it was drawn and its
    /// screen corners, so the next triangle can complete the rectangle.
    struct RectangleHalf {
        std::uint64_t generation = 0;  // 0: none
        std::uint32_t pair = 0;
        std::uint32_t projection = 0;
        std::size_t faceEnd = 0;  // the face index count just after it
        std::array<Float2, 3> corners{};
    };
    RectangleHalf openRectangleHalf;
    std::array<ViewportRecord, modeCapacity> viewportStack{};
    std::int32_t viewportStackSize = 1;
    std::array<std::int16_t, 4> clipRatios = {1, 1, -1, -1};
    std::array<std::array<std::uint32_t, 4>, 256> vertices{};  // raw host-order words
    std::array<std::uint32_t, 256> vertexIndices{};
    std::bitset<256> usedVertices;
    std::array<std::uint64_t, 256> vertexGenerations{};  // the Workload generation of each load; 0 none
    std::array<RSPLight, lightSlots> lights{};
    std::int32_t lightCount = 0;
    std::int32_t fogRecordIndex = 0;
    std::int32_t firstLightRecord = 0;
    std::int32_t lightRecordCount = 0;
    std::int32_t lookAtRecordIndex = 0;
    std::uint8_t fogChanged = 1;
    std::uint8_t lightsChanged = 0;
    std::uint8_t lookAtChanged = 1;
    Float3 lookAtX{};
    Float3 lookAtY{};
    std::array<OtherMode, modeCapacity> otherModeStack{};
    std::int32_t otherModeStackSize = 1;
    std::array<std::uint32_t, modeCapacity> geometryModeStack{};
    std::int32_t geometryModeStackSize = 1;
    std::uint8_t textureTile = 0;
    std::uint8_t textureLevels = 0;
    std::uint8_t textureOn = 0;
    std::uint16_t textureScaleS = 0;
    std::uint16_t textureScaleT = 0;
    float fogMultiplier = 0.0f;
    float fogOffset = 0.0f;
    std::uint8_t noNearClipping = 0;
    std::uint32_t cullBothMask = 0;
    std::uint32_t cullFrontBit = 0;
    std::uint32_t projectionFlag = 0;
    std::uint32_t loadFlag = 0;
    std::uint32_t pushFlag = 0;
    std::uint32_t smoothShadingBit = 0;
    std::array<std::uint32_t, 16> segments{};
    std::uint16_t viewportOrigin = 0x800;
    std::uint16_t viewportOffsetX = 0;
    std::uint16_t viewportOffsetY = 0;
    std::array<std::uint16_t, modeCapacity> viewportOrigins{};
    std::uint8_t vertexTestMode = 0;
    std::uint32_t vertexTestIndex = 0;
    std::array<TransformGroup, groupCapacity> worldGroupStack{};
    std::int32_t worldGroupStackSize = 1;
    std::uint8_t worldGroupChanged = 0;
    std::uint32_t worldGroupRecordIndex = 0;
    std::array<TransformGroup, groupCapacity> projectionGroupStack{};
    std::int32_t projectionGroupStackSize = 1;
    std::uint8_t projectionGroupChanged = 0;
    std::uint32_t projectionGroupRecordIndex = 0;
    Matrix viewSideTransform{};
    Matrix projectionSideTransform{};
    Matrix worldSideTransform{};
    Matrix lightDirectionMatrix{};  // the upper three rows of worldSideTransform
    Matrix inverseViewSideTransform{};
    Matrix inverseProjectionSideTransform{};
    Matrix inverseWorldSideTransform{};
    std::array<std::uint32_t, 2> vertexSourceAddresses{};
    std::array<std::uint32_t, 2> vertexSourceBases{};
    std::array<std::uint8_t, 2> vertexSourceEnabled{};
    std::uint8_t vertexSourceFlag = 0;

private:
    void loadSideTransform(std::uint32_t address, Matrix& slot, Matrix& inverseSlot);
    void applyViewport(std::uint32_t address, std::uint16_t origin, std::int16_t offsetX, std::int16_t offsetY);
    void forwardOtherMode();
    bool prepareLoad(std::uint32_t address, std::uint32_t count, std::uint32_t first, std::size_t stride,
                     std::uint32_t& physicalAddress, const std::uint8_t*& bytes) const;
    void transform(std::uint32_t physicalAddress, std::uint32_t first, std::uint32_t end, bool velocityFormat);
    /// The triangle of Workload vertices a, b, c, each known to be inside the per-vertex vectors.
    void recordTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c);
};

}  // namespace Kiln
