/*
 * Drives guest calls through the call path on a small set of translated routines and checks which
 * section is current, when overlays are published, and in what order the observers run. A fixture
 * reserves a guest address window, builds a cartridge image from the program's sections and hangs
 * the path on the session, so a call made through the dispatcher comes back into the path, nested
 * calls included. The probe tests leave the path out and call the before and after work by hand.
 * Ordering tests let the observers write into one shared log and compare it whole. Tests of runs
 * that must end build their fixture inside the trapped function. Section addresses are set through
 * calls that take no session, so the fixture resets them when it goes.
 */
#include "runtime/guest_os/translated_call_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include "platform/virtual_memory.h"
#include "runtime/guest_os/internal/dispatch_test_fixture.h"
#include "runtime/guest_os/call_profiling.h"
#include "runtime/guest_os/update_window_probes.h"

namespace zvk::guest_os::testing {
namespace {

// 4 GiB, so a 32-bit guest address turned into an offset from the base stays inside the
// reservation. Only RAM and the overlay areas get committed.
constexpr std::size_t window_size = std::size_t{1} << 32;
constexpr std::uint32_t table = 0x8020'0000;
constexpr std::uint32_t placed = 0x8034'0000;   // where the game loads section 1 itself (no binding there)

// EXPECT is used because a function that returns a value cannot contain the ASSERT macros. A bad
// index therefore fails the test but still hands back a record, which starts out zeroed.
execution::SectionRecord section_record(std::uint32_t index) {
    execution::SectionRecord record{};
    EXPECT_EQ(::get_section_record(index, &record), 1);
    return record;
}

// A newline at the end of the text adds no empty last line, and an empty text gives an empty
// vector, so the size can be compared with the number of records written.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The guest address window as the session's address space has it: RAM and every overlay
// section's VRAM committed.
class OverlayWindow {
public:
    // Reserves first and commits parts afterwards. A failure aborts, since the ASSERT macros
    // cannot return out of a constructor and a test without its memory could not go on.
    OverlayWindow() {
        m_base = static_cast<std::uint8_t*>(platform::reserve_memory(window_size));
        if (m_base == nullptr ||
            !platform::commit_memory_at(m_base, execution::rdram_size, platform::PageAccess::read_write))
            std::abort();
        // Starts at 1 because section 0 is the resident one. Offset 0 of the window is guest
        // address 0x80000000, so a section linked at 0x00700000 gets its 64 KiB at offset
        // 0x80700000, clear of RAM.
        for (std::uint32_t index = 1; index < ::section_count(); ++index) {
            const execution::SectionRecord r = section_record(index);
            if (!platform::commit_memory_at(m_base + (r.vram + execution::kseg0_base), 0x1'0000,
                                            platform::PageAccess::read_write))
                std::abort();
        }
    }
    ~OverlayWindow() { platform::release_memory(m_base, window_size); }
    OverlayWindow(const OverlayWindow&) = delete;
    OverlayWindow& operator=(const OverlayWindow&) = delete;
    std::uint8_t* base() const { return m_base; }

private:
    std::uint8_t* m_base = nullptr;
};

// The dispatcher with the session's call path over the window and a cartridge image holding the
// program's sections at their ROM offsets.
struct PathFixture {
    // Members are built in this order and destroyed in reverse: the dispatcher fixture needs the
    // window's base, and the path keeps references to the session and the overlay state. Moving
    // one of them changes what exists when the next is constructed.
    OverlayWindow window;
    DispatchFixture f{window.base()};
    std::vector<std::uint8_t> image;
    guest_os::ColdOverlayState overlays;
    GameCallPath path{f.session, overlays, nullptr};
    std::vector<std::pair<std::uint32_t, std::int32_t>> seen;   // guest address, metadata section index
    // r0 as the observers find it, one value for each entry of `seen`.
    std::vector<std::uint64_t> zero_register;

    PathFixture() {
        for (const translated::ProgramSection& s : program::program_sections()) {
            const execution::SectionRecord r = section_record(s.index);
            // Sections may come in any ROM order, so the image grows to the furthest end seen so
            // far. Gaps between sections stay zero.
            if (image.size() < r.rom_offset + s.size) image.resize(r.rom_offset + s.size);
            // Writes the words out with the high byte first, as a cartridge holds them. For the
            // word 0x11223344, byte 0 is shifted by 24 and gives 0x11, and byte 3 is shifted by 0
            // and gives 0x44.
            for (std::uint32_t i = 0; i < s.size; ++i)
                image[r.rom_offset + i] = static_cast<std::uint8_t>(s.words[i / 4] >> (24 - 8 * (i % 4)));
        }
        overlays.window = window.base();
        overlays.ram = {window.base(), execution::rdram_size, guest_os::host_order_words};
        overlays.game_image = image;
        // This list opens step 6, after the section has been entered, so the recorder sees r0
        // already cleared and the metadata already resolved.
        path.before_call.add({&record_call, this});
        add_standard_call_work(path);
        f.session.translated_calls = &path;
    }
    ~PathFixture() {
        // The session is destroyed after the path, because it was declared before it, and must not
        // be left pointing at it.
        f.session.translated_calls = nullptr;
        // The call takes neither session nor fixture, so an address set by `make_live` would
        // otherwise stay behind for the next test.
        set_section_address(0, 0, 0);
    }
    // The path holds a pointer to this object as its recorder's data and the session holds a
    // pointer to the path. A copy would carry pointers into the first fixture.
    PathFixture(const PathFixture&) = delete;
    PathFixture& operator=(const PathFixture&) = delete;

    // Runs before the translated function, so a caller stands ahead of its nested callees in
    // `seen`. It reads the metadata through the pointer and so needs a call that came through the
    // path.
    static void record_call(void* data, TranslatedCall& call) {
        auto& self = *static_cast<PathFixture*>(data);
        self.seen.emplace_back(call.guest_address(), call.metadata->section_index);
        self.zero_register.push_back(call.ctx().gpr[0]);
    }
    // Goes straight to the publication and leaves no journal event, so `overlay_events` counts
    // what the path did. A failed ASSERT returns from this helper, not from the test that called
    // it.
    void publish(std::uint32_t index) {
        ASSERT_TRUE(guest_os::publish_cold_overlay(overlays, index, section_record(index), false))
            << overlays.publish_failure_reason;
    }
    /// Section `index` live at its VRAM without the cold overlay machinery knowing it.
    void make_live(std::uint32_t index) { ASSERT_EQ(set_section_address(1, index, section_record(index).vram), 0); }
    /// Module table row `row` describing section `index` loaded at `load`.
    void describe(std::uint32_t row, std::uint32_t index, std::uint32_t load) {
        // A row is 32 bytes and its first five words are filled: load address, ROM offset, then
        // text, data and bss size. Row 1 is at 0x80200020 and its data size at 0x8020002C. A load
        // address of 0 describes a section the game has not loaded.
        const execution::SectionRecord r = section_record(index);
        f.put_word(guest_os::module_table_pointer, table);
        const std::uint32_t at = table + 32 * row;
        f.put_word(at, load);
        f.put_word(at + 4, r.rom_offset);
        f.put_word(at + 8, r.text_size);
        f.put_word(at + 12, r.data_size);
        f.put_word(at + 16, r.bss_size);
    }
    std::uint64_t overlay_events() const { return f.session.journal.counts[journal_event::overlay_published]; }
};

TEST(TranslatedCallPath, MetadataComesFromAScanThenTheCachePointerThenTheMap) {
    PathFixture p;
    p.f.call(sym::leaf_add, 1);
    ASSERT_EQ(p.path.section_metadata_cache.size(), 1u);
    SectionMetadata& cached = p.path.section_metadata_cache.at(sym::leaf_add);
    EXPECT_EQ(cached.section_index, 0) << "the resident section holds it";
    SdkBindingCacheEntry& entry = p.f.session.binding_cache[binding_cache_slot(sym::leaf_add)];
    EXPECT_EQ(entry.section_metadata, &cached);

    // The entry's pointer is used as it stands.
    SectionMetadata elsewhere;
    // An index the scan could not have produced for this routine, so seeing 77 proves the pointer
    // was followed without being compared with the map.
    elsewhere.section_index = 77;
    entry.section_metadata = &elsewhere;
    p.f.call(sym::leaf_add, 1);
    EXPECT_EQ(p.seen.back().second, 77);

    // Refilled for another address and back: the map's entry, not another scan.
    cached.section_index = 42;
    // Looks for a different address that falls into the same cache slot. It starts a whole cache's
    // worth of words away, so it cannot stop at `leaf_add` itself, and the loop makes no
    // assumption about how a slot is computed.
    std::uint32_t other = sym::leaf_add + 4 * binding_cache_slots;
    while (binding_cache_slot(other) != binding_cache_slot(sym::leaf_add)) other += 4;
    // Refilling the slot clears the metadata pointer. If it stayed, the new address would be run
    // with the section of the old one.
    lookup_sdk_binding(p.f.session, other);
    EXPECT_EQ(entry.section_metadata, nullptr);
    p.f.call(sym::leaf_add, 1);
    EXPECT_EQ(p.seen.back().second, 42);
    EXPECT_EQ(entry.section_metadata, &cached);
    EXPECT_EQ(p.path.section_metadata_cache.size(), 1u);
}

TEST(TranslatedCallPath, CurrentSectionIsTheInnermostAndIsRestored) {
    PathFixture p;
    p.publish(program::section_seg1);
    // A value r0 can never hold on the real processor, left there to show that the path clears it
    // before both the outer and the nested call.
    p.f.ctx.gpr[0] = 0x1234;
    // `call_a0` calls the address in a0 and passes a1 on as the argument. The overlay's leaf adds
    // 3, so 5 comes back as 8, with one call in section 0 and one in section 1.
    EXPECT_EQ(p.f.call(sym::call_a0, sym::ovl1_leaf, 5), 8u);
    ASSERT_EQ(p.seen.size(), 2u);
    EXPECT_EQ(p.seen[0], (std::pair<std::uint32_t, std::int32_t>{sym::call_a0, 0}));
    EXPECT_EQ(p.seen[1], (std::pair<std::uint32_t, std::int32_t>{sym::ovl1_leaf, 1}));
    EXPECT_EQ(p.zero_register, (std::vector<std::uint64_t>{0, 0})) << "r0 is 0 whatever the caller left";
    // The outermost call came from no section, so -1 has to be back once both calls have returned.
    EXPECT_EQ(p.path.current_section_index, -1);
    EXPECT_FALSE(p.path.current_section_is_overlay);
    EXPECT_EQ(p.f.session.generated_calls, 2u);
}

// The callee moves a1 into a0 before its own call: the work after it still has both as entered.
TEST(TranslatedCallPath, TheWorkAfterTheCallHasTheEntryArguments) {
    PathFixture p;
    struct Seen {
        std::uint32_t entry_a0 = 0, entry_a1 = 0, a0 = 0;
    } seen;
    // Bound to the address of `call_a0`. The nested `leaf_add` passes the same list, and without
    // the binding it would write its own arguments into `seen` as well.
    p.path.after(AfterCall::aim_camera)
        .add({[](void* data, TranslatedCall& call) {
                  *static_cast<Seen*>(data) = {call.entry_a0, call.entry_a1, call.dispatch.a(0)};
              },
              &seen, sym::call_a0});
    EXPECT_EQ(p.f.call(sym::call_a0, sym::leaf_add, 5), 6u);
    EXPECT_EQ(seen.entry_a0, sym::leaf_add);
    EXPECT_EQ(seen.entry_a1, 5u);
    EXPECT_EQ(seen.a0, 5u) << "the callee's own a0";
}

// Work bound to a few routines by a filter runs for those and for nothing whose filter bit is clear.
TEST(TranslatedCallPath, FilteredWorkRunsOnlyForItsRoutines) {
    PathFixture p;
    std::vector<std::uint32_t> seen;
    const auto bit = [](std::uint32_t address) { return std::uint64_t{1} << ((address >> 2) & 63u); };
    // The filter looks at address bits 2 to 7, so routines a multiple of 256 bytes apart share a
    // bit: 0x80002000 and 0x80002100 both give bit 0. If these two routines shared one, the test
    // could not tell them apart.
    ASSERT_NE(bit(sym::call_a0), bit(sym::leaf_add));
    // The address is 0 here, because a nonzero address decides the match alone and the filter is
    // then not looked at.
    p.path.before(BeforeCall::scene_capture)
        .add({[](void* data, TranslatedCall& call) { static_cast<std::vector<std::uint32_t>*>(data)->push_back(call.guest_address()); },
              &seen, 0, bit(sym::call_a0)});
    EXPECT_EQ(p.f.call(sym::call_a0, sym::leaf_add, 5), 6u);
    EXPECT_EQ(seen, std::vector<std::uint32_t>{sym::call_a0}) << "the nested call of leaf_add is not watched";
}

TEST(TranslatedCallPath, AnExceptionOutOfTheCallGivesTheCallerItsSectionBack) {
    PathFixture p;
    p.publish(program::section_seg1);
    // Throws from the step-6 work, when section 1 is already current but its code has not run. The
    // section must be given back on this way out too.
    p.path.before_call.add({[](void*, TranslatedCall& call) {
                                if (call.guest_address() == sym::ovl1_leaf) throw std::runtime_error("observer");
                            },
                            nullptr});
    // Calls the path directly, with nothing of the dispatcher between the throw and the checks.
    DispatchCall dispatch{p.f.session, sym::ovl1_leaf, p.f.rdram(), &p.f.ctx};
    EXPECT_THROW(p.path.run(dispatch), std::runtime_error);
    EXPECT_EQ(p.path.current_section_index, -1);
    EXPECT_FALSE(p.path.current_section_is_overlay);
}

TEST(TranslatedCallPath, HintTextSectionIsPublishedOnceWhenAnotherOverlayCallsIt) {
    PathFixture p;
    p.publish(program::section_seg1);
    // Section 7 is live but unknown to the overlay state, so a later entry in `published_sections`
    // can only come from the path's own publication.
    p.make_live(program::section_seg7);
    // From outside any overlay and from section 7 itself: nothing is published.
    EXPECT_EQ(p.f.call(sym::hint_call_self, 1), 8u);
    EXPECT_FALSE(p.overlays.published_sections.contains(hint_text_section_index));
    EXPECT_EQ(p.overlay_events(), 0u);
    // From section 1: published, with one journal event, the first time only.
    EXPECT_EQ(p.f.call(sym::ovl1_call_hint, 2), 9u);
    EXPECT_TRUE(p.overlays.published_sections.contains(hint_text_section_index));
    EXPECT_EQ(p.overlay_events(), 1u);
    EXPECT_EQ(p.f.call(sym::ovl1_call_hint, 3), 10u);
    EXPECT_EQ(p.overlay_events(), 1u);
    // `used` is the number of entries, so the newest is one below it. The third call added no
    // overlay event, and the entry still describes the publication made by the second.
    const JournalEntry& event = (*p.f.session.journal.entries)[p.f.session.journal.used - 1];
    EXPECT_EQ(event.subject, 7);
    EXPECT_EQ(static_cast<std::uint32_t>(event.detail), section_record(program::section_seg7).vram);
    EXPECT_EQ(static_cast<std::uint32_t>(event.extra), sym::hint_leaf);
}

TEST(TranslatedCallPath, APreparedOverlayIsPublishedBeforeItsCodeRuns) {
    PathFixture p;
    p.make_live(program::section_seg1);
    const std::uint32_t vram = section_record(program::section_seg1).vram;
    // The pending set is keyed by linked address, not by section index. The call must take the
    // entry out when it publishes, or the section would still count as waiting.
    p.overlays.prepared_vrams.insert(vram);
    EXPECT_EQ(p.f.call(sym::ovl1_leaf, 1), 4u);
    EXPECT_TRUE(p.overlays.published_sections.contains(program::section_seg1));
    EXPECT_FALSE(p.overlays.prepared_vrams.contains(vram));
}

TEST(TranslatedCallPath, OverlayPreparationFailuresEndTheRun) {
    // The game's table names the section but has not loaded it, and no loader of the game exists.
    expect_trap([] {
        // The fixture is built inside the trapped function, so the state it sets up belongs to the
        // run that ends there.
        PathFixture p;
        p.make_live(program::section_seg1);
        // Load address 0 in the row: the table knows the section, but the game has not loaded it.
        p.describe(1, program::section_seg1, 0);
        p.f.call(sym::ovl1_leaf, 1);
    }, "runlink", "guest-overlay-load", sym::ovl1_leaf);
    // A prepared section that cannot be published: the reason the publication left.
    expect_trap([] {
        PathFixture p;
        p.make_live(program::section_seg1);
        p.overlays.prepared_vrams.insert(section_record(program::section_seg1).vram);
        // Without a cartridge image the publication has nothing to take the section from. The trap
        // must carry the reason that the publication itself left.
        p.overlays.game_image = {};
        p.f.call(sym::ovl1_leaf, 1);
    }, "generated", "overlay-publication-invalid-input", sym::ovl1_leaf);
}

TEST(TranslatedCallPath, AnOverlayNotYetLiveIsPublishedAtItsLinkedAddress) {
    PathFixture p;
    // Nothing has made section 1 live, so no function is registered at its address yet. The path
    // publishes the section first and then runs the call, and the second call finds it live and
    // adds no event.
    EXPECT_EQ(p.f.call(sym::ovl1_leaf, 1), 4u);
    EXPECT_TRUE(p.overlays.published_sections.contains(program::section_seg1));
    EXPECT_EQ(p.overlay_events(), 1u);
    EXPECT_EQ(p.f.call(sym::ovl1_leaf, 2), 5u) << "live now: the path itself";
    EXPECT_EQ(p.overlay_events(), 1u);
}

TEST(TranslatedCallPath, TheGamesOwnPlacementRunsTheOverlayAtItsLinkedAddress) {
    PathFixture p;
    // The distance of the routine from the start of its section is the same in both places. The
    // path takes the row's load address off the called address and adds the rest to the linked
    // address to find the translated function.
    const std::uint32_t offset = sym::ovl1_leaf - section_record(program::section_seg1).vram;
    p.describe(1, program::section_seg1, placed);
    p.f.ctx.gpr[0] = 0x55;
    EXPECT_EQ(p.f.call(placed + offset, 6), 9u);
    EXPECT_EQ(p.f.ctx.gpr[0], 0u);
    // Counted once, although the called address and the address that runs differ.
    EXPECT_EQ(p.f.session.generated_calls, 1u);
    EXPECT_EQ(p.overlay_events(), 1u);
    EXPECT_TRUE(p.overlays.published_sections.contains(program::section_seg1));
    EXPECT_EQ(p.f.word(table + 32), placed) << "the game's row keeps its own load address";
    // Its nested call goes to section 7's linked address, which the game has loaded elsewhere.
    p.describe(2, program::section_seg7, 0x8035'0000);
    const std::uint32_t call_offset = sym::ovl1_call_hint - section_record(program::section_seg1).vram;
    // `ovl1_call_hint` runs at its linked address and calls section 7 at its linked address, which
    // is not live either. The call counter goes from 1 to 2, so the nested call is not counted,
    // while the overlay events rise from 1 to 3.
    EXPECT_EQ(p.f.call(placed + call_offset, 1), 8u);
    EXPECT_EQ(p.f.session.generated_calls, 2u) << "the section scan's publication is not the runlink route";
    EXPECT_EQ(p.overlay_events(), 3u);
}

TEST(TranslatedCallPath, ModuleTableRoutesThatEndTheRun) {
    const std::uint32_t address = placed + 4;
    struct Case {
        const char* name;
        std::function<void(PathFixture&)> setup;
        const char* operation;
    };
    // The expected operation tells the ways a lookup can end apart: a table that cannot be used,
    // no answer, or a row that fits no section. With a cartridge DMA on record, its three words
    // are appended to `unresolved` as eight hex digits each.
    const Case cases[] = {
        {"two rows cover the address",
         [](PathFixture& p) {
             // Both rows start at the same load address, so 0x80340004 lies in both. The path must
             // stop here and not take the first match.
             p.describe(1, program::section_seg1, placed);
             p.describe(2, program::section_seg2, placed);
         },
         "runlink-address-table"},
        {"the table runs past RAM", [](PathFixture& p) { p.f.put_word(guest_os::module_table_pointer, 0x803F'FFE0); },
         "runlink-address-table"},
        {"no table", [](PathFixture&) {}, "unresolved"},
        {"no row covers it", [](PathFixture& p) { p.describe(1, program::section_seg1, 0x8031'0000); }, "unresolved"},
        {"no table while a cartridge DMA is known",
         [](PathFixture& p) { p.f.session.last_pi_dma = {0x0010'0000, 0x0020'0000, 0x8030'0000}; },
         "unresolved-dma-00100000-00200000-80300000"},
        {"no section has the row's sizes",
         [](PathFixture& p) {
             p.describe(1, program::section_seg1, placed);
             // Overwrites the data size of row 1. The row still covers the address, but no section
             // has these sizes, so the lookup gets past the range test and fails at the identity.
             p.f.put_word(table + 32 + 12, 0x999);
         },
         "runlink-identity"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_trap(
            [&c] {
                // A new fixture for each case, so a table written for one does not reach the next.
                PathFixture p;
                c.setup(p);
                p.f.call(address);
            },
            "generated", c.operation, address);
    }
}

// ---- The update-window probes ---------------------------------------------------------------

class RecordsDouble final : public UpdateRecords {
public:
    // Both kinds of event go into one list by name and the value is dropped, which lets a test
    // check their order against each other.
    void event_line(std::string_view name) override { events.emplace_back(name); }
    void event_value_line(std::string_view name, std::uint64_t) override { events.emplace_back(name); }
    void trace_update_actors() override { actor_updates += 1; }
    void write_update_hash() override { hashes += 1; }
    bool save_focus_image(std::uint64_t update) override {
        images.push_back(update);
        return update != fail_at;
    }
    std::vector<std::string> events;
    std::uint64_t hashes = 0;
    std::uint64_t actor_updates = 0;
    std::vector<std::uint64_t> images;
    // The update whose image save answers false. Updates count from 1, so 0 lets every save
    // succeed.
    std::uint64_t fail_at = 0;
};

constexpr std::uint32_t entry_target = 0x8000'2000;
constexpr std::uint32_t watched = 0x8010'0000;
constexpr std::uint32_t update_word = 0x8010'0004;

struct ProbeFixture {
    DispatchFixture f;
    // Declared ahead of the probes, which receive pointers to these streams and to the records and
    // must not outlive them.
    std::ostringstream entry_args, entry_gpr, entry_memory, watch_lines, update_lines;
    RecordsDouble records;
    UpdateWindowProbes probes;

    explicit ProbeFixture(std::uint64_t first = 5, std::uint64_t last = 7)
        : probes(f.session, {true, false, watched, entry_target, update_word},
                 {&entry_args, nullptr, &entry_gpr, &entry_memory, &watch_lines, &update_lines}, &records) {
        // Set after the probes were constructed, which works because they read the window from the
        // session when a call comes in.
        f.session.focus_window = {first, last};
    }
    DispatchCall dispatch_call(std::uint32_t address) { return DispatchCall{f.session, address, f.rdram(), &f.ctx}; }
    /// `inside` runs between the probes' before and after work of the call.
    void call(std::uint32_t address, const std::function<void()>& inside = {}) {
        DispatchCall dispatch = dispatch_call(address);
        // Built without a path, so the metadata stays null. Each call has its own object on the
        // stack, and that is how nested calls keep separate values from before the call.
        TranslatedCall call{dispatch};
        probes.before_call(call);
        if (inside) inside();
        probes.after_call(call);
    }
    void update(const std::function<void()>& inside = {}) { call(game_main_update, inside); }
};

TEST(UpdateWindowProbes, FocusFiveToSevenProbesCandidatesFourToEightAndSavesFiveToSeven) {
    ProbeFixture p;
    for (std::uint32_t u = 1; u <= 10; ++u) {
        // A different value for each update, so a line can be matched to its update: the third one
        // writes 103, which is 0x67 in the line checked below.
        p.f.put_word(update_word, 100 + u);
        // a1 to a3 are the three pointers whose memory is dumped, so they must point into RAM
        // before the probed call.
        p.f.ctx.gpr[5] = execution::sign_extend_32(0x8010'0100u);
        p.f.ctx.gpr[6] = execution::sign_extend_32(0x8010'0200u);
        p.f.ctx.gpr[7] = execution::sign_extend_32(execution::kseg0_base);
        p.update([&] { p.call(entry_target); });
    }
    std::vector<std::string> candidates;
    for (const std::string& line : lines_of(p.entry_args.str())) candidates.push_back(line.substr(0, line.find('\t')));
    // The probes cover one update more on each side than the focus window, 4 to 8 for a focus of 5
    // to 7. The images checked below keep to the window itself.
    EXPECT_EQ(candidates, (std::vector<std::string>{"4", "5", "6", "7", "8"}));
    EXPECT_EQ(lines_of(p.entry_args.str())[0], "4\t0\t0\t0x80002000\t0x0\t0x80100100\t0x80100200\t0x80000000");
    EXPECT_EQ(lines_of(p.entry_gpr.str()).size(), 5u);
    const std::vector<std::string> memory = lines_of(p.entry_memory.str());
    ASSERT_EQ(memory.size(), 5u);
    // After the four leading columns, each of the three pointers adds a tab and 64 words of 8 hex
    // digits, 513 characters, so 1539 in all.
    EXPECT_EQ(memory[0].size(), std::string("4\t0\t0\t0x80002000").size() + 3 * (1 + 64 * 8));
    EXPECT_EQ(p.records.images, (std::vector<std::uint64_t>{5, 6, 7}));
    EXPECT_EQ(p.records.hashes, 10u);
    EXPECT_EQ(p.records.actor_updates, 10u);
    EXPECT_EQ(p.probes.game_updates, 10u);
    EXPECT_EQ(p.f.session.progress().completed_updates, 10u);
    const std::vector<std::string> words = lines_of(p.update_lines.str());
    ASSERT_EQ(words.size(), 10u);
    EXPECT_EQ(words[2], "3\t0\t0\t0\t0x80100004\t0x00000067");
    // One begin and one end for each of the ten updates, inside the window or not.
    EXPECT_EQ(p.records.events.size(), 20u);
    EXPECT_EQ(p.records.events[0], "update-begin");
    EXPECT_EQ(p.records.events[1], "update-end");
}

TEST(UpdateWindowProbes, ANestedChangeIsReportedByTheNestedAndEveryEnclosingCall) {
    ProbeFixture p(1, 1);
    p.f.put_word(watched, 1);
    p.f.ctx.gpr[31] = execution::sign_extend_32(0x8000'0100u);
    p.update([&] {
        p.call(0x8000'3000, [&] {
            // The word changes at depth 3. Each enclosing call compares it with the value it read
            // on its own entry, so the lines come innermost first, with depths 3, 2 and 1.
            p.call(0x8000'4000, [&] { p.f.put_word(watched, 2); });
        });
        // Starts after the change and reads 2 both before and after, so the change made by its
        // sibling is not reported here.
        p.call(0x8000'5000);   // no change: no line
    });
    EXPECT_EQ(lines_of(p.watch_lines.str()),
              (std::vector<std::string>{"1\t0\t0\t3\t0x80004000\t0x80000100\t0x1\t0x2",
                                        "1\t0\t0\t2\t0x80003000\t0x80000100\t0x1\t0x2",
                                        "1\t0\t0\t1\t0x80044fac\t0x80000100\t0x1\t0x2"}));
    EXPECT_EQ(p.probes.watch_depth, 0u);
    EXPECT_EQ(p.probes.watch_changes, 3u);
}

TEST(UpdateWindowProbes, OutsideTheWindowNothingIsProbedAndAFailedImageSaveGoesOn) {
    ProbeFixture p(3, 3);
    p.records.fail_at = 3;
    // Writes 1 to 6, a new value in each update, so the number of watch lines depends on the
    // window and not on whether the word changed.
    for (int u = 0; u < 6; ++u) p.update([&] { p.f.put_word(watched, static_cast<std::uint32_t>(u + 1)); });
    EXPECT_EQ(lines_of(p.watch_lines.str()).size(), 3u) << "candidates 2 to 4";
    EXPECT_EQ(p.records.images, (std::vector<std::uint64_t>{3}));
    EXPECT_TRUE(p.probes.capture_failed);
    // The failed save at update 3 is kept as a flag, and the three updates after it still
    // complete.
    EXPECT_EQ(p.f.session.progress().completed_updates, 6u);
}

TEST(UpdateWindowProbes, TimingTraceLinesOfTheUpdateAndTheAllocator) {
    DispatchFixture f;
    std::ostringstream timing;
    f.session.timing_trace = &timing;
    UpdateWindowSettings settings;
    settings.actor_trace = true;
    UpdateWindowProbes probes(f.session, settings, {}, nullptr);
    const auto call = [&](std::uint32_t address, std::uint32_t a0, std::uint32_t v0) {
        f.ctx.gpr[4] = a0;
        DispatchCall dispatch{f.session, address, f.rdram(), &f.ctx};
        TranslatedCall translated{dispatch};
        probes.before_call(translated);
        // The 64 in the expected lines shows that the probe kept the argument from the entry,
        // since a0 holds 999 by the time the line is written.
        f.ctx.gpr[4] = 999;   // the callee's own use of a0
        f.ctx.gpr[2] = execution::sign_extend_32(v0);
        probes.after_call(translated);
    };
    call(game_mm_alloc, 64, 0x8012'3450);
    call(game_main_update, 0, 0);
    call(game_main_update, 0, 0);
    f.session.progress().vi_retraces = 101;
    call(game_mm_alloc, 64, 0x8012'3450);   // past the first 100 retraces: no line
    // The result column is the low 32 bits of v0 as an unsigned decimal: 0x80123450 is 2148676688,
    // although the register holds it sign-extended.
    EXPECT_EQ(timing.str(), "mm-alloc\t0\t0\t0\t64\t2148676688\t0\t0\n"
                            "game-update\t0\t0\t0\t1\t0\t0\t0\n"
                            "game-update\t0\t0\t0\t2\t0\t0\t0\n");
    EXPECT_EQ(probes.game_updates, 2u);
    EXPECT_EQ(f.session.progress().completed_updates, 0u) << "counted only with the update hashes on";
    // The stream is a local declared after the fixture and is destroyed first, so the session must
    // let go of it.
    f.session.timing_trace = nullptr;
}

TEST(UpdateWindowProbes, ProbeLimitsAndRangesEndTheRun) {
    expect_trap([] {
        ProbeFixture p(1, 1);
        // Valid pointers in a1 to a3 keep the memory range check from ending the run before the
        // record limit does.
        for (unsigned r = 5; r < 8; ++r) p.f.ctx.gpr[r] = execution::sign_extend_32(execution::kseg0_base);
        // The loop runs one time more than the limit, so the limit itself is allowed and the next
        // record ends the run. No update has been run, so these calls belong to update 1, which
        // the window covers.
        for (std::uint32_t i = 0; i <= entry_record_limit; ++i) p.call(entry_target);
    }, "diagnostic", "entry-probe-overflow", entry_target);
    expect_trap([] {
        ProbeFixture p(1, 1);
        // Writes a new value in each call, starting at 1, because a call that leaves the word
        // alone adds no line and would not count towards the limit.
        for (std::uint32_t i = 0; i <= watch_change_limit; ++i) p.call(0x8000'3000, [&] { p.f.put_word(watched, i + 1); });
    }, "diagnostic", "watch-word-overflow", 0x8000'3000);
    // The last pointer whose 64 words end at the last word of RAM is dumped; one word higher is not.
    {
        ProbeFixture p(1, 1);
        for (unsigned r = 5; r < 8; ++r) p.f.ctx.gpr[r] = execution::sign_extend_32(entry_memory_last);
        p.call(entry_target);
        EXPECT_EQ(lines_of(p.entry_memory.str()).size(), 1u);
    }
    expect_trap([] {
        ProbeFixture p(1, 1);
        for (unsigned r = 5; r < 8; ++r) p.f.ctx.gpr[r] = execution::sign_extend_32(entry_memory_last);
        // One pointer out of three is moved a word too far, which shows that a single bad one is
        // enough.
        p.f.ctx.gpr[6] = execution::sign_extend_32(entry_memory_last + 4);
        p.call(entry_target);
    }, "diagnostic", "entry-memory-range", entry_target);
}

namespace scopes {

// Every slot and a few work lists record their place in one log.
struct ScopeLog {
    std::vector<std::string> entries;
    std::set<std::uint32_t> refusing;   // slots whose scope decides not to act
    std::set<std::uint32_t> throwing;   // slots whose end throws after logging
    struct Slot {
        ScopeLog* log;
        std::uint32_t n;
    };
    // The installed slots point at these elements, so the log has to stay where it is while the
    // path can still run.
    std::array<Slot, scope_slot_count> slots{};
    std::vector<std::pair<ScopeLog*, std::string>> marks;

    void install(GameCallPath& path) {
        for (std::uint32_t n = 1; n <= scope_slot_count; ++n) {
            slots[n - 1] = {this, n};
            path.scopes.install(static_cast<ScopeSlot>(n),
                                {[](void* d, TranslatedCall&) {
                                     auto& s = *static_cast<Slot*>(d);
                                     // Logged before the answer, so a slot that declines still
                                     // shows its begin and lacks only its end.
                                     s.log->entries.push_back("b" + std::to_string(s.n));
                                     return !s.log->refusing.contains(s.n);
                                 },
                                 [](void* d, TranslatedCall&) {
                                     auto& s = *static_cast<Slot*>(d);
                                     // Logged before the throw, so an end that fails is still seen
                                     // to have been reached.
                                     s.log->entries.push_back("e" + std::to_string(s.n));
                                     if (s.log->throwing.contains(s.n))
                                         throw std::runtime_error("end " + std::to_string(s.n));
                                 },
                                 &slots[n - 1]});
        }
        // Each list keeps a pointer to its element of `marks`. Growing past the reserved 16 would
        // move the elements and leave those pointers dangling; seven are added here.
        marks.reserve(16);
        const auto mark = [&](CallWorkList& list, const char* name) {
            marks.emplace_back(this, name);
            list.add({[](void* d, TranslatedCall&) {
                          auto& m = *static_cast<std::pair<ScopeLog*, std::string>*>(d);
                          m.first->entries.push_back(m.second);
                      },
                      &marks.back()});
        };
        mark(path.before(BeforeCall::shoulder_and_takeoff), "shoulder");
        mark(path.before(BeforeCall::traced_call), "trace");
        mark(path.before(BeforeCall::profiling_prefix), "prefix");
        mark(path.before(BeforeCall::call_start), "start");
        mark(path.after(AfterCall::finish_display_list_call), "finish");
        mark(path.after(AfterCall::function_costs), "costs");
        mark(path.after(AfterCall::extra_light_selection), "light");
    }
};

// Counts up or down depending on the two ends: 21 to 2 gives e21, e20 and so on to e2, and equal
// ends give one entry. A downward range has to end at 1 or higher, since the unsigned counter
// would wrap below 0.
std::vector<std::string> range(char kind, std::uint32_t from, std::uint32_t to) {
    std::vector<std::string> out;
    for (std::uint32_t n = from; from <= to ? n <= to : n >= to; from <= to ? ++n : --n)
        out.push_back(kind + std::to_string(n));
    return out;
}

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

}  // namespace scopes

TEST(CallScopes, SlotsAreBuiltInOrderAndEndedInReverseWithTheEarlyEndsAtTheirPlace) {
    PathFixture p;
    scopes::ScopeLog log;
    log.install(p.path);
    p.f.call(sym::leaf_add, 1);
    using scopes::joined;
    using scopes::range;
    // Slots 23, 24 and 1 end at their own places in the post-call sequence, around `finish` and
    // ahead of `costs`. The reverse ends then skip them and run from 22 to 2.
    EXPECT_EQ(log.entries,
              joined({range('b', 1, 3), {"shoulder"}, range('b', 4, 19), {"trace"}, range('b', 20, 20), {"prefix"},
                      range('b', 21, 24), {"start", "e23", "e24", "finish", "e1", "costs", "e22"}, range('e', 21, 2),
                      {"light"}}));
}

TEST(CallScopes, ACallThatThrowsEndsEveryOpenSlotInReverseAndARefusingSlotIsNotEnded) {
    PathFixture p;
    scopes::ScopeLog log;
    log.refusing = {5, 23};
    log.install(p.path);
    // Replacements are tried after the whole before-call work, so all slots have been asked when
    // this one throws. None of the post-call marks may appear in the log.
    p.path.replacements.push_back({[](void*, TranslatedCall&) -> bool { throw std::runtime_error("call"); }, nullptr});
    DispatchCall dispatch{p.f.session, sym::leaf_add, p.f.rdram(), &p.f.ctx};
    EXPECT_THROW(p.path.run(dispatch), std::runtime_error);
    using scopes::joined;
    using scopes::range;
    // Unwinding has no early ends: the order is strictly reversed, from 24 to 1. Slots 5 and 23
    // declined, so their ends are missing.
    EXPECT_EQ(log.entries, joined({range('b', 1, 3), {"shoulder"}, range('b', 4, 19), {"trace"}, range('b', 20, 20),
                                   {"prefix"}, range('b', 21, 24), {"start", "e24", "e22"}, range('e', 21, 6),
                                   range('e', 4, 1)}));
    EXPECT_EQ(p.path.current_section_index, -1);
}

// An end that throws while the call unwinds leaves no lower slot unended; the first exception is
// the one that leaves, on the unwinding path and on the normal one.
TEST(CallScopes, AThrowingEndOfSlotTwentyStillEndsEveryLowerSlot) {
    for (const bool call_throws : {true, false}) {
        SCOPED_TRACE(call_throws ? "the call throws" : "the end throws after a normal call");
        PathFixture p;
        scopes::ScopeLog log;
        // Two ends throw, so the path must also hold on to the first exception when a second
        // arrives during the same clean-up.
        log.throwing = {20, 3};
        log.install(p.path);
        if (call_throws)
            p.path.replacements.push_back({[](void*, TranslatedCall&) -> bool { throw std::runtime_error("call"); }, nullptr});
        DispatchCall dispatch{p.f.session, sym::leaf_add, p.f.rdram(), &p.f.ctx};
        try {
            p.path.run(dispatch);
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::runtime_error& e) {
            // After a normal call, slot 20 is reached before slot 3 in the reverse order, so its
            // exception is the one that leaves.
            EXPECT_STREQ(e.what(), call_throws ? "call" : "end 20");
        }
        const auto ended = [&](const char* name) {
            return std::count(log.entries.begin(), log.entries.end(), std::string(name));
        };
        // Exactly one end each: the throw must neither skip the lower slots nor make the unwinding
        // end a slot twice.
        for (const char* name : {"e20", "e19", "e3", "e2", "e1"}) EXPECT_EQ(ended(name), 1) << name;
        EXPECT_EQ(p.path.current_section_index, -1);
    }
}

namespace visit {

// One entry at every point a native can attach to, each writing "<step> <point>" into one log,
// the step being the place of that point in the dispatcher's visit order of a call.
struct VisitLog final : FunctionProfiler, RendererCallScopes {
    std::vector<std::string> entries;
    // 0 means that no routine is replaced, and every hook then lets the call go on.
    std::uint32_t replaced = 0;   // the routine whose replacement hook performs the call
    std::vector<std::pair<VisitLog*, std::string>> marks;

    void enter(std::uint32_t, const zadezo_context&) noexcept override { entries.push_back("1 profile"); }
    void leave(std::uint32_t, const zadezo_context&) noexcept override { entries.push_back("17 profile"); }
    void open(DispatchCall&) override { entries.push_back("8 front-object-draw"); }
    void camera_step_now(DispatchCall&) override {}
    void close(DispatchCall&) noexcept override { entries.push_back("17 front-object-draw"); }

    // One function serves all the hooks, with its data naming the log and the text to write. It
    // gives the same answer at each hook, so the hook's shape decides whether that answer takes
    // effect.
    static HookOutcome hook(void* data, DispatchCall& call) {
        auto& m = *static_cast<std::pair<VisitLog*, std::string>*>(data);
        m.first->entries.push_back(m.second);
        return m.first->replaced == call.guest_address ? HookOutcome::call_performed : HookOutcome::go_on;
    }
    static void work(void* data, TranslatedCall&) {
        auto& m = *static_cast<std::pair<VisitLog*, std::string>*>(data);
        m.first->entries.push_back(m.second);
    }
    void* mark(std::string name) {
        marks.emplace_back(this, std::move(name));
        return &marks.back();
    }

    void install(PathFixture& p) {
        // The hooks and work items keep pointers into `marks`, so the storage must not move while
        // more are added.
        marks.reserve(64);
        DispatchSession& s = p.f.session;
        s.function_profiler = this;
        s.call_steps.scopes = this;
        const std::pair<std::uint32_t, const char*> chain[] = {
            {1, "2 chain-1"}, {3, "3 chain-3"}, {6, "4 chain-6"}, {8, "5 chain-8"}, {11, "6 chain-11"},
            {16, "6 chain-16"}, {31, "7 chain-31"}};
        for (const auto& [test, name] : chain) {
            // Only test 3 may replace the call. With `replaced` set, the observing hook at test 1
            // also answers that it performed the call, yet the chain goes on to test 3 and stops
            // there.
            const HookShape shape = test == 3 ? HookShape::replace : HookShape::observe;
            ASSERT_TRUE(s.hooks.add(test, {0, true, shape, &hook, mark(name)}));
        }
        s.steps.before_bookkeeping.add({0, true, HookShape::observe, &hook, mark("7 step-before-bookkeeping")});
        s.steps.before_binding_lookup.add({0, true, HookShape::observe, &hook, mark("9 step-before-binding-lookup")});
        p.path.before_call.add({&work, mark("11 before-call")});
        for (const ScopeSlot slot : {ScopeSlot::door_indicator_opacity, ScopeSlot::scope_call_trace,
                                     ScopeSlot::anim_camera_flag}) {
            const std::string n = std::to_string(static_cast<int>(slot));
            p.path.scopes.install(slot, {[](void* d, TranslatedCall& c) {
                                             work(d, c);
                                             return true;
                                         },
                                         [](void* d, TranslatedCall&) {
                                             auto& m = *static_cast<std::pair<VisitLog*, std::string>*>(d);
                                             // Drops the first three characters of the begin text,
                                             // so "12 slot-20" becomes "15 end-slot-20".
                                             m.first->entries.push_back("15 end-" + m.second.substr(3));   // "12 slot-n"
                                         },
                                         mark("12 slot-" + n)});
        }
        p.path.before(BeforeCall::call_start).add({&work, mark("12 call-start")});
        p.path.replacements.push_back({[](void* d, TranslatedCall& c) {
                                           work(d, c);
                                           // Declines the call after logging, so the translated
                                           // function still runs and the post-call steps follow.
                                           return false;
                                       },
                                       mark("13 replacement-candidate")});
        p.path.after(AfterCall::scene_frame_traces).add({&work, mark("14 post-step")});
        p.path.after(AfterCall::aim_camera).add({&work, mark("14 aim-camera")});
        p.path.after(AfterCall::sound_end_event).add({&work, mark("16 post-edit")});
        p.path.after_call.add({&work, mark("16 window-probes")});
    }
};

}  // namespace visit

// One call of a routine no native takes: every point in the dispatcher's order, the translated
// routine between the replacement candidates and the post steps, the scope slots ended after the
// post steps (slot 24 early at its place), then the outer scopes.
TEST(DispatchVisitOrder, OneCallVisitsEveryPointInItsOrder) {
    PathFixture p;
    visit::VisitLog log;
    log.install(p);
    EXPECT_EQ(p.f.call(sym::leaf_add, 1), 2u) << "the translated routine ran";
    // The numbers name a step and need not rise from entry to entry: slots 24 and 1 end early and
    // so stand ahead of the aim-camera step, while slot 20 ends after it.
    const std::vector<std::string> expected = {
        "1 profile", "2 chain-1", "3 chain-3", "4 chain-6", "5 chain-8", "6 chain-11", "6 chain-16", "7 chain-31",
        "7 step-before-bookkeeping", "8 front-object-draw", "9 step-before-binding-lookup", "11 before-call",
        "12 slot-1", "12 slot-20", "12 slot-24", "12 call-start", "13 replacement-candidate", "14 post-step",
        "15 end-slot-24", "15 end-slot-1", "14 aim-camera", "15 end-slot-20", "16 post-edit", "16 window-probes",
        "17 front-object-draw", "17 profile"};
    std::ostringstream order;
    for (const std::string& e : log.entries) order << e << '\n';
    EXPECT_EQ(log.entries, expected) << order.str();
}

// A replacement in the hook chain ends the call at once: nothing after it runs, and the profiling
// scope still closes.
TEST(DispatchVisitOrder, AReplacementEndsTheCallAndStillClosesTheProfilingScope) {
    PathFixture p;
    visit::VisitLog log;
    log.install(p);
    // The hook chain comes before the path, so neither the scope slots nor the post-call work may
    // show up in the log.
    log.replaced = sym::leaf_add;
    p.f.call(sym::leaf_add, 1);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"1 profile", "2 chain-1", "3 chain-3", "17 profile"}));
}

// A slot bound to one routine is not asked at any other: its begin runs only at that address.
TEST(CallScopes, ASlotOfOneRoutineBeginsOnlyAtItsAddress) {
    PathFixture p;
    std::vector<std::uint32_t> begun;
    p.path.scopes.install(ScopeSlot::shoulder_view, {[](void* d, TranslatedCall& call) {
                                                         static_cast<std::vector<std::uint32_t>*>(d)->push_back(
                                                             call.guest_address());
                                                         // A slot that declines is not ended, which is why
                                                         // its end function may be null here.
                                                         return false;
                                                     },
                                                     nullptr, &begun, sym::call_leaf_add});
    p.f.call(sym::leaf_add, 1);
    EXPECT_TRUE(begun.empty());
    p.f.call(sym::call_leaf_add, 1);
    EXPECT_EQ(begun, std::vector<std::uint32_t>{sym::call_leaf_add}) << "not at the leaf it calls";
}

// The host clock moves 100 ns at each reading.
class SteppingClock final : public execution::HostClock {
public:
    // Time depends on the number of readings alone: two readings in a row differ by 100 ns. The
    // test gets the same figures on any host.
    std::int64_t now_ns() noexcept override { return m_now += 100; }
    bool wait_until(std::int64_t) noexcept override { return true; }
    std::int64_t m_now = 0;
};

TEST(CallProfiling, SelfTimeLeavesOutNestedCallsAndWaitsAndNeverGoesNegative) {
    PathFixture p;
    SteppingClock clock;
    p.f.session.host_clock = &clock;
    p.f.session.cpu_costs_enabled = true;
    CallProfiling profiling{p.f.session, &p.f.execution, nullptr};
    profiling.attach(p.path);
    profiling.attach_costs(p.path);

    p.f.call(sym::call_leaf_add, 1);
    // Copied out of the map, because the second part calls `leaf_add` again and compares its new
    // entry with these values.
    const FunctionCost outer = profiling.function_costs.at(sym::call_leaf_add);
    const FunctionCost inner = profiling.function_costs.at(sym::leaf_add);
    EXPECT_EQ(outer.calls, 1u);
    EXPECT_EQ(inner.calls, 1u);
    EXPECT_GT(inner.self_ns, 0u);
    // `leaf_add` calls nothing and waits for nothing, so its whole time is its own.
    EXPECT_EQ(inner.self_ns, inner.total_ns);
    EXPECT_GT(outer.total_ns, inner.total_ns);
    // The time of the nested call is taken off the outer one, so adding up self times counts no
    // nanosecond twice.
    EXPECT_EQ(outer.self_ns, outer.total_ns - inner.self_ns);
    EXPECT_EQ(profiling.nested_self_ns, outer.self_ns + inner.self_ns);

    // A call that spent everything waiting on the host gets no self time at all.
    p.path.replacements.push_back({[](void* data, TranslatedCall&) {
                                       // Adds 1000 microseconds of waiting, a million nanoseconds,
                                       // while the clock moves 100 ns for each reading. Taking the
                                       // wait off the elapsed time would go below zero, so the
                                       // result has to stop at 0.
                                       static_cast<execution::ExecutionSession*>(data)->host_wait_us += 1'000;
                                       return true;
                                   },
                                   &p.f.execution});
    p.f.call(sym::leaf_add, 1);
    // The call is counted, but it adds nothing to the self time or to the total.
    const FunctionCost waited = profiling.function_costs.at(sym::leaf_add);
    EXPECT_EQ(waited.calls, 2u);
    EXPECT_EQ(waited.self_ns, inner.self_ns);
    EXPECT_EQ(waited.total_ns, inner.total_ns);
    // The clock is a local declared after the fixture and goes away first, so the session must not
    // keep its address.
    p.f.session.host_clock = nullptr;
}

}  // namespace
}  // namespace zvk::guest_os::testing
