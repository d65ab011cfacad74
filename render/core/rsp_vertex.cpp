// Vertex loads: the raw microcode vertices become Workload vertices, after the world matrix,
// projection, lights, fog and look-at that changed since the last load are recorded once.

#include <algorithm>
#include <cstring>
#include <vector>

#include "render/core/interpreter.h"
#include "render/core/rdp.h"
#include "render/core/rsp.h"
#include "render/core/state.h"

namespace Kiln {

namespace {

// Copies raw vertices into slots and appends their transformed form to the current Workload. The
// load methods check the range, fill the slots and end in transform, which records the state
// marked as changed and then stores, per vertex, the indices of the records in force. The
// per-vertex vectors must grow together, since one index reads them all. A slot finds its vertex
// through vertexIndices, valid while its generation matches the Workload's. modifyVertex edits a
// loaded vertex afterwards, on a copy if the vertex is marked as used.
constexpr std::uint32_t lightingBit = 0x20000;
constexpr std::uint32_t fogBit = 0x10000;
// Contains the lighting bit 0x20000, so texture generation needs lighting switched on as well.
constexpr std::uint32_t textureGenerationBits = 0x60000;
constexpr std::uint32_t linearGenerationBit = 0x80000;
constexpr std::uint32_t pointLightingBit = 0x400000;
constexpr std::size_t vertexBytes = 16;
// Words 0 to 3 form a plain vertex; words 4 and 5 hold the previous x, y and z, laid out like
// words 0 and 1.
constexpr std::size_t velocityVertexBytes = 24;

std::size_t top(std::int32_t size) { return static_cast<std::size_t>(size - 1); }

// Copied instead of read through a cast pointer, so bytes needs no alignment.
std::uint32_t wordAt(const std::uint8_t* bytes, std::size_t index) {
    std::uint32_t word = 0;
    std::memcpy(&word, bytes + index * 4, 4);
    return word;
}

// The halves are signed: 0xFFFE0003 gives -2 here and 3 from low.
std::int16_t high(std::uint32_t word) { return static_cast<std::int16_t>(word >> 16); }
std::int16_t low(std::uint32_t word) { return static_cast<std::int16_t>(word & 0xFFFF); }

// (x, y, z) times the first three rows and columns of m.
Float3 transformDirection(float x, float y, float z, const Matrix& m) {
    Float3 out;
    for (std::size_t c = 0; c < 3; c++) {
        out[c] = x * m[0][c] + y * m[1][c] + z * m[2][c];
    }
    return out;
}

// Row vector times matrix with w taken as 1, so row 3 is added as the translation.
Vector4 transformPoint(const Float3& p, const Matrix& m) {
    Vector4 out;
    for (std::size_t c = 0; c < 4; c++) {
        out[c] = p[0] * m[0][c] + p[1] * m[1][c] + p[2] * m[2][c] + m[3][c];
    }
    return out;
}

// Joins two light bytes into a signed value, upper byte first: 0x01 and 0x02 give 258.
std::int16_t lightHalf(const RSPLight& light, std::size_t guestIndex) {
    return static_cast<std::int16_t>((lightByte(light, guestIndex) << 8) | lightByte(light, guestIndex + 1));
}

}  // namespace

// Checks that the slots exist and the source bytes can be reached; on false the caller must not
// use bytes. first is tested before 256 - first is formed, so the subtraction cannot wrap: from
// slot 250 at most 6 vertices fit.
bool RSP::prepareLoad(std::uint32_t address, std::uint32_t count, std::uint32_t first, std::size_t stride,
                      std::uint32_t& physicalAddress, const std::uint8_t*& bytes) const {
    if (first >= 256 || count > 256 - first || state.workloadQueue == nullptr) {
        return false;
    }
    physicalAddress = fromSegmented(address);
    bytes = getRDRAMPointer(physicalAddress, std::size_t{count} * stride);
    return bytes != nullptr;
}

void RSP::loadVertices(std::uint32_t address, std::uint32_t count, std::uint32_t first) {
    std::uint32_t physical = 0;
    const std::uint8_t* bytes = nullptr;
    if (!prepareLoad(address, count, first, vertexBytes, physical, bytes)) {
        return;
    }
    for (std::uint32_t i = 0; i < count; i++) {
        std::memcpy(vertices[first + i].data(), bytes + std::size_t{i} * vertexBytes, vertexBytes);
    }
    transformVertices(physical, first, first + count);
}

void RSP::loadVelocityVertices(std::uint32_t address, std::uint32_t count, std::uint32_t first) {
    std::uint32_t physical = 0;
    const std::uint8_t* bytes = nullptr;
    if (!prepareLoad(address, count, first, velocityVertexBytes, physical, bytes)) {
        return;
    }
    DrawData& data = state.currentWorkload().drawData;
    for (std::uint32_t i = 0; i < count; i++) {
        const std::uint8_t* vertex = bytes + std::size_t{i} * velocityVertexBytes;
        const std::uint32_t xy = wordAt(vertex, 0);
        const std::uint32_t z = wordAt(vertex, 1);
        const std::uint32_t previousXY = wordAt(vertex, 4);
        const std::uint32_t previousZ = wordAt(vertex, 5);
        // Velocity is the current position minus the previous one: x of 100 after 90 gives 10.
        data.velocities.push_back({static_cast<float>(high(xy) - high(previousXY)),
                                   static_cast<float>(low(xy) - low(previousXY)),
                                   static_cast<float>(high(z) - high(previousZ))});
        data.extraPerVertex.push_back({0.0f, 0.0f});
        std::memcpy(vertices[first + i].data(), vertex, vertexBytes);
    }
    // The velocities and extra values are already appended, so this variant keeps transform from
    // adding a second set.
    transformVelocityVertices(physical, first, first + count);
}

// Works on raw vertices already in the slots; the address serves only to locate them in
// replacement source arrays.
void RSP::transformVertices(std::uint32_t physicalAddress, std::uint32_t first, std::uint32_t end) {
    transform(physicalAddress, first, end, false);
}

void RSP::transformVelocityVertices(std::uint32_t physicalAddress, std::uint32_t first, std::uint32_t end) {
    transform(physicalAddress, first, end, true);
}

// Builds the record of one light from its raw bytes, with colors scaled so that 255 becomes 1. The
// light is a point light when point lighting is on and byte 3 is not 0, otherwise a directional
// one.
LightRecord RSP::makeLightRecord(std::size_t index, bool pointLightingOn) const {
    const RSPLight& light = lights[index];
    LightRecord record{};
    for (std::size_t c = 0; c < 3; c++) {
        record.color[c] = lightByte(light, c) / 255.0f;
        record.colorCopy[c] = lightByte(light, 4 + c) / 255.0f;
    }
    const std::uint8_t kc = lightByte(light, 3);
    if (pointLightingOn && kc != 0) {
        // A point light has a 16-bit position, stored as it is; a directional light has signed
        // bytes that go through lightDirectionMatrix.
        record.position[0] = lightHalf(light, 8);
        record.position[1] = lightHalf(light, 10);
        record.position[2] = lightHalf(light, 12);
        record.attenuation[0] = kc;
        record.attenuation[1] = lightByte(light, 7);
        record.attenuation[2] = lightByte(light, 14);
        return record;
    }
    const Float3 direction = transformDirection(static_cast<std::int8_t>(lightByte(light, 8)),
                                                static_cast<std::int8_t>(lightByte(light, 9)),
                                                static_cast<std::int8_t>(lightByte(light, 10)), lightDirectionMatrix);
    std::memcpy(record.position, direction.data(), sizeof(record.position));
    return record;
}

// Appends the slots first to end - 1 to the Workload. State is recorded before the vertex loop
// because each vertex stores the record indices, and replacement positions are copied in before
// the projection to the screen reads them.
void RSP::transform(std::uint32_t physicalAddress, std::uint32_t first, std::uint32_t end, bool velocityFormat) {
    if (state.workloadQueue == nullptr || first > end || end > 256) {
        return;
    }
    Workload& workload = state.currentWorkload();
    DrawData& data = workload.drawData;
    const std::uint32_t geometry = geometryMode();

    // Comes before the world matrix, whose entry stores this group's record index.
    if (worldGroupChanged != 0) {
        worldGroupRecordIndex = static_cast<std::uint32_t>(data.transformGroups.size());
        data.transformGroups.push_back(worldGroupStack[top(worldGroupStackSize)]);
        worldGroupChanged = 0;
    }

    bool worldRecorded = false;
    if (modelViewChanged != 0) {
        modelViewProjection = multiplyMatrix(modelViewStack[top(modelViewStackSize)], projectionStack[top(projectionStackSize)]);
        modelViewChanged = 0;
        // A newly loaded model view matrix takes the place of a forced combined matrix.
        modelViewProjectionForced = 0;
        worldIndex = static_cast<std::uint16_t>(data.worldMatrices.size());
        data.worldMatrices.push_back(multiplyMatrix(modelViewStack[top(modelViewStackSize)], worldSideTransform));
        worldRecorded = true;
    } else if (modelViewProjectionForced != 0) {
        modelViewProjectionForced = 0;
        const std::size_t p = top(projectionStackSize);
        // The inverse is worked out once and kept until the valid flag is cleared.
        if (inverseProjectionValid == 0) {
            inverseProjectionStack[p] = invertMatrix(projectionStack[p]);
            inverseProjectionValid = 1;
        }
        worldIndex = static_cast<std::uint16_t>(data.worldMatrices.size());
        // With a forced combined matrix the world part is recovered by multiplying with the
        // inverse projection, as (world x projection) x inverse projection leaves world.
        data.worldMatrices.push_back(
            multiplyMatrix(multiplyMatrix(modelViewProjection, inverseProjectionStack[p]), worldSideTransform));
        worldRecorded = true;
    } else if (worldIndex >= data.worldMatrices.size()) {
        // The Workload was reset since the world matrix was recorded: record it again, so that
        // the vertices' world index names a matrix of this Workload. The combined matrix stays.
        worldIndex = static_cast<std::uint16_t>(data.worldMatrices.size());
        data.worldMatrices.push_back(multiplyMatrix(modelViewStack[top(modelViewStackSize)], worldSideTransform));
        worldRecorded = true;
    }
    if (worldRecorded) {
        const std::size_t m = top(modelViewStackSize);
        workload.matrixAddresses.emplace(modelViewPhysicalAddresses[m],
                                         static_cast<std::uint32_t>(data.worldGroupIndices.size()));
        data.worldGroupIndices.push_back(worldGroupRecordIndex);
        data.worldMatrixAddresses.push_back(modelViewSegmentAddresses[m]);
        data.worldMatrixPhysicalAddresses.push_back(modelViewPhysicalAddresses[m]);
        // No vertex of this load is appended yet, so the size is the index of the first vertex
        // under this matrix.
        data.worldFirstVertices.push_back(static_cast<std::uint32_t>(data.worldIndices.size()));
    }

    if (currentProjection < 0 || projectionChanged != 0 || viewportChanged != 0 ||
        transformIndex >= data.viewMatrices.size()) {
        // The pending draw belongs to the old projection and is flushed first. addProjection then
        // sets the transformIndex that the vertices below store.
        state.flushDrawCall();
        addProjection(projectionKind());
    }

    if ((geometry & lightingBit) != 0) {
        // The flag stays set while lighting is off, so a change is recorded by the next lit load.
        // Fog and look-at below work the same way.
        if (lightsChanged != 0) {
            const GBI* gbi = state.interpreter != nullptr ? state.interpreter->activeGBI() : nullptr;
            const bool pointLighting = gbi != nullptr && gbi->flags.pointLighting && (geometry & pointLightingBit) != 0;
            firstLightRecord = static_cast<std::int32_t>(data.lightRecords.size());
            const std::int32_t count = std::min(lightCount, maxLightCount);
            // The loop includes index count, so a lightCount of 2 yields 3 records.
            lightRecordCount = count + 1;
            for (std::int32_t i = 0; i <= count; i++) {
                data.lightRecords.push_back(makeLightRecord(static_cast<std::size_t>(i), pointLighting));
            }
            state.markDirty(DirtyBit::Lights);
            lightsChanged = 0;
        }
        vertexLightIndex = static_cast<std::uint16_t>(firstLightRecord);
        vertexLightCount = static_cast<std::uint8_t>(lightRecordCount);
    } else {
        vertexLightIndex = 0;
        vertexLightCount = 0;
    }

    if ((geometry & fogBit) != 0) {
        if (fogChanged != 0) {
            fogRecordIndex = static_cast<std::int32_t>(data.fogRecords.size());
            data.fogRecords.push_back({fogMultiplier, fogOffset});
            fogChanged = 0;
        }
        // 0 stands for no fog, so record 0 is stored as 1.
        vertexFogIndex = static_cast<std::uint16_t>(fogRecordIndex + 1);
    } else {
        vertexFogIndex = 0;
    }

    const bool textureGeneration = (geometry & textureGenerationBits) == textureGenerationBits;
    if (textureGeneration) {
        if (lookAtChanged != 0) {
            lookAtRecordIndex = static_cast<std::int32_t>(data.lookAtRecords.size());
            const Float3 x = transformDirection(lookAtX[0], lookAtX[1], lookAtX[2], lightDirectionMatrix);
            const Float3 y = transformDirection(lookAtY[0], lookAtY[1], lookAtY[2], lightDirectionMatrix);
            data.lookAtRecords.push_back({{x[0], x[1], x[2]}, {y[0], y[1], y[2]}});
            lookAtChanged = 0;
        }
        // Bit 0 marks generation, bit 1 the linear form, and the record index starts at bit 2:
        // record 3 with linear gives 1 + 2 + 12 = 15.
        vertexLookAtIndex = static_cast<std::uint16_t>(1 | ((geometry & linearGenerationBit) != 0 ? 2 : 0) |
                                                       (static_cast<std::uint32_t>(lookAtRecordIndex) << 2));
    } else {
        vertexLookAtIndex = 0;
    }

    const std::size_t count = end - first;
    // Taken from worldIndices, since a velocity load has already lengthened velocities and
    // extraPerVertex.
    const std::size_t base = data.worldIndices.size();
    for (std::uint32_t slot = first; slot < end; slot++) {
        const auto& raw = vertices[slot];
        data.positions.push_back({static_cast<float>(high(raw[0])), static_cast<float>(low(raw[0])),
                                  static_cast<float>(high(raw[1]))});
        data.colors.push_back({static_cast<std::uint8_t>(raw[3] >> 24), static_cast<std::uint8_t>(raw[3] >> 16),
                               static_cast<std::uint8_t>(raw[3] >> 8), static_cast<std::uint8_t>(raw[3])});
        data.projectionIndices.push_back(transformIndex);
        data.worldIndices.push_back(worldIndex);
        data.fogIndices.push_back(vertexFogIndex);
        data.lightIndices.push_back(vertexLightIndex);
        data.lightCounts.push_back(vertexLightCount);
        data.lookAtIndices.push_back(vertexLookAtIndex);
        // With base 40 and first 8, slot 10 maps to vertex 42.
        vertexIndices[slot] = static_cast<std::uint32_t>(base + (slot - first));
        vertexGenerations[slot] = workload.generation;
        // A fresh vertex is not in use yet, so modifyVertex may change it in place.
        usedVertices.reset(slot);
        if (!velocityFormat) {
            data.velocities.push_back({0.0f, 0.0f, 0.0f});
            data.extraPerVertex.push_back({0.0f, 0.0f});
        }
    }

    // Replacement positions (source 0) and velocities (source 1) as three raw words per vertex.
    for (std::size_t source = 0; source < 2 && count > 0; source++) {
        if (vertexSourceEnabled[source] == 0) {
            continue;
        }
        const std::uint32_t array = fromSegmented(vertexSourceAddresses[source]);
        const std::uint32_t sourceBase = fromSegmented(vertexSourceBases[source]);
        const std::uint32_t distance = physicalAddress - sourceBase;
        // The vertex number counted from the source base: a distance of 64 bytes is vertex 4 in
        // the 16-byte format, and 72 bytes is vertex 3 in the 24-byte one.
        const std::uint64_t n = velocityFormat ? distance / velocityVertexBytes : distance >> 4;
        // Summed in 64 bits, so that an offset past the 32-bit range is skipped instead of
        // wrapping round.
        const std::uint64_t offset = std::uint64_t{array} + 12 * n;
        if (offset > 0xFFFFFFFFu) {
            continue;
        }
        const std::uint8_t* values = getRDRAMPointer(static_cast<std::uint32_t>(offset), 12 * count);
        if (values == nullptr) {
            continue;  // a source array outside the image leaves the loaded values
        }
        std::vector<Float3>& target = source == 0 ? data.positions : data.velocities;
        // Overwrites the entries this load appended, so the vector lengths do not change.
        std::memcpy(target.data() + base, values, 12 * count);
    }

    const ViewportRecord& v = viewport();
    const bool generated = textureGeneration;
    for (std::size_t k = 0; k < count; k++) {
        const Vector4 clip = transformPoint(data.positions[base + k], modelViewProjection);
        data.clipPositions.push_back(clip);
        // Dividing by -w flips y: clip y 1, w 2, scale 120 and translation 120 give 60.
        data.screenPositions.push_back({clip[0] / clip[3] * v.scale[0] + v.translation[0],
                                        clip[1] / -clip[3] * v.scale[1] + v.translation[1],
                                        clip[2] / clip[3] * v.scale[2] + v.translation[2], 0.0f});
        if (generated) {
            // Generated coordinates do not come from the vertex, so the entry carries the raw
            // scales instead.
            data.texcoords.push_back({static_cast<float>(textureScaleS), static_cast<float>(textureScaleT)});
        } else {
            const std::uint32_t st = vertices[first + k][2];
            constexpr float texelsPerUnit = 1.0f / 2097152.0f;  // 10.5 coordinates times 0.16 scales
            // An s of 64 is 2 texels; with a scale of 32768, or one half, it becomes 64 x 32768 /
            // 2097152 = 1.
            data.texcoords.push_back(
                {static_cast<float>(std::int32_t{high(st)} * std::int32_t{textureScaleS}) * texelsPerUnit,
                 static_cast<float>(std::int32_t{low(st)} * std::int32_t{textureScaleT}) * texelsPerUnit});
        }
    }
}

// True if the slot was filled in the current Workload generation. Generation 0 marks a slot that
// was not loaded, and the size test guards the vectors that modifyVertex indexes.
bool RSP::slotLoaded(std::uint32_t slot) const {
    if (slot > 255 || state.workloadQueue == nullptr) {
        return false;
    }
    const Workload& workload = state.workloadQueue->workloads[static_cast<std::size_t>(state.workloadQueue->writeCursor)];
    return vertexGenerations[slot] != 0 && vertexGenerations[slot] == workload.generation &&
           vertexIndices[slot] < workload.drawData.screenPositions.size();
}

// Changes one attribute of a loaded vertex, chosen by offset; a slot that is not loaded is
// ignored.
void RSP::modifyVertex(std::uint16_t slot, std::uint16_t offset, std::uint32_t value) {
    if (!slotLoaded(slot)) {
        return;
    }
    DrawData& data = state.currentWorkload().drawData;
    std::size_t w = vertexIndices[slot];
    if (usedVertices.test(slot)) {
        // A used vertex keeps its old values for the triangles that refer to it, and the slot
        // moves to a copy. Each per-vertex vector must be listed here, or the copy's index would
        // not match.
        const auto duplicate = [w](auto& vector) { vector.push_back(vector[w]); };
        duplicate(data.positions);
        duplicate(data.velocities);
        duplicate(data.texcoords);
        duplicate(data.extraPerVertex);
        duplicate(data.colors);
        duplicate(data.projectionIndices);
        duplicate(data.worldIndices);
        duplicate(data.fogIndices);
        duplicate(data.lightIndices);
        duplicate(data.lightCounts);
        duplicate(data.lookAtIndices);
        duplicate(data.clipPositions);
        duplicate(data.screenPositions);
        w = data.positions.size() - 1;
        vertexIndices[slot] = static_cast<std::uint32_t>(w);
        usedVertices.reset(slot);
    }
    // Each vertex has two override components, x and y together and then z: vertex 5 uses 10 and
    // 11.
    const auto component = static_cast<std::uint32_t>(2 * w);
    switch (offset) {
    case 16:
        data.colors[w] = {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
        // The new color is final, so fog and lights are switched off for this vertex.
        data.fogIndices[w] = 0;
        data.lightIndices[w] = 0;
        data.lightCounts[w] = 0;
        break;
    case 20:
        // 10.5 coordinates without the texture scale: 0x0040 gives 2. The look-at index is cleared
        // so that they are not taken as generated.
        data.texcoords[w] = {high(value) / 32.0f, low(value) / 32.0f};
        data.lookAtIndices[w] = 0;
        break;
    case 24:
        data.screenOverrides.push_back({component, value});
        // 10.2 screen coordinates: 0x00280014 gives x 10 and y 5. The clip position keeps its old
        // value.
        data.screenPositions[w][0] = high(value) / 4.0f;
        data.screenPositions[w][1] = low(value) / 4.0f;
        break;
    case 28:
        data.screenOverrides.push_back({component + 1, value});
        // 16.16 depth, read as unsigned: 0x00018000 gives 1.5.
        data.screenPositions[w][2] = static_cast<float>(value) * (1.0f / 65536.0f);
        break;
    default:
        break;
    }
}

}  // namespace Kiln
