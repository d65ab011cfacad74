/*
 * Unit tests that drive the RSP's setters and stack operations through small hand-built guest
 * memory, then read its public fields back. Each test builds its own fixture, whose 64 KiB byte
 * vector serves as the RDRAM image of a fresh State. Inputs go into that image as host-order words
 * or floats, a setter is given their address, and the test checks stored values, stack depths and
 * changed flags. No vertices are loaded, so raised flags stay visible instead of being consumed.
 * Some checks look past the RSP, at the other modes forwarded to the RDP and at the State's dirty
 * mask.
 */
#include "render/core/rsp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render/core/gbi.h"
#include "render/core/rdp.h"
#include "render/core/state.h"

namespace {

using Kiln::Matrix;
using Kiln::RSP;
using Kiln::State;

// Distinct bits, so a test can OR them into one params byte. The fixture installs them in place of
// the values setGBIConstants would supply.
constexpr std::uint8_t projectionFlag = 1;
constexpr std::uint8_t loadFlag = 2;
constexpr std::uint8_t pushFlag = 4;

// Member order matters: ram must exist before state takes its pointer and size, and state before
// rsp binds to the object it holds. Resizing ram later would leave state with a dangling pointer.
struct RspFixture {
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(0x10000);
    State state{ram.data(), ram.size(), nullptr, {}};
    RSP& rsp = *state.rsp;

    RspFixture() {
        rsp.projectionFlag = projectionFlag;
        rsp.loadFlag = loadFlag;
        rsp.pushFlag = pushFlag;
    }
    void putWord(std::uint32_t address, std::uint32_t word) { std::memcpy(ram.data() + address, &word, 4); }
    /// A fixed-point matrix of whole numbers as the microcode stores it.
    void putMatrix(std::uint32_t address, const std::array<std::array<std::int16_t, 4>, 4>& m) {
        // The first 32 bytes hold the integer halves, two per word with the even column in the
        // upper 16 bits; the next 32 hold the fractions, zero here. The inner cast to uint16_t
        // keeps a negative entry's sign bits out of its neighbour: -1 becomes 0xFFFF.
        for (int r = 0; r < 4; r++) {
            for (int c = 0; c < 4; c += 2) {
                putWord(address + static_cast<std::uint32_t>(r * 8 + c * 2),
                        (static_cast<std::uint32_t>(static_cast<std::uint16_t>(m[r][c])) << 16) |
                            static_cast<std::uint16_t>(m[r][c + 1]));
                putWord(address + 32 + static_cast<std::uint32_t>(r * 8 + c * 2), 0);
            }
        }
    }
};

const std::array<std::array<std::int16_t, 4>, 4> scaleTwo = {{{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 1}}};

TEST(RSP, ResetValues) {
    RspFixture f;
    // Values that differ from the defaults, so the checks below can tell a reset field from an
    // untouched one.
    f.rsp.clipRatios = {3, 3, 3, 3};
    f.rsp.lightCount = 4;
    f.rsp.noNearClipping = 1;
    f.rsp.reset();
    EXPECT_EQ(f.rsp.clipRatios, (std::array<std::int16_t, 4>{1, 1, -1, -1}));
    EXPECT_EQ(f.rsp.otherMode().high, 0x00080CFFu);
    EXPECT_EQ(f.rsp.otherMode().low, 0u);
    EXPECT_EQ(f.rsp.geometryMode(), 0x00800000u);
    EXPECT_EQ(f.rsp.currentProjection, -1);
    EXPECT_EQ(f.rsp.fogChanged, 1);
    EXPECT_EQ(f.rsp.lookAtChanged, 1);
    EXPECT_EQ(f.rsp.lightsChanged, 0);
    EXPECT_EQ(f.rsp.lightCount, 0);
    EXPECT_EQ(f.rsp.noNearClipping, 1);  // kept
    EXPECT_EQ(f.rsp.viewportOrigin, 0x800);
    EXPECT_EQ(f.rsp.worldGroupStack[0].identifier, 0xFFFFFFFFu);
    // Entry 10 of the default settings is 1 between a 2 and a 0, so a copy shifted by one place
    // would show.
    EXPECT_EQ(f.rsp.projectionGroupStack[0].settings[10], 1);
    EXPECT_EQ(f.rsp.viewSideTransform, Kiln::identityMatrix());
    EXPECT_EQ(f.rsp.lightDirectionMatrix[3], (Kiln::Vector4{}));
}

TEST(RSP, Segments) {
    RspFixture f;
    f.rsp.setSegment(6, 0x1000);
    // 0x1000 + 0x123 = 0x1123, which fromSegmented rounds down to a multiple of 8, 0x1120;
    // resolveSegmented keeps the low bits.
    EXPECT_EQ(f.rsp.fromSegmented(0x06000123), 0x1120u);
    EXPECT_EQ(f.rsp.resolveSegmented(0x06000123), 0x1123u);
    f.rsp.setSegment(0, 0x80000000);
    EXPECT_EQ(f.rsp.fromSegmented(0x00000010), 0x10u);  // without extended addressing: 24 bits
    f.state.setExtendedAddressing(true);
    EXPECT_EQ(f.rsp.fromSegmented(0x80201234), 0x201234u);  // KSEG0 whatever the segments hold
    EXPECT_EQ(f.rsp.resolveSegmented(0x80201234), 0x80201234u);
    EXPECT_EQ(f.rsp.fromSegmented(0x00000013), 0x13u);  // resolved into KSEG0
    // The last 16 bytes end exactly at 0x10000 and are accepted; starting 8 bytes later is
    // refused.
    EXPECT_EQ(f.rsp.getRDRAMPointer(0xFFF0, 16), f.ram.data() + 0xFFF0);
    EXPECT_EQ(f.rsp.getRDRAMPointer(0xFFF8, 16), nullptr);
    // In 32 bits this offset plus 16 wraps to 8, which would look in range, so the bounds test
    // must not depend on a wrapped sum.
    EXPECT_EQ(f.rsp.getRDRAMPointer(0xFFFFFFF8, 16), nullptr);
}

TEST(RSP, ModelViewStack) {
    RspFixture f;
    f.putMatrix(0x100, scaleTwo);
    // The stack starts one deep, so 31 pushes fill it; the remaining nine only reload the top
    // entry.
    for (int i = 0; i < 40; i++) {
        f.rsp.matrix(0x100, pushFlag | loadFlag);
    }
    EXPECT_EQ(f.rsp.modelViewStackSize, 32);
    f.rsp.matrix(0x100, pushFlag);  // at 32: no push, the top is still multiplied
    EXPECT_EQ(f.rsp.modelViewStackSize, 32);
    // The top held 2 and was multiplied by 2 in place, while the entry below keeps its 2.
    EXPECT_EQ(f.rsp.modelViewStack[31][0][0], 4.0f);
    EXPECT_EQ(f.rsp.modelViewStack[30][0][0], 2.0f);
    EXPECT_EQ(f.rsp.modelViewPhysicalAddresses[31], 0x100u);
    f.rsp.popMatrix(100);
    EXPECT_EQ(f.rsp.modelViewStackSize, 1);
    EXPECT_EQ(f.rsp.modelViewChanged, 1);
}

TEST(RSP, ProjectionWithoutFoldedViewHasIdentityView) {
    // Runs with [3][3] as 0, as in a perspective matrix, and as 1. In both cases the whole matrix
    // must land in the perspective part and leave the view at identity.
    for (const std::int16_t last : {0, 1}) {
        RspFixture f;
        auto m = scaleTwo;
        m[3][3] = last;
        m[2][3] = -1;
        f.putMatrix(0x200, m);
        f.rsp.matrix(0x200, projectionFlag | loadFlag);
        EXPECT_EQ(f.rsp.viewStack[0], Kiln::identityMatrix());
        EXPECT_EQ(f.rsp.perspectiveStack[0], f.rsp.projectionStack[0]);
        EXPECT_EQ(f.rsp.projectionStack[0][0][0], 2.0f);
        EXPECT_EQ(f.rsp.projectionChanged, 1);
    }
}

TEST(RSP, LightsLookAtAndFog) {
    RspFixture f;
    // Guest bytes of a light: colour (10, 20, 30, kc 0), copy, direction (0, 0, 0).
    f.putWord(0x300, 0x0A141E00);
    f.putWord(0x304, 0x0A141E00);
    f.putWord(0x308, 0x00000000);
    f.rsp.setLookAt(0, 0x300);
    // A zero vector has no length to divide by, so it must stay zero rather than become NaN.
    EXPECT_EQ(f.rsp.lookAtX, (Kiln::Float3{0, 0, 0}));
    f.putWord(0x308, 0x00007F00);  // direction (0, 0, 127)
    f.rsp.setLookAt(1, 0x300);
    EXPECT_EQ(f.rsp.lookAtY, (Kiln::Float3{0, 0, 1}));

    f.rsp.setLight(2, 0x300);
    EXPECT_EQ(Kiln::lightByte(f.rsp.lights[2], 0), 10);
    EXPECT_EQ(Kiln::lightByte(f.rsp.lights[2], 10), 127);
    f.rsp.setLightColor(2, 0x11223344);
    // Byte 4 begins the second copy of the colour, so a colour change has to reach the copy too.
    EXPECT_EQ(Kiln::lightByte(f.rsp.lights[2], 4), 0x11);
    f.rsp.setLightCount(12);
    EXPECT_EQ(f.rsp.lightCount, 7);
    f.rsp.setFog(256, -128);
    EXPECT_EQ(f.rsp.fogMultiplier, 256.0f);
    EXPECT_EQ(f.rsp.fogOffset, -128.0f);
}

TEST(RSP, OperationsOutsideTheImageOrSlotsChangeNothing) {
    RspFixture f;
    const RSP before = f.rsp;
    // Cleared because some flags start raised; otherwise a refused call that still raised one
    // would go unnoticed.
    f.rsp.lightsChanged = f.rsp.lookAtChanged = f.rsp.modelViewChanged = 0;
    const std::uint32_t outside = 0x00FFFFF0;  // 16 MiB reach, 64 KiB image
    f.rsp.matrix(outside, loadFlag);
    f.rsp.matrix(0xFFF8, loadFlag);  // runs off the end
    f.rsp.matrixFloat(outside, projectionFlag | loadFlag);
    f.rsp.forceMatrix(outside);
    f.rsp.setViewport(outside);
    f.rsp.setLight(0, outside);
    f.rsp.setLookAt(0, outside);
    f.rsp.setViewSideTransform(outside);
    // The address is readable here, so only the slot number can cause the refusal.
    f.rsp.setLight(8, 0x300);
    f.rsp.setLightColor(200, 0xFFFFFFFF);
    f.rsp.setClipRatio(4, 77);
    f.rsp.setClipRatio(0xFFFF, 77);
    f.rsp.setVertexSource(1, 2, 0x1234, 0x5678);
    EXPECT_EQ(f.rsp.modelViewStack, before.modelViewStack);
    EXPECT_EQ(f.rsp.projectionStack, before.projectionStack);
    EXPECT_EQ(f.rsp.modelViewProjection, before.modelViewProjection);
    EXPECT_EQ(f.rsp.modelViewProjectionForced, 0);
    EXPECT_EQ(f.rsp.viewportChanged, 0);
    EXPECT_EQ(f.rsp.lights, before.lights);
    EXPECT_EQ(f.rsp.lightsChanged, 0);
    EXPECT_EQ(f.rsp.lookAtChanged, 0);
    EXPECT_EQ(f.rsp.modelViewChanged, 0);
    EXPECT_EQ(f.rsp.viewSideTransform, Kiln::identityMatrix());
    EXPECT_EQ(f.rsp.clipRatios, before.clipRatios);
    EXPECT_EQ(f.rsp.vertexSourceAddresses, before.vertexSourceAddresses);
    // The highest valid indices still work, which rules out a guard that is one too strict.
    f.rsp.setClipRatio(3, 5);
    f.rsp.setVertexSource(1, 1, 0x1234, 0x5678);
    EXPECT_EQ(f.rsp.clipRatios[3], 5);
    EXPECT_EQ(f.rsp.vertexSourceBases[1], 0x5678u);
}

TEST(RSP, SideTransforms) {
    RspFixture f;
    const std::array<float, 16> view = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 5, 6, 7, 1};
    std::memcpy(f.ram.data() + 0x500, view.data(), sizeof(view));
    f.rsp.setViewSideTransform(0x500);
    EXPECT_EQ(f.rsp.viewSideTransform[3][0], 5.0f);
    EXPECT_EQ(f.rsp.worldSideTransform, f.rsp.viewSideTransform);  // projection side is identity
    EXPECT_EQ(f.rsp.inverseViewSideTransform[0][0], 0.5f);
    // The inverse must undo the translation after scaling: -5 * 0.5 = -2.5.
    EXPECT_EQ(f.rsp.inverseWorldSideTransform[3][0], -2.5f);
    // With the fourth row zero, the translation (5, 6, 7) cannot leak into directions.
    EXPECT_EQ(f.rsp.lightDirectionMatrix[3], (Kiln::Vector4{}));
    EXPECT_EQ(f.rsp.lightDirectionMatrix[0][0], 2.0f);
    EXPECT_EQ(f.rsp.lookAtChanged, 1);
    EXPECT_EQ(f.rsp.lightsChanged, 1);
}

TEST(RSP, ViewportAndOrigin) {
    RspFixture f;
    f.state.rdp->setColorImage(0, 2, 320, 0x1000);
    // Origin 0x800 leaves the coordinate alone. Others add that many 1024ths of the colour image
    // width in quarter pixels: for width 320, 1024 adds 1280, and 512 adds 640, so -100 gives 540.
    EXPECT_EQ(f.state.rdp->applyOrigin(100, 0x800), 100);
    EXPECT_EQ(f.state.rdp->applyOrigin(0, 1024), 1280);
    EXPECT_EQ(f.state.rdp->applyOrigin(-100, 512), 540);
    // Scale (640, 480, 511), translation (640, 480, 511) in the microcode's units.
    f.putWord(0x400, (640u << 16) | 480u);
    f.putWord(0x404, (511u << 16));
    f.putWord(0x408, (640u << 16) | 480u);
    f.putWord(0x40C, (511u << 16));
    // Alignment is set first because setViewport applies it while loading: x becomes (640 + 1280 +
    // 8) / 4 = 482 and y (480 - 4) / 4 = 119.
    f.rsp.setViewportAlign(1024, 8, -4);
    f.rsp.setViewport(0x400);
    const Kiln::ViewportRecord& v = f.rsp.viewport();
    EXPECT_EQ(v.scale[0], 160.0f);
    EXPECT_EQ(v.translation[0], (640.0f + 1280.0f + 8.0f) / 4.0f);
    EXPECT_EQ(v.translation[1], (480.0f - 4.0f) / 4.0f);
    EXPECT_EQ(f.rsp.viewportOrigins[0], 1024);
}

TEST(RSP, Modes) {
    RspFixture f;
    f.rsp.setOtherModeH(32, 0, 0x12345678);
    EXPECT_EQ(f.rsp.otherMode().high, 0x12345678u);
    EXPECT_EQ(f.state.rdp->otherModeHigh, 0x12345678u);
    // The data is already in position: the field covers bits 4 and 5, and 0x20 is bit 5.
    f.rsp.setOtherModeL(2, 4, 0x20);
    EXPECT_EQ(f.state.rdp->otherModeLow, 0x20u);
    f.rsp.pushOtherMode();
    f.rsp.setOtherModeL(32, 0, 0);
    f.rsp.popOtherMode();
    // Popping must forward the restored mode to the RDP, which still holds the zero set after the
    // push.
    EXPECT_EQ(f.state.rdp->otherModeLow, 0x20u);
    f.state.dirtyMask = 0;
    // The first argument is the mask of bits to keep, despite its parameter name: 0x00800000 &
    // 0xFFFFF9FF keeps the default bit, then 0x400 is added.
    f.rsp.modifyGeometryMode(0xFFFFF9FF, 0x400);
    EXPECT_EQ(f.rsp.geometryMode(), 0x00800400u);
    EXPECT_EQ(f.state.dirtyMask, 1u << 11);
    for (int i = 0; i < 20; i++) {
        f.rsp.pushGeometryMode();
    }
    EXPECT_EQ(f.rsp.geometryModeStackSize, 16);

    Kiln::GBI gbi;
    gbi.constants[10] = 0x3000;
    gbi.constants[7] = 0x200;
    gbi.flags.noNearClipping = true;
    f.rsp.setGBIConstants(gbi);
    EXPECT_EQ(f.rsp.cullBothMask, 0x3000u);
    EXPECT_EQ(f.rsp.smoothShadingBit, 0x200u);
    // The fixture's value 2 is replaced by 0, since a key absent from the map reads as zero.
    EXPECT_EQ(f.rsp.loadFlag, 0u);
    EXPECT_EQ(gbi.constants.count(3), 1u);  // read keys are inserted
    EXPECT_EQ(f.rsp.noNearClipping, 1);
    f.rsp.setTexture(1, 0, 1, 0x8000, 0x8000);
    // A level count of 0 is stored as 1.
    EXPECT_EQ(f.rsp.textureLevels, 1);
}

TEST(RSP, TransformGroups) {
    RspFixture f;
    RSP::Settings settings{};
    settings[0] = 9;
    f.rsp.setTransformGroup(0x42, true, false, settings, false, false);
    EXPECT_EQ(f.rsp.worldGroupStackSize, 2);
    EXPECT_EQ(f.rsp.worldGroupStack[1].identifier, 0x42u);
    EXPECT_EQ(f.rsp.worldGroupChanged, 1);
    // Popping more than was pushed stops at the base entry, so a current group remains.
    f.rsp.popTransformGroup(5, false);
    EXPECT_EQ(f.rsp.worldGroupStackSize, 1);
    EXPECT_EQ(f.rsp.projectionGroupStackSize, 1);
}

}  // namespace
