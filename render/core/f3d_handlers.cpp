// The F3D microcode's commands: each handler decodes one 8-byte command and calls one RSP
// operation; the RSP resolves segmented addresses and forwards to the RDP.

#include <cstring>

#include "render/core/display_list_handlers.h"
#include "render/core/rdp.h"
#include "render/core/rsp.h"
#include "render/core/state.h"

namespace Kiln {

namespace {

// Fills a GBI record's table, indexed by command byte, with handlers that unpack bit fields from a
// command's two words. The interpreter adds 8 to the cursor after a handler, so a handler that
// jumps aims 8 bytes short, and a return address is the calling command itself. The no-op command
// doubles as the marker channel: with the right signature it sets or clears the byte for extended
// commands, or calls and branches like a display-list command. The extended handlers share
// readFollowingCommands for their operands.
void noop(State&, DisplayListCursor&) {}

/// Where a handler aims the cursor so that the interpreter's step of 8 lands on `offset`. An
/// offset outside the image makes the interpreter end the list (and drop the returns it pushed).
DisplayListCursor branchTarget(const State& state, std::uint32_t offset) {
    // The sum is done on integers because offset 0 gives an address 8 bytes before the image,
    // which pointer arithmetic may not form. Offset 0x100 gives rdram + 0xF8, and the step then
    // lands on rdram + 0x100.
    return reinterpret_cast<DisplayListCursor>(reinterpret_cast<std::uintptr_t>(state.rdram) + offset - 8);
}

// F3D stores triangle vertex indices multiplied by 10.
std::uint32_t vertexIndex(std::uint32_t field) { return field / 10; }

}  // namespace

// The range check covers the current command plus `count` operands, so a count of 2 needs 24
// bytes. On success the cursor is left alone and the caller must add 8 * count itself. On failure
// `out` is untouched and the cursor goes to the end of the image, which makes the interpreter end
// the list.
bool readFollowingCommands(State& state, DisplayListCursor& cursor, std::size_t count, GBIParams* out) {
    if (!state.inRDRAM(cursor, 8 * (count + 1))) {
        cursor = state.rdram + state.rdramSize;
        return false;
    }
    for (std::size_t i = 0; i < count; i++) {
        out[i] = GBIParams(cursor + 8 * (i + 1));
    }
    return true;
}

GBI GBI::f3dRecord() {
    GBI record;
    record.family = static_cast<std::uint32_t>(GBIFamily::F3D);
    // The RDP setup goes first so that the F3D handlers win in any slot both of them write.
    setupRDP(record, true);
    setupF3D(record);
    return record;
}

// Old constants are cleared, but slots not named here keep what they held before, so the result
// depends on what was set up earlier.
void GBI::setupF3D(GBI& record) {
    record.constants.clear();
    const std::pair<GBIConstant, std::uint32_t> constants[] = {
        {GBIConstant::MatrixModelView, 0x0}, {GBIConstant::MatrixProjection, 0x1}, {GBIConstant::MatrixMultiply, 0x0},
        {GBIConstant::MatrixLoad, 0x2},      {GBIConstant::MatrixNoPush, 0x0},     {GBIConstant::MatrixPush, 0x4},
        {GBIConstant::TextureEnable, 0x2},   {GBIConstant::ShadingSmooth, 0x200},  {GBIConstant::CullFront, 0x1000},
        {GBIConstant::CullBack, 0x2000},     {GBIConstant::CullBoth, 0x3000},
    };
    for (const auto& [key, value] : constants) {
        record.constants[static_cast<std::uint32_t>(key)] = value;
    }
    auto& slots = record.slots;
    slots[0x00] = f3dNoop;
    slots[0x01] = f3dMatrix;
    slots[0x03] = f3dMoveMem;
    slots[0x04] = f3dVertex;
    slots[0x06] = f3dDisplayList;
    slots[0x09] = noop;  // sprite base
    slots[0xB3] = f3dRDPHalf2;
    slots[0xB4] = f3dRDPHalf1;
    slots[0xB5] = f3dTwoTriangles;
    slots[0xB6] = f3dClearGeometryMode;
    slots[0xB7] = f3dSetGeometryMode;
    slots[0xB8] = f3dEndDisplayList;
    slots[0xB9] = f3dSetOtherModeL;
    slots[0xBA] = f3dSetOtherModeH;
    slots[0xBB] = f3dTexture;
    slots[0xBC] = f3dMoveWord;
    slots[0xBD] = f3dPopMatrix;
    slots[0xBE] = noop;  // CULLDL
    slots[0xBF] = f3dTriangle;
    slots[0xC0] = noop;
    slots[0xFD] = f3dSetTextureImage;
    slots[0xFE] = f3dSetDepthImage;
    slots[0xFF] = f3dSetColorImage;
    record.resetCallback = f3dReset;
}

void f3dNoop(State& state, DisplayListCursor& cursor) {
    const GBIParams p(cursor);
    // Without the signature in the low 24 bits this is an ordinary no-op and its second word is
    // ignored.
    if (p.extractW0(0, 24) != markerSignature) {
        return;
    }
    // The top 4 bits of the second word choose the action and the other 28 are its value:
    // 0x10000064 is action 1 with value 0x64, which makes 0x64 the extended command byte.
    const std::uint32_t value = p.extractW1(0, 28);
    switch (p.extractW1(28, 4)) {
    case 0: {
        // Any segmented address may be named; a word outside the image is not written.
        const std::uint32_t offset = state.rsp->fromSegmented(value);
        if (state.rsp->getRDRAMPointer(offset, 4) != nullptr) {
            const std::uint32_t one = 1;
            std::memcpy(state.rdram + offset, &one, 4);
        }
        break;
    }
    case 1:
        state.setExtendedOpcode(value & 0xFF);
        break;
    case 2:
        state.clearExtendedOpcode();
        break;
    case 3:
        // The return is pushed before the cursor changes, since it must name this command. If the
        // push fails, the handler doesn't jump, and the called list is skipped.
        if (!state.pushDisplayListReturn(cursor)) {
            return;
        }
        cursor = branchTarget(state, state.rsp->fromSegmented(value));
        break;
    case 4:
        // A branch pushes no return, so the end of the target list goes back to the caller of the
        // current one.
        cursor = branchTarget(state, state.rsp->fromSegmented(value));
        break;
    default:
        break;
    }
}

void f3dMatrix(State& state, DisplayListCursor& cursor) {
    const GBIParams p(cursor);
    state.rsp->matrix(p.w1, static_cast<std::uint8_t>(p.extractW0(16, 8)));
}

void f3dMoveMem(State& state, DisplayListCursor& cursor) {
    const GBIParams p(cursor);
    RSP& rsp = *state.rsp;
    const std::uint32_t index = p.extractW0(16, 8);
    if (index == 0x80) {
        rsp.setViewport(p.w1);
    } else if (index == 0x82) {
        rsp.setLookAt(1, p.w1);
    } else if (index == 0x84) {
        rsp.setLookAt(0, p.w1);
    } else if (index >= 0x86 && index <= 0x94 && index % 2 == 0) {
        // Lights use the even indices from 0x86 to 0x94, which map to 0 through 7; 0x8A, for
        // example, is light 2. Odd and unlisted indices do nothing.
        rsp.setLight((index - 0x86) / 2, p.w1);
    } else if (index == 0x9E) {
        rsp.forceMatrix(p.w1);
        // The rest of the 64-byte matrix comes as three more moves.
        cursor += 24;
    }
}

void f3dVertex(State& state, DisplayListCursor& cursor) {
    const GBIParams p(cursor);
    // The count is stored minus one, giving 1 to 16 vertices: a byte of 0x30 loads 4 of them
    // starting at index 0.
    state.rsp->loadVertices(p.w1, p.extractW0(20, 4) + 1, p.extractW0(16, 4));
}

void f3dDisplayList(State& state, DisplayListCursor& cursor) {
    const GBIParams p(cursor);
    // The pushed cursor is the call itself: the end of the called list steps past it.
    if (p.extractW0(16, 1) == 0 && !state.pushDisplayListReturn(cursor)) {
        return;
    }
    cursor = branchTarget(state, state.rsp->fromSegmented(p.w1));
}

void f3dRDPHalf1(State& state, DisplayListCursor& cursor) { state.rdpHalf1 = GBIParams(cursor).w1; }

void f3dRDPHalf2(State& state, DisplayListCursor& cursor) { state.rdpHalf2 = GBIParams(cursor).w1; }

void f3dTwoTriangles(State& state, DisplayListCursor& cursor) {
    const GBIParams p(cursor);
    const std::uint32_t a = vertexIndex(p.extractW1(24, 8));
    const std::uint32_t b = vertexIndex(p.extractW1(16, 8));
    const std::uint32_t c = vertexIndex(p.extractW1(8, 8));
    const std::uint32_t d = vertexIndex(p.extractW1(0, 8));
    // The four corners are split along the diagonal from a to c, keeping the winding the same in
    // both halves. A second word of 0x000A141E holds 0, 10, 20 and 30, so it draws 0, 1, 2 and
    // then 0, 2, 3.
    state.rsp->drawTriangle(a, b, c);
    state.rsp->drawTriangle(a, c, d);
}

void f3dClearGeometryMode(State& state, DisplayListCursor& cursor) {
    state.rsp->clearGeometryMode(GBIParams(cursor).w1);
}

void f3dSetGeometryMode(State& state, DisplayListCursor& cursor) { state.rsp->setGeometryMode(GBIParams(cursor).w1); }

// The popped cursor is the command that made the call, and the interpreter's step moves on to the
// one after it.
void f3dEndDisplayList(State& state, DisplayListCursor& cursor) { cursor = state.popDisplayListReturn(); }

void f3dSetOtherModeL(State& state, DisplayListCursor& cursor) {
    const GBIParams p(cursor);
    // The first word holds the length of the field to change in bits 0 to 7 and its shift in bits
    // 8 to 15; the second word holds the new bits.
    state.rsp->setOtherModeL(p.extractW0(0, 8), p.extractW0(8, 8), p.w1);
}

void f3dSetOtherModeH(State& state, DisplayListCursor& cursor) {
    const GBIParams p(cursor);
    state.rsp->setOtherModeH(p.extractW0(0, 8), p.extractW0(8, 8), p.w1);
}

void f3dTexture(State& state, DisplayListCursor& cursor) {
    const GBIParams p(cursor);
    state.rsp->setTexture(static_cast<std::uint8_t>(p.extractW0(8, 3)), static_cast<std::uint8_t>(p.extractW0(11, 3)),
                          static_cast<std::uint8_t>(p.extractW0(0, 8)), static_cast<std::uint16_t>(p.extractW1(16, 16)),
                          static_cast<std::uint16_t>(p.extractW1(0, 16)));
}

void f3dMoveWord(State& state, DisplayListCursor& cursor) {
    const GBIParams p(cursor);
    RSP& rsp = *state.rsp;
    const std::uint32_t offset = p.extractW0(8, 16);
    // The low byte selects the kind of state, and the 16-bit offset above it selects the item
    // within that kind.
    switch (p.extractW0(0, 8)) {
    case 0x02:
        // The microcode's light-count word has bit 31 set: the count is the low byte.
        rsp.setLightCount(static_cast<std::uint8_t>((p.w1 >> 5) - 1));
        break;
    case 0x04:
        // An offset below 4 wraps to an index the RSP ignores.
        rsp.setClipRatio((offset - 4) >> 3, static_cast<std::int16_t>(p.extractW1(0, 16)));
        break;
    case 0x06:
        // Segments are 4 bytes apart, so starting at bit 10 instead of 8 divides the offset by 4:
        // 0x18 is segment 6.
        rsp.setSegment(p.extractW0(10, 4), p.w1);
        break;
    case 0x08:
        rsp.setFog(static_cast<std::int16_t>(p.extractW1(16, 16)), static_cast<std::int16_t>(p.extractW1(0, 16)));
        break;
    case 0x0A:
        // Each light spans 32 bytes of offset, so 0x20 and 0x24 both name light 1.
        rsp.setLightColor(offset >> 5, p.w1);
        break;
    case 0x0C:
        // Vertices are 40 bytes apart: offset 136 is vertex 3, byte 16.
        rsp.modifyVertex(static_cast<std::uint16_t>(offset / 40), static_cast<std::uint16_t>(offset % 40), p.w1);
        break;
    default:
        break;
    }
}

void f3dPopMatrix(State& state, DisplayListCursor& cursor) {
    // Only a zero word, the value of MatrixModelView, pops a matrix; anything else is ignored.
    if (GBIParams(cursor).w1 == 0) {
        state.rsp->popMatrix(1);
    }
}

void f3dTriangle(State& state, DisplayListCursor& cursor) {
    const GBIParams p(cursor);
    state.rsp->drawTriangle(vertexIndex(p.extractW1(16, 8)), vertexIndex(p.extractW1(8, 8)),
                            vertexIndex(p.extractW1(0, 8)));
}

void f3dSetTextureImage(State& state, DisplayListCursor& cursor) {
    const GBIParams p(cursor);
    // The width is stored minus one, so 319 means 320. Adding 1 before narrowing to 16 bits lets
    // the largest field, 4095, give 4096.
    state.rsp->setTextureImage(static_cast<std::uint8_t>(p.extractW0(21, 3)), static_cast<std::uint8_t>(p.extractW0(19, 2)),
                               static_cast<std::uint16_t>(p.extractW0(0, 12) + 1), p.w1);
}

void f3dSetDepthImage(State& state, DisplayListCursor& cursor) { state.rsp->setDepthImage(GBIParams(cursor).w1); }

void f3dSetColorImage(State& state, DisplayListCursor& cursor) {
    const GBIParams p(cursor);
    // The fields are laid out as in f3dSetTextureImage, including the width minus one.
    state.rsp->setColorImage(static_cast<std::uint8_t>(p.extractW0(21, 3)), static_cast<std::uint8_t>(p.extractW0(19, 2)),
                             static_cast<std::uint16_t>(p.extractW0(0, 12) + 1), p.w1);
}

// Stored as the record's resetCallback. It sets the look-at directions to the Y and X axes and fog
// to a multiplier of 256 with no offset, replacing whatever earlier lists had set.
void f3dReset(State& state) {
    state.rsp->setLookAtDirections({0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f});
    state.rsp->setFog(256, 0);
}

}  // namespace Kiln
