// Arbitrary commands against the RSP, RDP and draw state over a small RDRAM image: segment
// bases, addresses, indices, counts and tile fields all come from the input. Every guest read
// must stay inside the image and every index inside its table (ASan/UBSan decide).

#include <cstdint>
#include <cstring>
#include <vector>

#include "render/core/gbi.h"
#include "render/core/rdp.h"
#include "render/core/rsp.h"
#include "render/core/state.h"

namespace {

// A cursor over the fuzz bytes that hands them out as 32-bit words in host byte order. A short
// tail still yields a word, with the bytes that are not there left zero, and an empty input yields
// 0 without moving. With 6 bytes left, the first call takes 4, the second takes 2, and the third
// returns 0.
struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::uint32_t word() {
        std::uint32_t value = 0;
        const std::size_t n = size < 4 ? size : 4;
        std::memcpy(&value, data, n);
        data += n;
        size -= n;
        return value;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> ram(0x2000);
    Input input{data, size};
    // The same bytes serve twice: up to 0x2000 of them become the RDRAM image here, and the cursor
    // above starts at their beginning again to read commands. Input shorter than the image leaves
    // the rest zero.
    std::memcpy(ram.data(), data, size < ram.size() ? size : ram.size());
    Kiln::State state(ram.data(), ram.size(), nullptr, {});
    Kiln::WorkloadQueue queue;
    state.workloadQueue = &queue;
    // The loop starts with an open pair that already has a projection, so that draws have
    // somewhere to go from the first step on.
    queue.current().addFramebufferPair(0x100, 0, 2, 32, 0x800);
    queue.current().currentPair().addProjection(0, 1);
    Kiln::RSP& rsp = *state.rsp;
    Kiln::RDP& rdp = *state.rdp;
    // Three different single bits, so the low byte of b in the matrix commands can select any
    // combination of them. The cull mask 0x600 likewise contains the front bit 0x200 plus one
    // more.
    rsp.projectionFlag = 1;
    rsp.loadFlag = 2;
    rsp.pushFlag = 4;
    rsp.cullBothMask = 0x600;
    rsp.cullFrontBit = 0x200;
    // Sized for case 32, which draws at most two triangles, or six vertices: the first 24 floats
    // leave four per vertex, and the 12 from offset 24 leave two per vertex.
    float floats[36];
    for (std::size_t i = 0; i < 36; i++) {
        std::memcpy(&floats[i], ram.data() + 4 * i, 4);  // any bit pattern, NaN and infinities included
    }
    std::uint32_t loads = 0;  // replay cursors of the frame
    std::uint32_t textures = 0;
    // At most 64 steps of up to 12 bytes each, so no more than 768 bytes act as commands. A step
    // starts while even one byte is left, and its missing operands are then zero.
    for (int step = 0; step < 64 && input.size > 0; step++) {
        const std::uint32_t op = input.word();
        const std::uint32_t a = input.word();
        const std::uint32_t b = input.word();
        // Remainders 0 to 35 have their own case, so only 36 reaches the default. Adding a command
        // means raising the divisor too.
        switch (op % 37) {
        // The mask allows bases up to 0x3FFF, twice the image size, so segments point both inside
        // RDRAM and past its end.
        case 0: rsp.setSegment(a, b & 0x3FFF); break;
        case 1: rsp.matrix(a, static_cast<std::uint8_t>(b)); break;
        case 2: rsp.matrixFloat(a, static_cast<std::uint8_t>(b)); break;
        case 3: rsp.forceMatrix(a); break;
        case 4: rsp.setViewport(a); break;
        case 5: rsp.setLight(b, a); break;
        case 6: rsp.setLightCount(b); break;
        case 7: rsp.setLookAt(b, a); break;
        case 8: rsp.setClipRatio(b, static_cast<std::int16_t>(a)); break;
        case 9: rsp.setViewSideTransform(a); break;
        case 10: rsp.setVertexSource(1, b, a, a); break;
        case 11: rsp.popMatrix(b & 0xFF); rsp.pushProjection(); rsp.popOtherMode(); break;
        // The pop count goes up to 255, and the push and pop that follow have no partner, which
        // drives the stacks to both of their ends.
        case 12: rsp.setOtherModeH(a & 63, b & 63, b); break;
        // Here and in the next case, shift and length run from 0 to 63, beyond the width of the
        // 32-bit mode words.
        case 13: rsp.setOtherModeL(a & 63, b >> 26, a); break;
        case 14: state.setExtendedAddressing((a & 1) != 0); break;
        case 15:
            // The fields are cut to the parameter types and no further, so values too large for a
            // real tile get through. Several share bits of b: b = 8 gives 8 in the low byte and 1
            // in the field taken from b >> 3.
            rdp.setTile(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(a >> 8), static_cast<std::uint8_t>(a >> 16),
                        static_cast<std::uint16_t>(b), static_cast<std::uint16_t>(b >> 16), static_cast<std::uint8_t>(a >> 24),
                        static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(b >> 3), static_cast<std::uint8_t>(b >> 6),
                        static_cast<std::uint8_t>(b >> 11), static_cast<std::uint8_t>(b >> 19), static_cast<std::uint8_t>(b >> 27));
            break;
        case 16:
            rdp.setTileSize(static_cast<std::uint8_t>(a), static_cast<std::uint16_t>(a >> 16), static_cast<std::uint16_t>(b),
                            static_cast<std::uint16_t>(b >> 16), static_cast<std::uint16_t>(a >> 8));
            break;
        case 17: rdp.setCombine((std::uint64_t{a} << 32) | b); break;
        case 18: rdp.setOtherMode(a, b); break;
        case 19: rsp.setColorImage(static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(b >> 8), static_cast<std::uint16_t>(b >> 16), a); break;
        case 20: rdp.checkLoadOverlap(a, b); break;
        case 21:
            state.framebufferManager.insertTMEMRanges(a, b, a >> 16, b >> 20, (a & 1) != 0, (b & 1) != 0, nullptr);
            break;
        case 35: {
            // A load from arbitrary coordinates, then its replay into TMEM.
            rdp.setTextureImage(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(a >> 8) & 3,
                                static_cast<std::uint16_t>(a >> 16), b);
            const auto uls = static_cast<std::uint16_t>(b >> 4);
            const auto lrs = static_cast<std::uint16_t>(a ^ b);
            // The top three bits give a tile from 0 to 7.
            const std::uint8_t tile = static_cast<std::uint8_t>(b >> 29);
            // The low part of op already chose this case, so the kind of load comes from higher
            // bits: op 35 gives loadTile, 257 gives loadBlock and 516 gives loadTLUT.
            switch ((op >> 8) % 3) {
            case 0: rdp.loadTile(tile, uls, static_cast<std::uint16_t>(a >> 3) & 0x3FF, lrs & 0x3FFF, static_cast<std::uint16_t>(b >> 12) & 0x3FF); break;
            case 1: rdp.loadBlock(tile, uls & 0x7FF, static_cast<std::uint16_t>(a >> 5), lrs & 0x7FF, static_cast<std::uint16_t>(b)); break;
            default: rdp.loadTLUT(tile, uls, static_cast<std::uint16_t>(a >> 3) & 0x3FF, lrs & 0x3FFF, static_cast<std::uint16_t>(b >> 12) & 0x3FF); break;
            }
            Kiln::DrawCall call;
            call.initialize();
            // The draw call claims the operations from the cursor to the end of the list: with
            // loads at 3 and five recorded, it gets two, starting at 3.
            call.loadOperationCount = static_cast<std::uint32_t>(queue.current().drawData.loadOperations.size()) - loads;
            call.firstLoadOperation = loads;
            // Fetched after the load, because the load may have changed which pair is current. The
            // projection check also covers the bare pair that case 34 leaves.
            Kiln::FramebufferPair& pair = queue.current().currentPair();
            if (pair.projectionCount == 0) {
                pair.addProjection(0, 3);  // an overlapping load started a new pair
            }
            pair.addDrawCall(call);
            state.uploadPairTextures(queue.current(), pair, loads, textures);
            break;
        }
        case 22: rdp.setScissor(static_cast<std::uint8_t>(b), static_cast<std::int32_t>(a), 0, static_cast<std::int32_t>(b), 0); break;
        // First index and count can each reach 511, so their sum may run far past the end of a
        // vertex table.
        case 23: rsp.loadVertices(a, b & 0x1FF, b >> 23); break;
        case 24: rsp.loadVelocityVertices(a, b & 0x1FF, b >> 23); break;
        case 25: rsp.modifyVertex(static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(a >> 16) & 31, b); break;
        case 26: rsp.drawTriangle(a & 0x1FF, (a >> 9) & 0x1FF, b & 0x1FF); break;
        case 27: rsp.addTriangle(a & 0xFFFF, a >> 16, b, true); break;
        case 28: rsp.setGeometryMode(a); rsp.clearGeometryMode(b); break;
        // Bit 0 of a decides, so tests can begin twice in a row or end without having begun.
        case 29: (a & 1) != 0 ? rsp.beginVertexTest(b) : rsp.endVertexTest(); break;
        case 30:
            rdp.fillRect(static_cast<std::int32_t>(a), static_cast<std::int32_t>(b), static_cast<std::int32_t>(a ^ b),
                         static_cast<std::int32_t>(b << 3));
            break;
        case 31:
            rdp.texRect(static_cast<std::int32_t>(a >> 8), static_cast<std::int32_t>(b >> 8),
                        static_cast<std::int32_t>(a), static_cast<std::int32_t>(b), static_cast<std::uint8_t>(a),
                        static_cast<std::int16_t>(b), static_cast<std::int16_t>(a), static_cast<std::int16_t>(b >> 16),
                        static_cast<std::int16_t>(a >> 16), (b & 1) != 0);
            break;
        case 32: rdp.drawTriangles(1 + (a & 1), floats, floats + 24, floats, static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(b >> 8)); break;
        case 33:
            rsp.textureScaleS = static_cast<std::uint16_t>(a);
            rsp.textureScaleT = static_cast<std::uint16_t>(b);
            // Raises all three change flags without a matrix or viewport command, so later
            // vertices take the recompute paths on whatever state is there.
            rsp.projectionChanged = rsp.viewportChanged = rsp.modelViewChanged = 1;
            break;
        case 34:
            queue.current().reset(a);
            // Opens a pair for the emptied workload, since later steps ask for the current one. It
            // gets no projection.
            queue.current().addFramebufferPair(0x100, 0, 2, 32, 0x800);
            break;
        default:
            state.drawCall.textureLevels = static_cast<std::uint8_t>(a);
            state.drawCall.textureTile = static_cast<std::uint8_t>(a >> 8);
            state.drawCall.triangleCount = b & 3;
            rdp.flushImageChanges();
            // Marking comes before the flush so that at least one bit is pending when flushIfDirty
            // runs.
            state.markDirty(b);
            state.flushIfDirty();
            state.updateDrawCall();
            break;
        }
    }
    return 0;
}
