/*
 * Tracks the geometry state that display list commands set: matrices, viewports, lights, fog,
 * modes and transform groups. Commands carry segmented addresses, which are resolved through the
 * segment table and bounds-checked before guest memory is read; a failed read leaves the state as
 * it was. Matrices, viewports, modes and groups live in fixed stacks whose size never falls below
 * one, and setters write to the top entry. Many changes only raise a flag or a dirty bit for later
 * work, while other modes and image addresses go straight to the RDP. setGBIConstants must run
 * before matrix commands, as it supplies the bits they test.
 */
#include "render/core/rsp.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/core/gbi.h"
#include "render/core/rdp.h"
#include "render/core/state.h"

namespace Kiln {

namespace {

// Index of a stack's top entry. The size must be at least 1; the pop methods keep it there.
std::size_t top(std::int32_t size) { return static_cast<std::size_t>(size - 1); }

// A guest 16-bit value of a host-order word image: the first of each pair sits in the high half.
std::int16_t guestHalf(const std::uint8_t* words, std::size_t index) {
    // Index 5 reads word 2 (bytes 8 to 11) and, being odd, takes its low half; index 4 takes the
    // high half of the same word.
    std::uint32_t word = 0;
    std::memcpy(&word, words + (index / 2) * 4, 4);
    return static_cast<std::int16_t>(index % 2 == 0 ? word >> 16 : word & 0xFFFF);
}

// The 64 bytes are taken as host floats without conversion, unlike the fixed-point words that
// matrix decodes.
Matrix floatMatrix(const std::uint8_t* bytes) {
    Matrix m;
    std::memcpy(m.data(), bytes, sizeof(Matrix));
    return m;
}

}  // namespace

// reset does not touch the bits that setGBIConstants fills in, so those have to be set separately.
RSP::RSP(State& owner) : state(owner) { reset(); }

void RSP::reset() {
    modelViewStackSize = projectionStackSize = viewportStackSize = otherModeStackSize = geometryModeStackSize = 1;
    modelViewStack[0] = {};
    viewStack[0] = {};
    perspectiveStack[0] = {};
    projectionStack[0] = {};
    inverseProjectionStack[0] = {};
    for (auto& vertex : vertices) {
        vertex.fill(0);
    }
    vertexIndices.fill(0);
    usedVertices.reset();
    vertexGenerations.fill(0);
    for (RSPLight& light : lights) {
        light.fill(0);
    }
    lightCount = 0;
    fogRecordIndex = firstLightRecord = lightRecordCount = lookAtRecordIndex = 0;
    textureTile = textureLevels = textureOn = 0;
    textureScaleS = textureScaleT = 0;
    fogMultiplier = fogOffset = 0.0f;
    segments.fill(0);
    lookAtX = {};
    lookAtY = {};
    modelViewProjection = {};
    clipRatios = {1, 1, -1, -1};
    currentProjection = -1;
    fogChanged = 1;
    lookAtChanged = 1;
    lightsChanged = modelViewChanged = modelViewProjectionForced = projectionChanged = inverseProjectionValid =
        viewportChanged = 0;
    // The low word comes first in the initializer, so the high word gets 0x00080CFF; setOtherMode
    // uses the same order.
    otherModeStack[0] = {0, 0x00080CFF};
    geometryModeStack[0] = 0x00800000;
    setDefaultState();
}

void RSP::setDefaultState() {
    vertexTestMode = 0;
    vertexTestIndex = 0;
    viewportOrigin = 0x800;
    viewportOffsetX = viewportOffsetY = 0;
    viewportOrigins[0] = 0x800;
    for (auto* stack : {&worldGroupStack, &projectionGroupStack}) {
        (*stack)[0].identifier = 0xFFFFFFFF;
        std::copy(defaultGroupSettings.begin(), defaultGroupSettings.end(), (*stack)[0].settings);
    }
    worldGroupStackSize = projectionGroupStackSize = 1;
    // Changed, so that the first world matrix and the first projection record the default entry
    // of their own stack: otherwise their record index 0 would name no record of the workload,
    // or the other stack's first one.
    worldGroupChanged = projectionGroupChanged = 1;
    worldGroupRecordIndex = projectionGroupRecordIndex = 0;
    for (Matrix* m : {&viewSideTransform, &projectionSideTransform, &worldSideTransform, &inverseViewSideTransform,
                      &inverseProjectionSideTransform, &inverseWorldSideTransform}) {
        *m = identityMatrix();
    }
    lightDirectionMatrix = identityMatrix();
    // Clearing the last row leaves directions without a translation part, the same form
    // loadSideTransform produces.
    lightDirectionMatrix[3] = {};
    vertexSourceAddresses.fill(0);
    vertexSourceBases.fill(0);
    vertexSourceEnabled.fill(0);
    vertexSourceFlag = 0;
}

// Bits 24 to 27 pick the segment and the low 24 bits are the offset: with segment 6 at 0x00200000,
// 0x06001004 becomes 0x00201004. With extended addressing, an address with its top bit set is
// already resolved and passes unchanged.
std::uint32_t RSP::resolveSegmented(std::uint32_t address) const {
    if (state.extendedAddressing != 0 && (address & 0x80000000u) != 0) {
        return address;
    }
    return (address & 0xFFFFFF) + segments[(address >> 24) & 0xF];
}

// Gives an offset into guest memory, where resolveSegmented gives an address. Extended addresses
// lose their top bit, before or after the segment is added, and keep all the others.
std::uint32_t RSP::fromSegmented(std::uint32_t address) const {
    const bool extended = state.extendedAddressing != 0;
    if (extended && (address & 0x80000000u) != 0) {
        return address - 0x80000000u;
    }
    const std::uint32_t resolved = (address & 0xFFFFFF) + segments[(address >> 24) & 0xF];
    if (extended && (resolved & 0x80000000u) != 0) {
        return resolved - 0x80000000u;
    }
    // An ordinary address is cut to 24 bits and rounded down to 8 bytes: 0x00201004 becomes
    // 0x00201000.
    return resolved & 0xFFFFF8;
}

const std::uint8_t* RSP::getRDRAMPointer(std::uint32_t offset, std::size_t length) const {
    // Checking the offset first keeps the subtraction from wrapping. With 0x400000 bytes of
    // memory, offset 0x3FFFF0 leaves 16, so a 64-byte read gives null.
    if (state.rdram == nullptr || offset > state.rdramSize || length > state.rdramSize - offset) {
        return nullptr;
    }
    return state.rdram + offset;
}

void RSP::matrix(std::uint32_t address, std::uint8_t params) {
    const std::uint8_t* bytes = getRDRAMPointer(fromSegmented(address), 64);
    if (bytes == nullptr) {
        return;
    }
    // Copied into aligned words first, since the source is only a byte pointer.
    std::uint32_t words[16];
    std::memcpy(words, bytes, sizeof(words));
    applyMatrix(decodeFixedMatrix(words), address, params);
}

void RSP::matrixFloat(std::uint32_t address, std::uint8_t params) {
    if (const std::uint8_t* bytes = getRDRAMPointer(fromSegmented(address), 64); bytes != nullptr) {
        applyMatrix(floatMatrix(bytes), address, params);
    }
}

// Loads or multiplies a matrix into the top of the projection or model-view stack. The flag bits
// are variables because their values come from the active GBI. The push bit matters only for
// model-view; projections are pushed through pushProjection.
void RSP::applyMatrix(const Matrix& m, std::uint32_t segmentedAddress, std::uint8_t params) {
    if ((params & projectionFlag) != 0) {
        const std::size_t e = top(projectionStackSize);
        if ((params & loadFlag) != 0) {
            projectionStack[e] = m;
            // The view and perspective parts are kept next to the full projection. A loaded matrix
            // that already contains a view is split into both; otherwise it counts as pure
            // perspective with an identity view.
            if (hasFoldedView(m)) {
                const SplitProjection split = splitProjection(m);
                viewStack[e] = split.view;
                perspectiveStack[e] = split.perspective;
            } else {
                perspectiveStack[e] = m;
                viewStack[e] = identityMatrix();
            }
        } else {
            projectionStack[e] = multiplyMatrix(m, projectionStack[e]);
            // A multiplied affine matrix, such as a camera placed on top of a perspective, belongs
            // to the view part. Anything else goes to the perspective part, as does an identity,
            // which changes neither.
            if (!isAffineMatrix(m) || isIdentityMatrix(m)) {
                perspectiveStack[e] = multiplyMatrix(m, perspectiveStack[e]);
            } else {
                viewStack[e] = multiplyMatrix(m, viewStack[e]);
            }
        }
        projectionSegmentAddresses[e] = segmentedAddress;
        // The physical address is resolved now, because the segment table may change before the
        // address is used.
        projectionPhysicalAddresses[e] = fromSegmented(segmentedAddress);
        projectionChanged = 1;
        inverseProjectionValid = 0;
    } else {
        // The old top is duplicated first, so a multiply below builds on the parent's matrix. On a
        // full stack the push is dropped and the current top is overwritten.
        if ((params & pushFlag) != 0 && modelViewStackSize < modelViewCapacity) {
            modelViewStack[static_cast<std::size_t>(modelViewStackSize)] = modelViewStack[top(modelViewStackSize)];
            modelViewStackSize++;
        }
        const std::size_t t = top(modelViewStackSize);
        modelViewStack[t] = (params & loadFlag) != 0 ? m : multiplyMatrix(m, modelViewStack[t]);
        modelViewSegmentAddresses[t] = segmentedAddress;
        modelViewPhysicalAddresses[t] = fromSegmented(segmentedAddress);
    }
    // Set for projection changes too, not only for model-view ones.
    modelViewChanged = 1;
}

// Replaces the combined matrix directly and leaves both stacks alone.
void RSP::forceMatrix(std::uint32_t address) {
    const std::uint8_t* bytes = getRDRAMPointer(fromSegmented(address), 64);
    if (bytes == nullptr) {
        return;
    }
    std::uint32_t words[16];
    std::memcpy(words, bytes, sizeof(words));
    modelViewProjection = decodeFixedMatrix(words);
    // Withdraws any pending model-view change; the next matrix command or pop raises the flag
    // again.
    modelViewChanged = 0;
    modelViewProjectionForced = 1;
}

void RSP::popMatrix(std::uint32_t count) {
    // A count larger than the stack stops at the bottom entry, and the flag is raised only when
    // something was popped.
    for (std::uint32_t i = 0; i < count && modelViewStackSize > 1; i++) {
        modelViewStackSize--;
        modelViewChanged = 1;
    }
}

// Every parallel array is copied, so the new top equals the old one and no change flag is needed.
// A full stack ignores the push.
void RSP::pushProjection() {
    if (projectionStackSize >= projectionCapacity) {
        return;
    }
    const auto next = static_cast<std::size_t>(projectionStackSize);
    const std::size_t t = next - 1;
    viewStack[next] = viewStack[t];
    perspectiveStack[next] = perspectiveStack[t];
    projectionStack[next] = projectionStack[t];
    inverseProjectionStack[next] = inverseProjectionStack[t];
    projectionSegmentAddresses[next] = projectionSegmentAddresses[t];
    projectionPhysicalAddresses[next] = projectionPhysicalAddresses[t];
    projectionStackSize++;
}

void RSP::popProjection() {
    if (projectionStackSize > 1) {
        projectionStackSize--;
        modelViewChanged = 1;
        projectionChanged = 1;
        inverseProjectionValid = 0;
    }
}

// Reads one of the two side matrices and rebuilds everything derived from them. slot refers to the
// view or the projection member, so it has to be stored before the product below reads both.
void RSP::loadSideTransform(std::uint32_t address, Matrix& slot, Matrix& inverseSlot) {
    const std::uint8_t* bytes = getRDRAMPointer(fromSegmented(address), 64);
    if (bytes == nullptr) {
        return;
    }
    slot = floatMatrix(bytes);
    inverseSlot = invertMatrix(slot);
    worldSideTransform = multiplyMatrix(viewSideTransform, projectionSideTransform);
    lightDirectionMatrix = worldSideTransform;
    lightDirectionMatrix[3] = {};
    inverseWorldSideTransform = invertMatrix(worldSideTransform);
    // Lights and look-at vectors are marked along with the matrices, because the light direction
    // matrix was rebuilt as well.
    projectionChanged = modelViewChanged = lightsChanged = lookAtChanged = 1;
}

void RSP::setViewSideTransform(std::uint32_t address) {
    loadSideTransform(address, viewSideTransform, inverseViewSideTransform);
}

void RSP::setProjectionSideTransform(std::uint32_t address) {
    loadSideTransform(address, projectionSideTransform, inverseProjectionSideTransform);
}

// Reads eight 16-bit values: scale in 0 to 2, translation in 4 to 6. X and Y are in quarter units,
// so 640 becomes 160; Z is divided by 1024, so 511 becomes about 0.499.
void RSP::applyViewport(std::uint32_t address, std::uint16_t origin, std::int16_t offsetX, std::int16_t offsetY) {
    const std::uint8_t* bytes = getRDRAMPointer(fromSegmented(address), 16);
    if (bytes == nullptr) {
        return;
    }
    const auto value = [bytes](std::size_t index) { return static_cast<float>(guestHalf(bytes, index)); };
    ViewportRecord& v = viewportStack[top(viewportStackSize)];
    v.scale[0] = value(0) / 4.0f;
    v.scale[1] = value(1) / 4.0f;
    v.scale[2] = value(2) / 1024.0f;
    // The origin and the offset are applied in the guest's quarter units, before the division: an
    // offset of 8 moves the viewport by 2.
    v.translation[0] =
        static_cast<float>(state.rdp->applyOrigin(guestHalf(bytes, 4), origin) + std::int32_t{offsetX}) / 4.0f;
    v.translation[1] = static_cast<float>(std::int32_t{guestHalf(bytes, 5)} + offsetY) / 4.0f;
    v.translation[2] = value(6) / 1024.0f;
    viewportOrigins[top(viewportStackSize)] = origin;
    viewportChanged = 1;
}

void RSP::setViewport(std::uint32_t address) {
    // The offsets are stored unsigned; the casts bring back the sign, so 0xFFFC is -4 again.
    applyViewport(address, viewportOrigin, static_cast<std::int16_t>(viewportOffsetX),
                  static_cast<std::int16_t>(viewportOffsetY));
}

// Uses the given origin and offsets for this viewport only; the ones stored by setViewportAlign
// stay.
void RSP::setViewportAligned(std::uint32_t address, std::uint16_t origin, std::int16_t offsetX, std::int16_t offsetY) {
    applyViewport(address, origin, offsetX, offsetY);
}

// Affects later setViewport calls; the viewport already on the stack is not recomputed.
void RSP::setViewportAlign(std::uint16_t origin, std::int16_t offsetX, std::int16_t offsetY) {
    viewportOrigin = origin;
    viewportOffsetX = static_cast<std::uint16_t>(offsetX);
    viewportOffsetY = static_cast<std::uint16_t>(offsetY);
}

void RSP::pushViewport() {
    if (viewportStackSize < modeCapacity) {
        const auto next = static_cast<std::size_t>(viewportStackSize);
        viewportStack[next] = viewportStack[next - 1];
        // The origin travels with its viewport, so a pop brings back both.
        viewportOrigins[next] = viewportOrigins[next - 1];
        viewportStackSize++;
    }
}

void RSP::popViewport() {
    if (viewportStackSize > 1) {
        viewportStackSize--;
        viewportChanged = 1;
    }
}

void RSP::setClipRatio(std::uint32_t index, std::int16_t value) {
    if (index < clipRatios.size()) {
        clipRatios[index] = value;
        // Clip ratios have no flag of their own and share the viewport's.
        viewportChanged = 1;
    }
}

void RSP::setLight(std::uint32_t index, std::uint32_t address) {
    if (index >= lights.size()) {
        return;
    }
    if (const std::uint8_t* bytes = getRDRAMPointer(fromSegmented(address), 16); bytes != nullptr) {
        std::memcpy(lights[index].data(), bytes, 16);
        lightsChanged = 1;
    }
}

// The color is written to the first two words of the light, its two color copies; the direction
// bytes from 8 on stay.
void RSP::setLightColor(std::uint32_t index, std::uint32_t rgba) {
    if (index >= lights.size()) {
        return;
    }
    std::memcpy(lights[index].data(), &rgba, 4);
    std::memcpy(lights[index].data() + 4, &rgba, 4);
    lightsChanged = 1;
}

void RSP::setLightCount(std::uint32_t count) {
    // Clamped while still unsigned, so a huge count cannot turn negative in the signed field.
    lightCount = static_cast<std::int32_t>(std::min<std::uint32_t>(count, maxLightCount));
    lightsChanged = 1;
}

void RSP::setLookAt(std::uint32_t direction, std::uint32_t address) {
    const std::uint8_t* bytes = getRDRAMPointer(fromSegmented(address), 16);
    if (bytes == nullptr) {
        return;
    }
    RSPLight light;
    std::memcpy(light.data(), bytes, 16);
    // The direction is three signed bytes: 0, 0x81, 0 reads as (0, -127, 0) and normalizes to (0,
    // -1, 0).
    Float3 v = {static_cast<float>(static_cast<std::int8_t>(lightByte(light, 8))),
                static_cast<float>(static_cast<std::int8_t>(lightByte(light, 9))),
                static_cast<float>(static_cast<std::int8_t>(lightByte(light, 10)))};
    // A zero vector is stored as it is, since dividing by its length would give NaN.
    if (v[0] != 0.0f || v[1] != 0.0f || v[2] != 0.0f) {
        const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (float& c : v) {
            c /= length;
        }
    }
    (direction == 1 ? lookAtY : lookAtX) = v;
    lookAtChanged = 1;
}

// Takes the vectors as given, without the normalizing that setLookAt does.
void RSP::setLookAtDirections(const Float3& x, const Float3& y) {
    lookAtX = x;
    lookAtY = y;
    lookAtChanged = 1;
}

void RSP::setFog(std::int16_t multiplier, std::int16_t offset) {
    fogMultiplier = multiplier;
    fogOffset = offset;
    fogChanged = 1;
}

void RSP::setGeometryMode(std::uint32_t bits) {
    geometryModeStack[top(geometryModeStackSize)] |= bits;
    state.markDirty(DirtyBit::GeometryMode);
}

void RSP::clearGeometryMode(std::uint32_t bits) {
    geometryModeStack[top(geometryModeStackSize)] &= ~bits;
    state.markDirty(DirtyBit::GeometryMode);
}

// clearMask holds the bits to keep, not those to clear: mode 0x5 with mask 0x4 and setBits 0x2
// becomes 0x6.
void RSP::modifyGeometryMode(std::uint32_t clearMask, std::uint32_t setBits) {
    std::uint32_t& mode = geometryModeStack[top(geometryModeStackSize)];
    mode = setBits | (clearMask & mode);
    state.markDirty(DirtyBit::GeometryMode);
}

void RSP::pushGeometryMode() {
    if (geometryModeStackSize < modeCapacity) {
        geometryModeStack[static_cast<std::size_t>(geometryModeStackSize)] = geometryModeStack[top(geometryModeStackSize)];
        geometryModeStackSize++;
    }
}

void RSP::popGeometryMode() {
    if (geometryModeStackSize > 1) {
        geometryModeStackSize--;
        state.markDirty(DirtyBit::GeometryMode);
    }
}

// The RDP gets both words at once, so each change of the top entry, pops included, has to end
// here.
void RSP::forwardOtherMode() {
    const OtherMode& mode = otherMode();
    state.rdp->setOtherMode(mode.high, mode.low);
}

void RSP::setOtherMode(std::uint32_t high, std::uint32_t low) {
    otherModeStack[top(otherModeStackSize)] = {low, high};
    forwardOtherMode();
}

namespace {

// data must already be shifted into place, as it is not masked: word 0xABCD with length 4, shift 8
// and data 0x500 gives 0xA5CD. The 64-bit mask keeps a length or shift of 32 defined, where a
// 32-bit shift would not be.
std::uint32_t replaceField(std::uint32_t word, std::uint32_t length, std::uint32_t shift, std::uint32_t data) {
    const std::uint64_t mask = ((std::uint64_t{1} << std::min<std::uint32_t>(length, 32)) - 1) << std::min<std::uint32_t>(shift, 32);
    return data | (word & ~static_cast<std::uint32_t>(mask));
}

}  // namespace

void RSP::setOtherModeH(std::uint32_t length, std::uint32_t shift, std::uint32_t data) {
    OtherMode& mode = otherModeStack[top(otherModeStackSize)];
    mode.high = replaceField(mode.high, length, shift, data);
    forwardOtherMode();
}

void RSP::setOtherModeL(std::uint32_t length, std::uint32_t shift, std::uint32_t data) {
    OtherMode& mode = otherModeStack[top(otherModeStackSize)];
    mode.low = replaceField(mode.low, length, shift, data);
    forwardOtherMode();
}

void RSP::pushOtherMode() {
    if (otherModeStackSize < modeCapacity) {
        // The copy equals the old top, so the RDP needs no update until a pop or a change.
        otherModeStack[static_cast<std::size_t>(otherModeStackSize)] = otherModeStack[top(otherModeStackSize)];
        otherModeStackSize++;
    }
}

void RSP::popOtherMode() {
    if (otherModeStackSize > 1) {
        otherModeStackSize--;
        forwardOtherMode();
    }
}

void RSP::setTexture(std::uint8_t tile, std::uint8_t levels, std::uint8_t on, std::uint16_t scaleS,
                     std::uint16_t scaleT) {
    textureTile = tile;
    // The command counts levels beyond the first, so 0 is stored as 1.
    textureLevels = static_cast<std::uint8_t>(levels + 1);
    textureOn = on;
    textureScaleS = scaleS;
    textureScaleT = scaleT;
}

void RSP::setNoNearClipping(std::uint8_t on) {
    if (on != noNearClipping) {
        // Draws gathered so far belong to the old setting and must be flushed before it changes.
        // An unchanged value returns without splitting the draw call.
        state.flushDrawCall();
        noNearClipping = on;
    }
}

// Copies the active GBI's bit values, which differ between microcodes, so that applyMatrix can
// test them directly.
void RSP::setGBIConstants(GBI& gbi) {
    noNearClipping = gbi.flags.noNearClipping ? 1 : 0;
    cullBothMask = gbi.constant(GBIConstant::CullBoth);
    cullFrontBit = gbi.constant(GBIConstant::CullFront);
    projectionFlag = gbi.constant(GBIConstant::MatrixProjection);
    loadFlag = gbi.constant(GBIConstant::MatrixLoad);
    pushFlag = gbi.constant(GBIConstant::MatrixPush);
    smoothShadingBit = gbi.constant(GBIConstant::ShadingSmooth);
}

void RSP::setColorImage(std::uint8_t format, std::uint8_t size, std::uint16_t width, std::uint32_t address) {
    // Image addresses go through resolveSegmented, so they keep their low bits instead of being
    // rounded to 8 bytes.
    state.rdp->setColorImage(format, size, width, resolveSegmented(address));
}

void RSP::setDepthImage(std::uint32_t address) { state.rdp->setDepthImage(resolveSegmented(address)); }

void RSP::setTextureImage(std::uint8_t format, std::uint8_t size, std::uint16_t width, std::uint32_t address) {
    state.rdp->setTextureImage(format, size, width, resolveSegmented(address));
}

// Works in two ways: normally it sets the top group for matrices to come, but with both edit flags
// it rewrites groups already recorded in the current workload, and id is then the address of a
// matrix.
void RSP::setTransformGroup(std::uint32_t id, bool push, bool projection, const Settings& settings, bool editA,
                            bool editB) {
    if (!(editA && editB)) {
        auto& stack = projection ? projectionGroupStack : worldGroupStack;
        std::int32_t& size = projection ? projectionGroupStackSize : worldGroupStackSize;
        // The new entry needs no copy of the old top, as identifier and settings are both
        // overwritten. On a full stack the push replaces the top.
        if (push && size < groupCapacity) {
            size++;
        }
        TransformGroup& group = stack[top(size)];
        group.identifier = id;
        std::copy(settings.begin(), settings.end(), group.settings);
        (projection ? projectionGroupChanged : worldGroupChanged) = 1;
        return;
    }
    if (state.workloadQueue == nullptr) {
        return;
    }
    Workload& workload = state.currentWorkload();
    DrawData& data = workload.drawData;
    // One matrix address may have been recorded several times in the workload, so every match is
    // visited.
    const auto [first, last] = workload.matrixAddresses.equal_range(fromSegmented(id));
    for (auto it = first; it != last; ++it) {
        const std::uint32_t index = it->second;
        const std::vector<std::uint32_t>* groups = nullptr;
        if (projection && index < data.projectionGroupIndices.size()) {
            groups = &data.projectionGroupIndices;
        } else if (index < data.worldGroupIndices.size()) {
            groups = &data.worldGroupIndices;
        }
        if (groups == nullptr) {
            continue;
        }
        const std::uint32_t groupIndex = (*groups)[index];
        // Only groups whose settings hold 1 at index 12 accept the edit. The copy replaces that
        // entry too, so the new settings decide whether a later edit is accepted.
        if (groupIndex < data.transformGroups.size() && data.transformGroups[groupIndex].settings[12] == 1) {
            std::copy(settings.begin(), settings.end(), data.transformGroups[groupIndex].settings);
        }
    }
}

void RSP::popTransformGroup(std::uint32_t count, bool projection) {
    std::int32_t& size = projection ? projectionGroupStackSize : worldGroupStackSize;
    // The bottom group is never popped, so there is always a current one.
    for (std::uint32_t i = 0; i < count && size > 1; i++) {
        size--;
        (projection ? projectionGroupChanged : worldGroupChanged) = 1;
    }
}

// The address is stored as given, without segment resolution. A slot out of range is ignored.
void RSP::setVertexSource(std::uint8_t enabled, std::uint32_t slot, std::uint32_t address, std::uint32_t base) {
    if (slot < vertexSourceEnabled.size()) {
        vertexSourceEnabled[slot] = enabled;
        vertexSourceAddresses[slot] = address;
        vertexSourceBases[slot] = base;
    }
}

}  // namespace Kiln
