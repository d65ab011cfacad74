/*
 * Exercises the copies between a task's image, the renderer host's RAM image and guest RAM, using
 * an in-memory host and no real renderer. Uploads run through the generation shortcut, the page
 * compare and the full synchronisation; write-backs run in the other direction once ranges are
 * armed. Each refusal is checked for its result code and for leaving state as it was. The tests
 * rely on fresh images being zero, so a nonzero byte in a target shows that a copy happened.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "graphics/renderer_host.h"

namespace zvk::graphics {
namespace {

// Half of renderer_ram_size: too short wherever a whole image is required, yet a valid length for
// guest RAM, which may be smaller than the image.
constexpr std::size_t mib4 = 0x400000;

// A host that passes operational() and has write-back on, so a mode 1 upload takes the generation
// path unless a test changes a switch.
struct Sync : ::testing::Test {
    Sync() {
        host.ready = true;
        host.write_back = true;
        // Any non-null application will do: the record without a destroy function leaves it alone.
        host.application = ApplicationHandle(reinterpret_cast<Kiln::Application*>(&token), {});
    }
    std::span<std::uint8_t> task() { return task_image.span(); }
    // Only its address is used, as the non-null application pointer. Declared before host, it is
    // destroyed after it.
    int token = 0;
    RendererHost host;
    AlignedImage task_image;
};

TEST(CopyRdramImage, SwapsEveryWordOutsideModeOneAndComparesPagesInModeOne) {
    AlignedImage source, destination;
    const std::uint8_t bytes[] = {1, 2, 3, 4};
    std::memcpy(source.data(), bytes, 4);
    ASSERT_EQ(copy_rdram_image(source.span(), destination.span(), 0), host_result::ok);
    EXPECT_EQ(std::vector<std::uint8_t>(destination.data(), destination.data() + 4), (std::vector<std::uint8_t>{4, 3, 2, 1}));
    // The last byte of the image, so the page compare has to reach the final page. Page 0 differs
    // too, since the destination still holds 4, 3, 2, 1 from the swapping copy.
    source.data()[0x7FFFFF] = 9;
    ASSERT_EQ(copy_rdram_image(source.span(), destination.span(), 1), host_result::ok);
    EXPECT_EQ(std::memcmp(source.data(), destination.data(), renderer_ram_size), 0);
    EXPECT_EQ(copy_rdram_image(source.span().first(mib4), destination.span(), 1), host_result::bad_span);
    EXPECT_EQ(copy_rdram_image(source.span(), destination.span().first(mib4), 0), host_result::bad_span);
}

// Host and task generation are both 0 here. Equality alone would select the range shortcut and
// copy nothing; the separate test for 0 forces the page compare, so both bytes arrive without any
// range naming them.
TEST_F(Sync, GenerationZeroComparesPagesAlsoBeforeTheFirstUpload) {
    task()[0x1234] = 7;
    task()[0x7FF000] = 8;
    ASSERT_EQ(upload_task_ram_image(&host, task(), 1, 0, {}), host_result::ok);
    EXPECT_EQ(std::memcmp(host.ram_image.data(), task_image.data(), renderer_ram_size), 0);
    EXPECT_EQ(host.generation, 1u);
    EXPECT_EQ(host.snapshot_span.data(), task_image.data());
    EXPECT_EQ(renderer_ram_generation(&host), 1u);
    EXPECT_EQ(renderer_ram_generation(nullptr), 0u);
}

// The byte at 0x300000 differs but lies in no range. That it stays 0 in the RAM image proves the
// shortcut trusted the ranges and did not compare pages. The price is that a caller passing a
// matching generation must report every change it made.
TEST_F(Sync, MatchingGenerationCopiesOnlyTheChangedAndWrittenBackRanges) {
    host.generation = 5;
    task()[0x10] = 1;      // inside a changed range
    task()[0x2000] = 2;    // inside the written-back range
    task()[0x300000] = 3;  // in neither
    host.written_back_ranges = {{0x2000, 0x2004}};
    const ByteRange changed[] = {{0x10, 0x11}};
    ASSERT_EQ(upload_task_ram_image(&host, task(), 1, 5, changed), host_result::ok);
    EXPECT_EQ(host.ram_image.data()[0x10], 1);
    EXPECT_EQ(host.ram_image.data()[0x2000], 2);
    EXPECT_EQ(host.ram_image.data()[0x300000], 0);
    EXPECT_TRUE(host.written_back_ranges.empty());
    EXPECT_EQ(host.generation, 6u);
}

// The generation moves from 5 to 6 even with nothing to copy, so a task still carrying 5 no longer
// matches afterwards.
TEST_F(Sync, MatchingGenerationWithoutRangesCopiesNothingButStillAdvances) {
    host.generation = 5;
    task()[0x10] = 1;
    ASSERT_EQ(upload_task_ram_image(&host, task(), 1, 5, {}), host_result::ok);
    EXPECT_EQ(host.ram_image.data()[0x10], 0);
    EXPECT_EQ(host.generation, 6u);
    EXPECT_EQ(host.snapshot_span.data(), task_image.data());
}

// Incrementing the maximum wraps to 0, which the upload reads as "no known state", so the counter
// steps on to 1.
TEST_F(Sync, TheGenerationSkipsZero) {
    host.generation = std::numeric_limits<std::uint64_t>::max();
    ASSERT_EQ(upload_task_ram_image(&host, task(), 1, 0, {}), host_result::ok);
    EXPECT_EQ(host.generation, 1u);
}

// Every call passes task generation 3. Cases that set the host to 3 reach the range validation;
// the others are refused earlier, whatever the generations are.
TEST_F(Sync, RefusalsChangeNothing) {
    struct Case {
        const char* name;
        void (*arrange)(RendererHost&);
        std::size_t task_size;
        std::vector<ByteRange> changed;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"task span of 4 MiB", [](RendererHost&) {}, mib4, {}, host_result::bad_span},
        {"ranges armed", [](RendererHost& h) { h.ranges_armed = true; }, renderer_ram_size, {}, host_result::ranges_armed},
        {"changed range past the image", [](RendererHost& h) { h.generation = 3; }, renderer_ram_size,
         {{0x10, renderer_ram_size + 1}}, host_result::bad_span},
        {"empty changed range", [](RendererHost& h) { h.generation = 3; }, renderer_ram_size, {{0x10, 0x10}},
         host_result::bad_span},
        {"written-back range past the image",
         [](RendererHost& h) {
             h.generation = 3;
             h.written_back_ranges = {{0, renderer_ram_size + 4}};
         },
         renderer_ram_size, {}, host_result::bad_span},
        {"not ready", [](RendererHost& h) { h.ready = false; }, renderer_ram_size, {}, host_result::not_ready},
        {"no application", [](RendererHost& h) { h.application.reset(); }, renderer_ram_size, {}, host_result::not_ready},
        {"armed on the full synchronisation",
         [](RendererHost& h) {
             // With write-back off the upload goes to full_synchronisation, which has an armed
             // check of its own.
             h.write_back = false;
             h.ranges_armed = true;
         },
         renderer_ram_size, {}, host_result::ranges_armed},
    };
    for (const Case& c : cases) {
        RendererHost& h = host;
        h.ready = true;
        h.write_back = true;
        h.ranges_armed = false;
        h.generation = 0;
        h.written_back_ranges.clear();
        // The host is shared by all cases, and the "no application" case resets the handle, so it
        // is restored before the next one.
        if (!h.application) h.application = ApplicationHandle(reinterpret_cast<Kiln::Application*>(&token), {});
        c.arrange(h);
        const std::uint64_t generation = h.generation;
        // Differs from the zero in the RAM image, so a copy made before the refusal would show.
        task()[0x40] = 0x5A;
        EXPECT_EQ(upload_task_ram_image(&h, task().first(c.task_size), 1, 3, c.changed), c.expected) << c.name;
        EXPECT_EQ(h.generation, generation) << c.name;
        EXPECT_EQ(h.ram_image.data()[0x40], 0) << c.name;
    }
    EXPECT_EQ(upload_task_ram_image(nullptr, task(), 1, 0, {}), host_result::not_ready);
}

TEST_F(Sync, FullSynchronisationWithoutWriteBackKeepsRendererBytesInFramebuffers) {
    host.write_back = false;
    // Out of order and with an empty range on purpose. The synchronisation drops empty ranges and
    // sorts the rest before validating; otherwise this input would be refused as bad_span.
    host.framebuffer_ranges = [] { return std::vector<ByteRange>{{0x2000, 0x3000}, {0x1001, 0x1003}, {0x5000, 0x5000}}; };
    // The renderer drew into both framebuffers; the game changed one byte inside the first.
    host.ram_image.data()[0x2010] = 0xAA;
    host.ram_image.data()[0x2011] = 0xAB;
    // Guest byte 0x1001 is stored at 0x1001 XOR 3 = 0x1002, and guest byte 0x1000 at 0x1003.
    host.ram_image.data()[0x1001 ^ 3] = 0xAC;
    task()[0x2011] = 0x11;
    task()[0x4000] = 0x22;     // outside: copied
    task()[0x1000 ^ 3] = 0x33;  // the byte before the unaligned framebuffer
    ASSERT_EQ(upload_task_ram_image(&host, task(), 1, 0, {}), host_result::ok);
    // Task and shadow are both 0 at 0x2010, so the merge sees no game write and keeps 0xAA. At
    // 0x2011 the task's 0x11 differs from the shadow's 0, so the game's byte replaces 0xAB.
    EXPECT_EQ(host.ram_image.data()[0x2010], 0xAA);
    EXPECT_EQ(host.ram_image.data()[0x2011], 0x11);
    EXPECT_EQ(host.ram_image.data()[0x1001 ^ 3], 0xAC);
    EXPECT_EQ(host.ram_image.data()[0x1000 ^ 3], 0x33);
    EXPECT_EQ(host.ram_image.data()[0x4000], 0x22);
    EXPECT_EQ(host.shadow.data()[0x2011], 0x11);
    EXPECT_EQ(host.generation, 1u);
    EXPECT_EQ(host.snapshot_span.data(), task_image.data());
}

// Mode 0 takes the full synchronisation even with write-back on. The task's words are in the other
// byte order, so the snapshot must be the host's own swapped copy and not a view of the task
// image.
TEST_F(Sync, SwappingFullSynchronisationReadsDisplayListsFromTheSnapshot) {
    const std::uint8_t bytes[] = {1, 2, 3, 4};
    std::memcpy(task().data() + 8, bytes, 4);
    host.written_back_ranges = {{0, 4}};
    ASSERT_EQ(upload_task_ram_image(&host, task(), 0, 0, {}), host_result::ok);
    EXPECT_EQ(host.ram_image.data()[8], 4);
    EXPECT_EQ(host.snapshot.data()[8], 4);
    EXPECT_EQ(host.snapshot.data()[11], 1);
    EXPECT_EQ(host.snapshot_span.data(), host.snapshot.data());
    EXPECT_TRUE(host.written_back_ranges.empty());

    // Without write-back the swap happens in the merge: shadow byte 8 is task byte 8 XOR 3 = 11,
    // which holds 4.
    host.write_back = false;
    ASSERT_EQ(upload_task_ram_image(&host, task(), 0, 0, {}), host_result::ok);
    EXPECT_EQ(host.shadow.data()[8], 4);
}

// Armed host whose RAM image holds a counting pattern from 0x1000. Guest RAM and task image are
// both zero, so they agree and the check for game writes passes.
struct WriteBack : Sync {
    WriteBack() : guest(mib4) {
        host.ranges_armed = true;
        for (std::size_t k = 0; k < 0x100; ++k) host.ram_image.data()[0x1000 + k] = static_cast<std::uint8_t>(k + 1);
    }
    std::vector<std::uint8_t> guest;
};

// The range splits into single bytes 0x1001 to 0x1003, the block 0x1004 to 0x1007 and single bytes
// 0x1008 and 0x1009. Neighbours 0x1000, 0x100A and 0x100B must stay 0.
TEST_F(WriteBack, CopiesTheRecordedRangesWithTheirUnalignedEdges) {
    host.recorded_ranges = {{0x1001, 0x100A}};
    ASSERT_EQ(write_back_rendered_ranges(&host, task(), guest), host_result::ok);
    for (std::uint64_t k = 0x1000; k < 0x100C; ++k) {
        const std::uint8_t expected = k >= 0x1001 && k < 0x100A ? host.ram_image.data()[k ^ 3] : 0;
        EXPECT_EQ(guest[k ^ 3], expected) << std::hex << k;
    }
    EXPECT_FALSE(host.ranges_armed);
    EXPECT_TRUE(host.recorded_ranges.empty());
    EXPECT_EQ(host.written_back_ranges, (std::vector<ByteRange>{{0x1001, 0x100A}}));
    EXPECT_EQ(write_back_rendered_ranges(&host, task(), guest), host_result::not_ready);  // nothing armed now
}

// With write_back off, gpu_copy_off is what permits the call. Copying into the shadow as well
// keeps a later merge from taking these renderer bytes for game writes when a task carries them
// back.
TEST_F(WriteBack, WithoutWriteBackTheShadowLearnsTheRendererBytes) {
    host.write_back = false;
    host.gpu_copy_off = true;
    host.recorded_ranges = {{0x1000, 0x1008}};
    ASSERT_EQ(write_back_rendered_ranges(&host, task(), guest), host_result::ok);
    EXPECT_EQ(std::memcmp(host.shadow.data() + 0x1000, host.ram_image.data() + 0x1000, 8), 0);
}

// The first range is unchanged and the second is not. All ranges are compared before any is
// copied, so the first must not reach guest RAM, and the ranges stay armed and recorded.
TEST_F(WriteBack, AGameWriteInsideARangeRefusesAndLeavesGuestRam) {
    host.recorded_ranges = {{0x1000, 0x1010}, {0x1021, 0x1023}};
    guest[0x1022 ^ 3] = 0x77;  // the game wrote an edge byte of the second range
    EXPECT_EQ(write_back_rendered_ranges(&host, task(), guest), host_result::ranges_armed);
    EXPECT_EQ(guest[0x1000], 0);
    EXPECT_EQ(guest[0x1022 ^ 3], 0x77);
    EXPECT_TRUE(host.ranges_armed);
    EXPECT_EQ(host.recorded_ranges.size(), 2u);
}

TEST_F(WriteBack, Refusals) {
    struct Case {
        const char* name;
        void (*arrange)(RendererHost&);
        std::size_t guest_size;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"range above the 4 MiB guest span", [](RendererHost& h) { h.recorded_ranges = {{mib4 - 4, mib4 + 4}}; }, mib4,
         host_result::bad_span},
        {"empty range", [](RendererHost& h) { h.recorded_ranges = {{0x10, 0x10}}; }, mib4, host_result::bad_span},
        {"guest span not whole words", [](RendererHost&) {}, mib4 - 2, host_result::bad_span},
        {"empty guest span", [](RendererHost&) {}, 0, host_result::bad_span},
        {"not armed", [](RendererHost& h) { h.ranges_armed = false; }, mib4, host_result::not_ready},
        {"neither switch", [](RendererHost& h) { h.write_back = false; }, mib4, host_result::not_ready},
        {"not ready", [](RendererHost& h) { h.ready = false; }, mib4, host_result::not_ready},
    };
    for (const Case& c : cases) {
        host.ready = true;
        host.write_back = true;
        host.ranges_armed = true;
        // A valid range by default, so each case fails only for the condition it arranges.
        host.recorded_ranges = {{0x1000, 0x1004}};
        c.arrange(host);
        EXPECT_EQ(write_back_rendered_ranges(&host, task(), std::span(guest).first(c.guest_size)), c.expected) << c.name;
        EXPECT_EQ(guest[0x1000], 0) << c.name;
    }
    EXPECT_EQ(write_back_rendered_ranges(nullptr, task(), guest), host_result::not_ready);
    // The last case left the host not ready; without this the short task image would never be
    // reached by its size check.
    host.ready = true;
    EXPECT_EQ(write_back_rendered_ranges(&host, task().first(mib4), guest), host_result::bad_span);
}

// The copy needs only an operational host; unlike a write-back it has no armed ranges to satisfy.
TEST_F(Sync, SyncCopiesTheRamImageOut) {
    host.ram_image.data()[0x500] = 9;
    AlignedImage out;
    ASSERT_EQ(sync_renderer_rdram(&host, out.span(), 1), host_result::ok);
    EXPECT_EQ(out.data()[0x500], 9);
    EXPECT_EQ(sync_renderer_rdram(&host, out.span().first(mib4), 1), host_result::bad_span);
    host.ready = false;
    EXPECT_EQ(sync_renderer_rdram(&host, out.span(), 1), host_result::not_ready);
    EXPECT_EQ(sync_renderer_rdram(nullptr, out.span(), 1), host_result::not_ready);
}

}  // namespace
}  // namespace zvk::graphics
