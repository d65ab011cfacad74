/*
 * Checks the fog words computed for a day phase, the query that finds the loaded day overlay and
 * reads its fog state, and the trace values written for a call into that overlay. The first test
 * passes plain numbers; the others build a DayFixture, which holds guest RAM, section tables and
 * one overlay copy, change parts of it and then query or trace. Writes to the copy go through
 * base(), so the same helpers work while it is mapped and after move_to_ram().
 */
#include "game/bindings/day_night.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

#include "game/bindings/game_memory_fixture.h"
#include "runtime/diagnostics/diagnostics.h"
#include "tools/test_support/test_support.h"

namespace zvk::game {
namespace {

namespace o = day_overlay;

struct FogCase {
    const char* name;
    std::uint32_t a, b, c, d, e, f, g, h;
    bool valid;
    std::uint32_t game_fog, precise_fog;
};

// The masks keep a negative offset from spilling into the multiplier's high half: fog_word(1828,
// -1572) packs 0x0724 and 0xF9DC into 0x0724F9DC.
constexpr std::uint32_t fog_word(std::int32_t multiplier, std::int32_t offset) {
    return (static_cast<std::uint32_t>(multiplier) & 0xFFFFu) << 16 | (static_cast<std::uint32_t>(offset) & 0xFFFFu);
}

TEST(DayFog, ForDayPhase) {
    // The columns are elapsed time, duration, then near and far of the current range, the next
    // range and the range the game holds. Halfway from 960 to 900 gives near 930; with far 1000
    // the words are 128000 / 70 = 1828 and (500 - 930) * 256 / 70 = -1572, both truncated. At a
    // third of the way the exact range is 103.33 to 220 while the game holds 103 to 219, so the
    // two expected words differ.
    const FogCase cases[] = {
        {"halfway toward a nearer range", 500, 1000, 960, 1000, 900, 1000, 930, 1000, true, fog_word(1828, -1572),
         fog_word(1828, -1572)},
        {"a near distance the interpolation does not give", 500, 1000, 960, 1000, 900, 1000, 931, 1000, false, 0, 0},
        {"a third of the way", 1, 3, 100, 200, 110, 260, 103, 219, true, fog_word(1103, 876), fog_word(1097, 870)},
        {"duration 0", 0, 0, 960, 1000, 900, 1000, 960, 1000, false, 0, 0},
        {"duration 1,000,001", 0, 1'000'001, 960, 1000, 900, 1000, 960, 1000, false, 0, 0},
        {"duration 1,000,000", 0, 1'000'000, 960, 1000, 900, 1000, 960, 1000, true, fog_word(3200, -2944),
         fog_word(3200, -2944)},
        {"elapsed equal to the duration", 1000, 1000, 960, 1000, 900, 1000, 900, 1000, false, 0, 0},
        {"current range 4 apart", 0, 1000, 996, 1000, 900, 1000, 996, 1000, false, 0, 0},
        {"next range 4 apart", 0, 1000, 960, 1000, 996, 1000, 960, 1000, false, 0, 0},
        {"game range 4 apart", 0, 1000, 960, 1000, 900, 1000, 996, 1000, false, 0, 0},
        {"near beyond 1018", 0, 1000, 1019, 1023, 900, 1000, 1019, 1023, false, 0, 0},
        {"far beyond 1023", 0, 1000, 960, 1024, 900, 1000, 960, 1024, false, 0, 0},
        {"far below near", 0, 1000, 1000, 960, 900, 1000, 1000, 960, false, 0, 0},
    };
    for (const FogCase& c : cases) {
        const DayFogObservation o = fog_for_day_phase(c.a, c.b, c.c, c.d, c.e, c.f, c.g, c.h, 0x102030FF);
        EXPECT_EQ(o.valid, c.valid) << c.name;
        EXPECT_EQ(o.game_fog, c.game_fog) << c.name;
        EXPECT_EQ(o.precise_fog, c.precise_fog) << c.name;
        EXPECT_EQ(o.colour, c.valid ? 0x102030FFu : 0u) << c.name;
    }
}

// The day overlay as row 22 of a session: its copy mapped at 0x01700000 (or moved into RAM), the
// state of the first example in phase 3, and two further rows that may be loaded beside it.
struct DayFixture : testing::CheckedFixture {
    static constexpr std::uint32_t section = 22;
    static constexpr std::uint32_t vram = 0x0170'0000;
    static constexpr std::uint32_t ram_copy = 0x8030'0000;
    // Section 0 starts at 0x80000400, and the sizes 0xA0260 and 0x104F0 from its record lead to
    // the area where globals.currentLevel has offset 0x4A5C4. The sum is 0x800FB114; a change to
    // that record must be repeated here.
    static constexpr std::uint32_t level = 0x8000'0400u + 0xA0260u + 0x104F0u + 0x4A5C4u;

    std::vector<execution::SectionRecord> sections = std::vector<execution::SectionRecord>(40);
    std::vector<std::uint32_t> live = std::vector<std::uint32_t>(40);
    std::set<std::uint32_t> published{section};
    std::vector<std::uint8_t> window = std::vector<std::uint8_t>(o::span);

    DayFixture() {
        data.push_back({"globals.currentLevel", {testing::us, 0, 1, 0x4A5C4, 4, 4}, 1});
        relink();
        sections[0] = {0x1000, 0x8000'0400, 0x50, 0xA0260, 0x104F0, 0x54E50, 0};
        sections[section] = {0x20'0000, vram, 0, 0x6E0, 0x100, 0x40, 1};
        live[0] = 0x8000'0400;
        live[section] = vram;
        // With 500 of 1000 elapsed, near lies halfway between phase 3's 960 and phase 4's 900.
        // That is the 930 stored as the game's state, so the unmodified fixture gives a valid
        // observation.
        phase_range(3, 960, 1000);
        phase_range(4, 900, 1000);
        state(3, 500, 1000, 930, 1000);
        colour(0x40, 0x50, 0x60);
        put_u32(level, 9);
    }

    DayNightSession session() {
        // The pointer is biased so that adding 0x81700000 gives the window's first byte. The
        // session also points at this fixture's set, so the fixture must outlive it.
        const std::uint8_t* space = window.data() - (vram + 0x8000'0000u);
        return {{ram.data(), ram.size()}, {&published, live, sections, space}, section};
    }
    std::uint32_t base() const { return live[section]; }
    // The mapped copy is kept in host-order words, so a byte's place is reversed inside its word:
    // offset 0 lands in window[3]. Addresses from 0x80000000 to 0x9FFFFFFF go to the RAM helper
    // instead.
    void put_copy_u8(std::uint32_t address, std::uint8_t v) {
        if ((address & 0xE000'0000u) == 0x8000'0000u) return put_u8(address, v);
        window.at((address - vram) ^ 3u) = v;
    }
    // Stores the most significant byte first, as the guest does: 0x1234 with width 2 writes 0x12,
    // then 0x34.
    void put_copy(std::uint32_t offset, std::uint32_t v, std::uint32_t width) {
        for (std::uint32_t i = 0; i < width; ++i)
            put_copy_u8(base() + offset + i, static_cast<std::uint8_t>(v >> (8 * (width - 1 - i))));
    }
    void phase_range(std::uint32_t phase, std::uint16_t near, std::uint16_t far) {
        put_copy(o::phases + o::phase_bytes * phase + o::phase_near, near, 2);
        put_copy(o::phases + o::phase_bytes * phase + o::phase_far, far, 2);
    }
    void state(std::uint32_t phase, std::uint32_t elapsed, std::uint32_t duration, std::uint32_t near, std::uint32_t far) {
        put_copy(o::phase, phase, 4);
        put_copy(o::elapsed, elapsed, 4);
        put_copy(o::duration, duration, 4);
        put_copy(o::near_distance, near, 4);
        put_copy(o::far_distance, far, 4);
    }
    void colour(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
        put_copy(o::red, r, 4);
        put_copy(o::green, g, 4);
        put_copy(o::blue, b, 4);
    }
    // Undoes the window's byte order while copying, then changes just the live address. The
    // section record keeps 0x01700000, so the query must accept a copy that lies away from its
    // linked address.
    void move_to_ram() {
        for (std::uint32_t i = 0; i < o::span; ++i) put_u8(ram_copy + i, window.at(i ^ 3u));
        live[section] = ram_copy;
    }
    DayFogObservation query() { return query_daynight_overlay(session(), check); }
};

constexpr DayFogObservation first_example{true, fog_word(1828, -1572), fog_word(1828, -1572), 0x405060FF};

TEST(DayFog, QueryReadsTheLoadedOverlayThroughItsView) {
    DayFixture f;
    EXPECT_EQ(f.query(), first_example) << "mapped at 0x01700000";
    f.move_to_ram();
    EXPECT_EQ(f.query(), first_example) << "a copy in RAM";
}

TEST(DayFog, QueryCases) {
    struct Case {
        const char* name;
        std::function<void(DayFixture&)> change;
        bool valid;
    };
    const Case cases[] = {
        {"section 38 loaded beside it", [](DayFixture& f) { f.published.insert(38); }, false},
        {"section 28 loaded beside it", [](DayFixture& f) { f.published.insert(28); }, false},
        {"the section not loaded", [](DayFixture& f) { f.published.clear(); }, false},
        {"no section table", [](DayFixture& f) { f.live.clear(); }, false},
        {"a section record placing it elsewhere", [](DayFixture& f) { f.sections[22].vram = 0x0180'0000; }, false},
        {"a section record shorter than the copy", [](DayFixture& f) { f.sections[22].bss_size = 0; }, false},
        {"phase 12", [](DayFixture& f) { f.put_copy(o::phase, 12, 4); }, false},
        {"a colour above 255", [](DayFixture& f) { f.put_copy(o::green, 256, 4); }, false},
        {"the last phase interpolates toward phase 0",
         [](DayFixture& f) {
             // Phase 11 is followed by phase 0, so the first example's two ranges move there and
             // give the same result. Emptying phase 4 ensures that its old range cannot supply the
             // expected value.
             f.phase_range(11, 960, 1000);
             f.phase_range(0, 900, 1000);
             f.phase_range(4, 0, 0);
             f.put_copy(o::phase, 11, 4);
         },
         true},
    };
    for (const Case& c : cases) {
        DayFixture f;
        c.change(f);
        const DayFogObservation o = f.query();
        EXPECT_EQ(o.valid, c.valid) << c.name;
        if (c.valid) {
            EXPECT_EQ(o, first_example) << c.name;
        }
    }
}

struct TraceRun {
    std::string text;
    std::vector<std::vector<std::string>> records;
};

// The values 17 and 5 come back as the record's first two columns. The trace is closed before its
// file is read, and the text is copied out before the temporary folder goes out of scope.
TraceRun trace_call(DayFixture& f, const DayRoutineCall& call) {
    test_support::TempFolder folder;
    diagnostics::GameplayTrace trace([] { return std::int64_t{0}; });
    EXPECT_TRUE(trace.open(folder.path() / "trace.tsv", 1 << 16, true));
    trace_daynight_atmosphere(f.session(), trace, 17, 5, call, f.check);
    trace.close();
    TraceRun run;
    run.text = test_support::read_file(folder.path() / "trace.tsv");
    run.records = test_support::trace_records(run.text, "daynight-atmosphere");
    return run;
}

std::uint64_t hex(const std::string& text) { return std::stoull(text, nullptr, 16); }

TEST(DayAtmosphereTrace, FogCallValues) {
    DayFixture f;
    for (std::uint32_t i = 0; i < 4; ++i) f.put_copy(o::observation + 4 * i, 0x100 + i, 4);
    f.put_u16(0x8020'0000, 0x1234);
    f.put_u16(0x8020'0010, 0x5678);
    f.put_u8(0x8020'0020, 0x9A);
    f.put_u8(0x8020'0030, 0xBC);
    DayRoutineCall call{0x0170'066C, {0x8020'0000, 0x8020'0010, 0x8020'0020, 0x0000'1000, 0x8020'0030}, true,
                        DayRoutineCall::Kind::fog};
    const TraceRun run = trace_call(f, call);
    // Both ASSERTs stop the test before the indexing below could reach a missing record or value.
    ASSERT_EQ(run.records.size(), 1u) << run.text;
    const std::vector<std::string>& v = run.records[0];
    ASSERT_EQ(v.size(), daynight_trace_values);
    EXPECT_EQ(hex(v[0]), 17u);
    EXPECT_EQ(hex(v[1]), 5u);
    EXPECT_EQ(hex(v[2]), 0x0170'066Cu);
    EXPECT_EQ(hex(v[3]), 9u) << "the current level";
    EXPECT_EQ(hex(v[4]), 0x0170'0000u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(hex(v[5 + i]), 0x100 + i);
    EXPECT_EQ(hex(v[9]), 3u) << "the phase";
    EXPECT_EQ(hex(v[10]), 500u) << "the elapsed time";
    EXPECT_EQ(hex(v[11]), 1000u) << "the duration";
    EXPECT_EQ(hex(v[16]), 0x50u) << "green";
    EXPECT_EQ(hex(v[18]), 930u) << "near";
    EXPECT_EQ(hex(v[19]), 1000u) << "far";
    EXPECT_EQ(hex(v[22]), 0x1234u);
    EXPECT_EQ(hex(v[23]), 0x5678u);
    EXPECT_EQ(hex(v[24]), 0x9Au);
    EXPECT_EQ(hex(v[25]), 0xFFFF'FFFFu) << "a fourth argument outside RAM";
    EXPECT_EQ(hex(v[26]), 0xBCu);
}

TEST(DayAtmosphereTrace, RoutineArguments) {
    DayFixture f;
    f.put_u32(0x8020'0000, 0xAABBCCDD);
    f.put_u32(0x8020'0004, 0x11223344);
    struct Case {
        const char* name;
        DayRoutineCall call;
        std::array<std::uint64_t, 5> values;
    };
    constexpr std::uint64_t x = unread_argument;
    // Readable pointers also stand where nothing may be read: the update routine's first argument
    // and the fade's last two still expect x. The word at 0x803FFFFE would run past 0x80400000,
    // where RAM has ended. Memory at 0x80200000 holds AA BB CC DD, so the halfword at offset 1 is
    // 0xBBCC and the byte at offset 3 is 0xDD.
    const Case cases[] = {
        {"the update routine's are not captured", {0x0170'015C, {0x8020'0000, 0, 0, 0, 0}, false, DayRoutineCall::Kind::update},
         {x, x, x, x, x}},
        {"fade: three words",
         {0x0170'06B0, {0x8020'0000, 0x8020'0004, 0x803F'FFFE, 0x8020'0000, 0x8020'0000}, true,
          DayRoutineCall::Kind::track_fade},
         {0xAABBCCDD, 0x11223344, x, x, x}},
        {"fog: an unaligned halfword is read", {0x0170'066C, {0x8020'0001, 0x8040'0000, 0x8020'0003, 0, 0}, true,
                                                 DayRoutineCall::Kind::fog},
         {0xBBCC, x, 0xDD, x, x}},
    };
    for (const Case& c : cases) EXPECT_EQ(day_routine_argument_values(f.context(), c.call), c.values) << c.name;
}

TEST(DayAtmosphereTrace, NothingWithoutTheOverlayOrOutsideItsCopy) {
    DayFixture f;
    f.published.clear();
    EXPECT_TRUE(trace_call(f, {0x0170'015C}).records.empty()) << "not loaded";
    DayFixture moved;
    moved.sections[22].vram = 0x0180'0000;
    EXPECT_TRUE(trace_call(moved, {0x0170'015C}).records.empty()) << "no view of the copy";
    // The call keeps the linked address 0x0170015C although the copy now lies at 0x80300000, and
    // it must still be traced.
    DayFixture in_ram;
    in_ram.move_to_ram();
    EXPECT_EQ(trace_call(in_ram, {0x0170'015C}).records.size(), 1u) << "a copy in RAM";
}

}  // namespace
}  // namespace zvk::game
