/*
 * Exercises the context, the shared table check, the overlay views and the trap names derived from
 * error messages. Most tests build a fixture with its own RAM and tables, plant big-endian values
 * at guest addresses and read them back through a context. Failures are compared by exact message
 * text through error_of, where an empty string means that nothing was thrown. The overlay tests
 * lay a module copy beside RAM or inside it and check which of the two serves a read. Two tests
 * use the program's linked tables instead of the fixture's, and one of them also changes the live
 * section table.
 */
#include "game/bindings/bindings.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "game/bindings/game_memory_fixture.h"
#include "runtime/diagnostics/diagnostics.h"
#include "runtime/execution/execution.h"

namespace zvk::game {
namespace {

using testing::CheckedFixture;
using testing::GameMemoryFixture;

using testing::error_of;

TEST(GameMemoryContext, RamMustHoldCompleteWordsInWordOrder) {
    CheckedFixture f;
    // 0x3FFFFE leaves a remainder of 2 when divided by 4. The same size passes in byte order,
    // where no index is rearranged within a word.
    EXPECT_EQ(error_of([&] { GameMemoryContext({f.ram.data(), 0x3FFFFE}, true, f.check); }),
              "native mod memory must contain complete words");
    EXPECT_EQ(error_of([&] { GameMemoryContext({f.ram.data(), 0x3FFFFE}, false, f.check); }), "");
}

TEST(GameMemoryContext, RawReadsAndTheirBounds) {
    CheckedFixture f;
    // One word sits at each end of the 4 MiB RAM, so the reads below cover the first and the last
    // valid address.
    f.put_u32(0x80000000, 0x11223344);
    f.put_u32(0x803FFFFC, 0xAABBCCDD);
    const GameMemoryContext m = f.context();
    // 0xA0000003 and 0x80000003 are the uncached and cached MIPS windows onto the same physical
    // byte, the last of 11 22 33 44.
    EXPECT_EQ(m.read_u8(0xA0000003), 0x44);
    EXPECT_EQ(m.read_u8(0x80000003), 0x44);
    EXPECT_EQ(m.read_u8(0x80000000), f.ram[3]) << "word order: byte 0 at host index 3";
    EXPECT_EQ(m.read_u16(0x80000000), (f.ram[3] << 8) | f.ram[2]);
    EXPECT_EQ(m.read_u16(0x80000001), 0x2233) << "no alignment on raw reads";
    EXPECT_EQ(m.read_u32(0x803FFFFC), 0xAABBCCDDu);
    EXPECT_EQ(m.read_u32(0xA03FFFFC), 0xAABBCCDDu);
    // The refused addresses lie below the cached window, one past RAM, above the uncached window,
    // or start inside RAM and run over its end: a word at 0x803FFFFD would need the byte at
    // 0x80400000.
    for (const std::function<void()>& read : std::initializer_list<std::function<void()>>{
             [&] { m.read_u8(0x00100000); }, [&] { m.read_u8(0x80400000); }, [&] { m.read_u8(0xC0000000); },
             [&] { m.read_u8(0x7FFFFFFF); }, [&] { m.read_u32(0x803FFFFD); }, [&] { m.read_u16(0x803FFFFF); },
             [&] { m.read_u32(0x81000000); }})
        EXPECT_EQ(error_of(read), "invalid mod memory range");
    EXPECT_TRUE(m.contains(0x803FFFFC, 4));
    EXPECT_TRUE(m.contains(0x80400000, 0)) << "an empty range at the end";
    EXPECT_FALSE(m.contains(0x803FFFFD, 4));
    // One byte more than the whole RAM, so the start is valid and only the length is at fault.
    EXPECT_FALSE(m.contains(0x80000000, 0x400001));
    EXPECT_FALSE(m.contains(0x01300000, 1));
}

TEST(GameMemoryContext, ByteOrderWithoutWordOrder) {
    CheckedFixture f;
    // Bytes are planted straight into the host buffer, because without word order the host index
    // equals the guest offset. The big-endian value is then 0x12 << 8 | 0x34.
    f.ram[0] = 0x12;
    f.ram[1] = 0x34;
    const GameMemoryContext m({f.ram.data(), f.ram.size()}, false, f.check);
    EXPECT_EQ(m.read_u16(0x80000000), 0x1234);
}

TEST(GameMemoryContext, WritesAreBigEndianAndCheckedFirst) {
    CheckedFixture f;
    const GameMemoryContext m = f.context();
    // The odd address puts BE and EF into the middle two bytes of the word, which shows both the
    // byte order and that the neighbours stay untouched.
    m.write_u16(0x80001001, 0xBEEF);
    EXPECT_EQ(m.read_u32(0x80001000), 0x00BEEF00u);
    m.write_u8(0xA0001000, 0x7F);
    EXPECT_EQ(m.read_u8(0x80001000), 0x7F);
    // A full snapshot, because a stray byte could land anywhere. The halfword at 0x803FFFFF has
    // its first byte inside RAM, so a store made before the full range check would show up here.
    const std::vector<std::uint8_t> before = f.ram;
    EXPECT_EQ(error_of([&] { m.write_u16(0x803FFFFF, 0xFFFF); }), "invalid mod memory range");
    EXPECT_EQ(error_of([&] { m.write_u8(0x00000010, 1); }), "invalid mod memory range");
    EXPECT_TRUE(f.ram == before) << "a refused write changes nothing";
}

TEST(GameMemoryContext, ReadsByName) {
    CheckedFixture f;
    f.put_u32(0x800FB100, 0x00010404);                 // "globals.playerPorts": ports 0, 1, none, none
    f.put_u32(0x800FD7C4, 7);
    f.put_u8(0x800FD7BD, 1);
    const GameMemoryContext m = f.context();
    // Reads of all three widths work on this four-byte datum, since the alignment asked for
    // depends on the final address: 0x800FB100 is divisible by 4, and offset 2 is still even.
    EXPECT_EQ(m.read_resident_u32("globals.playerPorts", 0), 0x00010404u) << "alignment 1, but the address is a word";
    EXPECT_EQ(m.read_resident_u8("globals.playerPorts", 1), 1);
    EXPECT_EQ(m.read_resident_u16("globals.playerPorts", 2), 0x0404);
    EXPECT_EQ(m.read_resident_u32("globals.gameMode", 0), 7u);
    EXPECT_EQ(m.read_resident_u8("globals.pauseActive", 0), 1);
    struct Case {
        const char* name;
        std::function<void()> read;
        const char* message;
    };
    // Two messages separate the causes. A name that gives no resident address is reported as
    // absent, while a resolved name with a bad offset is reported as leaving its extent.
    // Instruction names count as absent because data and instruction rows are indexed apart. The
    // last case guards against wrapping, since 0xFFFFFFFF + 1 is 0 in 32 bits.
    const Case cases[] = {
        {"past a one-byte datum", [&] { m.read_resident_u8("globals.pauseActive", 1); },
         "Game data reference leaves its revision, owner or extent"},
        {"unknown name", [&] { m.read_resident_u8("globals.pauseActiv", 0); }, "Required resident game data binding is absent"},
        {"instruction name", [&] { m.read_resident_u32("layout.actor.control", 0); }, "Required resident game data binding is absent"},
        {"overlay datum", [&] { m.read_resident_u32("menu.pause.page", 0); }, "Required resident game data binding is absent"},
        {"misaligned halfword", [&] { m.read_resident_u16("globals.playerPorts", 1); },
         "Game data reference leaves its revision, owner or extent"},
        {"word at offset 1", [&] { m.read_resident_u32("globals.playerPorts", 1); },
         "Game data reference leaves its revision, owner or extent"},
        {"offset near 2^32", [&] { m.read_resident_u8("globals.playerPorts", 0xFFFFFFFF); },
         "Game data reference leaves its revision, owner or extent"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.read), c.message) << c.name;
}

TEST(GameMemoryContext, DataOutsideTheRamViewLeavesItsExtent) {
    CheckedFixture f;
    // 0xF0000 bytes end at 0x800F0000, below the datum at 0x800FD7C4. The name still resolves, so
    // is_resident returns false while the accessors throw.
    const GameMemoryContext small({f.ram.data(), 0xF0000}, true, f.check);
    EXPECT_FALSE(small.is_resident("globals.gameMode"));
    EXPECT_EQ(error_of([&] { small.read_resident_u32("globals.gameMode", 0); }),
              "Game data reference leaves its revision, owner or extent");
    // The same condition has a message of its own when it comes from range_address.
    EXPECT_EQ(error_of([&] { small.range_address("globals.gameMode", 0, 4, 4); }),
              "Game data range leaves its revision, owner or extent");
    EXPECT_TRUE(f.context().is_resident("globals.gameMode"));
    EXPECT_EQ(error_of([&] { f.context().is_resident("globals.nothing"); }), "Required resident game data binding is absent");
}

TEST(GameMemoryContext, RangeAddresses) {
    CheckedFixture f;
    const GameMemoryContext m = f.context();
    // The datum covers 8 bytes from 0x800FB104, so offset 2 with width 6 reaches exactly to its
    // end.
    EXPECT_EQ(m.range_address("globals.portControlModes", 2, 6, 2), 0x800FB106u);
    EXPECT_EQ(m.range_address("globals.portControlModes", 0, 8, 4), 0x800FB104u);
    struct Case {
        std::uint32_t offset, width, alignment;
    };
    // In order: empty range, zero alignment, alignment that is no power of two, odd start for
    // alignment 2, start at the end, and 2 + 7 = 9 past the 8 bytes. Then comes 0x800FB104, which
    // leaves 4 when divided by 8, and last an offset whose 32-bit sum with the width would wrap to
    // 1.
    for (const Case c : {Case{0, 0, 1}, Case{0, 8, 0}, Case{0, 8, 3}, Case{1, 2, 2}, Case{8, 1, 1}, Case{2, 7, 1},
                         Case{0, 8, 8}, Case{0xFFFFFFFF, 2, 1}})
        EXPECT_EQ(error_of([&] { m.range_address("globals.portControlModes", c.offset, c.width, c.alignment); }),
                  "Game data range leaves its revision, owner or extent")
            << c.offset << " " << c.width << " " << c.alignment;
    EXPECT_EQ(error_of([&] { m.range_address("globals.none", 0, 1, 1); }), "Required resident game data binding is absent");
}

TEST(GameMemoryContext, ElementReadsOfLiteralReferences) {
    CheckedFixture f;
    f.put_u32(0x800FB100, 0x0A0B0C0D);
    const GameMemoryContext m = f.context();
    // A hand-written reference to the four bytes at 0x800FB100, so these checks do not depend on a
    // name lookup.
    const console::GameBindingReference ports{testing::us, 0, 1, 0x4A5B0, 4, 1};
    EXPECT_EQ(m.element_address(m.data_view(), ports, 2, 2), 0x800FB102u);
    EXPECT_EQ(m.read_reference_u8(m.data_view(), ports, 3), 0x0D);
    // Differs from the fixture's references only in the revision string, which is enough to stop
    // it from resolving.
    const console::GameBindingReference other_revision{"zvk-us-r", 0, 1, 0x4A5B0, 4, 1};
    // Names segment 1, an overlay, which has no resident address.
    const console::GameBindingReference overlay{testing::us, 1, 1, 0x44, 4, 4};
    // The first three fail in read_reference_u8, which tests index against size itself. The others
    // fail in element_address: an odd address for a halfword, an offset equal to the size with
    // nothing left to read, and a width of 8 in a 4-byte datum.
    for (const std::function<void()>& read : std::initializer_list<std::function<void()>>{
             [&] { m.read_reference_u8(m.data_view(), ports, 4); },
             [&] { m.read_reference_u8(m.data_view(), other_revision, 0); },
             [&] { m.read_reference_u8(m.data_view(), overlay, 0); },
             [&] { m.element_address(m.data_view(), ports, 1, 2); },
             [&] { m.element_address(m.data_view(), ports, 4, 1); },
             [&] { m.element_address(m.data_view(), ports, 0, 8); }})
        EXPECT_EQ(error_of(read), "Game data reference leaves its revision, owner or extent");
}

// The bound reads index elements of their width; a word read past the reference's extent or
// through an unresolved reference is the reference error, a word outside RAM reads 0.
TEST(GameMemoryContext, BoundReadsByElementAndReferenceWords) {
    CheckedFixture f;
    f.put_u32(0x800FB100, 0x0A0B0C0D);
    f.put_u32(0x800FB104, 0x11223344);
    const GameMemoryContext m = f.context();
    // Covers both planted words as 8 bytes. The first three readers take an element index, so
    // index 1 means byte 1, 2 or 4, but read_reference_word takes a byte offset.
    const console::GameBindingReference words{testing::us, 0, 1, 0x4A5B0, 8, 4};
    EXPECT_EQ(read_bound_u8(m, words, 5), 0x22);
    EXPECT_EQ(read_bound_u16(m, words, 1), 0x0C0D);
    EXPECT_EQ(read_bound_u32(m, words, 1), 0x11223344u);
    EXPECT_EQ(read_reference_word(m, words, 4), 0x11223344u);
    EXPECT_EQ(read_reference_word(m, words, 2), 0u) << "not 4-aligned";
    const console::GameBindingReference other_revision{"zvk-us-r", 0, 1, 0x4A5B0, 8, 4};
    const console::GameBindingReference overlay{testing::us, 1, 1, 0x44, 4, 4};
    // Byte index 8, halfword index 4 and word index 2 all name offset 8, the first one past the
    // extent. Word index 0x40000000 would wrap to offset 0 if it were scaled unchecked. Offset 5
    // leaves only 3 bytes, which throws, whereas the misaligned offset 2 above stays within the
    // extent and reads 0.
    for (const std::function<void()>& read : std::initializer_list<std::function<void()>>{
             [&] { read_bound_u8(m, words, 8); },
             [&] { read_bound_u16(m, words, 4); },
             [&] { read_bound_u32(m, words, 2); },
             [&] { read_bound_u32(m, words, 0x4000'0000u); },
             [&] { read_bound_u32(m, other_revision, 0); },
             [&] { read_bound_u8(m, overlay, 0); },
             [&] { read_reference_word(m, words, 5); },
             [&] { read_reference_word(m, words, 0xFFFF'FFFEu); },
             [&] { read_reference_word(m, other_revision, 0); }})
        EXPECT_EQ(error_of(read), "Game data reference leaves its revision, owner or extent");
}

TEST(GameMemoryContext, MemberOffsetsOfLayoutWords) {
    CheckedFixture f;
    const GameMemoryContext m = f.context();
    EXPECT_EQ(m.member_offset("layout.actor.control"), 0x68);
    // A displacement of 0 is a valid field offset, so callers must not take it for a failure.
    EXPECT_EQ(m.member_offset("layout.playerControl.port"), 0);
    EXPECT_EQ(m.member_offset("layout.playerControl.turnBank"), 0x120);
    EXPECT_EQ(m.member_offset("layout.playerControl.scriptedMovement"), 0x5C0);
    EXPECT_EQ(m.member_offset("layout.double.slot"), 0x18);
    // All six names exist in the instruction table and fail only at the decoding step. The two
    // guard names are refused for their prefix alone, whatever their words hold.
    for (const char* name : {"guard.camera.static_hi", "guard.camera.static_load", "layout.stack.slot",
                             "layout.global.slot", "layout.negative.slot", "layout.immediate.slot"})
        EXPECT_EQ(error_of([&] { m.member_offset(name); }), "Required object member binding is invalid") << name;
    // A name without an instruction row fails in the lookup, before decoding, and so with another
    // message. A data name ends up there too.
    EXPECT_EQ(error_of([&] { m.member_offset("layout.actor.contro"); }), "Required game instruction binding is absent");
    EXPECT_EQ(error_of([&] { m.member_offset("globals.gameMode"); }), "Required game instruction binding is absent");
}

TEST(GameMemoryContext, GuardsCompareTheGameWordUnderAMask) {
    CheckedFixture f;
    const GameMemoryContext m = f.context();
    // Addresses come from the tables, so they resolve while RAM is still all zeros.
    EXPECT_EQ(m.instruction_address("guard.camera.static_hi"), 0x8004271Cu);
    EXPECT_EQ(m.instruction_address("layout.actor.control"), 0x80032A68u);
    EXPECT_FALSE(m.instruction_matches("guard.camera.static_hi")) << "RAM holds zeros";
    EXPECT_TRUE(m.instruction_matches("guard.camera.static_hi", 0)) << "mask 0 matches any resolvable word in RAM";
    f.put_u32(0x8004271C, 0x3C028010);
    EXPECT_TRUE(m.instruction_matches("guard.camera.static_hi"));
    // Changes only the lowest bit of the word. The full comparison notices it, but mask 0xFC000000
    // keeps just the opcode bits, and both words reduce to 0x3C000000.
    f.put_u32(0x8004271C, 0x3C028011);
    EXPECT_FALSE(m.instruction_matches("guard.camera.static_hi"));
    EXPECT_TRUE(m.instruction_matches("guard.camera.static_hi", 0xFC000000));
    EXPECT_FALSE(m.instruction_matches("guard.overlay.entry", 0)) << "overlay code has no address";
    // The name that merely failed to match above throws here, because there is no address to
    // return.
    EXPECT_EQ(error_of([&] { m.instruction_address("guard.overlay.entry"); }), "Game instruction requires its resident owner");
    EXPECT_EQ(error_of([&] { m.instruction_matches("guard.camera.static", 0); }), "Required game instruction binding is absent");
    EXPECT_EQ(error_of([&] { m.instruction_address("globals.gameMode"); }), "Required game instruction binding is absent");
    // 0x40000 bytes end at 0x80040000, below the guard at 0x8004271C. Mask 0 would accept any
    // word, so the false result comes from the bounds test.
    const GameMemoryContext small({f.ram.data(), 0x40000}, true, f.check);
    EXPECT_FALSE(small.instruction_matches("guard.camera.static_hi", 0)) << "code outside the RAM view";
}

TEST(GameDataCheck, AFailedCheckThrowsAndIsRetried) {
    GameMemoryFixture f;
    // Created before the tables are spoilt, so the failures below show that validation waits for
    // the first use.
    GameDataCheck check(f.linked);
    f.data.push_back({"globals.gameMode", {testing::us, 0, 1, 0, 4, 4}, 1});   // a repeated name
    // A push_back may move the rows, so the links are refreshed before the check reads them.
    f.relink();
    const RamView ram{f.ram.data(), f.ram.size()};
    // The second attempt shows that a failure is not remembered as a pass. The same check object
    // then succeeds once the repeated row is gone.
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(error_of([&] { GameMemoryContext(ram, true, check); }),
                  "Game memory context has incompatible descriptor or bindings");
    f.data.pop_back();
    f.relink();
    EXPECT_EQ(error_of([&] { GameMemoryContext(ram, true, check); }), "");
    f.descriptor.descriptor_abi = 2;                  // checked once: later changes go unseen
    EXPECT_EQ(error_of([&] { GameMemoryContext(ram, true, check); }), "");
}

TEST(GameDataCheck, ABrokenDescriptorFailsTheCheck) {
    GameMemoryFixture f;
    // The bindings stay intact here; a bad descriptor value alone leads to the same
    // incompatible-tables error.
    f.descriptor.initial_tv_mode = 0;
    GameDataCheck check(f.linked);
    EXPECT_EQ(error_of([&] { GameMemoryContext({f.ram.data(), f.ram.size()}, true, check); }),
              "Game memory context has incompatible descriptor or bindings");
}

TEST(GameDataCheck, ConcurrentFirstUsesShareOneCheck) {
    GameMemoryFixture f;
    GameDataCheck check(f.linked);
    std::vector<const GameDataPair*> seen(4);
    {
        // The inner scope matters: a jthread joins when destroyed, so every slot is written before
        // the loop below reads it.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < seen.size(); ++i)
            threads.emplace_back([&, i] { seen[i] = check.checked(); });
    }
    for (const GameDataPair* pair : seen) {
        // Equal pointers show that all threads got the one pair stored in the check and not
        // separate copies.
        ASSERT_EQ(pair, seen[0]);
        EXPECT_EQ(pair->descriptor, &f.descriptor);
    }
}

TEST(OverlayMemoryView, ServesRamAndTheOverlayCopy) {
    CheckedFixture f;
    std::vector<std::uint8_t> copy(0x1000);
    // Gives guest byte i the value i modulo 256, stored in word order. An expected value can be
    // read off its address: the word at offset 4 is 04050607, and the halfword at 0xFFE is FEFF.
    for (std::size_t i = 0; i < copy.size(); ++i) copy[i ^ 3] = static_cast<std::uint8_t>(i);
    f.put_u32(0x80000100, 0xCAFEF00D);
    const OverlayMemoryView view(f.context(), 0x01300000, copy.data(), copy.size());
    EXPECT_EQ(view.read_u32(0x80000100), 0xCAFEF00Du);
    EXPECT_EQ(view.read_u8(0x01300001), 0x01);
    EXPECT_EQ(view.read_u32(0x01300004), 0x04050607u);
    EXPECT_EQ(view.read_u16(0x01300FFE), 0xFEFF);
    EXPECT_EQ(view.read_u8(0x01300FFF), 0xFF);
    EXPECT_TRUE(view.contains(0x01300FFE, 2));
    // Only two of the four bytes exist: the copy ends at 0x01301000.
    EXPECT_FALSE(view.contains(0x01300FFE, 4));
    // The view's messages depend on the width of the read. The last case shows that a read
    // crossing the end of RAM also gets the view's message and not the context's.
    EXPECT_EQ(error_of([&] { view.read_u32(0x01300FFE); }), "invalid dialogue word");
    EXPECT_EQ(error_of([&] { view.read_u16(0x01300FFF); }), "invalid dialogue halfword");
    EXPECT_EQ(error_of([&] { view.read_u8(0x01301000); }), "invalid dialogue memory");
    EXPECT_EQ(error_of([&] { view.read_u8(0x012FFFFF); }), "invalid dialogue memory");
    EXPECT_EQ(error_of([&] { view.read_u32(0x803FFFFE); }), "invalid dialogue word");
}

TEST(OverlayModule, FieldAddressesOfOneCopy) {
    CheckedFixture f;
    std::vector<std::uint8_t> copy(0x8200);
    // The low byte of a big-endian word is its fourth, at 0x8147, and 0x8147 ^ 3 gives host index
    // 0x8144.
    copy[(0x8144 + 3) ^ 3] = 0x2A;                     // "menu.pause.page" = 42
    const GameMemoryContext m = f.context();
    const OverlayModule module(OverlayMemoryView(m, 0x01300000, copy.data(), copy.size()), 1, 0x01300000);
    const console::GameBindingReference page{testing::us, 1, 1, 0x44, 4, 4};
    // Area 1 of this segment starts 0x8100 bytes into the module, so offset 0x44 lands at 0x8144.
    // Area 0 starts at 0x8000, which puts the data word below at 0x8010.
    EXPECT_EQ(module.field_address(page, 0, 4), 0x01308144u);
    EXPECT_EQ(module.memory().read_u32(module.field_address(page, 0, 4)), 42u);
    EXPECT_EQ(module.field_address(page, 2, 2), 0x01308146u);
    const console::GameBindingReference data_word{testing::us, 1, 0, 0x10, 4, 4};
    EXPECT_EQ(module.field_address(data_word, 0, 4), 0x01308010u);
    struct Case {
        const char* name;
        console::GameBindingReference reference;
        std::uint32_t offset, width;
        const char* message;
    };
    const char* extent = "Overlay field leaves its revision, module or extent";
    const char* view = "Overlay field leaves its loaded memory view";
    // The first four fail on the reference or its extent, whatever is loaded; offset 2 with width
    // 4, for instance, needs 6 of 4 bytes. The last stays within its datum but starts at the odd
    // address 0x01308145, and that is reported as a view error.
    const Case cases[] = {
        {"resident segment", {testing::us, 0, 1, 0x4CC74, 4, 4}, 0, 4, extent},
        {"extra area", {testing::us, 1, 2, 0, 4, 4}, 0, 4, extent},
        {"unresolvable", {testing::us, 1, 1, 0x7E, 4, 2}, 0, 4, extent},
        {"past the datum", {testing::us, 1, 1, 0x44, 4, 4}, 2, 4, extent},
        {"misaligned", {testing::us, 1, 1, 0x44, 4, 4}, 1, 2, view},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of([&] { module.field_address(c.reference, c.offset, c.width); }), c.message) << c.name;
    // The copy stops at 0x8146, halfway through the four-byte field at 0x8144. The reference
    // itself is sound, so the view message is expected.
    const OverlayModule short_copy(OverlayMemoryView(m, 0x01300000, copy.data(), 0x8146), 1, 0x01300000);
    EXPECT_EQ(error_of([&] { short_copy.field_address(page, 0, 4); }), view);
    // The module is bound to segment 2, so a reference to segment 1 is refused although the memory
    // would hold the field.
    const OverlayModule other_segment(OverlayMemoryView(m, 0x01300000, copy.data(), copy.size()), 2, 0x01300000);
    EXPECT_EQ(error_of([&] { other_segment.field_address(page, 0, 4); }), extent);
    // A copy that lies in KSEG0 is read through RAM.
    const OverlayModule in_ram(OverlayMemoryView(m, 0x80200000, nullptr, 0), 1, 0x80200000);
    EXPECT_EQ(in_ram.field_address(page, 0, 4), 0x80208144u);
}

TEST(OverlayModule, OpeningTheCurrentCopy) {
    CheckedFixture f;
    const GameMemoryContext m = f.context();
    // Only the module's base and size are checked below and no overlay byte is read, so this
    // buffer need not hold a copy.
    std::vector<std::uint8_t> space(0x100);            // stands for the guest address space's base
    // The three sizes add up to 0x8000 + 0x100 + 0x80 = 0x8180, exactly the minimum in the first
    // case; asking for 0x8184 later is 4 bytes too many.
    const execution::SectionRecord loaded{0x200000, 0x01300000, 0, 0x8000, 0x100, 0x80, 1};
    struct Case {
        const char* name;
        std::uint32_t load_address;
        execution::SectionRecord record;
        std::uint64_t minimum;
        bool opens, in_ram;
    };
    // An empty record still opens at 0x80200000, since RAM holds all the bytes needed. At
    // 0x803FF000 the minimum of 0x1800 passes the end of RAM at 0x80400000, so the loaded record
    // serves the copy instead. The size case has 0x10000 + 4 bytes, just over 64 KiB. The last two
    // rows bracket the region's end: 0x09FFF000 + 0x1000 reaches 0x0A000000 and opens, while +
    // 0x2000 goes beyond it.
    const Case cases[] = {
        {"loaded TLB-mapped copy", 0x01300000, loaded, 0x8180, true, false},
        {"copy in KSEG0", 0x80200000, {0, 0, 0, 0, 0, 0, 0}, 0x8180, true, true},
        {"KSEG0 copy running past RAM", 0x803FF000, {0, 0x803FF000, 0, 0x2000, 0, 0, 1}, 0x1800, true, false},
        {"not loaded", 0x01300000, {0x200000, 0x01300000, 0, 0x8000, 0x100, 0x80, 0}, 0x100, false, false},
        {"loaded elsewhere", 0x01400000, loaded, 0x100, false, false},
        {"shorter than needed", 0x01300000, loaded, 0x8184, false, false},
        {"larger than 64 KiB", 0x01300000, {0x200000, 0x01300000, 0, 0x10000, 4, 0, 1}, 4, false, false},
        {"misaligned", 0x01300002, {0x200000, 0x01300002, 0, 0x100, 0, 0, 1}, 4, false, false},
        {"past the overlay region", 0x09FFF000, {0x200000, 0x09FFF000, 0, 0x2000, 0, 0, 1}, 4, false, false},
        {"at the end of the region", 0x09FFF000, {0x200000, 0x09FFF000, 0, 0x1000, 0, 0, 1}, 4, true, false},
    };
    for (const Case& c : cases) {
        const std::optional<OverlayModule> module = open_overlay_module(m, 1, c.load_address, c.record, space.data(), c.minimum);
        ASSERT_EQ(module.has_value(), c.opens) << c.name;
        if (!module) continue;
        EXPECT_EQ(module->module_base(), c.load_address) << c.name;
        // Size 0 means that the view carries no separate copy and reads through RAM.
        EXPECT_EQ(module->memory().size() == 0, c.in_ram) << c.name;
    }
}

TEST(TrapOperation, KebabCaseOfTheMessage) {
    EXPECT_EQ(trap_operation("invalid mod memory range"), "invalid-mod-memory-range");
    // The comma and the space after "revision" form one run and give a single hyphen.
    EXPECT_EQ(trap_operation("Game data reference leaves its revision, owner or extent"),
              "game-data-reference-leaves-its-revision-owner-or-extent");
    EXPECT_EQ(trap_operation("Required object member binding is invalid"), "required-object-member-binding-is-invalid");
}

TEST(TrapOperation, EveryMessageIsAMemoryTrapOperation) {
    // Ties the message texts to the trap vocabulary: rewording one changes its derived name, so
    // the vocabulary must change with it. A new message has to be added to this list by hand to be
    // covered.
    for (const char* message :
         {memory_error::incomplete_words, memory_error::invalid_range, memory_error::incompatible_tables,
          memory_error::absent_data, memory_error::data_reference, memory_error::data_range,
          memory_error::absent_instruction, memory_error::instruction_owner, memory_error::invalid_member,
          memory_error::dialogue_memory, memory_error::dialogue_halfword, memory_error::dialogue_word,
          memory_error::overlay_extent, memory_error::overlay_view})
        EXPECT_TRUE(diagnostics::is_trap_vocabulary("memory", trap_operation(message))) << message;
}

// The cartridge's overlay datum in a copy of its overlay that the live section table places in
// KSEG0, read through the cartridge's own tables and translated image.
TEST(OverlayModule, TheLiveCopyOfTheCartridgeOverlay) {
    std::vector<std::uint8_t> ram(execution::rdram_size);
    // No check is passed, so the context uses the program's linked tables.
    const GameMemoryContext m({ram.data(), ram.size()}, true);
    const std::optional<console::GameBindingReference> page =
        console::find_game_binding(m.bindings(), "menu.pause.page", false);
    ASSERT_TRUE(page);
    ASSERT_TRUE(prepare_function_lookup());
    ASSERT_EQ(set_section_address(1, page->segment, 0x80200000), 0);
    const std::uint32_t text = m.descriptor().segments[page->segment].text_size;
    // The field address is worked out by hand from load address, text size and offset, so that
    // field_address is compared with an independent result.
    const std::uint32_t at = 0x80200000 + text + page->offset;
    // The mask strips the window bits and leaves the physical offset. Adding 3 picks the low byte
    // of the word, and ^ 3 converts it to its host position.
    ram[((at & 0x1FFF'FFFFu) + 3) ^ 3] = 0x2A;
    // The minimum is the text plus one word. The null host base is never needed, because the copy
    // lies wholly in RAM.
    const std::optional<OverlayModule> module = open_loaded_overlay_module(m, page->segment, nullptr, text + 4);
    ASSERT_TRUE(module);
    EXPECT_EQ(module->field_address(*page, 0, 4), at);
    EXPECT_EQ(module->memory().read_u32(at), 42u);
    EXPECT_FALSE(open_loaded_overlay_module(m, page->segment, nullptr, 0x200001))
        << "more than RAM holds there, and the section was not loaded at that address";
    // A segment number that the tables do not have yields no module instead of an exception.
    EXPECT_FALSE(open_loaded_overlay_module(m, 9999, nullptr, 4));
    // The section table is shared beyond this test, and the opens above depend on the address set
    // earlier, so this call comes last.
    ASSERT_EQ(set_section_address(0, 0, 0), 0);
}

// The test cartridge's own tables: the program links them, and they pass the check.
TEST(GameMemoryContext, TheCartridgeTables) {
    std::vector<std::uint8_t> ram(execution::rdram_size);
    const GameMemoryContext m({ram.data(), ram.size()}, true);
    // The offset comes from the table's word, so it is available although this RAM is empty.
    EXPECT_EQ(m.member_offset("layout.actor.control"), 0x68);
    EXPECT_EQ(error_of([&] { m.member_offset("guard.camera.static_hi"); }), "Required object member binding is invalid");
    EXPECT_FALSE(m.instruction_matches("guard.camera.static_hi")) << "the code is not loaded into this RAM";
    // An overlay datum has no resident address, so the query throws instead of returning false.
    EXPECT_EQ(error_of([&] { m.is_resident("menu.pause.page"); }), "Required resident game data binding is absent");
    EXPECT_TRUE(m.is_resident("globals.frameCounter"));
}

}  // namespace
}  // namespace zvk::game
