/*
 * Checks the VI code through plain register blocks, byte ranges and hand-fed times. Most groups
 * are tables that pair an input with its exact result, and several also check what a refusal
 * leaves behind. The pacing tests feed one record a series of presents in order, because each
 * result depends on the samples before it. The capture tests use a fake queue object that writes
 * down its calls, so the order of the waits is compared as a list. The last group checks and loads
 * modes, then latches fields from them, ending with a latched block given to the range
 * computation.
 */
#include "graphics/vi_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/vi_field.h"

namespace zvk::graphics {
namespace {

constexpr std::uint64_t ram_length = renderer_ram_size;

// The origin register points one line past the image's start. A line of 320 16-bit pixels is 640
// bytes, so an image at 0x300000 needs origin 0x300280, and the range computation has to take that
// line off again.
ViRegisterBlock ntsc_showing(std::uint32_t framebuffer) {
    ViRegisterBlock r = ntsc_vi_defaults();
    r[1] = framebuffer + 640;
    return r;
}

TEST(ViImageRange, FromTheRegisters) {
    struct Case {
        const char* name;
        ViRegisterBlock registers;
        std::uint32_t result;
        ViImageRange range;
    };
    ViRegisterBlock blank = ntsc_showing(0x300000);
    blank[0] = 0x3201;  // type 1
    ViRegisterBlock wide32 = ntsc_showing(0x300000);
    wide32[0] = 0x3203;
    wide32[1] = 0x300000 + 320 * 4;
    // 640-pixel interlaced lines on the odd field: the image starts two lines before the origin.
    ViRegisterBlock interlaced = ntsc_vi_defaults();
    interlaced[0] = 0x324E;
    interlaced[2] = 640;
    interlaced[4] = 1;
    interlaced[1] = 0x200000 + 2 * 1280;
    interlaced[12] = 0x400;
    interlaced[13] = 0x800;
    ViRegisterBlock even = interlaced;
    // With register 4 at 0 one 1280-byte line comes off the origin instead of two: 0x200A00 -
    // 0x500 = 0x200500.
    even[4] = 0;
    // A narrow span shows every other pixel of the line.
    ViRegisterBlock halved = interlaced;
    // Half the X scale halves the width to 320 and doubles the lines from 476 to 952, so the size
    // stays 640 * 476 * 2 = 609,280 bytes.
    halved[12] = 0x200;
    ViRegisterBlock no_start = ntsc_showing(0x300000);
    // The upper half, the start, is zero while the end stays set, so the start alone causes the
    // refusal.
    no_start[9] = 0x000002EC;
    ViRegisterBlock reversed = ntsc_showing(0x300000);
    reversed[10] = 0x01FF0025;
    ViRegisterBlock no_scale = ntsc_showing(0x300000);
    // The register is not zero, but its set bit lies above the scale's own bits, so the scale
    // counts as zero.
    no_scale[13] = 0x10000;
    // 320 * 240 * 2 is 153,600 bytes, so this image ends exactly at 0x800000 and is accepted. The
    // next one starts two bytes later and is refused.
    ViRegisterBlock at_end = ntsc_showing(0x800000 - 153'600);
    ViRegisterBlock past_end = ntsc_showing(0x800000 - 153'598);
    ViRegisterBlock origin_low = ntsc_vi_defaults();
    // A line is 640 bytes, and taking it from 100 would go below zero.
    origin_low[1] = 100;
    const Case cases[] = {
        {"NTSC defaults, 237 lines round to 240", ntsc_showing(0x300000), 0, {0x300000, 320, 240, 2}},
        {"blank", blank, 9, {}},
        {"32-bit pixels", wide32, 0, {0x300000, 320, 240, 4}},
        {"interlaced odd field", interlaced, 0, {0x200000, 640, 476, 2}},
        {"interlaced even field", even, 0, {0x200000 + 1280, 640, 476, 2}},
        {"interlaced, half the line shown", halved, 0, {0x200000, 320, 952, 2}},
        {"no horizontal start", no_start, 9, {}},
        {"vertical start after its end", reversed, 9, {}},
        {"no Y scale", no_scale, 9, {}},
        {"image ends at the RAM image's end", at_end, 0, {0x800000 - 153'600, 320, 240, 2}},
        {"image past the RAM image's end", past_end, 9, {}},
        {"origin below one line keeps the origin", origin_low, 0, {100, 320, 240, 2}},
    };
    for (const Case& c : cases) {
        // The nonzero fields show that a refusal clears the range and does not leave the caller's
        // old values in it.
        ViImageRange range{1, 2, 3, 4};
        EXPECT_EQ(compute_vi_image_range(c.registers, ram_length, range), c.result) << c.name;
        EXPECT_EQ(range, c.range) << c.name;
    }
}

TEST(ViImageRange, LineCountsRoundUpToTheNextMultipleOfFourAfterTwo) {
    ViRegisterBlock r = ntsc_showing(0x100000);
    ViImageRange range;
    // The vertical register counts half lines, so 480 of them are 240 lines. Two more make 242,
    // which rounds up to 244, while 234 becomes 236 and is already a multiple of four.
    r[10] = (37u << 16) | (37 + 480);  // 240 lines
    ASSERT_EQ(compute_vi_image_range(r, ram_length, range), 0u);
    EXPECT_EQ(range.line_count, 244u);
    r[10] = (37u << 16) | (37 + 468);  // 234 lines
    ASSERT_EQ(compute_vi_image_range(r, ram_length, range), 0u);
    EXPECT_EQ(range.line_count, 236u);
}

TEST(ImportGuestRange, CopiesAndKeepsTheWrittenBackRangesSortedAndDisjoint) {
    std::vector<std::uint8_t> guest(guest_ram_size);
    for (std::size_t i = 0; i < guest.size(); i++) guest[i] = static_cast<std::uint8_t>(i * 7);
    AlignedImage image;
    // The list goes in unsorted. The imported range overlaps both entries, since 0x1F0 lies below
    // 0x200 and 0x2001 above 0x2000, so all three must merge into one.
    std::vector<ByteRange> written{{0x2000, 0x3000}, {0x100, 0x200}};
    ASSERT_EQ(import_guest_range(guest, image.span(), {0x1F0, 0x2001}, written), 0u);
    EXPECT_EQ(written, (std::vector<ByteRange>{{0x100, 0x3000}}));
    // Host-order words: guest byte k lives at k ^ 3, and the unaligned ends are copied bytewise.
    EXPECT_EQ(image.data()[0x1F0 ^ 3], guest[0x1F0 ^ 3]);
    EXPECT_EQ(image.data()[0x2000 ^ 3], guest[0x2000 ^ 3]);
    // The end is exclusive, so guest byte 0x2001 must stay zero. Its source is (0x2002 * 7) & 0xFF
    // = 0x0E, so one byte copied too many would show.
    EXPECT_EQ(image.data()[0x2001 ^ 3], 0);
    EXPECT_EQ(image.data()[0x1EF ^ 3], 0);

    struct Refusal {
        const char* name;
        ByteRange range;
        std::vector<ByteRange> written;
    };
    const Refusal refusals[] = {
        {"empty range", {0x10, 0x10}, {}},
        {"past the guest span", {0, guest_ram_size + 1}, {}},
        {"a bad written-back range", {0, 16}, {{8, 4}}},
    };
    for (const Refusal& r : refusals) {
        std::vector<ByteRange> kept = r.written;
        EXPECT_EQ(import_guest_range(guest, image.span(), r.range, kept), 3u) << r.name;
        EXPECT_EQ(kept, r.written) << r.name;
    }
    std::vector<std::uint8_t> small(16);
    // The size of the destination is checked by itself: the 16 bytes asked for would fit.
    EXPECT_EQ(import_guest_range(guest, small, {0, 16}, written), 3u) << "a RAM image not 8 MiB";
}

// One 60 Hz field at the guest clock rate.
constexpr std::uint64_t field_ticks = 781'250;

TEST(PresentPacingRecord, ConsecutivePresentsGiveTheSlackOfTheLongestRecentInterval) {
    PresentPacingRecord record;
    record.record_sample(0, 1'000, {});
    record.record_sample(5, 2'000, {10, 10 * field_ticks, guest_clock_rate});
    EXPECT_EQ(record.slack_us(), 0u) << "the first present only starts the run";
    record.record_sample(6, 18'000, {11, 11 * field_ticks, guest_clock_rate});
    // One field is 781,250 ticks, or 16,666.67 microseconds at 46,875,000 ticks a second, cut to
    // 16,666. The host times are 16,000 apart, so the slack follows the guest clock and not the
    // host's.
    EXPECT_EQ(record.slack_us(), 16'666u);
    EXPECT_EQ(record.entry(0).interval, field_ticks);

    // Seven fields later the run's timing is no longer trusted.
    record.record_sample(7, 130'000, {18, 18 * field_ticks, guest_clock_rate});
    // The guest clock went from field 11 to 18, a gap of 5,468,750 ticks or about 117 ms. That
    // drops the earlier interval from the ring as well as the slack.
    EXPECT_EQ(record.slack_us(), 0u);
    EXPECT_EQ(record.entry(0), PresentPacingRecord::Entry{});

    // A reset clears the ring; the next present only starts a new run.
    record.record_sample(8, 150'000, {19, 19 * field_ticks, guest_clock_rate});
    record.record_sample(0, 160'000, {20, 20 * field_ticks, guest_clock_rate});
    EXPECT_EQ(record.entry(0), PresentPacingRecord::Entry{});
    record.record_sample(1, 170'000, {21, 21 * field_ticks, guest_clock_rate});
    EXPECT_EQ(record.slack_us(), 0u);
}

TEST(PresentPacingRecord, TheInputLatencyIsTheTimeFromTheControllerReadToThePresent) {
    PresentPacingRecord record;
    record.mark_input(500);  // no run yet: not a sample of this run
    record.record_sample(1, 1'000, {1, field_ticks, guest_clock_rate});
    record.mark_input(10'000);
    record.mark_input(12'000);  // only the first read of a frame counts
    record.input_deadline_us = 99;
    record.record_sample(2, 14'000, {2, 2 * field_ticks, guest_clock_rate});
    // 14,000 - 10,000 = 4,000; counting from the second read would give 2,000.
    EXPECT_EQ(record.entry(0).input_latency_us, 4'000u);
    EXPECT_EQ(record.max_input_latency_us(), 4'000u);
    EXPECT_EQ(record.input_deadline_us.load(), 0u) << "every present clears the deadline";
}

/// The queue calls of a capture's present, in order, from present counter `counter` on; the
/// repeated present advances it.
class RecordingQueues final : public CapturePresentQueues {
public:
    explicit RecordingQueues(std::uint64_t counter) : m_counter(counter) {}
    std::uint64_t present_counter() override { return m_counter; }
    void wait_for_latest_workload() override { calls.push_back("wait-workload"); }
    void wait_for_presented(std::uint64_t id) override { calls.push_back("wait-presented-" + std::to_string(id)); }
    void sync_render_thread() override { calls.push_back("sync-render-thread"); }
    void sync_presenter() override { calls.push_back("sync-presenter"); }
    void request_capture() override { calls.push_back("request"); }
    // The counter has to move here because it is read again after the repeat to learn which
    // present to wait for. Without the step the last wait would be for 7, which was already shown,
    // and not for 8.
    void present_last_again() override {
        calls.push_back("present-again");
        m_counter++;
    }
    std::vector<std::string> calls;

private:
    std::uint64_t m_counter;
};

// With nothing new presented, the last frame is shown again only once the render thread has
// processed its workload and both threads are idle; the capture then waits for that present.
TEST(CapturePresent, NothingNewPresentedShowsTheLastFrameAgainAfterItsWorkload) {
    RecordingQueues queues(7);
    // Counter and start value are both 7, so no present came in between. The request stands after
    // both syncs and before the repeat, which makes the repeat the present that gets copied.
    present_for_capture(queues, 7);
    EXPECT_EQ(queues.calls,
              (std::vector<std::string>{"wait-workload", "wait-presented-7", "sync-render-thread", "sync-presenter",
                                        "request", "present-again", "wait-presented-8", "sync-presenter"}));
}

TEST(CapturePresent, ANewPresentOrNoFrameBeforeOnlyWaitsForTheLastPresent) {
    RecordingQueues fresh(8);
    // Counter 8 against start value 7 means that the field brought a present of its own, so no
    // repeat is needed.
    present_for_capture(fresh, 7);
    EXPECT_EQ(fresh.calls, (std::vector<std::string>{"wait-presented-8", "sync-presenter"}));
    RecordingQueues first(0);
    // The values are equal here too, but at 0 there is no earlier frame to show again.
    present_for_capture(first, 0);
    EXPECT_EQ(first.calls, (std::vector<std::string>{"wait-presented-0", "sync-presenter"}));
}

// The last source column and row of the displayed image, at their size on screen.
TEST(ViEdgeMask, MasksTheLastColumnAndRowOfTheShownImage) {
    // 640 x 480 16-bit, x = 320 and y = 240 from the start registers.
    Kiln::VI pal;
    pal.registers = {0x3202, 0x100000, 640, 2, 0, 0, 625, 0, 0, 0x0080'0300, 0x0022'0200, 0, 0x400, 0x800};
    // The expected rectangles are worked out from these dimensions, so the test stops here if they
    // differ.
    ASSERT_EQ(pal.fbDimensions(), (std::array<std::uint32_t, 2>{640, 480}));
    Kiln::VI ntsc;
    for (std::size_t i = 0; i < ntsc.registers.size(); i++) ntsc.registers[i] = ntsc_showing(0x300000)[i];
    ntsc.registers[6] &= 0x3FF;
    ASSERT_EQ(ntsc.fbDimensions(), (std::array<std::uint32_t, 2>{320, 240}));
    Kiln::VI other_sync = pal;
    other_sync.registers[6] = 560;
    Kiln::VI blank = pal;
    blank.registers[0] = 0x3200;
    Kiln::VI no_start = pal;
    no_start.registers[9] = 0x0000'0300;
    struct Case {
        const char* name;
        Kiln::VI vi;
        std::uint64_t width, height;
        ViEdgeMask mask;
    };
    // Each strip is one source pixel at screen scale, rounded up: 1728 / 640 = 2.7 and 1080 / 480
    // = 2.25 both become 3. In the pillarboxed case 320 x 240 grows to 960 x 720 and starts at
    // (1280 - 960) / 2 = 160, so its last column runs from 1117 to 1120.
    const Case cases[] = {
        // Pair (6x, 5y) = (1920, 1200) scaled by 0.9: 1728 x 1080 from x 96, columns and rows 3 pixels.
        {"PAL sync in 1920 x 1080", pal, 1920, 1080, {true, {{{1821, 0, 1824, 1080}, {96, 1077, 1824, 1080}}}}},
        // Pair (320, 240) doubled.
        {"NTSC sync in 640 x 480", ntsc, 640, 480, {true, {{{638, 0, 640, 480}, {0, 478, 640, 480}}}}},
        {"NTSC sync pillarboxed", ntsc, 1280, 720, {true, {{{1117, 0, 1120, 720}, {160, 717, 1120, 720}}}}},
        {"sync 560", other_sync, 1920, 1080, {}},
        {"blank VI", blank, 1920, 1080, {}},
        {"no horizontal start", no_start, 1920, 1080, {}},
        {"zero swap-chain width", pal, 0, 1080, {}},
        {"zero swap-chain height", pal, 1920, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ViEdgeMask mask = vi_edge_mask(c.vi, c.width, c.height);
        EXPECT_EQ(mask.clear, c.mask.clear);
        // The unmasked cases compare with default rectangles, so no leftover values may stand in
        // them when clear is false.
        for (std::size_t i = 0; i < 2; i++) {
            EXPECT_EQ(mask.rects[i].left, c.mask.rects[i].left) << i;
            EXPECT_EQ(mask.rects[i].top, c.mask.rects[i].top) << i;
            EXPECT_EQ(mask.rects[i].right, c.mask.rects[i].right) << i;
            EXPECT_EQ(mask.rects[i].bottom, c.mask.rects[i].bottom) << i;
        }
    }
}

TEST(ViFieldModel, ModesAreCheckedBeforeTheyAreLoaded) {
    const ViFieldRegisters field{1280, 0x400, 0x002501FF, 0x000E0204, 2};
    // The accepted base record. Each case changes at most one member of a copy, so the verdict
    // depends on that member alone.
    const ViModeRecord good{0x3212, 640, 0x03E52239, 0x20D, 0xC15, 0x0C150C15, 0x006C02EC, 0x400, 0x200, {field, field}};
    struct Case {
        const char* name;
        void (*change)(ViModeRecord&);
        bool accepted;
    };
    // X scale 0x10000 and Y scale 0x1000 are nonzero words whose set bit lies outside the scale,
    // so comparing the whole word with zero would let them through.
    const Case cases[] = {
        {"16-bit pixels", [](ViModeRecord&) {}, true},
        {"32-bit pixels", [](ViModeRecord& m) { m.control = 0x3213; }, true},
        {"pixel size bits 0", [](ViModeRecord& m) { m.control = 0x3210; }, false},
        {"pixel size bits 1", [](ViModeRecord& m) { m.control = 0x3211; }, false},
        {"width 0", [](ViModeRecord& m) { m.width = 0; }, false},
        {"width 4096", [](ViModeRecord& m) { m.width = 4096; }, true},
        {"width 4097", [](ViModeRecord& m) { m.width = 4097; }, false},
        {"X scale 0 in its field", [](ViModeRecord& m) { m.x_scale = 0x10000; }, false},
        {"odd field origin at 4 MiB", [](ViModeRecord& m) { m.fields[1].origin_offset = 0x400000; }, false},
        {"even field origin just below 4 MiB", [](ViModeRecord& m) { m.fields[0].origin_offset = 0x3FFFFF; }, true},
        {"odd field without Y scale", [](ViModeRecord& m) { m.fields[1].y_scale = 0x1000; }, false},
    };
    for (const Case& c : cases) {
        ViModeRecord mode = good;
        c.change(mode);
        EXPECT_EQ(vi_mode_acceptable(mode), c.accepted) << c.name;
    }

    // Black while the mode is set: no horizontal start until the screen is unblanked.
    ViRegisterBlock r = ntsc_vi_defaults();
    ViFieldModel model;
    // The real horizontal start is parked in the model meanwhile, and apply_vi_black puts it back
    // from there.
    apply_vi_mode(good, true, r, model);
    EXPECT_EQ(r[9], 0u);
    EXPECT_EQ(model.saved_h_start, 0x006C02ECu);
    EXPECT_EQ(r[0], 0x3212u);
    EXPECT_EQ(r[2], 640u);
    EXPECT_EQ(r[4], 0x200u);
    EXPECT_TRUE(model.mode_set);
    apply_vi_black(false, r, model);
    EXPECT_EQ(r[9], 0x006C02ECu);
}

TEST(ViFieldModel, EachFieldLatchesItsOwnRegisters) {
    ViModeRecord mode{0x324E, 640, 0, 0x20C, 0, 0, 0x006C02EC, 0x400, 0, {}};
    mode.fields[0] = {1280, 0x2000800, 0x002301FD, 0x000E0204, 2};
    mode.fields[1] = {2560, 0x2000800, 0x002501FF, 0x000E0204, 3};
    ViRegisterBlock r = ntsc_vi_defaults();
    ViFieldModel model;
    apply_vi_mode(mode, false, r, model);
    struct Case {
        std::uint32_t status;
        std::uint32_t current;
        std::size_t field;
    };
    // Field 1 needs both bit 0x40 in the status and 2 in register 4. Status 0x320E lacks the bit
    // and gets field 0 even with 2, and a 1 in register 4 gets field 0 as well.
    const Case cases[] = {{0x324E, 2, 1}, {0x324E, 0, 0}, {0x320E, 2, 0}, {0x324E, 1, 0}};
    for (const Case& c : cases) {
        r[0] = c.status;
        r[4] = c.current;
        ASSERT_TRUE(latch_vi_field(r, model, 0x80200000));
        const ViFieldRegisters& f = mode.fields[c.field];
        // The framebuffer goes in as a KSEG0 address and the origin comes out without the segment
        // bits: for field 1, 0x80200000 gives 0x200000 + 2560 = 0x200A00.
        EXPECT_EQ(r[1], 0x200000 + f.origin_offset) << c.status << " " << c.current;
        EXPECT_EQ(r[10], f.v_start);
        EXPECT_EQ(r[3], f.interrupt_line);
    }
    // An origin at 8 MiB exactly leaves the RAM image; nothing changes.
    const ViRegisterBlock before = r;
    EXPECT_FALSE(latch_vi_field(r, model, 0x800000 - 1280));
    EXPECT_EQ(r, before);
    // Field 0 adds 1280, so one byte less puts the origin at 0x7FFFFF, the last byte of the image.
    EXPECT_TRUE(latch_vi_field(r, model, 0x800000 - 1281));
}

TEST(ViFieldModel, BeforeAnyModeTheFieldsShowTheNtscDefaults) {
    ViRegisterBlock r = ntsc_vi_defaults();
    // A model without a mode must still latch. Its origin lies one line after the framebuffer, and
    // the range computation takes that line off again.
    ASSERT_TRUE(latch_vi_field(r, ViFieldModel{}, 0x80300000));
    ViImageRange range;
    ASSERT_EQ(compute_vi_image_range(r, ram_length, range), 0u);
    EXPECT_EQ(range, (ViImageRange{0x300000, 320, 240, 2}));
}

}  // namespace
}  // namespace zvk::graphics
