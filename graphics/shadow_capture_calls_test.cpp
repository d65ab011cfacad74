/*
 * Drives the shadow observers, the shadow mask trace and the RCP work trace with fake calls over
 * fixture RAM. A rig owns the RAM, the registers and an open trace; a test sets arguments, runs
 * the observer's before step, lets a lambda or a RAM write stand in for the game routine, then
 * runs the after step. Results are checked in the capture record, in the files written and in the
 * text trace. The trace is closed before it is read, so those checks come after the last observed
 * call.
 */
#include "graphics/shadow_capture_calls.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <bit>
#include <filesystem>
#include <optional>

#include "graphics/shadow_fixture.h"
#include "runtime/diagnostics/diagnostics.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/translated_call_path.h"
#include "tools/test_support/test_support.h"

namespace zvk::graphics {
namespace {

using testing::SceneRam;
using testing::shadow_bindings;
namespace fx = testing::scene_fixture;
namespace sf = testing::shadow_fixture;

// Indices into the context's `gpr` array, following the MIPS register numbering.
enum Reg : unsigned { v0 = 2, a0 = 4, a1 = 5, a2 = 6, a3 = 7, sp = 29, ra = 31 };

// The bounding box and query return entries stay 0; the query test takes both addresses from the
// record's bindings instead.
ShadowRoutines us_shadow_routines() {
    ShadowRoutines r;
    r.begin_buffers = 0x8001'E17C;
    r.clip_receiver = 0x8001'F4BC;
    r.draw_receiver = 0x8001'FA24;
    return r;
}

// Ends the recording, so anything observed after this call would be missing from the text.
std::string closed_trace(diagnostics::GameplayTrace& trace, const test_support::TempFolder& folder) {
    trace.close();
    return test_support::read_file(folder / "trace.txt");
}

// ---- The shadow observers around fake calls ----------------------------------------------------------

struct Rig {
    // Declared first because the constructor builds the query folder's path from it while
    // initialising `calls`.
    test_support::TempFolder folder;
    SceneRam ram;
    SceneCaptureRecord record{shadow_bindings()};
    // With interpolation off, `capture_needed()` holds only through `enhanced` being 1.
    bool interpolation = false;
    std::atomic<std::uint32_t> enhanced{1};
    // The retrace count; it comes back as the leading "10" of the query's text file.
    std::uint64_t vi = 10;
    diagnostics::GameplayTrace trace;
    diagnostics::AsyncSnapshots snapshots{nullptr, 16u << 20};
    // Keeps references to the record, the flags, the retrace count and the trace, so those members
    // must be declared before it and live as long as it does.
    ShadowCaptureCalls calls;
    guest_os::DispatchSession session;
    zadezo_context ctx{};

    explicit Rig(bool query_capture = false, std::filesystem::path mask_file = {})
        : calls({record, interpolation, enhanced, vi, trace, &snapshots,
                 query_capture ? folder / "queries" : std::filesystem::path{}, true, std::move(mask_file)},
                us_shadow_routines()) {
        // Opening the trace after `calls` is built works because the session refers to this same
        // object. The later checks on trace text depend on it being open.
        EXPECT_TRUE(trace.open(folder / "trace.txt", 1u << 20, true));
        ctx.gpr[sp] = execution::sign_extend_32(sf::stack);
        record.sync_level(0);
    }
    // Registers are 64 bits wide and hold 32-bit values sign-extended: 0x8029'0000 is stored as
    // 0xFFFF'FFFF'8029'0000.
    void set(unsigned reg, std::uint32_t value) { ctx.gpr[reg] = execution::sign_extend_32(value); }
    // Runs `body` in place of the routine at `address`. Both observer steps get the same
    // `TranslatedCall`, and registers persist between calls, so a test has to reset those that
    // matter to the next one.
    template <typename Body>
    void call(std::uint32_t address, Body body) {
        guest_os::DispatchCall dispatch{session, address, ram.data(), &ctx};
        guest_os::TranslatedCall translated{dispatch};
        calls.before(translated);
        body();
        calls.after(translated);
    }
};

TEST(ShadowCaptureCalls, ClipThenDrawStoresTheCasterAndItsReceiver) {
    Rig rig;
    const game::PresentationBindings& b = rig.record.bindings;
    fx::place_actor(rig.ram, fx::actor);
    rig.ram.byte(fx::header + b.layout_object_header_model_count, 1);
    const std::uint32_t receiver = 0x8029'0000, triangle = 0x8029'1000, block = 0x8029'2000;
    for (std::uint32_t i = 0; i < 3; ++i) {
        // Points lie 16 bytes apart with floats set at +0 and +8, giving (0, 0), (1, 2) and (2,
        // 4). The draw step below writes the same three, so the receiver can be matched to this
        // caster.
        testing::put_float(rig.ram, triangle + 16 * i, static_cast<float>(i));
        testing::put_float(rig.ram, triangle + 16 * i + 8, static_cast<float>(2 * i));
    }
    // The fifth argument: under the MIPS O32 convention it is passed on the stack at sp + 16,
    // after a0 to a3.
    rig.ram.word(sf::stack + 16, block);
    rig.set(a0, receiver);
    rig.set(a1, 3);
    rig.set(a2, triangle);
    rig.set(a3, 4);
    rig.call(us_shadow_routines().clip_receiver, [&] {
        rig.ram.word(b.diagnostic_shadow_clip_state, 0);
        rig.ctx.gpr[v0] = 3;
    });
    ASSERT_EQ(rig.record.shadow_casters.size(), 1u);

    // The draw routine emits one triangle over the three caster points.
    const std::uint32_t request = 0x802A'0000, vertices = 0x802B'0000;
    // The request's first word names the actor that owns the shadow.
    rig.ram.word(request, fx::actor);
    rig.ram.word(b.diagnostic_shadow_vertex_start, vertices);
    // The value before the call; the body raises it to 3, and the trace has to show both.
    rig.ram.word(b.diagnostic_shadow_batch_start, 0);
    rig.set(a0, request);
    rig.set(a1, 0);
    rig.set(a2, fx::control);
    rig.call(us_shadow_routines().draw_receiver, [&] {
        rig.ram.word(b.diagnostic_shadow_batch_start, 3);
        rig.ram.word(b.diagnostic_shadow_clip_state, 1);
        // The polygon's first byte is its point count, and the point indices start at +2.
        rig.ram.byte(b.renderer_shadow_polygons, 3);
        for (std::uint32_t i = 0; i < 3; ++i) {
            rig.ram.byte(b.renderer_shadow_polygons + 2 + i, static_cast<std::uint8_t>(i));
            testing::put_float(rig.ram, b.renderer_shadow_unclipped_points + 16 * i, static_cast<float>(i));
            testing::put_float(rig.ram, b.renderer_shadow_unclipped_points + 16 * i + 8, static_cast<float>(2 * i));
        }
        rig.ctx.gpr[v0] = 1;
    });
    ASSERT_EQ(rig.record.shadow_receivers.size(), 1u);
    const ShadowReceiverRecord& r = rig.record.shadow_receivers.begin()->second.receiver;
    // Vertex i sits on caster point i and is expected as 256 + i.
    EXPECT_EQ(r.codes, (std::vector<std::uint32_t>{256, 257, 258}));
    // The receiver carries the footprint hash of the caster stored by the earlier clip call, which
    // ties the two records together.
    EXPECT_EQ(r.caster_hash, rig.record.shadow_casters.at(0).footprint_hash);

    const std::string text = closed_trace(rig.trace, rig.folder);
    EXPECT_EQ(test_support::trace_records(text, "shadow-clip").size(), 1u);
    EXPECT_EQ(test_support::trace_records(text, "shadow-vertex").size(), 3u);
    // The owner's one captured receiver, bound under the one clip polygon.
    const auto bound = test_support::trace_records(text, "shadow-binding");
    ASSERT_EQ(bound.size(), 1u);
    ASSERT_EQ(bound[0].size(), 4u);
    // Trace values are hexadecimal text, hence base 16 here.
    EXPECT_EQ(std::stoull(bound[0][1], nullptr, 16), fx::actor);
    EXPECT_EQ(bound[0][2], "1") << "the receiver just captured for it";
    EXPECT_EQ(bound[0][3], "1");
    const auto generated = test_support::trace_records(text, "shadow-generated");
    ASSERT_EQ(generated.size(), 1u);
    // Guards the indexing below: a shorter record would be read out of bounds.
    ASSERT_EQ(generated[0].size(), 14u);
    EXPECT_EQ(generated[0][4], "0") << "the batch start before";
    EXPECT_EQ(generated[0][5], "3") << "and after";
    EXPECT_EQ(generated[0][13], "1");
}

TEST(ShadowCaptureCalls, AReceiverNeedsAFull64BitOne) {
    Rig rig;
    const game::PresentationBindings& b = rig.record.bindings;
    fx::place_actor(rig.ram, fx::actor);
    const std::uint32_t request = 0x802A'0000;
    rig.ram.word(request, fx::actor);
    rig.ram.word(b.diagnostic_shadow_vertex_start, 0x802B'0000);
    rig.set(a0, request);
    rig.set(a2, fx::control);
    rig.call(us_shadow_routines().draw_receiver, [&] {
        rig.ram.word(b.diagnostic_shadow_batch_start, 3);
        rig.ram.word(b.diagnostic_shadow_clip_state, 1);
        rig.ram.byte(b.renderer_shadow_polygons, 3);
        // The low 32 bits are 1 but the whole register is not, so a comparison on the truncated
        // value would take this for a return of 1.
        rig.ctx.gpr[v0] = 0x1'0000'0001ull;
    });
    EXPECT_TRUE(rig.record.shadow_receivers.empty());
}

TEST(ShadowCaptureCalls, TheQueryWidensTracesAndCapturesEachModelAndKindOnce) {
    Rig rig(true);
    const game::PresentationBindings& b = rig.record.bindings;
    // The model reaches 100 along two axes, far outside the footprint of ±1 placed on the stack,
    // so the query has something to widen.
    const std::int16_t points[3][3] = {{0, 0, 0}, {100, 0, 0}, {0, 0, 100}};
    sf::skinned_model(rig.ram, points, 3);
    sf::query_frame(rig.ram, {{{1, 1}, {-1, 1}, {-1, -1}, {1, -1}}});
    rig.set(a0, 4);
    rig.set(a1, sf::stack + 84);
    // The return address identifies the call site; the observer acts on the query only when it
    // comes from this one.
    rig.set(ra, b.native_query_capture_return);
    for (int i = 0; i < 2; ++i) {
        // The observer widens the points in guest RAM, so the frame is laid out afresh; otherwise
        // the second pass would start from the already widened footprint.
        sf::query_frame(rig.ram, {{{1, 1}, {-1, 1}, {-1, -1}, {1, -1}}});
        rig.call(b.game_shadow_bounding_box, [] {});
    }
    // The first coordinate grew from 1 to 103, just beyond the model's furthest point at 100.
    EXPECT_EQ(scene_read_f32(rig.ram.view(), sf::stack + 84), 103.0f);
    // Snapshots are written asynchronously, so the files can be checked only once the queue has
    // drained.
    ASSERT_TRUE(rig.snapshots.drain(std::chrono::seconds(10)));
    // The file stem is the model word in decimal, a dash and the footprint kind, here 2.
    const std::string stem = std::to_string(sf::model) + "-2";
    EXPECT_EQ(std::filesystem::file_size(rig.folder / "queries" / (stem + ".bin")), scene_live_ram_size);
    // The fields are the retrace count, actor, model, stack pointer and kind. Cutting two
    // characters off the stem removes "-2" and leaves the model.
    EXPECT_EQ(test_support::read_file(rig.folder / "queries" / (stem + ".txt")),
              "10 " + std::to_string(fx::actor) + " " + stem.substr(0, stem.size() - 2) + " " +
                  std::to_string(sf::stack) + " 2\n");
    // One .bin and one .txt: the second call had the same model and kind and added no files.
    EXPECT_EQ(test_support::folder_names(rig.folder / "queries").size(), 2u);
    const std::string text = closed_trace(rig.trace, rig.folder);
    // Both calls trace their footprint, but only the one that captured traces a query.
    EXPECT_EQ(test_support::trace_records(text, "enhanced-shadow-footprint").size(), 2u);
    EXPECT_EQ(test_support::trace_records(text, "enhanced-shadow-query").size(), 1u);

    // Another site: no footprint, no capture.
    Rig other(true);
    sf::skinned_model(other.ram, points, 3);
    sf::query_frame(other.ram, {{{1, 1}, {-1, 1}, {-1, -1}, {1, -1}}});
    other.set(a0, 4);
    other.set(a1, sf::stack + 84);
    // Only the return address differs from the first rig, so the same routine called from
    // elsewhere must leave the footprint at 1.
    other.set(ra, b.native_query_capture_return + 8);
    other.call(b.game_shadow_bounding_box, [] {});
    EXPECT_EQ(scene_read_f32(other.ram.view(), sf::stack + 84), 1.0f);
    // The folder itself must be absent too, since it is not created before there is something to
    // capture.
    EXPECT_FALSE(std::filesystem::exists(other.folder / "queries"));
}

TEST(ShadowCaptureCalls, QueryFolder) {
    // An explicit folder wins even when an RDRAM capture is also asked for.
    EXPECT_EQ(shadow_query_capture_path("/q", true, "/t/trace.txt"), std::filesystem::path("/q"));
    EXPECT_EQ(shadow_query_capture_path("", true, "/t/trace.txt"), std::filesystem::path("/t/shadow-queries"));
    EXPECT_TRUE(shadow_query_capture_path("", false, "/t/trace.txt").empty());
    // Without a gameplay trace path there is no folder to sit beside, so the capture stays off.
    EXPECT_TRUE(shadow_query_capture_path("", true, "").empty());
}

// ---- RCP work trace ----------------------------------------------------------------------------------

constexpr std::uint32_t level_word = 0x800F'B114;

// The session refers to the trace, the progress and the clock, so they are declared ahead of it.
// `main_updates` stays null, which selects the completed updates.
struct WorkRig {
    test_support::TempFolder folder;
    SceneRam ram;
    diagnostics::GameplayTrace trace;
    execution::GuestProgress progress{};
    std::uint64_t clock = 77;
    RcpWorkTraceSession session{trace, progress, &clock, level_word};

    WorkRig() {
        EXPECT_TRUE(trace.open(folder / "trace.txt", 1u << 20, true));
        // Work records are made only on level 118, so each test starts there.
        ram.word(level_word, 118);
    }
    RcpWorkMemory memory() { return {ram.data(), scene_live_ram_size}; }
    // Closes the trace as well, so call it once, after the last observed routine.
    std::vector<std::vector<std::string>> records(std::string_view name) {
        return test_support::trace_records(closed_trace(trace, folder), name);
    }
};

TEST(RcpWorkTrace, EnteringTheDpWaitTracesTaskZeroWhateverA0) {
    WorkRig rig;
    // A valid task pointer at the DP handler's offset: reading it would give 0x8021'0010, whereas
    // the wait has to report 0.
    rig.ram.word(0x8020'0000 + 760, 0x8021'0000);
    observe_rcp_work_routine(rig.session, rig.memory(), rcp_work_routine::wait_dp, 0x8020'0000);
    // An address that is none of the four routines; it must add no record.
    observe_rcp_work_routine(rig.session, rig.memory(), 0x8000'1000, 0x8020'0000);
    const auto records = rig.records("work-wait-enter");
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].size(), 9u);
    // The guest clock, 77, in hexadecimal.
    EXPECT_EQ(records[0][2], "4d");
    EXPECT_EQ(records[0][5], "0");
}

TEST(RcpWorkTrace, HandlerTaskAddresses) {
    struct Case {
        const char* what;
        std::uint32_t a0, offset, word, task;
    };
    // The first KSEG0 address past RAM. With a0 at end - 763 the word would start at end - 3, one
    // byte too few for its four.
    const std::uint32_t end = 0x8000'0000u + scene_live_ram_size;
    // The task is the word plus 16 and keeps its segment, so 0xA021'0000 gives 0xA021'0010. A word
    // of end - 79 puts the task at end - 63, leaving 63 bytes behind it, and the expected answer
    // is 0.
    for (const Case c : {Case{"rsp", 0x8020'0000, 756, 0x8021'0000, 0x8021'0010},
                         Case{"dp", 0x8020'0000, 760, 0xA021'0000, 0xA021'0010},
                         Case{"dp 763 bytes before the end", end - 763, 760, 0x8021'0000, 0},
                         Case{"word with top bits 00", 0x8020'0000, 756, 0x0012'3456, 0},
                         Case{"task past the end", 0x8020'0000, 756, end - 79, 0},
                         Case{"a0 not KSEG", 0x0020'0000, 756, 0x8021'0000, 0}}) {
        SceneRam ram;
        // Skips the write when the word would not fit in RAM. The mask drops the segment bits, so
        // the case with a0 outside KSEG still has a good word stored and only its address can
        // cause the 0.
        if (((c.a0 + c.offset) & 0x1FFF'FFFFu) + 4 <= scene_live_ram_size) ram.word(c.a0 + c.offset, c.word);
        EXPECT_EQ(rcp_handler_task({ram.data(), scene_live_ram_size}, c.a0, c.offset), c.task) << c.what;
    }
}

TEST(RcpWorkTrace, RecordsCarryTheTaskAndOnlyOnLevel118) {
    WorkRig rig;
    rig.ram.word(0x8020'0000 + 756, 0x8021'0000);
    // The record carries the task's first word and its word at +52, so both get values that are
    // easy to recognise.
    rig.ram.word(0x8021'0010, 0xABCD);
    rig.ram.word(0x8021'0010 + 52, 0x1234);
    observe_rcp_work_routine(rig.session, rig.memory(), rcp_work_routine::rsp_handler, 0x8020'0000);
    // The level is read again at each event, so changing it in RAM silences the second call.
    rig.ram.word(level_word, 117);
    observe_rcp_work_routine(rig.session, rig.memory(), rcp_work_routine::rsp_handler, 0x8020'0000);
    const auto records = rig.records("work-rsp-handler");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0][5], "80210010");
    EXPECT_EQ(records[0][6], "abcd");
    EXPECT_EQ(records[0][7], "1234");
}

// ---- Shadow mask statistics -----------------------------------------------------------------------

constexpr std::uint32_t filter_record = 0x8029'4000, mask_at = 0x8029'5000;

/// A mask with 3 at (1, 0), 200 at (0, 2) and 0 elsewhere.
void place_mask(SceneRam& ram) {
    ram.word(filter_record + 32, mask_at);
    // Clears the whole mask so that the two bytes set below alone determine every statistic.
    for (std::uint32_t i = 0; i < shadow_mask_bytes; ++i) ram.byte(mask_at + i, 0);
    ram.byte(mask_at + 1, 3);
    // Index 128 is 2 * 64 + 0, hence column 0 of row 2.
    ram.byte(mask_at + 128, 200);
}

TEST(ShadowMaskTrace, TheStatisticsOfAMask) {
    SceneRam ram;
    place_mask(ram);
    const std::optional<ShadowMask> mask = read_shadow_mask(ram.view(), filter_record);
    ASSERT_TRUE(mask);
    const ShadowMaskStatistics s = shadow_mask_statistics(mask->bytes);
    // Recomputes 64-bit FNV-1a independently: XOR the byte in, then multiply, letting the product
    // wrap. Zero bytes count too, since each still multiplies the hash.
    std::uint64_t hash = 0xCBF2'9CE4'8422'2325ull;
    for (std::uint32_t i = 0; i < shadow_mask_bytes; ++i)
        hash = (hash ^ (i == 1 ? 3u : i == 128 ? 200u : 0u)) * 0x100'0000'01B3ull;
    EXPECT_EQ(s.hash, hash);
    EXPECT_EQ(s.sum, 203u);
    // 1 * 3 + 0 * 200 = 3 for the columns, and 0 * 3 + 2 * 200 = 400 for the rows below.
    EXPECT_EQ(s.x_sum, 3u);
    EXPECT_EQ(s.y_sum, 400u);
    EXPECT_EQ(s.non_zero, 2u);
    EXPECT_EQ(s.low, 1u);
    EXPECT_EQ(s.high, 1u);
}

TEST(ShadowMaskTrace, OnlyMasksTheFilterRecordNamesInRamAreRead) {
    struct Case {
        std::uint32_t record;
        std::uint32_t mask;
        bool read;
    };
    // Addresses are accepted with no segment bits, as KSEG0 or as KSEG1. A misaligned record, a
    // zero mask and addresses outside RAM are refused; 4,096 bytes from 0x803F'F001 would end with
    // a byte at 0x8040'0000.
    for (const Case c : {Case{filter_record, mask_at, true}, Case{filter_record, mask_at & 0xFF'FFFFu, true},
                         Case{filter_record, mask_at | 0x2000'0000u, true}, Case{filter_record + 2, mask_at, false},
                         Case{filter_record & 0xFF'FFFFu, mask_at, true}, Case{filter_record, 0, false},
                         Case{filter_record, 0x8100'0000u, false}, Case{filter_record, 0x803F'F001u, false},
                         Case{0x9029'4000u, mask_at, false}}) {
        SceneRam ram;
        // Strips the upper address bits and the misalignment, so the mask word is in place even
        // for a bad record address and a refusal comes from the address check, not from missing
        // data.
        ram.word((c.record & 0xFF'FFFFu & ~3u) + 32, c.mask);
        EXPECT_EQ(read_shadow_mask(ram.view(), c.record).has_value(), c.read) << std::hex << c.record << " " << c.mask;
    }
}

// Sends the filter through a real call path rather than `Rig::call`, so the stages joined by
// `attach` are tested as well.
struct MaskRig : Rig {
    guest_os::ColdOverlayState cold;
    guest_os::GameCallPath path{session, cold, nullptr};
    guest_os::SectionMetadata filter_section;

    explicit MaskRig(std::filesystem::path mask_file)
        : Rig(false, std::move(mask_file)) {
        calls.attach(path);
        place_mask(ram);
        set(a0, filter_record);
    }
    /// The filter through the path's stages, phase 0 before and 1 after.
    void filter(std::uint32_t segment = shadow_filter_section) {
        guest_os::DispatchCall dispatch{session, shadow_filter_routine, ram.data(), &ctx};
        guest_os::TranslatedCall call{dispatch};
        filter_section.section_index = 9;
        filter_section.section.kind = 1;
        // The section's linked base: 4 << 20 is 0x0040'0000, and the filter lies 0x15A8 bytes into
        // it. Segment 0 gives base 0, so the same address no longer counts as the filter.
        filter_section.section.vram = segment << 20;
        call.metadata = &filter_section;
        path.before(guest_os::BeforeCall::scene_capture).run(call);
        // Stands in for the filter's own work: it lands between the two stages, so only phase 1
        // may see it.
        ram.byte(mask_at + 2, 255);
        path.after(guest_os::AfterCall::shadow_mask_end).run(call);
    }
};

TEST(ShadowMaskTrace, TheFilterIsTracedBeforeAndAfterAndItsMasksWritten) {
    test_support::TempFolder files;
    const std::filesystem::path masks = files / "masks.bin";
    MaskRig rig(masks);
    rig.filter();
    rig.filter(0);   // another section at the address: not the filter
    const auto records = test_support::trace_records(closed_trace(rig.trace, rig.folder), "shadow-mask-pixels");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0][1], "0");
    EXPECT_EQ(records[1][1], "1");
    // 203 before the call plus the 255 written during it.
    EXPECT_EQ(std::stoull(records[1][5], nullptr, 16), 458u) << "the routine's change is seen after it";
    // The rig still holds the mask file open here, so `append` must already have pushed its bytes
    // out.
    const std::string file = test_support::read_file(masks);
    // Two records of 16 header bytes plus 4,096 mask bytes; the call in the other section added
    // none.
    ASSERT_EQ(file.size(), 2u * 4'112u);
    // The second record starts at 4,112 and its phase is the header's second word, at +4. Words
    // are little-endian, so the low byte comes first.
    EXPECT_EQ(static_cast<std::uint8_t>(file[4'112 + 4]), 1u) << "the phase";
    EXPECT_EQ(static_cast<std::uint8_t>(file[12]), mask_at & 0xFFu);
    EXPECT_EQ(static_cast<std::uint8_t>(file[16 + 128]), 200u);
    EXPECT_EQ(static_cast<std::uint8_t>(file[4'112 + 16 + 2]), 255u);
}

TEST(ShadowMaskTrace, The40001stMaskIsTracedButNotWritten) {
    test_support::TempFolder files;
    MaskRig rig(files / "masks.bin");
    // Starts at 39,999: phase 0 writes the last permitted record and phase 1 finds the limit
    // reached.
    rig.calls.mask_file().written = shadow_mask_file_limit - 1;
    rig.filter();
    EXPECT_EQ(rig.calls.mask_file().written, shadow_mask_file_limit);
    EXPECT_EQ(test_support::read_file(files / "masks.bin").size(), 4'112u) << "only the 40,000th";
    EXPECT_EQ(test_support::trace_records(closed_trace(rig.trace, rig.folder), "shadow-mask-pixels").size(), 2u);
}

// A FIFO at the mask path would block the game thread on its open: it is ignored like a file that
// cannot be opened, and the trace goes on.
TEST(ShadowMaskTrace, AFifoOrAFolderAtTheMaskPathIsIgnored) {
    test_support::TempFolder files;
    const std::filesystem::path fifo = files / "masks.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Three paths that cannot serve as the mask file: a FIFO with no reader, a folder, and a file
    // whose parent folder does not exist.
    for (const std::filesystem::path& path : {fifo, files.path(), files / "missing" / "masks.bin"}) {
        MaskRig rig(path);
        rig.filter();
        EXPECT_FALSE(rig.calls.mask_file().is_open()) << path;
        EXPECT_EQ(rig.calls.mask_file().written, 0u) << path;
        // Both phases are still traced, so the statistics do not depend on the mask file.
        EXPECT_EQ(test_support::trace_records(closed_trace(rig.trace, rig.folder), "shadow-mask-pixels").size(), 2u)
            << path;
    }
    // The FIFO must still be there, not replaced by a regular file.
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

}  // namespace
}  // namespace zvk::graphics
