/*
 * Checks the portable tables against literal native numbers and byte offsets, so a change in a
 * mapping or a record layout shows up without a device. The first tests feed enum values,
 * including ones outside their range, and one full graphics description through the plan
 * functions. The ray tracing tests build geometry, instance and shader table bytes and read single
 * fields back at fixed offsets through a small helper. The shader table test runs in the order
 * real callers need: stride first, then group layout, then root arguments, and last the bytes that
 * combine them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "render/rhi/d3d12/d3d12_pipeline_tables.h"
#include "render/rhi/rhi.h"

namespace rhi::d3d12 {
namespace {

/// A buffer that only has an address.
class AddressOnlyBuffer final : public RenderBuffer {
public:
    // The address is a made-up number that is added to and compared but not dereferenced, so tests
    // can choose values whose sums are easy to read.
    explicit AddressOnlyBuffer(std::uint64_t address) : m_address(address) {}
    void* map(std::uint32_t, const RenderRange*) override { return nullptr; }
    void unmap(std::uint32_t, const RenderRange*) override {}
    std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat) override { return nullptr; }
    void setName(const std::string&) override {}
    std::uint64_t getDeviceAddress() const override { return m_address; }

private:
    std::uint64_t m_address;
};

// Copies the bytes out instead of casting the pointer, so the offset needs no alignment for T and
// no aliasing rule is broken. There is no bounds check: each test must assert the vector's size
// before reading through this.
template <typename T>
T at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(value));
    return value;
}

// Tests both ends of each run and the first values outside it, since the maps mix kept numbers,
// shifted numbers and a fallback.
TEST(D3D12PipelineTables, BlendLogicStencilMaps) {
    for (std::uint32_t blend = 1; blend <= 11; blend++) {
        EXPECT_EQ(toBlend(static_cast<RenderBlend>(blend)), blend);
    }
    // The native numbering skips 12 and 13, so this run moves up by two: 12 becomes 14 and 17
    // becomes 19.
    for (std::uint32_t blend = 12; blend <= 17; blend++) {
        EXPECT_EQ(toBlend(static_cast<RenderBlend>(blend)), blend + 2);
    }
    EXPECT_EQ(toBlend(RenderBlend::BLEND_FACTOR), 14u);
    EXPECT_EQ(toBlend(RenderBlend::UNKNOWN), 1u);
    // 18 is the first number past the last blend factor. It must fall back to ZERO (1) and not be
    // shifted to 20.
    EXPECT_EQ(toBlend(static_cast<RenderBlend>(18)), 1u);
    EXPECT_EQ(toBlendOp(RenderBlendOperation::MAX), 5u);
    EXPECT_EQ(toBlendOp(RenderBlendOperation::UNKNOWN), 1u);
    EXPECT_EQ(toBlendOp(static_cast<RenderBlendOperation>(6)), 1u);
    EXPECT_EQ(toLogicOp(RenderLogicOperation::SET), 1u);
    EXPECT_EQ(toLogicOp(RenderLogicOperation::NOOP), 4u);
    EXPECT_EQ(toLogicOp(RenderLogicOperation::OR_INVERTED), 15u);
    EXPECT_EQ(toLogicOp(RenderLogicOperation::CLEAR), 0u);
    EXPECT_EQ(toLogicOp(static_cast<RenderLogicOperation>(17)), 0u);
    EXPECT_EQ(toStencilOp(RenderStencilOp::DECREMENT_AND_WRAP), 8u);
    EXPECT_EQ(toStencilOp(RenderStencilOp::UNKNOWN), 1u);
}

TEST(D3D12PipelineTables, Topologies) {
    using T = RenderPrimitiveTopology;
    // One row holds a topology and the three numbers expected from the three functions, so the
    // functions cannot drift apart unnoticed.
    struct Case {
        T topology;
        std::uint32_t type, draw, cut;
    };
    // The fan is the odd row: it still has the triangle type (3), but neither a draw topology nor
    // a strip cut. Only the two strips have a cut value, and 7 stands for a number outside the
    // enum.
    const Case cases[] = {
        {T::POINT_LIST, 1, 1, 0},     {T::LINE_LIST, 2, 2, 0},      {T::LINE_STRIP, 2, 3, 1},
        {T::TRIANGLE_LIST, 3, 4, 0},  {T::TRIANGLE_STRIP, 3, 5, 1}, {T::TRIANGLE_FAN, 3, 0, 0},
        {T::UNKNOWN, 0, 0, 0},        {static_cast<T>(7), 0, 0, 0},
    };
    // The streamed number names the failing row, because the line of the check is the same for
    // every case.
    for (const Case& c : cases) {
        EXPECT_EQ(topologyType(c.topology), c.type) << static_cast<int>(c.topology);
        EXPECT_EQ(drawTopology(c.topology), c.draw) << static_cast<int>(c.topology);
        EXPECT_EQ(stripCutValue(c.topology), c.cut) << static_cast<int>(c.topology);
    }
}

// Fills one description with values that are easy to tell apart, so a swapped or dropped field
// changes at least one expected number.
TEST(D3D12PipelineTables, GraphicsPlan) {
    RenderGraphicsPipelineDesc desc;
    // An unknown cull mode alone is enough to make the plan skip native state; the next assignment
    // makes the same description usable.
    desc.cullMode = RenderCullMode::UNKNOWN;
    EXPECT_FALSE(graphicsPipelinePlan(desc).createsState);
    desc.cullMode = RenderCullMode::BACK;
    desc.frontFace = RenderFrontFace::COUNTER_CLOCKWISE;
    desc.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_STRIP;
    desc.renderTargetCount = 2;
    desc.renderTargetFormat[0] = RenderFormat::B8G8R8A8_UNORM;
    desc.renderTargetFormat[1] = RenderFormat::R16G16B16A16_FLOAT;
    desc.renderTargetBlend[0] = {true, RenderBlend::BLEND_FACTOR, RenderBlend::INV_SRC_ALPHA, RenderBlendOperation::ADD,
                                 RenderBlend::ONE, RenderBlend::ZERO, RenderBlendOperation::MAX, 0x7};
    // Blending is off here, yet the operation is still translated: SUBTRACT is expected as 2
    // below. The plan does not blank the settings of a disabled target.
    desc.renderTargetBlend[1] = {false, RenderBlend::ONE, RenderBlend::ONE, RenderBlendOperation::SUBTRACT,
                                 RenderBlend::ONE, RenderBlend::ONE, RenderBlendOperation::ADD, 0xF};
    desc.logicOpEnabled = true;
    desc.logicOp = RenderLogicOperation::SET;
    desc.depthEnabled = true;
    desc.depthWriteEnabled = true;
    desc.depthFunction = RenderComparisonFunction::GREATER_EQUAL;
    desc.depthTargetFormat = RenderFormat::D32_FLOAT_S8_UINT;
    // Both stencil masks are wider than the native 8 bits. Only the low byte survives: 0x1F0
    // becomes 0xF0 and 0xFFFFFF0F becomes 0x0F.
    desc.stencilReadMask = 0x1F0;
    desc.stencilWriteMask = 0xFFFFFF0F;
    desc.stencilReference = 0x42;
    // The description lists pass, fail, depth fail, while the plan lists fail, depth fail, pass.
    // REPLACE is therefore expected in passOp (3), INVERT in failOp (6) and ZERO in depthFailOp
    // (2).
    desc.stencilFrontFace = {RenderStencilOp::REPLACE, RenderStencilOp::INVERT, RenderStencilOp::ZERO,
                             RenderComparisonFunction::EQUAL};
    // The out-of-range 40 lands in the pass operation and must become KEEP (1); the unknown
    // comparison must also become 1.
    desc.stencilBackFace = {static_cast<RenderStencilOp>(40), RenderStencilOp::KEEP, RenderStencilOp::KEEP,
                            RenderComparisonFunction::UNKNOWN};
    desc.multisampling.sampleCount = 4;
    // The second slot has index 3 but array position 1, so an element must find its slot by index
    // and not by position.
    const RenderInputSlot slots[] = {{0, 12, RenderInputSlotClassification::PER_VERTEX_DATA},
                                     {3, 16, RenderInputSlotClassification::PER_INSTANCE_DATA}};
    // The last two numbers are slot index and byte offset. The third element names slot 5, which
    // the slot array lacks, to reach the per-vertex fallback.
    const RenderInputElement elements[] = {{"POSITION", 0, 0, RenderFormat::R32G32B32_FLOAT, 0, 0},
                                           {"COLOR", 1, 1, RenderFormat::R8G8B8A8_UNORM, 3, 4},
                                           {"TEXCOORD", 0, 2, RenderFormat::R32G32_FLOAT, 5, 8}};
    desc.inputSlots = slots;
    desc.inputSlotsCount = 2;
    desc.inputElements = elements;
    desc.inputElementsCount = 3;

    const GraphicsPipelinePlan plan = graphicsPipelinePlan(desc);
    EXPECT_TRUE(plan.createsState);
    EXPECT_EQ(plan.cullMode, cullBack);
    EXPECT_TRUE(plan.frontCounterClockwise);
    // Only target 0's blend counts: independent blending stays off whatever the targets ask.
    EXPECT_FALSE(plan.independentBlend);
    EXPECT_EQ(plan.blendTargets[0].srcBlend, 14u);
    EXPECT_EQ(plan.blendTargets[0].destBlend, 6u);
    EXPECT_EQ(plan.blendTargets[0].blendOpAlpha, 5u);
    EXPECT_EQ(plan.blendTargets[0].logicOp, 1u);
    EXPECT_TRUE(plan.blendTargets[0].logicOpEnable);
    EXPECT_EQ(plan.blendTargets[0].writeMask, 0x7);
    EXPECT_EQ(plan.blendTargets[1].blendOp, 2u);
    EXPECT_EQ(plan.renderTargetCount, 2u);
    // These are DXGI format numbers: 87 is B8G8R8A8_UNORM and 10 is R16G16B16A16_FLOAT. The third
    // entry lies past the target count and stays 0.
    EXPECT_EQ(plan.renderTargetFormats[0], 87u);
    EXPECT_EQ(plan.renderTargetFormats[1], 10u);
    EXPECT_EQ(plan.renderTargetFormats[2], 0u);
    EXPECT_EQ(plan.depthFormat, 20u);  // the depth-stencil form of the typeless resource
    EXPECT_EQ(plan.depthWriteMask, depthWriteMaskAll);
    EXPECT_EQ(plan.depthFunc, 7u);
    EXPECT_EQ(plan.stencilReadMask, 0xF0);
    EXPECT_EQ(plan.stencilWriteMask, 0x0F);
    EXPECT_EQ(plan.frontFace.failOp, 6u);
    EXPECT_EQ(plan.frontFace.depthFailOp, 2u);
    EXPECT_EQ(plan.frontFace.passOp, 3u);
    EXPECT_EQ(plan.frontFace.func, 3u);
    EXPECT_EQ(plan.backFace.passOp, 1u);
    EXPECT_EQ(plan.backFace.func, 1u);
    EXPECT_EQ(plan.stripCut, stripCut0xFFFF);
    EXPECT_EQ(plan.topologyType, topologyTypeTriangle);
    EXPECT_EQ(plan.drawTopology, 5u);
    EXPECT_EQ(plan.sampleCount, 4u);
    EXPECT_EQ(plan.stencilReference, 0x42u);
    ASSERT_EQ(plan.inputElements.size(), 3u);
    EXPECT_EQ(plan.inputElements[0].classification, inputPerVertex);
    EXPECT_EQ(plan.inputElements[1].classification, inputPerInstance);
    // A per-instance element advances once per instance; a per-vertex element must have step rate
    // 0, as checked for the third one.
    EXPECT_EQ(plan.inputElements[1].stepRate, 1u);
    EXPECT_EQ(plan.inputElements[1].inputSlot, 3u);
    EXPECT_EQ(plan.inputElements[1].alignedByteOffset, 4u);
    EXPECT_EQ(plan.inputElements[1].format, 28u);
    EXPECT_EQ(plan.inputElements[2].classification, inputPerVertex);  // slot 5 is not described
    EXPECT_EQ(plan.inputElements[2].stepRate, 0u);

    // Reuses the filled description, so that only the three changed fields can explain the
    // differences from the first plan.
    desc.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_FAN;
    desc.depthWriteEnabled = false;
    desc.depthFunction = RenderComparisonFunction::UNKNOWN;
    const GraphicsPipelinePlan fan = graphicsPipelinePlan(desc);
    EXPECT_EQ(fan.topologyType, topologyTypeTriangle);
    EXPECT_EQ(fan.drawTopology, topologyUndefined);
    EXPECT_EQ(fan.stripCut, stripCutDisabled);
    EXPECT_EQ(fan.depthWriteMask, depthWriteMaskZero);
    EXPECT_EQ(fan.depthFunc, 1u);
}

TEST(D3D12RaytracingRecords, BottomLevelGeometry) {
    const AddressOnlyBuffer indices(0x1000'0000);
    const AddressOnlyBuffer vertices(0x2000'0000);
    // The first mesh is indexed and opaque, the second neither. Buffer offsets are added to the
    // addresses, so 0x1000'0000 with 0x40 is expected as 0x1000'0040.
    const RenderBLASMesh meshes[] = {
        {{&indices, 0x40}, {&vertices, 0x80}, RenderFormat::R32_UINT, RenderFormat::R32G32B32_FLOAT, 36, 24, 12, true},
        {{}, {&vertices, 0}, RenderFormat::UNKNOWN, RenderFormat::R32G32B32_FLOAT, 0, 9, 16, false},
    };
    const std::vector<std::uint8_t> data = blasBuildData(meshes, 2);
    // Two records of 56 bytes. This is an assertion and not an expectation because the reads below
    // would run past a shorter vector.
    ASSERT_EQ(data.size(), 112u);
    EXPECT_EQ(at<std::uint32_t>(data, 0), 0u);
    // Opaque (0x1) and no duplicate any-hit (0x2) together give 0x3. The second mesh keeps only
    // 0x2, so that flag does not depend on opacity.
    EXPECT_EQ(at<std::uint32_t>(data, 4), 0x3u);
    EXPECT_EQ(at<std::uint64_t>(data, 8), 0u);
    EXPECT_EQ(at<std::uint32_t>(data, 16), 42u);
    EXPECT_EQ(at<std::uint32_t>(data, 20), 6u);
    EXPECT_EQ(at<std::uint32_t>(data, 24), 36u);
    EXPECT_EQ(at<std::uint32_t>(data, 28), 24u);
    EXPECT_EQ(at<std::uint64_t>(data, 32), 0x1000'0040u);
    EXPECT_EQ(at<std::uint64_t>(data, 40), 0x2000'0080u);
    EXPECT_EQ(at<std::uint64_t>(data, 48), 12u);
    EXPECT_EQ(at<std::uint32_t>(data, 56 + 4), 0x2u);
    EXPECT_EQ(at<std::uint64_t>(data, 56 + 32), 0u);  // not indexed
    EXPECT_EQ(at<std::uint32_t>(data, 56 + 28), 9u);
    EXPECT_EQ(accelerationStructureBuildFlags(true, false), 0x8u);
    EXPECT_EQ(accelerationStructureBuildFlags(false, true), 0x4u);
    // The two preferences are independent bits, and asking for both gives 0x4 | 0x8 = 0xC; neither
    // one wins over the other.
    EXPECT_EQ(accelerationStructureBuildFlags(true, true), 0xCu);
    EXPECT_EQ(roundUpTo(1, 256), 256u);
    // An exact multiple must not grow: (512 + 255) / 256 is 2 in integer division, which gives 512
    // again.
    EXPECT_EQ(roundUpTo(512, 256), 512u);
}

TEST(D3D12RaytracingRecords, TopLevelInstances) {
    const AddressOnlyBuffer blas(0xABCD'0000);
    // Value initialisation zeroes every instance, so instances 1 to 4 have no bottom-level
    // structure and test the empty path.
    RenderTLASInstance instances[5] = {};
    instances[0].blas = {&blas, 0x100};
    // Needs more than 24 bits on purpose. The low 24 bits, 0x234567, are kept and the mask 0xA5
    // goes in the top byte, giving 0xA5234567.
    instances[0].instanceID = 0x1234567;
    instances[0].instanceMask = 0xA5;
    // Also too wide: 0xFF00001 is cut to 0xF00001, and the cull-disable flag 0x1 above it gives
    // 0x01F00001. Without the cut the extra bits would spill into the flags.
    instances[0].instanceContributionToHitGroupIndex = 0xFF00001;
    instances[0].cullDisable = true;
    instances[0].transform[0][0] = 1.0f;
    // Row 2, column 3 of a row-major 3 x 4 matrix is float 2 * 4 + 3 = 11, so it is read back at
    // byte 44.
    instances[0].transform[2][3] = -4.5f;
    const std::vector<std::uint8_t> data = tlasInstanceData(instances, 5);
    ASSERT_EQ(data.size(), 512u);  // 320 bytes rounded to 256
    EXPECT_EQ(at<float>(data, 0), 1.0f);
    EXPECT_EQ(at<float>(data, 44), -4.5f);
    EXPECT_EQ(at<std::uint32_t>(data, 48), 0xA5234567u);
    EXPECT_EQ(at<std::uint32_t>(data, 52), 0x01F00001u);
    EXPECT_EQ(at<std::uint64_t>(data, 56), 0xABCD'0100u);
    EXPECT_EQ(at<std::uint32_t>(data, 64 + 52), 0u);
    EXPECT_EQ(at<std::uint64_t>(data, 64 + 56), 0u);  // no structure
    // Bytes 320 to 511 are padding behind the fifth record and must be zero.
    for (std::size_t i = 320; i < data.size(); i++) {
        ASSERT_EQ(data[i], 0) << i;
    }
    EXPECT_TRUE(tlasInstanceData(instances, 0).empty());
}

// RayGen appears twice and two symbols serve hit groups, so one list covers renaming, duplicates
// and shaders reached through a group.
TEST(D3D12RaytracingPrograms, NamesExportsAndHitGroups) {
    const RenderRaytracingPipelineLibrarySymbol symbols[] = {
        {"RayGen", RenderRaytracingShaderType::RAY_GENERATION, nullptr},
        {"MissMain", RenderRaytracingShaderType::MISS, "Miss"},
        {"ClosestHit", RenderRaytracingShaderType::CLOSEST_HIT, nullptr},
        {"AnyHit", RenderRaytracingShaderType::ANY_HIT, nullptr},
        {"RayGen", RenderRaytracingShaderType::RAY_GENERATION, nullptr},
    };
    const RenderRaytracingPipelineLibrary library{nullptr, symbols, 5};
    const RenderRaytracingPipelineHitGroup groups[] = {{"HitGroup", "ClosestHit", nullptr, nullptr},
                                                       {"ShadowGroup", nullptr, "AnyHit", nullptr}};
    RenderRaytracingPipelineDesc desc;
    desc.libraries = &library;
    desc.librariesCount = 1;
    desc.hitGroups = groups;
    desc.hitGroupsCount = 2;
    // ClosestHit and AnyHit are dropped because a group uses them, the second RayGen is dropped as
    // a repeat, and the groups follow the symbols. The positions matter, since a program's index
    // comes from this order.
    EXPECT_EQ(programNames(desc), (std::vector<std::string>{"RayGen", "Miss", "HitGroup", "ShadowGroup"}));
    const std::vector<LibraryExport> exports = libraryExports(library);
    // The exports are not filtered: all five symbols are there, including the repeat and the hit
    // shaders, because the groups import those by name.
    ASSERT_EQ(exports.size(), 5u);
    EXPECT_EQ(exports[1].programName, "Miss");
    EXPECT_EQ(exports[1].importName, "MissMain");
    EXPECT_EQ(exports[2].programName, "ClosestHit");
}

TEST(D3D12ShaderBindingTable, StridesLayoutAndBytes) {
    // The identifier takes 32 bytes and each root 8. Four roots fill 64 bytes exactly, while five
    // need 72 and move up to 128.
    EXPECT_EQ(shaderRecordStride(0), 64u);
    EXPECT_EQ(shaderRecordStride(2), 64u);
    EXPECT_EQ(shaderRecordStride(4), 64u);
    EXPECT_EQ(shaderRecordStride(5), 128u);

    const RenderPipelineProgram rayGen[] = {{0}};
    const RenderPipelineProgram hits[] = {{2}, {1}, {9}};
    RenderShaderBindingGroups groups;
    groups.rayGen = {rayGen, 1};
    groups.hitGroup = {hits, 3};
    RenderShaderBindingGroupsInfo info;
    // The layout must overwrite the info of an empty group, because callers may pass in a
    // structure that was used before.
    info.miss = {5, 5, 5, 5};  // stale values are replaced
    const std::uint32_t stride = shaderRecordStride(2);
    const std::uint64_t size = layoutShaderBindingGroups(groups, stride, info);
    EXPECT_EQ(size, 256u);
    EXPECT_EQ(info.rayGen.offset, 0u);
    EXPECT_EQ(info.rayGen.size, 64u);
    EXPECT_EQ(info.rayGen.stride, 64u);
    EXPECT_EQ(info.miss.offset, 0u);
    EXPECT_EQ(info.miss.size, 0u);
    EXPECT_EQ(info.miss.stride, 0u);
    EXPECT_EQ(info.miss.startIndex, 0u);
    // With a 64-byte stride the three hit records take bytes 64 to 255, so the total is 64 + 192 =
    // 256.
    EXPECT_EQ(info.hitGroup.offset, 64u);  // right after the ray generation record
    EXPECT_EQ(info.hitGroup.size, 192u);
    EXPECT_EQ(info.callable.size, 0u);

    // Set 0 has a view table at root 1; set 1 is absent; set 2 has a sampler table at root 0.
    const SetTableHandles set0{0xD000, 0};
    const SetTableHandles set2{0, 0xE000};
    // Sets 0 and 2 both have a zero handle whose root index is 0. A zero handle must not be
    // written, or it could erase the sampler handle at root 0.
    const std::vector<std::uint64_t> arguments =
        shaderRecordRootArguments(2, {1, 0, 0}, {0, 0, 0}, {&set0, nullptr, &set2});
    EXPECT_EQ(arguments, (std::vector<std::uint64_t>{0xE000, 0xD000}));

    // Three identifiers cover programs 0 to 2, filled with 0x10, 0x11 and 0x12 so that one byte
    // tells whose identifier a record holds. Program 9 has none.
    std::vector<std::array<std::uint8_t, 32>> identifiers(3);
    for (std::size_t i = 0; i < identifiers.size(); i++) {
        identifiers[i].fill(static_cast<std::uint8_t>(0x10 + i));
    }
    // A valid pointer with a count of 0 must write nothing; otherwise a miss record at offset 0
    // would land on the ray generation record.
    groups.miss = {rayGen, 0};
    const std::vector<std::uint8_t> table = shaderBindingTableData(groups, info, size, identifiers, arguments);
    ASSERT_EQ(table.size(), 256u);
    EXPECT_EQ(table[0], 0x10);
    EXPECT_EQ(table[31], 0x10);
    EXPECT_EQ(at<std::uint64_t>(table, 32), 0xE000u);
    EXPECT_EQ(at<std::uint64_t>(table, 40), 0xD000u);
    EXPECT_EQ(table[48], 0);
    // Records follow the order of the hit list, not the program index: program 2 comes first at
    // byte 64, then program 1 at byte 128.
    EXPECT_EQ(table[64], 0x12);
    EXPECT_EQ(table[128], 0x11);
    EXPECT_EQ(table[192], 0);  // program 9 has no identifier
    // A missing identifier does not skip the record; its root arguments are still written behind
    // the 32 zero bytes.
    EXPECT_EQ(at<std::uint64_t>(table, 192 + 32), 0xE000u);

    // One ray generation record of five roots: a 128-byte stride in a table of 256.
    RenderShaderBindingGroups single;
    single.rayGen = {rayGen, 1};
    const std::uint64_t wide = layoutShaderBindingGroups(single, shaderRecordStride(5), info);
    EXPECT_EQ(wide, 128u);
    // The records take 128 bytes, but the table is padded to 256. Passing no root arguments is
    // accepted as well.
    EXPECT_EQ(shaderBindingTableData(single, info, wide, identifiers, {}).size(), 256u);
}

}  // namespace
}  // namespace rhi::d3d12
