// The renderer's own display-list commands, reached through the command byte the marker protocol
// chose: edge alignment for wider screens, rectangles with negative coordinates, push and pop
// stacks, transform groups for frame interpolation and per-frame settings.

#include "render/core/display_list_handlers.h"
#include "render/core/rdp.h"
#include "render/core/rsp.h"
#include "render/core/state.h"

namespace Kiln {

// Runs a display-list command by using the low 24 bits of its first word as an index into a table
// of handlers, which decode parameters and hand them to the RSP, the RDP or State. A handler
// starts with the cursor on its own command. One that needs more data takes the commands behind it
// as operands and moves the cursor past those alone, because the interpreter's step of 8 passes
// the command itself. If the operands don't fit in the image, the handler returns without changing
// renderer state. The table starts out all null, so fillDisplayListHandlerTable has to run before
// commands take effect.
std::array<GBIHandler, extendedCommandCount> extendedCommandTable{};

namespace {

// The signed result is what lets coordinates go below zero: the word 0xFFF00010 gives -16 here and
// 16 from low16.
std::int16_t high16(std::uint32_t word) { return static_cast<std::int16_t>(word >> 16); }
std::int16_t low16(std::uint32_t word) { return static_cast<std::int16_t>(word & 0xFFFF); }

// Sets just the two origins. The other fields keep their defaults, so a caller with offsets or
// bounds adds them afterwards, as offsetRecord and scissorAlignment do.
AlignmentRecord origins(std::uint32_t left, std::uint32_t right) {
    AlignmentRecord record;
    record.leftOrigin = static_cast<std::uint16_t>(left);
    record.rightOrigin = static_cast<std::uint16_t>(right);
    return record;
}

void noop(State&, DisplayListCursor&) {}

void texRect(State& state, DisplayListCursor& cursor) {
    const GBIParams p(cursor);
    GBIParams next[2];
    // Two operands mean that 24 bytes, this command included, must lie in the image. On failure
    // the cursor has already been sent to the end of the image, so a bare return is enough.
    if (!readFollowingCommands(state, cursor, 2, next)) {
        return;
    }
    // The flip bit lies inside the left-origin field (its bit 4) as the protocol defines it, so
    // an origin that is a multiple of 32 always draws unflipped.
    const bool flip = p.extractW1(7, 1) != 0;
    // The first operand holds the corners and the second the texture values, all as signed halves.
    // In the command's own second word the tile takes bits 0 to 2, the left origin 3 to 14 and the
    // right origin 15 to 26.
    state.rdp->drawTexRect(high16(next[0].w0), low16(next[0].w0), high16(next[0].w1), low16(next[0].w1),
                           static_cast<std::uint8_t>(p.extractW1(0, 3)), high16(next[1].w0), low16(next[1].w0),
                           high16(next[1].w1), low16(next[1].w1), flip, origins(p.extractW1(3, 12), p.extractW1(15, 12)));
    // Passes the two operands only; adding 24 would also swallow the next real command.
    cursor += 16;
}

void fillRect(State& state, DisplayListCursor& cursor) {
    const GBIParams p(cursor);
    GBIParams next;
    if (!readFollowingCommands(state, cursor, 1, &next)) {
        return;
    }
    // The origins sit in the command itself, left in bits 0 to 11 and right in bits 12 to 23,
    // while the operand carries nothing but coordinates.
    state.rdp->fillRectFrom(high16(next.w0), low16(next.w0), high16(next.w1), low16(next.w1),
                            origins(p.extractW1(0, 12), p.extractW1(12, 12)));
    cursor += 8;
}

void viewport(State& state, DisplayListCursor& cursor) {
    const GBIParams p(cursor);
    GBIParams next;
    if (!readFollowingCommands(state, cursor, 1, &next)) {
        return;
    }
    // The viewport is named by the address in the operand's second word; the operand's first word
    // is not read.
    state.rsp->setViewportAligned(next.w1, static_cast<std::uint16_t>(p.extractW1(0, 12)), 0, 0);
    cursor += 8;
}

void scissor(State& state, DisplayListCursor& cursor) {
    const GBIParams p(cursor);
    GBIParams next;
    if (!readFollowingCommands(state, cursor, 1, &next)) {
        return;
    }
    // The two mode bits come first here, which shifts both origins up by 2 compared with fillRect:
    // left starts at bit 2 and right at bit 14.
    state.rdp->setScissorFrom(static_cast<std::uint8_t>(p.extractW1(0, 2)), high16(next.w0), low16(next.w0),
                              high16(next.w1), low16(next.w1), origins(p.extractW1(2, 12), p.extractW1(14, 12)));
    cursor += 8;
}

// Decodes the part that rectAlignment and scissorAlignment have in common: two unsigned 12-bit
// origins from the command and four signed offsets from its first operand. A change to this layout
// affects both commands.
AlignmentRecord offsetRecord(const GBIParams& p, const GBIParams& offsets) {
    AlignmentRecord record = origins(p.extractW1(0, 12), p.extractW1(12, 12));
    record.leftOffset = high16(offsets.w0);
    record.topOffset = low16(offsets.w0);
    record.rightOffset = high16(offsets.w1);
    record.bottomOffset = low16(offsets.w1);
    return record;
}

void rectAlignment(State& state, DisplayListCursor& cursor) {
    const GBIParams p(cursor);
    GBIParams next;
    if (!readFollowingCommands(state, cursor, 1, &next)) {
        return;
    }
    state.rdp->setRectAlign(offsetRecord(p, next));
    cursor += 8;
}

void viewportAlignment(State& state, DisplayListCursor& cursor) {
    const GBIParams p(cursor);
    GBIParams next;
    if (!readFollowingCommands(state, cursor, 1, &next)) {
        return;
    }
    // A viewport has a single origin and one pair of offsets, so the operand's second word goes
    // unread, yet the operand still has to be skipped.
    state.rsp->setViewportAlign(static_cast<std::uint16_t>(p.extractW1(0, 12)), high16(next.w0), low16(next.w0));
    cursor += 8;
}

void scissorAlignment(State& state, DisplayListCursor& cursor) {
    const GBIParams p(cursor);
    GBIParams next[2];
    if (!readFollowingCommands(state, cursor, 2, next)) {
        return;
    }
    AlignmentRecord record = offsetRecord(p, next[0]);
    // The bounds are zero-extended, unlike the offsets: a half of 0xFFFF becomes 65535 here, where
    // high16 would give -1.
    record.minX = static_cast<std::int32_t>(next[1].w0 >> 16);
    record.minY = static_cast<std::int32_t>(next[1].w0 & 0xFFFF);
    record.maxX = static_cast<std::int32_t>(next[1].w1 >> 16);
    record.maxY = static_cast<std::int32_t>(next[1].w1 & 0xFFFF);
    state.rdp->setScissorAlign(record);
    cursor += 16;
}

void refreshRate(State& state, DisplayListCursor& cursor) {
    // The parameter fits in the command's second word, so there is no operand to check and the
    // cursor stays put.
    state.setRefreshRate(static_cast<std::uint16_t>(GBIParams(cursor).extractW1(0, 16)));
}

void vertexTestBegins(State& state, DisplayListCursor& cursor) {
    state.rsp->beginVertexTest(GBIParams(cursor).extractW1(0, 8));
}

void vertexTestEnds(State& state, DisplayListCursor&) { state.rsp->endVertexTest(); }

// One decoder serves two table entries. The template argument reaches setTransformGroup as both of
// its last two arguments, so the entries differ in nothing else.
template <bool edit>
void transformGroup(State& state, DisplayListCursor& cursor) {
    const GBIParams p(cursor);
    GBIParams next;
    if (!readFollowingCommands(state, cursor, 1, &next)) {
        return;
    }
    const auto f = [&next](std::uint32_t shift, std::uint32_t bits) {
        return static_cast<std::uint8_t>(next.extractW0(shift, bits));
    };
    // The values follow the order of the fields in RSP::Settings, not the order of the bits, which
    // is why shifts such as 22 and 24 appear out of sequence. Together with the two flags below,
    // the fields fill bits 0 to 25 without gaps. For example, an operand word of 0x18 sets only
    // the second value, to 3.
    const RSP::Settings settings = {f(2, 1),  f(3, 2),  f(5, 2),  f(7, 2),  f(9, 2),  f(11, 2), f(13, 2),
                                    f(22, 2), f(15, 2), f(24, 2), f(17, 2), f(20, 2), f(19, 1)};
    // The group's identifier is the whole second word of the command, whereas all flags come from
    // the operand's first word.
    state.rsp->setTransformGroup(p.w1, f(0, 1) != 0, f(1, 1) != 0, settings, edit, edit);
    cursor += 8;
}

void popTransformGroups(State& state, DisplayListCursor& cursor) {
    const GBIParams p(cursor);
    state.rsp->popTransformGroup(p.extractW1(0, 8), p.extractW1(8, 1) != 0);
}

// The mask selects the flags to change and the shifted parameter gives their new value, so mask
// must cover exactly `bits` bits starting at `shift`. With <0x6, 1, 2>, a parameter of 3 becomes 3
// << 1 = 6 and fills the mask.
template <std::uint32_t mask, std::uint32_t shift, std::uint32_t bits>
void extendedFlags(State& state, DisplayListCursor& cursor) {
    state.rdp->setExtendedFlags(mask, GBIParams(cursor).extractW1(0, bits) << shift);
}

void vertexSourceFlag(State& state, DisplayListCursor& cursor) {
    state.rsp->setVertexSourceFlag(static_cast<std::uint8_t>(GBIParams(cursor).extractW1(0, 1)));
}

void frameSwitch(State& state, DisplayListCursor& cursor) {
    state.setExtendedSwitch(static_cast<std::uint8_t>(GBIParams(cursor).extractW1(0, 1)));
}

void velocityVertices(State& state, DisplayListCursor& cursor) {
    const GBIParams p(cursor);
    GBIParams next;
    if (!readFollowingCommands(state, cursor, 1, &next)) {
        return;
    }
    // Bits 8 to 15 are passed before bits 0 to 7, so the argument order is the reverse of the bit
    // order.
    state.rsp->loadVelocityVertices(next.w1, p.extractW1(8, 8), p.extractW1(0, 8));
    cursor += 8;
}

// The operation is a pointer to a member function without parameters, fixed at compile time, so
// each push or pop gets its own plain function for the table. The get() is needed because smart
// pointers don't provide ->*.
template <auto operation>
void rspStack(State& state, DisplayListCursor&) {
    (state.rsp.get()->*operation)();
}

template <auto operation>
void rdpStack(State& state, DisplayListCursor&) {
    (state.rdp.get()->*operation)();
}

void frameFloat(State& state, DisplayListCursor& cursor) {
    // The parameter is unsigned fixed point with 10 fraction bits: 1536 gives 1.5, and the largest
    // value, 65535, gives just under 64.
    state.setExtendedFloat(static_cast<float>(GBIParams(cursor).extractW1(0, 16)) / 1024.0f);
}

void extendedAddressing(State& state, DisplayListCursor& cursor) {
    state.setExtendedAddressing(GBIParams(cursor).extractW1(0, 1) != 0);
}

void projectionSideTransform(State& state, DisplayListCursor& cursor) {
    state.rsp->setProjectionSideTransform(GBIParams(cursor).w1);
}

void viewSideTransform(State& state, DisplayListCursor& cursor) { state.rsp->setViewSideTransform(GBIParams(cursor).w1); }

void nearClipping(State& state, DisplayListCursor& cursor) {
    // The command says whether near clipping is on, but the RSP stores whether it is off, so the
    // bit is inverted: 1 passes 0 and 0 passes 1.
    state.rsp->setNoNearClipping(GBIParams(cursor).extractW1(0, 1) == 0 ? 1 : 0);
}

void floatMatrix(State& state, DisplayListCursor& cursor) {
    const GBIParams p(cursor);
    GBIParams next;
    if (!readFollowingCommands(state, cursor, 1, &next)) {
        return;
    }
    // The push bit is written the other way round from the microcode's matrix command.
    state.rsp->matrixFloat(next.w1, static_cast<std::uint8_t>(p.extractW1(0, 8) ^ state.rsp->pushFlag));
    cursor += 8;
}

void vertexSource(State& state, DisplayListCursor& cursor) {
    const GBIParams p(cursor);
    GBIParams next;
    if (!readFollowingCommands(state, cursor, 1, &next)) {
        return;
    }
    // Bit 0 and bits 1 to 4 come from the command; both operand words are passed whole.
    state.rsp->setVertexSource(static_cast<std::uint8_t>(p.extractW1(0, 1)), p.extractW1(1, 4), next.w0, next.w1);
    cursor += 8;
}

void framePair(State& state, DisplayListCursor& cursor) {
    const GBIParams p(cursor);
    state.setExtendedPair(high16(p.w1), low16(p.w1));
}

void rectFlag(State& state, DisplayListCursor& cursor) {
    state.rdp->setRectFlag(static_cast<std::uint8_t>(GBIParams(cursor).extractW1(0, 2)));
}

}  // namespace

void fillDisplayListHandlerTable() {
    // Filled once per process: every fill stores the same handlers, and a second store could race
    // with a display list being dispatched on another State's thread.
    static const bool filled = [] {
        // The position in this list is the command's index, so texRect is 2 and rectFlag is 51.
        // Inserting, removing or swapping an entry renumbers commands that display lists already
        // use; new ones belong at the end. Slots beyond the list become null.
        extendedCommandTable = {
            noop,
            noop,
            texRect,
            fillRect,
            viewport,
            scissor,
            rectAlignment,
            viewportAlignment,
            scissorAlignment,
            refreshRate,
            vertexTestBegins,
            vertexTestEnds,
            transformGroup<false>,
            popTransformGroups,
            extendedFlags<0x1, 0, 1>,
            extendedFlags<0x6, 1, 2>,
            extendedFlags<0x8, 3, 1>,
            vertexSourceFlag,
            frameSwitch,
            transformGroup<true>,
            velocityVertices,
            rspStack<&RSP::pushViewport>,
            rspStack<&RSP::popViewport>,
            rdpStack<&RDP::pushScissor>,
            rdpStack<&RDP::popScissor>,
            rspStack<&RSP::pushOtherMode>,
            rspStack<&RSP::popOtherMode>,
            rdpStack<&RDP::pushCombine>,
            rdpStack<&RDP::popCombine>,
            rspStack<&RSP::pushProjection>,
            rspStack<&RSP::popProjection>,
            rdpStack<&RDP::pushEnvColor>,
            rdpStack<&RDP::popEnvColor>,
            rdpStack<&RDP::pushBlendColor>,
            rdpStack<&RDP::popBlendColor>,
            rdpStack<&RDP::pushFogColor>,
            rdpStack<&RDP::popFogColor>,
            rdpStack<&RDP::pushFillColor>,
            rdpStack<&RDP::popFillColor>,
            rdpStack<&RDP::pushPrimColor>,
            rdpStack<&RDP::popPrimColor>,
            rspStack<&RSP::pushGeometryMode>,
            rspStack<&RSP::popGeometryMode>,
            frameFloat,
            extendedAddressing,
            projectionSideTransform,
            viewSideTransform,
            nearClipping,
            floatMatrix,
            vertexSource,
            framePair,
            rectFlag,
        };
        return true;
    }();
    // Reads the variable so that compilers don't warn that it is unused.
    static_cast<void>(filled);
}

void dispatchExtendedCommand(State& state, DisplayListCursor& cursor) {
    const std::uint32_t index = GBIParams(cursor).extractW0(0, 24);
    // An index past the table or a null slot is ignored. The cursor is not moved, so the
    // interpreter goes on 8 bytes later, whatever operands the unknown command may have had.
    if (index < extendedCommandCount && extendedCommandTable[index] != nullptr) {
        extendedCommandTable[index](state, cursor);
    }
}

}  // namespace Kiln
