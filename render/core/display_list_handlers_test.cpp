/*
 * Feeds hand-encoded command words through the interpreter and checks what the handlers leave in
 * the State, the RSP and the RDP. ListFixture writes the words into the fixture's RAM and runs
 * them, either as a display list through run() or as a raw stream through processRDPLists, whose
 * commands use the lower numbering. Tests often end a list with a harmless geometry mode command:
 * if its bit is set afterwards, the command before it did not swallow more than its own bytes.
 * ExtendedCommands adds an opening that sets a colour image and turns the extended set on. One
 * test reads the handler tables directly.
 */
#include "render/core/display_list_handlers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render/core/interpreter.h"
#include "render/core/vertex_fixture.h"

namespace Kiln {
namespace {

constexpr std::uint32_t listAddress = 0x2000;
// The operation fills bits 28 to 31 and the value the 28 bits below, so a larger value would
// change the operation.
constexpr std::uint32_t marker(std::uint32_t operation, std::uint32_t value) { return operation << 28 | value; }

// A family-2 record as the game's hooks build it, over the vertex fixture's State.
struct ListFixture : test::VertexFixture {
    Interpreter interpreter;
    GBI record;
    // Where the next command is written. run() does not move it back, so a second list in the same
    // fixture needs at() first or it is appended to the old one.
    std::uint32_t cursorAt = listAddress;

    // The State and the interpreter need each other, so they are linked both ways. The record is
    // filled before its constants go to the RSP. The RDP gets the interpreter's raw table, since
    // raw streams do not go through the F3D record.
    ListFixture() : test::VertexFixture(false) {
        interpreter.setState(&state);
        state.interpreter = &interpreter;
        record = GBI::f3dRecord();
        rsp.setGBIConstants(record);
        interpreter.setActiveGBI(&record);
        rdp.attachGBI(interpreter.gbiManager().getRDPGBI());
    }
    // Appends a command to the list being written.
    ListFixture& cmd(std::uint32_t w0, std::uint32_t w1 = 0) {
        putWord(cursorAt, w0);
        putWord(cursorAt + 4, w1);
        cursorAt += 8;
        // Returning the fixture lets a whole list be written as one chain.
        return *this;
    }
    // Moves the write position without writing. Used to place sublists at their own addresses and
    // to overwrite a list that has already run.
    ListFixture& at(std::uint32_t address) {
        cursorAt = address;
        return *this;
    }
    // Calls the record's reset callback before the list, then passes the start twice, as a guest
    // address and as the host pointer to the same byte. Registers keep their values from one run
    // to the next, so later lists in a test build on earlier ones.
    void run(std::uint32_t address = listAddress) {
        record.resetCallback(state);
        interpreter.processDisplayLists(address, ram.data() + address);
    }
    // Four vertices in slots 0-3 making a unit square on screen.
    void loadSquare() {
        putVertex(0x1000, 0, 0, 0);
        putVertex(0x1010, 10, 0, 0);
        putVertex(0x1020, 10, -10, 0);
        putVertex(0x1030, 0, -10, 0);
        cmd(0x04300000, 0x1000);  // VTX: four vertices from slot 0
    }
    // Looks up which loaded vertex each slot points at now, so a slot that was redirected to a
    // copy shows up as a changed index.
    std::vector<std::uint32_t> slotsOf(std::initializer_list<std::uint32_t> slots) {
        std::vector<std::uint32_t> indices;
        for (const std::uint32_t slot : slots) {
            indices.push_back(rsp.vertexIndices[slot]);
        }
        return indices;
    }
    std::uint32_t geometry() const { return rsp.geometryMode(); }
};

// Dividing each byte by ten gives the slot: 0x0A is 10, slot 1, and 0x14 is 20, slot 2. The 0xB5
// case packs four bytes, 0, 10, 20 and 30, which become the triangles 0-1-2 and 0-2-3.
TEST(F3DHandlers, TriangleIndicesAreStoredTimesTen) {
    struct Case {
        std::uint8_t command;
        std::uint32_t w1;
        std::vector<std::uint32_t> slots;
    };
    const Case cases[] = {
        {0xBF, 0x00000A14, {0, 1, 2}},
        {0xBF, 0x00000B14, {0, 1, 2}},  // 0x0B / 10 = 1
        {0xB5, 0x000A141E, {0, 1, 2, 0, 2, 3}},
    };
    for (const Case& c : cases) {
        // A new fixture for each case, because face indices add up within one workload.
        ListFixture f;
        f.loadSquare();
        f.cmd(static_cast<std::uint32_t>(c.command) << 24, c.w1).cmd(0xB8000000);
        f.run();
        std::vector<std::uint32_t> expected;
        for (const std::uint32_t slot : c.slots) {
            expected.push_back(f.rsp.vertexIndices[slot]);
        }
        EXPECT_EQ(f.data().faceIndices, expected) << std::hex << c.w1;
    }
}

// The low byte of w0 selects the kind of word and bits 8 to 23 hold an offset. For segments the
// offset is four times the number: 0x18 is 24, so segment 6.
TEST(F3DHandlers, MoveWordByIndex) {
    ListFixture f;
    f.cmd(0xBC000002, 0x80);               // light count (128 >> 5) - 1
    f.cmd(0xBC001806, 0x00040000);         // segment 6
    f.cmd(0xBC000008, 0x01000020);         // fog multiplier 256, offset 32
    f.cmd(0xBC000004 | 0x0C << 8, 0x00FE); // clip ratio (12 - 4) >> 3 = 1
    f.cmd(0xB8000000);
    f.run();
    EXPECT_EQ(f.rsp.lightCount, 3);
    EXPECT_EQ(f.rsp.segments[6], 0x00040000u);
    EXPECT_EQ(f.rsp.clipRatios[1], 0xFE);
}

// The microcode's light-count words carry bit 31 ((n + 1) x 32 + 0x80000000): the count is the
// low byte of (w1 >> 5) - 1, so one light stays one light and the ambient light follows it.
TEST(F3DHandlers, MoveWordLightCountTakesTheLowByte) {
    for (const std::uint32_t lights : {0u, 1u, 2u, 7u}) {
        ListFixture f;
        // For 7 lights the word is 0x80000100. Shifted right by 5 and less one it is 0x04000007,
        // and only the low byte, 7, is the count. Keeping the upper bits would give a huge count.
        f.cmd(0xBC000002, (lights + 1) * 32 + 0x80000000u);
        f.cmd(0xB8000000);
        f.run();
        EXPECT_EQ(f.rsp.lightCount, static_cast<std::int32_t>(lights));
    }
}

// The offset is 40 times the vertex plus the attribute: 0x5C is 92, or 2 x 40 + 12, and 0x60 is
// 96, or 2 x 40 + 16. The triangle drawn earlier must keep its old colour, so the change goes to a
// copy and slot 2 is pointed at it.
TEST(F3DHandlers, ModifyVertexSplitsTheOffsetIntoVertexAndAttribute) {
    ListFixture f;
    f.loadSquare();
    f.cmd(0xBF000000, 0x00000A14);  // vertex 2 is used, so a change duplicates it
    f.cmd(0xBC005C0C, 0x12345678);  // vertex 2, attribute 12: no attribute the renderer keeps
    f.cmd(0xBC00600C, 0xFF000080);  // vertex 2, colour
    f.cmd(0xB8000000);
    f.run();
    // Also the index of the first copy, since copies are appended after the four loaded vertices.
    const std::size_t loaded = 4;
    ASSERT_EQ(f.data().positions.size(), loaded + 1) << "only vertex 2 was duplicated, once";
    EXPECT_EQ(f.rsp.vertexIndices[2], loaded);
    EXPECT_EQ(f.slotsOf({0, 1, 3}), (std::vector<std::uint32_t>{0, 1, 3}));
    EXPECT_EQ(f.data().colors[loaded], (std::array<std::uint8_t, 4>{0xFF, 0x00, 0x00, 0x80}));
    EXPECT_EQ(f.data().colors[2], (std::array<std::uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(F3DHandlers, ForcedMatrixConsumesTheThreeMovesAfterIt) {
    ListFixture f;
    f.cmd(0x039E0000, 0x3000);
    for (int i = 0; i < 3; i++) {
        f.cmd(0xB7000000, 0x1u << i);  // would set geometry bits if they ran
    }
    f.cmd(0xB7000000, 0x100).cmd(0xB8000000);
    f.run();
    // The mask covers bits 0 to 2, which the three consumed commands would set, and bit 8 from the
    // fourth. Exactly 0x100 means that three were skipped and no more.
    EXPECT_EQ(f.geometry() & 0x107, 0x100u);
    EXPECT_EQ(f.rsp.modelViewProjectionForced, 1);
}

TEST(F3DHandlers, BranchKeepsTheStackAndEndReturnsToTheCaller) {
    ListFixture f;
    f.cmd(0x06000000, 0x2100);  // call B
    f.cmd(0xB7000000, 0x1);     // back here after C's end
    f.cmd(0xB8000000);
    f.at(0x2100).cmd(0x06010000, 0x2200).cmd(0xB7000000, 0x2);  // B branches to C
    f.at(0x2200).cmd(0xB7000000, 0x4).cmd(0xB8000000);          // C ends B's call
    f.run();
    // C sets 0x4 and its end pops the call made by the main list, which then sets 0x1. B's 0x2
    // stays clear because a branch leaves no return into B.
    EXPECT_EQ(f.geometry() & 0x7, 0x5u);
    EXPECT_EQ(f.state.displayListDepth(), 0u);
}

TEST(F3DHandlers, CallOutsideTheImageEndsTheListWithoutAStaleReturn) {
    ListFixture f;
    f.cmd(0x06000000, 0x00FFFFF8).cmd(0xB7000000, 0x1).cmd(0xB8000000);
    f.run();
    // The command after the call must not run either: a failed call ends the whole list instead of
    // carrying on behind it.
    EXPECT_EQ(f.geometry() & 0x1, 0u);
    EXPECT_EQ(f.state.displayListDepth(), 0u);
}

TEST(F3DHandlers, MarkerProtocol) {
    ListFixture f;
    // Only the low byte of the value becomes the opcode, so 0x1DF gives 0xDF.
    f.cmd(0x00525464, marker(1, 0x1DF));
    f.cmd(0x00525465, marker(2, 0));  // not a marker: the extended set stays on
    f.cmd(0xB8000000);
    f.run();
    EXPECT_EQ(f.interpreter.extendedOpcode(), 0xDF);

    // The opcode is still 0xDF from the run before, so reading 0 afterwards shows that operation 2
    // cleared it.
    f.at(listAddress).cmd(0x00525464, marker(2, 0)).cmd(0xB8000000);
    f.run();
    EXPECT_EQ(f.interpreter.extendedOpcode(), 0);

    // Operation 0 writes the word 1; a word outside the image is left alone.
    f.at(listAddress).cmd(0x00525464, marker(0, 0x4000)).cmd(0x00525464, marker(0, 0xFFFFF8)).cmd(0xB8000000);
    f.run();
    std::uint32_t word = 0;
    std::memcpy(&word, f.ram.data() + 0x4000, 4);
    EXPECT_EQ(word, 1u);

    // Operation 3 calls, 4 branches, above 4 nothing.
    f.at(listAddress).cmd(0x00525464, marker(3, 0x2100)).cmd(0xB7000000, 0x10).cmd(0x00525464, marker(4, 0x2200));
    f.cmd(0xB7000000, 0x20).cmd(0xB8000000);
    f.at(0x2100).cmd(0x00525464, marker(9, 0x2200)).cmd(0xB7000000, 0x40).cmd(0xB8000000);
    f.at(0x2200).cmd(0xB7000000, 0x80).cmd(0xB8000000);
    f.run();
    // The called list ignores operation 9, sets 0x40 and returns; the caller sets 0x10 and
    // branches to the list that sets 0x80. Together that is 0xD0, and 0x20 stays clear because it
    // lies behind the branch.
    EXPECT_EQ(f.geometry() & 0xF0, 0xD0u);
}

// The top byte of each address names segment 6, so 0x06000400 becomes 0x100000 + 0x400. In w0 the
// width is stored less one, 0x13F for 320, with the size in bits 19 and 20 and the format in bits
// 21 to 23.
TEST(F3DHandlers, ImageCommandsAddTheSegmentBase) {
    ListFixture f;
    f.cmd(0xBC001806, 0x00100000);                   // segment 6 at 1 MiB
    f.cmd(0xFF10013F, 0x06000400);                   // 16-bit RGBA, 320 wide
    f.cmd(0xFD700000, 0x06000800).cmd(0xFE000000, 0x06000C00);
    f.cmd(0xB8000000);
    f.run();
    EXPECT_EQ(f.rdp.colorImage.address, 0x100400u);
    EXPECT_EQ(f.rdp.colorImage.width, 320);
    EXPECT_EQ(f.rdp.colorImage.size, 2);
    EXPECT_EQ(f.rdp.textureImage.address, 0x100800u);
    EXPECT_EQ(f.rdp.textureImage.format, 3);
    EXPECT_EQ(f.rdp.depthImageAddress, 0x100C00u);
}

// A display list numbers the RDP commands 0xC0 higher than a raw stream, so 0x3F becomes 0xFF.
// Texture rectangles need a handler for each numbering because their extra words are laid out
// differently, and raw triangles exist only in the raw table.
TEST(RDPHandlers, NumberingsPlaceTheHandlers) {
    GBI raw;
    GBI::setupRDP(raw, false);
    EXPECT_EQ(raw.slots[0x3F], rdpSetColorImage);
    EXPECT_EQ(raw.slots[0x36], rdpFillRect);
    EXPECT_EQ(raw.slots[0x24], rdpTexRectRaw);
    EXPECT_EQ(raw.slots[0x08], rdpTriangle);
    EXPECT_EQ(raw.slots[0x31], nullptr);
    GBI list;
    GBI::setupRDP(list, true);
    EXPECT_EQ(list.slots[0xFF], rdpSetColorImage);
    EXPECT_EQ(list.slots[0xF6], rdpFillRect);
    EXPECT_EQ(list.slots[0xE4], rdpTexRect);
    EXPECT_EQ(list.slots[0x08], nullptr);
    // Applied to the record that setupRDP has just filled: 0xFF changes to the handler that adds
    // the segment base, while 0xF6 stays as it was.
    GBI::setupF3D(list);
    EXPECT_EQ(list.slots[0xFF], f3dSetColorImage);
    EXPECT_EQ(list.slots[0xF6], rdpFillRect) << "F3D keeps the RDP commands below 0xFD";
    EXPECT_EQ(list.constant(GBIConstant::MatrixPush), 0x4u);
    EXPECT_EQ(list.constant(GBIConstant::CullBoth), 0x3000u);

    Interpreter interpreter;
    EXPECT_EQ(interpreter.gbiManager().getRDPGBI().slots[0x3F], rdpSetColorImage);
    EXPECT_EQ(interpreter.extendedHandler(), dispatchExtendedCommand);
}

TEST(RDPHandlers, FieldDecoding) {
    ListFixture f;
    f.cmd(0xFC123456, 0x789ABCDE);            // set combine
    f.cmd(0xEC000005, 0xF8000000);            // set convert: K2 = 0x5 << 5 | 0x1F
    f.cmd(0xED001008, 0x02280050);            // scissor
    f.cmd(0xF7000000, 0xABCD1234);            // fill colour
    f.cmd(0xB8000000);
    f.run();
    // w1 forms the upper half and w0 the lower, with the opcode byte 0xFC still in it.
    EXPECT_EQ(f.rdp.combine(), 0x789ABCDEFC123456u);
    // K2 is split across both words: the low four bits of w0 give 0x5 << 5, or 0xA0, and the top
    // five bits of w1 give 0x1F, together 0xBF.
    EXPECT_EQ(f.rdp.convert[2], 0xBF);
    EXPECT_EQ(f.rdp.scissorModes[static_cast<std::size_t>(f.rdp.scissorDepth)], 2);
    EXPECT_EQ(f.rdp.fillColorStack[static_cast<std::size_t>(f.rdp.fillColorDepth)], 0xABCD1234u);
}

// The S and T fields get different values throughout, so a decoder that mixed up the two axes
// would fail here.
TEST(RDPHandlers, TileFieldsEachFromTheirBits) {
    ListFixture f;
    // fmt 2, siz 1, line 0x1A5, TMEM 0x0F3; tile 5, palette 9, cmt 2, maskt 0xB, shiftt 0x6, cms 1,
    // masks 0x7, shifts 0x3.
    f.cmd(0xF5000000 | 2u << 21 | 1u << 19 | 0x1A5u << 9 | 0x0F3,
          5u << 24 | 9u << 20 | 2u << 18 | 0xBu << 14 | 0x6u << 10 | 1u << 8 | 0x7u << 4 | 0x3);
    f.cmd(0xF2123456, 0x05789ABC);  // tile size of tile 5
    f.cmd(0xB8000000);
    f.run();
    const TileDescriptor& t = f.rdp.tiles[5];
    EXPECT_EQ(std::vector<int>({t.fmt, t.siz, t.line, t.tmem, t.palette, t.cmt, t.maskt, t.shiftt, t.cms, t.masks,
                                t.shifts}),
              std::vector<int>({2, 1, 0x1A5, 0x0F3, 9, 2, 0xB, 0x6, 1, 0x7, 0x3}));
    EXPECT_EQ(std::vector<int>({t.uls, t.ult, t.lrs, t.lrt}), std::vector<int>({0x123, 0x456, 0x789, 0xABC}));
}

// The two lists differ only in the key width, bits 16 to 27 of w1, so equal results show that the
// width has no effect on centre or scale.
TEST(RDPHandlers, KeyRKeepsCentreAndScaleOnly) {
    ListFixture a;
    ListFixture b;
    a.cmd(0xEB000000, 0x0123A0B0).cmd(0xB8000000);
    b.cmd(0xEB000000, 0x0FFFA0B0).cmd(0xB8000000);
    a.run();
    b.run();
    EXPECT_EQ(a.rdp.keyCenter, b.rdp.keyCenter);
    EXPECT_EQ(a.rdp.keyScale, b.rdp.keyScale);
    EXPECT_FLOAT_EQ(a.rdp.keyCenter[0], 0xA0 / 255.0f);
}

TEST(RDPHandlers, TextureRectangleLengths) {
    // In a display list the two half commands belong to the rectangle.
    ListFixture f;
    f.cmd(0xFF10013F, 0x00100000);
    f.cmd(0xE42800A0, 0x00050028);  // (0x50, 0x28)-(0x280, 0xA0) in 10.2, tile 0
    f.cmd(0xB4000000, 0x00200040);  // S 1.0, T 2.0
    f.cmd(0xB3000000, 0x04000400);  // one texel per pixel
    // Would be swallowed if the rectangle took more than its two half commands.
    f.cmd(0xB7000000, 0x1).cmd(0xB8000000);
    f.run();
    EXPECT_EQ(f.geometry() & 0x1, 0x1u);
    EXPECT_EQ(f.state.drawCall.rect.left, 0x50);
    EXPECT_EQ(f.state.drawCall.rect.right, 0x280);
    EXPECT_EQ(f.data().rdpTexcoords.front(), (Float2{1.0f, 2.0f}));

    // In a raw stream the rectangle is 16 bytes long.
    ListFixture raw;
    raw.at(0x3000).cmd(0x3F10013F, 0x00100000).cmd(0x242800A0, 0x00050028).cmd(0x00200040, 0x04000400);
    // A fill colour directly behind the 16 bytes shows that the stream goes on at the right place.
    raw.cmd(0x37000000, 0x55555555);
    raw.interpreter.processRDPLists(0x3000, raw.ram.data() + 0x3000, raw.ram.data() + raw.cursorAt);
    EXPECT_EQ(raw.state.drawCall.rect.right, 0x280);
    EXPECT_EQ(raw.data().rdpTexcoords.front(), (Float2{1.0f, 2.0f}));
    EXPECT_EQ(raw.rdp.fillColorStack[static_cast<std::size_t>(raw.rdp.fillColorDepth)], 0x55555555u);
}

TEST(RDPHandlers, FillTriangleHasZeroColourDepthAndTexture) {
    ListFixture f;
    f.at(0x3000).cmd(0x3F10013F, 0x00100000);
    // YL 40, YM 20, YH 8 pixels; XL 30, XH 10, DxHDy 0.5.
    f.cmd(0x080000A0, 0x00500020).cmd(0x001E0000, 0).cmd(0x000A0000, 0x00008000).cmd(0, 0);
    f.interpreter.processRDPLists(0x3000, f.ram.data() + 0x3000, f.ram.data() + f.cursorAt);
    ASSERT_EQ(f.data().rdpPositions.size(), 3u);
    const std::vector<Vector4> positions = f.data().rdpPositions;
    // Vertex 0 is the top of the major edge. Vertex 1 is its lower end, 10 + 0.5 x (40 - 8) = 26,
    // and vertex 2 is the corner at YM, where XL gives 30.
    EXPECT_EQ(positions[0], (Vector4{10.0f, 8.0f, 0.0f, 1.0f}));
    EXPECT_EQ(positions[1], (Vector4{26.0f, 40.0f, 0.0f, 1.0f}));
    EXPECT_EQ(positions[2], (Vector4{30.0f, 20.0f, 0.0f, 1.0f}));
    for (const Vector4& color : f.data().rdpColors) {
        EXPECT_EQ(color, (Vector4{0, 0, 0, 0}));
    }
    for (const Float2& st : f.data().rdpTexcoords) {
        EXPECT_EQ(st, (Float2{0, 0}));
    }
}

// The vertices come out as top, bottom, middle. Red falls by 10 per line, so it loses 40 at the
// bottom, 4 lines down, and 20 at the middle, 2 lines down. Green there is 8 pixels x 2 = 16.
TEST(RDPHandlers, ShadeAndDepthCoefficientsAreInterpolated) {
    ListFixture f;
    f.at(0x3000).cmd(0x3F10013F, 0x00100000);
    // Shade and depth (0x0D): YH 0, YM 2, YL 4 pixels, the major edge at x 0, XL 8.
    f.cmd(0x0D000010, 0x00080000).cmd(0x00080000, 0).cmd(0, 0).cmd(0, 0);
    // Red 255 at the top, falling 10 per line along the edge, green 2 per pixel across.
    f.cmd(0x00FF0000, 0).cmd(0x00000002, 0).cmd(0, 0).cmd(0, 0);
    f.cmd(0xFFF60000, 0).cmd(0, 0).cmd(0, 0).cmd(0, 0);
    // Depth 0.5 at the top.
    f.cmd(0x40000000, 0).cmd(0, 0);
    f.interpreter.processRDPLists(0x3000, f.ram.data() + 0x3000, f.ram.data() + f.cursorAt);
    ASSERT_EQ(f.data().rdpColors.size(), 3u);
    const auto& colors = f.data().rdpColors;
    EXPECT_FLOAT_EQ(colors[0][0], 1.0f);
    EXPECT_FLOAT_EQ(colors[1][0], (255.0f - 40.0f) / 255.0f);
    EXPECT_FLOAT_EQ(colors[2][0], (255.0f - 20.0f) / 255.0f);
    EXPECT_FLOAT_EQ(colors[2][1], 16.0f / 255.0f) << "C lies 8 pixels right of the major edge";
    // 0x40000000 is half of 0x80000000, hence 0.5.
    EXPECT_FLOAT_EQ(f.data().rdpPositions[0][2], 0.5f);
}

TEST(RDPHandlers, TextureCoefficientsWithAndWithoutPerspective) {
    struct Case {
        bool perspective;
        float w;
        Float2 st;
    };
    // S 32, T 64 and W 2 at every vertex (no steps).
    for (const Case c : {Case{false, 1.0f, {2.0f, 4.0f}}, Case{true, 32768000.0f, {16384.0f, 32768.0f}}}) {
        ListFixture f;
        f.at(0x3000).cmd(0x3F10013F, 0x00100000);
        if (c.perspective) {
            // Has to come before the triangle in the stream, since the triangle is decoded under
            // the other modes in force at that point.
            f.cmd(0x2F080000, 0);  // other modes: perspective correction, bit 19
        }
        f.cmd(0x0A000010, 0x00080000).cmd(0x00080000, 0).cmd(0, 0).cmd(0, 0);
        f.cmd(0x00200040, 0x00020000).cmd(0, 0).cmd(0, 0).cmd(0, 0);
        f.cmd(0, 0).cmd(0, 0).cmd(0, 0).cmd(0, 0);
        f.interpreter.processRDPLists(0x3000, f.ram.data() + 0x3000, f.ram.data() + f.cursorAt);
        ASSERT_EQ(f.data().rdpPositions.size(), 3u);
        // With no steps all three vertices must agree, and T stays twice S in both modes, as 64 is
        // to 32.
        for (std::size_t v = 0; v < 3; v++) {
            EXPECT_FLOAT_EQ(f.data().rdpPositions[v][3], c.w) << c.perspective;
            EXPECT_EQ(f.data().rdpTexcoords[v], c.st) << c.perspective;
        }
    }
}

// 16 floats at 0x3000.
void putFloatIdentity(ListFixture& f) {
    for (std::uint32_t i = 0; i < 16; i++) {
        // Every fifth element of a 4 x 4 matrix, 0, 5, 10 and 15, lies on the diagonal.
        const float value = i % 5 == 0 ? 1.0f : 0.0f;
        std::uint32_t bits;
        // Copies the float's bit pattern, as a conversion would store the integer 1 instead.
        std::memcpy(&bits, &value, 4);
        f.putWord(0x3000 + 4 * i, bits);
    }
}

// The constructor only writes the two opening commands; they run when the test runs its list. The
// colour image matters to rectangles placed against the right edge, as its width gives that edge.
class ExtendedCommands : public testing::Test {
protected:
    ExtendedCommands() {
        f.cmd(0xFF10013F, 0x00100000);  // 320 wide
        f.cmd(0x00525464, marker(1, 0xDF));
    }
    // The top byte has to match the opcode set by the marker in the constructor. The index has the
    // 24 bits below it.
    static std::uint32_t ext(std::uint32_t index) { return 0xDF000000 | index; }
    static std::uint32_t halves(std::int32_t high, std::int32_t low) { return test::VertexFixture::halves(high, low); }
    // Appends the command that nextCommandRan() looks for, then the end of the list. Call it once,
    // after the last command under test.
    void finish() {
        f.cmd(0xB7000000, 0x1).cmd(0xB8000000);
        f.run();
    }
    bool nextCommandRan() const { return (f.geometry() & 1) != 0; }
    ListFixture f;
};

// 52 is the first index past the table and 0xFFFFFF the largest that fits the field.
TEST_F(ExtendedCommands, IndicesFrom52AreSkippedOverEightBytes) {
    f.cmd(ext(52), 0).cmd(ext(0xFFFFFF), 0);
    finish();
    EXPECT_TRUE(nextCommandRan());
}

TEST_F(ExtendedCommands, TextureRectangleReachesLeftOfTheImage) {
    f.cmd(ext(2), 2048u << 15 | 2048u << 3);
    f.cmd(halves(-16, 0), halves(40, 40)).cmd(halves(0, 0), halves(0x400, 0x400));
    finish();
    EXPECT_TRUE(nextCommandRan()) << "24 bytes consumed";
    // Coordinates are in quarter pixels and signed here, unlike the 12-bit unsigned fields of the
    // ordinary rectangle command.
    EXPECT_EQ(f.state.drawCall.rect.left, -16) << "4 pixels left of the edge";
}

TEST_F(ExtendedCommands, FillRectangleAtTheRightOrigin) {
    f.cmd(ext(3), 1024u << 12 | 1024u).cmd(halves(0, 0), halves(40, 40));
    finish();
    EXPECT_TRUE(nextCommandRan());
    // The left edge is 0 relative to the right origin, which is the image width: 320 pixels, or
    // 1280 in quarter pixels.
    EXPECT_EQ(f.state.drawCall.rect.left, 320 << 2);
}

TEST_F(ExtendedCommands, FlipBitSharesTheLeftOriginField) {
    struct Case {
        std::uint32_t leftOrigin;
        bool flipped;
    };
    // Left origin bit 4 is cmd0 w1 bit 7.
    for (const Case c : {Case{0, false}, Case{512, false}, Case{1024, false}, Case{2048, false}, Case{16, true}}) {
        // A fixture of its own, so that the texture coordinates read below belong to this one
        // rectangle.
        ListFixture g;
        g.cmd(0xFF10013F, 0x00100000).cmd(0x00525464, marker(1, 0xDF));
        g.cmd(ext(2), c.leftOrigin << 15 | c.leftOrigin << 3);
        g.cmd(halves(0, 0), halves(40, 80)).cmd(halves(0, 0), halves(0x400, 0x800));
        g.cmd(0xB8000000);
        g.run();
        ASSERT_EQ(g.data().rdpTexcoords.size(), 6u) << c.leftOrigin;
        // The second corner steps S unflipped, T flipped.
        EXPECT_EQ(g.data().rdpTexcoords[1][0] == 0.0f, c.flipped) << c.leftOrigin;
    }
}

TEST_F(ExtendedCommands, FloatMatrixTurnsThePushBitAround) {
    putFloatIdentity(f);
    f.cmd(ext(48), 0x04).cmd(0, 0x3000);
    finish();
    EXPECT_TRUE(nextCommandRan());
    EXPECT_EQ(f.rsp.modelViewStackSize, 1) << "0x04 XOR push 0x04: no push";
    EXPECT_EQ(f.rsp.modelViewPhysicalAddresses[0], 0x3000u);

    // A family whose push constant is 0 keeps 0x04, here its projection bit.
    ListFixture g;
    // The RSP must be given the constants again after the edit. With a push constant of 0 the XOR
    // leaves 0x04 as it is, and the matrix goes to the projection.
    g.record.constants[static_cast<std::uint32_t>(GBIConstant::MatrixPush)] = 0;
    g.record.constants[static_cast<std::uint32_t>(GBIConstant::MatrixProjection)] = 0x04;
    g.rsp.setGBIConstants(g.record);
    putFloatIdentity(g);
    g.at(listAddress + 0x800).cmd(0x00525464, marker(1, 0xDF)).cmd(ext(48), 0x04).cmd(0, 0x3000).cmd(0xB8000000);
    g.run(listAddress + 0x800);
    EXPECT_EQ(g.rsp.projectionPhysicalAddresses[0], 0x3000u);
}

TEST_F(ExtendedCommands, StacksSettingsAndFlags) {
    f.cmd(ext(23), 0).cmd(ext(27), 0).cmd(ext(41), 0);  // push scissor, combine, geometry mode
    f.cmd(ext(9), 50).cmd(ext(43), 512).cmd(ext(50), halves(-8, 16));
    f.cmd(ext(15), 0x3).cmd(ext(16), 0x1).cmd(ext(51), 0x2).cmd(ext(47), 0);
    finish();
    // One push takes each of these stacks from depth 1 to 2.
    EXPECT_EQ(f.rdp.scissorDepth, 2);
    EXPECT_EQ(f.rdp.combineDepth, 2);
    EXPECT_EQ(f.rsp.geometryModeStackSize, 2);
    EXPECT_EQ(f.state.refreshRate, 50);
    // The argument is in 1024ths: 512 gives 0.5.
    EXPECT_FLOAT_EQ(f.state.extendedFloat, 0.5f);
    // Both signed halves are in quarters: -8 gives -2 and 16 gives 4.
    EXPECT_EQ(f.state.extendedPair, (Vector4{-2.0f, 4.0f, 0.0f, 0.0f}));
    EXPECT_EQ(f.rdp.extendedFlags, 0xEu);
    EXPECT_EQ(f.rdp.rectFlag, 2);
    EXPECT_EQ(f.rsp.noNearClipping, 1);
}

TEST_F(ExtendedCommands, TransformGroupFieldsInTheirOrder) {
    // push, world stack, setting 0 = bit 2, setting 7 = [22-23], setting 12 = bit 19.
    f.cmd(ext(12), 0x1234).cmd(1u | 1u << 2 | 3u << 22 | 1u << 19, 0);
    finish();
    EXPECT_TRUE(nextCommandRan());
    ASSERT_EQ(f.rsp.worldGroupStackSize, 2);
    // Entry 1, because the push keeps the group below it. The settings do not follow bit order:
    // setting 12 sits at bit 19, below setting 7 at bits 22 and 23.
    const TransformGroup& group = f.rsp.worldGroupStack[1];
    EXPECT_EQ(group.identifier, 0x1234u);
    EXPECT_EQ(std::vector<std::uint8_t>(group.settings, group.settings + 13),
              (std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1}));
}

TEST_F(ExtendedCommands, ACommandCutOffByTheImageEndEndsTheList) {
    const std::uint32_t end = static_cast<std::uint32_t>(f.ram.size());
    // Operation 4 branches without pushing a return, to the last 8 bytes of the image. The command
    // there needs 24, so it must end the list without drawing.
    f.cmd(0x00525464, marker(4, end - 8));
    f.at(end - 8).cmd(ext(2), 0);
    // Uses run() because finish() would write its commands past the end of the RAM.
    f.run();
    EXPECT_EQ(f.drawCount(), 0u);
    EXPECT_EQ(f.state.displayListDepth(), 0u);
}

}  // namespace
}  // namespace Kiln
