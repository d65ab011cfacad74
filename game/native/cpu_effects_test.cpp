/*
 * Runs the CPU-effect observers over simulated guest calls and checks what they publish, trace or
 * leave in guest memory. EffectsRig holds the shared set-up: call() places a routine's body
 * between the start and end of its scopes, and calls nest, with line queueing inside a target draw
 * and pixel plotting inside a line output. Reticle frames come back through payload slots that
 * outlive a rig, so the rig empties them before and after each test. A typical reticle test queues
 * lines in one buffer, selects the other, stores the clean image and then outputs the first. Trace
 * records also need the trace switches on and a trace opened first.
 */
#include "game/native/cpu_effects.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "game/native/testing/call_path_rig.h"

namespace zvk::game {
namespace {

namespace fx = cpu_effects;

// The rig's guest records, clear of the cartridge's own RAM.
constexpr std::uint32_t image = 0x8020'0000;
constexpr std::uint32_t player = 0x8030'0000;
constexpr std::uint32_t target = 0x8030'1000;
// Buffer b starts at 0x400 * b, so an index must stay below 128 or its entry runs into the next
// buffer's.
constexpr std::uint32_t entries = 0x8030'2000;  // 8 bytes a line
// The default stack pointer of each call. Two words above it carry data: sp + 16 a line's colour,
// sp + 160 the entry whose pixel is being plotted.
constexpr std::uint32_t stack = 0x8030'3000;
constexpr std::uint32_t matrix_holder = 0x8030'4000;
constexpr std::uint32_t matrix = 0x8030'4040;
// A guest word holding the display list's write position. It is passed by address, so a draw can
// advance it between the matrix push and the end of the target draw.
constexpr std::uint32_t list_cell = 0x8030'4100;
constexpr std::uint32_t display_list = 0x8030'5000;

// The register values a call starts with; those left out are zero, except the stack pointer, which
// must point at the rig's stack because stack words are part of the input.
struct Registers {
    std::uint32_t a0 = 0, a1 = 0, a2 = 0, a3 = 0, s2 = 0, ra = 0, sp = stack;
};

// One hand-over to the display-matrix sink, in the sink's argument order without the data and RAM
// pointers.
struct MatrixCapture {
    std::uint32_t matrix, vertex, triangle, target, draw_byte;
    std::uint64_t vi;
};

/// The observers on a translated-call path of their own over the cartridge's RAM; the game's
/// routines are the bodies the tests give each call.
struct EffectsRig : testing::CallPathRig {
    // The links hold this flag's address, not its value, so a test can switch enhancements off
    // after the observers are attached.
    bool enhancements = true;
    std::vector<MatrixCapture> matrices;
    std::unique_ptr<CpuEffects> effects;

    // The links come in by value, and the three fields below are replaced whatever the caller set.
    // Two of them point into this object, so a rig must stay at its address while its observers
    // live.
    explicit EffectsRig(CpuEffectLinks links = with_traces(false)) {
        // An earlier test in the same process may have left captures or frames behind; without
        // this, newest_reticle() could return a frame this rig never published.
        release_presentation_captures();
        clear_presentation_payload_slots();
        links.enhancements = &enhancements;
        links.display_matrix = &EffectsRig::capture_matrix;
        links.display_matrix_data = this;
        effects = std::make_unique<CpuEffects>(links);
        effects->attach(path);
        testing::write_word(memory, memory.range_address("globals.selectedPlayer", 0, 4, 4), player);
        testing::write_word(memory, memory.range_address("globals.currentScreen", 0, 4, 4), image);
        testing::write_word(memory, memory.range_address("globals.currentLevel", 0, 4, 4), 7);
        // The two call instructions must be in place for an output to publish its lines; a test
        // that overwrites either one gets an empty frame instead.
        put(fx::plot_two_call, fx::plot_two_call_word);
        put(fx::plot_three_call, fx::plot_three_call_word);
        // Retrace 100 is the base of the expected values; trace records print it in hex as 64, and
        // the following frame, 101, as 65.
        vi(100);
    }
    ~EffectsRig() {
        release_presentation_captures();
        clear_presentation_payload_slots();
    }

    // Switches the three traces together; rain_capture keeps its default of true in both cases.
    static CpuEffectLinks with_traces(bool on) {
        CpuEffectLinks links;
        links.reticle_lines_trace = on;
        links.weather_trace = on;
        links.shuriken_draw_trace = on;
        return links;
    }
    static void capture_matrix(void* data, const std::uint8_t*, std::uint32_t m, std::uint32_t v, std::uint32_t t,
                               std::uint32_t record, std::uint32_t byte, std::uint64_t vi) {
        // The data pointer is the rig given at set-up, which lets a plain static function reach
        // the rig's list.
        static_cast<EffectsRig*>(data)->matrices.push_back({m, v, t, record, byte, vi});
    }

    void put(std::uint32_t address, std::uint32_t value) { word(address, value); }
    // Rows are 320 halfwords wide, so (10, 20) is index 20 * 320 + 10 = 6410, at byte offset 12820
    // from the image.
    void pixel(std::uint32_t x, std::uint32_t y, std::uint16_t value) { memory.write_u16(image + 2 * (y * 320 + x), value); }

    /// One dispatched call of `address`: its scopes, the routine's body, then the scopes' ends.
    void call(std::uint32_t address, const Registers& r, const std::function<void(zadezo_context&)>& body = {}) {
        zadezo_context ctx{};
        // Guest registers are 64 bits wide and hold 32-bit values sign-extended, so 0x80301000
        // becomes 0xFFFFFFFF80301000.
        ctx.gpr[4] = execution::sign_extend_32(r.a0);
        ctx.gpr[5] = execution::sign_extend_32(r.a1);
        ctx.gpr[6] = execution::sign_extend_32(r.a2);
        ctx.gpr[7] = execution::sign_extend_32(r.a3);
        ctx.gpr[18] = execution::sign_extend_32(r.s2);
        ctx.gpr[29] = execution::sign_extend_32(r.sp);
        ctx.gpr[31] = execution::sign_extend_32(r.ra);
        // The body shares ctx with the scopes, so a result it writes to gpr[2] is there when the
        // scopes end. The check on body matters because calling an empty std::function throws.
        run_slots(ctx, address, [&](guest_os::DispatchCall&) {
            if (body) body(ctx);
        });
    }

    // ---- The game's routines as the tests play them ---------------------------------------------

    /// overlay.target.draw of the rig's target, running `body` inside it.
    void target_draw(const std::function<void()>& body) {
        call(fx::target_draw, {.a0 = target}, [&](zadezo_context&) { body(); });
    }
    /// game.fxDrawLine into the selected buffer: the game's count rises and its entry holds the line.
    void draw_line(std::uint32_t index, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                   std::uint32_t colour = 5, std::uint32_t s2 = 0x1234) {
        // The colour is the low byte of this word. The 0xAB above it makes a reader that keeps
        // more than that byte fail: the word is 0xAB05 and the expected colour 5.
        put(stack + 16, 0xAB00u | colour);
        call(fx::draw_line, {.s2 = s2}, [&](zadezo_context& ctx) {
            const std::uint32_t buffer = word(fx::line_selector);
            const std::uint32_t count = word(fx::line_counts + 4 * buffer);
            // A full queue returns with the count unchanged and gpr[2] still zero, which gives the
            // observer no entry to record.
            if (count >= fx::line_capacity) return;  // the game's queue is full
            put(fx::line_counts + 4 * buffer, count + 1);
            // The slot comes from the index argument, not from the count, so a test can set the
            // count near its limit and still write entry 0.
            const std::uint32_t entry = entries + 0x400 * buffer + 8 * index;
            memory.write_u16(entry, static_cast<std::uint16_t>(x0));
            memory.write_u16(entry + 2, static_cast<std::uint16_t>(x1));
            // Both x values take a halfword each, then y0 sits from bit 20 and y1 from bit 8. The
            // line (10, 20) to (14, 20) gives 0x000A000E and 0x01401400.
            put(entry + 4, static_cast<std::uint32_t>(y0) << 20 | static_cast<std::uint32_t>(y1) << 8);
            ctx.gpr[2] = execution::sign_extend_32(entry);
        });
    }
    /// The line queue of a new frame: selector and count as the game sets them.
    void begin_queue(std::uint32_t buffer) {
        // Selects the buffer for new lines and empties that one alone; the other keeps its count
        // and entries for the output that follows.
        put(fx::line_selector, buffer);
        put(fx::line_counts + 4 * buffer, 0);
    }
    struct Plot {
        std::uint32_t line;  // index of the line's entry in its buffer
        std::uint32_t x, y;
        std::uint16_t value;
        // Any value but zero sends the pixel through the three-colour routine in place of the
        // two-colour one.
        std::uint32_t blue = 0;
    };
    /// game.fxOutputLines of the buffer not selected, plotting `plots` through the two-colour routine.
    void output(std::uint32_t buffer, const std::vector<Plot>& plots) {
        call(fx::output_lines, {}, [&](zadezo_context&) {
            for (const Plot& p : plots) {
                // This stack word ties the pixel to its line, so it must be written before the
                // pixel routine is called.
                put(stack + 160, entries + 0x400 * buffer + 8 * p.line);
                // The pixel changes inside the nested call's body, between the start and end of
                // that call's scopes. Red is fixed at 31, which the capture reports as 31 << 16.
                call(p.blue != 0 ? fx::plot_three : fx::plot_two,
                     {.a0 = image + 2 * (p.y * 320 + p.x), .a1 = 31, .a2 = 0, .a3 = p.blue, .ra = 0x8006'E534},
                     [&](zadezo_context&) { pixel(p.x, p.y, p.value); });
            }
        });
    }
    void store_clean(std::uint64_t frame) {
        // The image is keyed by physical address: the mask turns 0x80200000 into 0x200000. The
        // copy must be stored before an output draws, or the lines would count as part of the
        // clean image.
        store_frame_image(image & 0x1FFF'FFFFu, frame,
                          reinterpret_cast<const std::uint16_t*>(ram.data() + (image & 0x1FFF'FFFFu)));
    }
    /// Frame 100 queues two lines into buffer 0; frame 101 queues them again into buffer 1 and outputs
    /// buffer 0.
    void two_frames(std::int32_t next_dx = 1, std::uint64_t next_frame = 101) {
        begin_queue(0);
        target_draw([&] {
            draw_line(0, 10, 20, 14, 20);
            draw_line(1, 10, 30, 10, 34);
        });
        // The second queue is stamped with this retrace, and its distance from 100 counts towards
        // whether its lines can be successors.
        vi(next_frame);
        begin_queue(1);
        target_draw([&] {
            // A shift of 9 also moves the end by one more pixel: 10..14 becomes 19..24, so the
            // length goes from 4 to 5 and the line no longer matches. Other shifts keep the
            // length.
            draw_line(0, 10 + next_dx, 20, 14 + next_dx + (next_dx == 9 ? 1 : 0), 20);
            draw_line(1, 10 + next_dx, 30, 10 + next_dx, 34);
        });
        vi(101);
        // Stored after both queues but before the output, at the retrace the output runs in, so
        // each changed pixel can be compared with its state before the lines.
        store_clean(101);
        output(0, {{0, 10, 20, 0x7C00}, {0, 11, 20, 0x7C00}, {1, 10, 30, 0x03E0}});
    }
};

std::shared_ptr<const reticle::Frame> newest_reticle() {
    PresentationPayloadSlots& slots = presentation_payload_slots();
    std::lock_guard lock(slots.mutex);
    // The slots form a ring of eight, and adding 7 steps back one place: after the first
    // publication the count is 1 and (1 + 7) & 7 gives slot 0. The shared pointer is copied under
    // the lock.
    return slots.frames[(slots.publish_count + 7) & 7];
}
std::uint32_t publish_count() {
    PresentationPayloadSlots& slots = presentation_payload_slots();
    std::lock_guard lock(slots.mutex);
    return slots.publish_count;
}

TEST(ReticleCapture, AnOutputPublishesItsLinesWithPixelsSuccessorsAndChangesOfTheCleanImage) {
    EffectsRig rig;
    rig.open_trace();
    rig.two_frames();
    const auto frame = newest_reticle();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->frame, 101u);
    EXPECT_EQ(frame->image, image & 0x1FFF'FFFFu);
    EXPECT_EQ(frame->level, 7u);
    ASSERT_EQ(frame->lines.size(), 2u);
    const reticle::ReticleLine& first = frame->lines[0];
    EXPECT_EQ(first.target, target);
    EXPECT_EQ(first.caller_s2, 0x1234u);
    EXPECT_EQ(first.colour, 5u);
    EXPECT_EQ(first.sequence, 0u);
    EXPECT_EQ(frame->lines[1].sequence, 1u);
    EXPECT_EQ(first.x0, 10);
    EXPECT_EQ(first.y0, 20);
    EXPECT_EQ(first.x1, 14);
    EXPECT_EQ(first.has_successor, 1);
    // The successor is the start of the same line in the second queue: x 10 moved by the default
    // shift of 1, y unchanged.
    EXPECT_EQ(first.successor_x, 11);
    EXPECT_EQ(first.successor_y, 20);
    ASSERT_EQ(first.pixels.size(), 2u);
    EXPECT_EQ(first.pixels[0].index, 20 * 320 + 10);
    EXPECT_EQ(first.pixels[0].colour, 31 << 16);
    // Two values are kept for a pixel: the colour arguments passed to the routine, and the
    // halfword found in the image after it ran.
    EXPECT_EQ(first.pixels[0].after, 0x7C00);
    // Each change is a pixel the lines drew, its before the clean image's.
    ASSERT_EQ(frame->changes.size(), 3u);
    for (const PixelChange& change : frame->changes) EXPECT_EQ(change.matches_clean, 1) << change.index;
    const auto history = rig.records("reticle-history");
    ASSERT_EQ(history.size(), 1u);
    // Values are in hex: 65 is frame 101 and 200000 the physical image address. Then come the two
    // lines, and 3, which equals the number of pixels plotted.
    EXPECT_EQ(history[0], (std::vector<std::string>{"65", "200000", "2", "3"}));
}

TEST(ReticleCapture, ASuccessorIsTheSameLineOfTheNextQueueWithinReachAndOfTheSameLength) {
    struct Case {
        const char* what;
        std::int32_t dx;
        std::uint64_t next_frame;
        bool successor;
    };
    // The first case passes each condition; the other two each break one, so a failure points at
    // the rule concerned. Retrace 107 is 7 after 100, one more than successor_reach.
    for (const Case c : {Case{"moved", 3, 101, true}, Case{"queued 7 retraces on", 3, 107, false},
                         Case{"another length", 9, 101, false}}) {
        EffectsRig rig;
        if (c.next_frame > 101) {
            // The output comes with the next queue, 7 retraces after the first: only the successor's
            // reach fails.
            rig.begin_queue(0);
            rig.target_draw([&] { rig.draw_line(0, 10, 20, 14, 20); });
            rig.vi(c.next_frame);
            rig.begin_queue(1);
            // Both ends move by 3, so the length stays 4 and the distance in retraces is the one
            // reason to refuse the successor.
            rig.target_draw([&] { rig.draw_line(0, 13, 20, 17, 20); });
            rig.output(0, {});
        } else {
            rig.two_frames(c.dx, c.next_frame);
        }
        // Frames without pixels are published bare; the line list keeps the identity either way.
        const auto frame = newest_reticle();
        ASSERT_NE(frame, nullptr) << c.what;
        if (c.next_frame > 101) {
            ASSERT_EQ(frame->lines.size(), 1u) << c.what;
        } else {
            ASSERT_EQ(frame->lines.size(), 2u) << c.what;
        }
        EXPECT_EQ(frame->lines[0].has_successor, c.successor ? 1 : 0) << c.what;
    }
}

TEST(ReticleCapture, AFullQueueIsNotRecorded) {
    EffectsRig rig;
    rig.begin_queue(0);
    // Buffer 0's count is the first word. At 148 the line is refused; at 147, set below, there is
    // room for one more, which tests both sides of the limit.
    rig.put(fx::line_counts, fx::line_capacity);
    rig.target_draw([&] { rig.draw_line(0, 1, 1, 2, 2); });
    EXPECT_TRUE(rig.effects->lines[0].empty());
    rig.put(fx::line_counts, fx::line_capacity - 1);
    rig.target_draw([&] { rig.draw_line(0, 1, 1, 2, 2); });
    EXPECT_EQ(rig.effects->lines[0].size(), 1u);
}

TEST(ReticleCapture, FramesThatCannotBeTrustedArePublishedWithoutLines) {
    struct Case {
        const char* what;
        std::function<void(EffectsRig&)> change;
        std::vector<EffectsRig::Plot> plots;
    };
    // Each case spoils one condition. The first has a good pixel before the bad one: 32 is just
    // above 31, the largest five-bit value, and it costs the whole frame its lines. The last plots
    // through the two-colour routine alone, yet the changed three-colour call still empties the
    // frame.
    const std::vector<Case> cases{
        {"a colour byte of 32", {}, {{0, 10, 20, 0x7C00}, {0, 11, 20, 0x7C00, 32}}},
        {"the pixel call word changed", [](EffectsRig& r) { r.put(fx::plot_two_call, 0); }, {{0, 10, 20, 0x7C00}}},
        {"the three-colour call word changed", [](EffectsRig& r) { r.put(fx::plot_three_call, 0x0C00'0000); },
         {{0, 10, 20, 0x7C00}}},
    };
    for (const Case& c : cases) {
        EffectsRig rig;
        if (c.change) c.change(rig);
        rig.begin_queue(0);
        rig.target_draw([&] { rig.draw_line(0, 10, 20, 14, 20); });
        rig.begin_queue(1);
        // With a clean image present for the current retrace, its absence cannot be the reason for
        // the empty result.
        rig.store_clean(100);
        const std::uint32_t before = publish_count();
        rig.output(0, c.plots);
        // An output that is refused still publishes exactly one frame, without lines or changes,
        // so the newest frame is never one left from an earlier output.
        EXPECT_EQ(publish_count(), before + 1) << c.what;
        const auto frame = newest_reticle();
        ASSERT_NE(frame, nullptr) << c.what;
        EXPECT_TRUE(frame->lines.empty()) << c.what;
        EXPECT_TRUE(frame->changes.empty()) << c.what;
    }
}

TEST(ReticleCapture, ATargetWithOneVertexAndTrianglePairHandsItsMatrixToTheSceneCapture) {
    for (const int pairs : {1, 2}) {
        EffectsRig rig;
        rig.put(matrix_holder, matrix);
        rig.put(list_cell, display_list);
        rig.target_draw([&] {
            // The cell still points at the start of the list here; the commands are written after
            // it and the cell is advanced at the end, so the two positions enclose what the draw
            // added.
            rig.call(fx::push_model_matrix, {.a0 = list_cell, .a1 = matrix_holder});
            std::uint32_t p = display_list;
            for (int i = 0; i < pairs; ++i) {
                // Bits 1 and 2 of the vertex address are folded into the command word: 0x80310002
                // & 6 is 2, which gives 0x04620080.
                rig.put(p, 0x0460'0080 + ((0x8031'0002u & 6) << 16));
                rig.put(p + 4, 0x8031'0002);
                rig.put(p + 8, 0x0530'0040);
                rig.put(p + 12, 0x0000'0102);
                p += 16;
            }
            rig.put(p, 0xB800'0000);  // the list goes on past the pairs
            // With one pair the cell ends at 0x80305018: 16 bytes of pair and 8 for the closing
            // command.
            rig.put(list_cell, p + 8);
        });
        if (pairs == 1) {
            ASSERT_EQ(rig.matrices.size(), 1u);
            EXPECT_EQ(rig.matrices[0].matrix, matrix);
            EXPECT_EQ(rig.matrices[0].vertex, 0x8031'0002u);
            EXPECT_EQ(rig.matrices[0].triangle, 0x102u);
            EXPECT_EQ(rig.matrices[0].target, target);
            EXPECT_EQ(rig.matrices[0].vi, 100u);
        } else {
            EXPECT_TRUE(rig.matrices.empty()) << "two pairs";
        }
    }
}

TEST(ReticleCapture, WithoutRenderingEnhancementsNothingIsCaptured) {
    EffectsRig rig;
    // Set after the observers are attached, so this also checks that they read the flag at the
    // time of the call.
    rig.enhancements = false;
    const std::uint32_t before = publish_count();
    rig.two_frames();
    EXPECT_TRUE(rig.effects->lines[0].empty());
    EXPECT_TRUE(rig.effects->lines[1].empty());
    EXPECT_EQ(publish_count(), before);
}

// ---- Traces --------------------------------------------------------------------------------------

TEST(CpuEffectTraces, TheLineOutputRecordsItsQueueAndTheChangedPixels) {
    EffectsRig rig(EffectsRig::with_traces(true));
    rig.open_trace();
    rig.two_frames();
    // In order: frame 101, the image's virtual address, the selected buffer 1 and the two counts.
    // The output record below gives the physical address instead.
    EXPECT_EQ(rig.records("reticle-line-queue"),
              (std::vector<std::vector<std::string>>{{"65", "80200000", "1", "2", "2"}}));
    EXPECT_EQ(rig.records("reticle-line-output"), (std::vector<std::vector<std::string>>{{"65", "200000", "3"}}));
}

TEST(CpuEffectTraces, TheTargetDrawForcesItsDrawByteEvenWithoutATrace) {
    EffectsRig rig(EffectsRig::with_traces(true));
    // The byte at target + 1 picks a record of 118 bytes in the player, so index 1 gives player +
    // 578.
    const std::uint32_t byte = player + 460 + 118 * 1;
    rig.memory.write_u8(target + 1, 1);
    rig.memory.write_u8(byte, 4);
    std::uint32_t during = 0;
    rig.target_draw([&] {
        during = rig.memory.read_u8(byte);
        rig.draw_line(0, 1, 1, 2, 2);
    });
    // The body sees 9 although 4 was stored, and the 4 is back once the draw ends. No trace is
    // opened here, so the switch alone causes the forcing.
    EXPECT_EQ(during, 9u);
    EXPECT_EQ(rig.memory.read_u8(byte), 4u) << "written back";
    ASSERT_EQ(rig.effects->lines[0].size(), 1u);
    EXPECT_EQ(rig.effects->lines[0][0].draw_byte, 9u) << "the capture sees the forced byte";

    // With a nonzero first byte in the target record the draw byte is left alone, so the body
    // reads the stored 4.
    rig.memory.write_u8(target, 1);  // not a target the fixture forces
    rig.target_draw([&] { during = rig.memory.read_u8(byte); });
    EXPECT_EQ(during, 4u);
}

TEST(CpuEffectTraces, TheTargetDrawRecordsItsFixtureWhenTraced) {
    EffectsRig rig(EffectsRig::with_traces(true));
    rig.open_trace();
    rig.target_draw([] {});
    // 803001cc is player + 460, the draw byte of index 0, followed by its value before the draw,
    // 0, and the forced 9.
    EXPECT_EQ(rig.records("reticle-draw-fixture"),
              (std::vector<std::vector<std::string>>{{"64", "80301000", "803001cc", "0", "9"}}));
}

TEST(CpuEffectTraces, FadeAndModuleCallsAreTracedOnlyInsideTheCpuEffects) {
    for (const std::uint32_t routine : {fx::fade_on, fx::module_loaded}) {
        EffectsRig rig(EffectsRig::with_traces(true));
        rig.open_trace();
        rig.call(routine, {.a0 = 1});
        // The same routine runs before, inside and after the CPU effects with arguments 1, 2 and
        // 3, so the recorded argument shows which call was traced: just the 2, after the outer
        // call's 0.
        rig.call(fx::main_cpu_effects, {}, [&](zadezo_context&) { rig.call(routine, {.a0 = 2}); });
        rig.call(routine, {.a0 = 3});
        std::vector<std::uint64_t> routines, arguments;
        for (const auto& r : rig.records("weather-call")) {
            routines.push_back(std::stoull(r.at(1), nullptr, 16));
            arguments.push_back(std::stoull(r.at(2), nullptr, 16));
        }
        EXPECT_EQ(routines, (std::vector<std::uint64_t>{fx::main_cpu_effects, routine}));
        EXPECT_EQ(arguments, (std::vector<std::uint64_t>{0, 2}));
        // The depth must return to zero after the outer call; if it did not, later fade and module
        // calls on this thread would be traced as if inside it.
        EXPECT_EQ(main_cpu_effects_depth(), 0);
    }
}

TEST(CpuEffectTraces, ARainDrawTracesItsPixelsUpToTheCopyLimit) {
    EffectsRig rig(EffectsRig::with_traces(true));
    rig.open_trace();
    rig.call(fx::rain_fast_draw, {.a0 = image, .a1 = 320, .a2 = 240},
             [&](zadezo_context&) { rig.pixel(3, 4, 0x1234); });
    // 1,024 x 512 is 524,288, the value of weather_image_limit itself. The call is still recorded
    // but leaves no pixel record; the first draw's 12c00 is 320 x 240 in hex.
    rig.call(fx::rain_fast_draw, {.a0 = image, .a1 = 1'024, .a2 = 512});
    const auto calls = rig.records("weather-call");
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(rig.records("rain-pixel-output"),
              (std::vector<std::vector<std::string>>{{"64", "200000", "12c00", "1"}}));
}

TEST(CpuEffectTraces, ARainLineRecordsItsDropAndTheWeatherRoutinesTheirCallsReturnsAndState) {
    EffectsRig rig(EffectsRig::with_traces(true));
    rig.open_trace();
    constexpr std::uint32_t drop = 0x8030'6000;
    rig.put(drop, 0x11);
    rig.put(drop + 4, 0x22);
    rig.put(drop + 8, 0x33);
    rig.put(stack + 16, 0x44);
    rig.call(fx::rain_fast_draw, {.a0 = image, .a1 = 8, .a2 = 8}, [&](zadezo_context&) {
        zadezo_context line{};
        // The register points just past the 12-byte drop, and the record names its start: 80306000
        // is this value less 12.
        line.gpr[17] = execution::sign_extend_32(drop + 12);
        line.gpr[16] = 5;
        line.gpr[29] = execution::sign_extend_32(stack);
        // The return address marks the call as the one made by the rain draw; the line routine's
        // own address does not tell who called it.
        line.gpr[31] = execution::sign_extend_32(fx::rain_line_return);
        // The line call has a context of its own, and its scopes are started and ended by hand
        // over a range of slots, with no routine body between them.
        guest_os::DispatchCall dispatch{rig.session, fx::cpu_line, rig.ram.data(), &line};
        guest_os::TranslatedCall call{dispatch};
        rig.path.scopes.begin(call, guest_os::ScopeSlot::door_indicator_opacity, guest_os::ScopeSlot::anim_camera_flag);
        rig.path.scopes.end_all(call);
    });
    rig.call(fx::setup_weather, {}, [](zadezo_context& ctx) { ctx.gpr[2] = 3; });
    rig.call(fx::weather_overlay + 0x40, {});
    // The overlay's range includes its end address, so 0x500D0F + 1 is the first address outside
    // it and adds no fourth call.
    rig.call(fx::weather_overlay_end + 1, {});  // past the overlay's routines
    EXPECT_EQ(rig.records("rain-stroke"),
              (std::vector<std::vector<std::string>>{
                  {"64", "0", "5", "80306000", "0", "44", "0", "0", "0", "11", "22", "33"}}));
    const auto calls = rig.records("weather-call");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].at(1), "500040");
    const auto returns = rig.records("weather-return");
    ASSERT_EQ(returns.size(), 3u);
    // The 3 is what the set-up body left in gpr[2], so the return record is made after the routine
    // has run.
    EXPECT_EQ(returns[1], (std::vector<std::string>{"64", "8005ad90", "3"}));
    ASSERT_EQ(rig.records("weather-state").size(), 1u);
    const auto after = rig.records("weather-after-setup");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].size(), 13u);
    // The last of the 13 fields is the current screen pointer the rig's constructor wrote.
    EXPECT_EQ(after[0][12], "80200000") << "the current screen";
}

TEST(CpuEffectTraces, WithoutAGameplayTraceNothingIsRecorded) {
    EffectsRig rig(EffectsRig::with_traces(true));
    // The trace switch is on but no trace is open, so even the depth stays at zero inside the
    // call.
    rig.call(fx::main_cpu_effects, {}, [&](zadezo_context&) { EXPECT_EQ(main_cpu_effects_depth(), 0); });
    rig.two_frames();
    EXPECT_EQ(newest_reticle()->lines.size(), 2u) << "the capture does not depend on the trace";
}

}  // namespace
}  // namespace zvk::game
