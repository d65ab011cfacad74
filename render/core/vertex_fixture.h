/*
 * Feeds hand-made vertices through the RSP and lets a test inspect the resulting draw data.
 * putVertex lays 16-byte vertices into ram, loadTriangle or a direct rsp.loadVertices call has the
 * RSP read them, and the results are then looked up through workload(), data() and pair(), which
 * go through the queue's current workload. The constructor wires the State to the fixture's own
 * queue and configurations, so the fixture has to live as long as anything that uses them.
 */
#pragma once
// Test support: a State over a small RDRAM image with a WorkloadQueue, the F3DEX2 GBI constants
// installed, and helpers that write microcode data big-endian as the console holds it.

#include <cstdint>
#include <cstring>
#include <vector>

#include "render/core/gbi.h"
#include "render/core/rdp.h"
#include "render/core/rsp.h"
#include "render/core/state.h"

namespace Kiln::test {

inline constexpr std::uint32_t cullFront = 0x200;
inline constexpr std::uint32_t cullBack = 0x400;
inline constexpr std::uint32_t cullBoth = 0x600;
inline constexpr std::uint32_t lighting = 0x20000;
inline constexpr std::uint32_t fog = 0x10000;

struct VertexFixture {
    // Declared before state, which takes its raw pointer and size, so the vector must not be
    // resized afterwards.
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(0x10000);
    State state{ram.data(), ram.size(), nullptr, {}};
    WorkloadQueue queue;
    EmulatorConfig config;
    EnhancementConfiguration enhancements;
    GBI gbi;
    // These references are bound through state, so they have to stay below it in declaration
    // order.
    RSP& rsp = *state.rsp;
    RDP& rdp = *state.rdp;

    // With installConstants false the gbi table is still filled in but not handed to the RSP, so a
    // test can do that itself.
    explicit VertexFixture(bool installConstants = true) {
        state.workloadQueue = &queue;
        state.emulatorConfig = &config;
        state.enhancementConfig = &enhancements;
        gbi.constants[static_cast<std::uint32_t>(GBIConstant::CullFront)] = cullFront;
        gbi.constants[static_cast<std::uint32_t>(GBIConstant::CullBack)] = cullBack;
        gbi.constants[static_cast<std::uint32_t>(GBIConstant::CullBoth)] = cullBoth;
        gbi.constants[static_cast<std::uint32_t>(GBIConstant::MatrixProjection)] = 4;
        gbi.constants[static_cast<std::uint32_t>(GBIConstant::MatrixLoad)] = 2;
        gbi.constants[static_cast<std::uint32_t>(GBIConstant::MatrixPush)] = 1;
        if (installConstants) {
            rsp.setGBIConstants(gbi);
        }
        // pair() and drawCount() need a current framebuffer pair, so one exists from the start.
        workload().addFramebufferPair(0x100000, 0, 2, 320, 0x200000);
        // Identity transforms and a unit viewport: screen x = x, screen y = -y.
        rsp.modelViewStack[0] = identityMatrix();
        rsp.projectionStack[0] = identityMatrix();
        rsp.viewStack[0] = identityMatrix();
        rsp.perspectiveStack[0] = identityMatrix();
        rsp.viewportStack[0] = ViewportRecord{{1, 1, 1}, {0, 0, 0}};
        // The stacks above are written directly, so the changed flags are raised by hand.
        rsp.modelViewChanged = 1;
        rsp.projectionChanged = 1;
        rsp.viewportChanged = 1;
    }
    Workload& workload() { return queue.current(); }
    DrawData& data() { return workload().drawData; }
    FramebufferPair& pair() { return workload().currentPair(); }

    // Copies the word in the host's byte order and checks no bounds: address + 4 must stay within
    // the 0x10000 bytes of ram.
    void putWord(std::uint32_t address, std::uint32_t word) { std::memcpy(ram.data() + address, &word, 4); }
    // Each half is cut to 16 bits first, so a negative low half cannot spill its sign into the
    // high one: halves(400, -68) gives 0x0190FFBC.
    static std::uint32_t halves(std::int32_t high, std::int32_t low) {
        return (static_cast<std::uint32_t>(static_cast<std::uint16_t>(high)) << 16) | static_cast<std::uint16_t>(low);
    }
    void putVertex(std::uint32_t address, std::int16_t x, std::int16_t y, std::int16_t z, std::int16_t s = 0,
                   std::int16_t t = 0, std::uint32_t rgba = 0xFFFFFFFF) {
        putWord(address, halves(x, y));
        putWord(address + 4, halves(z, 0));
        putWord(address + 8, halves(s, t));
        putWord(address + 12, rgba);
    }
    /// Three vertices at slots first ... first + 2 (address 0x1000 + 16 x slot) making the
    /// screen triangle (x0, y0), (x1, y1), (x2, y2).
    void loadTriangle(std::uint32_t first, const std::array<std::array<std::int16_t, 2>, 3>& screen) {
        const std::uint32_t address = 0x1000 + 16 * first;
        for (std::uint32_t i = 0; i < 3; i++) {
            // The viewport flips y, so a wanted screen y of 10 is stored as -10.
            putVertex(address + 16 * i, screen[i][0], static_cast<std::int16_t>(-screen[i][1]), 0);
        }
        rsp.loadVertices(address, 3, first);
    }
    // Flushes first so that a pending draw call is counted too, which means that counting changes
    // the state.
    std::uint32_t drawCount() {
        state.flushDrawCall();
        std::uint32_t count = 0;
        for (std::uint32_t p = 0; p < pair().projectionCount; p++) {
            count += pair().projections[p].drawCallCount;
        }
        return count;
    }
};

}  // namespace Kiln::test
