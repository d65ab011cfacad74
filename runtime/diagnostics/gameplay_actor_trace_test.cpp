/*
 * Runs the actor trace and the tagged dumps over a small imitation of guest RAM, then reads the
 * written trace files back and checks their fields as text. Each test sets words in RAM, calls the
 * traced function with a fresh session over the same fixture state, and closes the trace before
 * looking at the output. Numbers in the gameplay trace are hexadecimal, and so are the expected
 * strings.
 */
#include "runtime/diagnostics/gameplay_actor_trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/diagnostics/diagnostics.h"
#include "tools/test_support/test_support.h"

namespace zvk::diagnostics {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t table = 0x8020'0000;
constexpr std::uint32_t first_actor = 0x8021'0000;
// Leaves room for each actor's records at +0x200, +0x300 and +0x400 before the next actor begins.
// The first of them starts right after the 512 bytes a dump covers.
constexpr std::uint32_t actor_stride = 0x1000;
constexpr std::uint32_t actor_table_address = hash_address::actor_table;
constexpr std::uint32_t actor_count_address = hash_address::actor_count;

// The trace's records over guest RAM and a buffered gameplay trace; `records` closes the trace
// and answers its records split into event and values.
class ActorTraceFixture {
public:
    // The 4 MiB start out zeroed, so a word no test sets reads as 0. The trace is opened buffered,
    // with a limit of 16 MiB.
    ActorTraceFixture() : m_ram(4u << 20) {
        EXPECT_TRUE(gameplay_trace.open(folder.path() / "gameplay.trace", 1u << 24, true));
        put(actor_table_address, table);
    }
    // Stores the word in host order, as the checked reads expect. There is no range check: the
    // address must lie within the 4 MiB from 0x80000000.
    void put(std::uint32_t address, std::uint32_t value) { std::memcpy(m_ram.data() + (address - 0x8000'0000u), &value, 4); }
    std::uint32_t actor(std::uint32_t i) const { return first_actor + i * actor_stride; }
    // `count` actors in the table, each with an animation record and the two linked records.
    void actors(std::uint32_t count) {
        put(actor_count_address, count);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t a = actor(i);
            put(table + 4 * i, a);
            put(a + 64, a + 0x200);
            put(a + 76, a + 0x300);
            put(a + 104, a + 0x400);
        }
    }
    struct Record {
        std::string event;
        std::vector<std::string> values;
    };
    // The close is what puts a buffered trace's records into the file, so call this after the last
    // traced call. The first field, the elapsed time, differs from run to run and is dropped;
    // values[0] is the first value after the event name.
    std::vector<Record> records() {
        gameplay_trace.close();
        std::vector<Record> out;
        std::istringstream lines(test_support::read_file(folder.path() / "gameplay.trace"));
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> fields;
            std::istringstream split(line);
            for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
            if (fields.size() < 2) continue;
            out.push_back({fields[1], std::vector<std::string>(fields.begin() + 2, fields.end())});
        }
        return out;
    }
    std::vector<Record> of(const std::vector<Record>& all, std::string_view event) {
        std::vector<Record> out;
        for (const Record& r : all) if (r.event == event) out.push_back(r);
        return out;
    }

    // Built anew for each call because rdram, its size and actor_dumps are plain copies, while
    // trace, progress and the two files are references to the fixture. The counters function stays
    // empty, so those fields are zero.
    ActorTraceSession session() {
        return {trace, gameplay_trace, timing_trace, m_ram.data(), m_ram.size(), progress, actor_dumps, {}};
    }

    // Declared before the traces so that it is destroyed after them: a trace still open at the end
    // of a test writes its file from its destructor and needs the folder.
    test_support::TempFolder folder;
    GameplayActorTrace trace;
    GameplayTrace gameplay_trace;
    AsyncDiagnosticFile timing_trace;
    execution::GuestProgress progress;
    bool actor_dumps = false;

private:
    std::vector<std::uint8_t> m_ram;
};

TEST(GameplayActorTrace, TicksOncePerRetraceAndUpdatesRecordOnlyChangedSlots) {
    ActorTraceFixture f;
    f.actors(3);
    f.put(f.actor(1) + 76, 0);   // its first linked record is missing
    trace_gameplay_actors(f.session(), true);   // all three new
    trace_gameplay_actors(f.session(), true);   // nothing changed
    f.put(f.actor(0) + 12, 0x4100'0000);    // actor 0 moves
    trace_gameplay_actors(f.session(), true);
    // Only the count changes; the pointer at index 2 stays in the table, so the removal must come
    // from the count.
    f.put(actor_count_address, 2);          // the last one goes
    trace_gameplay_actors(f.session(), true);
    f.progress.vi_retraces = 5;
    trace_gameplay_actors(f.session(), false);
    trace_gameplay_actors(f.session(), false);  // same retrace: no second tick
    const auto all = f.records();

    ASSERT_EQ(f.of(all, "update").size(), 4u);
    EXPECT_EQ(f.of(all, "update")[0].values.size(), 14u);
    const auto ticks = f.of(all, "tick");
    ASSERT_EQ(ticks.size(), 1u);
    EXPECT_EQ(ticks[0].values[0], "5");
    const auto actors = f.of(all, "actor");
    // Three records from the first update and one for the moved actor; the second and fourth
    // updates add none.
    ASSERT_EQ(actors.size(), 4u);
    for (const auto& a : actors) EXPECT_EQ(a.values.size(), 56u);
    EXPECT_EQ(actors[0].values[2], "0");
    EXPECT_EQ(actors[3].values[1], "3");   // the third update
    EXPECT_EQ(actors[3].values[3], "80210000");
    // The actor's own words start at value 8, and offset 12 is its word 3, hence value 11.
    EXPECT_EQ(actors[3].values[8 + 3], "41000000");
    // Actor 1's values [40] to [47] come from a record that is not there.
    for (std::size_t v = 40; v < 48; ++v) EXPECT_EQ(actors[1].values[v], "ffffffff") << v;
    // The second link is intact and points at zeroed RAM, so its words read as 0 and not as all
    // ones.
    EXPECT_EQ(actors[1].values[48], "0");
    const auto removed = f.of(all, "actor-removed");
    ASSERT_EQ(removed.size(), 1u);
    // Retrace 0, fourth update, slot 2.
    EXPECT_EQ(removed[0].values, (std::vector<std::string>{"0", "4", "2"}));
}

TEST(GameplayActorTrace, AnOversizedTableIsInvalidAtEveryUpdateAndTheSwitchKeepsOnlyTheEvents) {
    ActorTraceFixture f;
    // 300 is above the 256 slots and appears as 12c in the record.
    f.put(actor_count_address, 300);
    trace_gameplay_actors(f.session(), true);
    trace_gameplay_actors(f.session(), true);
    auto all = f.records();
    ASSERT_EQ(f.of(all, "actor-table-invalid").size(), 2u);
    EXPECT_EQ(f.of(all, "actor-table-invalid")[0].values, (std::vector<std::string>{"0", "80200000", "12c"}));
    EXPECT_TRUE(f.of(all, "actor").empty());

    // A second fixture is needed because reading the records closed the first one's trace.
    ActorTraceFixture off;
    off.trace.gameplay_actors = false;
    off.actors(2);
    trace_gameplay_actors(off.session(), true);
    all = off.records();
    EXPECT_EQ(off.of(all, "update").size(), 1u);
    EXPECT_TRUE(off.of(all, "actor").empty());
}

TEST(GameplayActorTrace, TaggedActorsAreDumpedOnceARetraceIntoTheTimingTrace) {
    ActorTraceFixture f;
    f.actor_dumps = true;
    ASSERT_TRUE(open_timing_trace(f.timing_trace, f.folder.path() / "progress.json"));
    f.actors(2);
    // Only actor 1 gets the tag in its animation record, so actor 0 must be left out of the dump.
    f.put(f.actor(1) + 0x200 + 4, actor_record_tag_first);
    f.put(f.actor(1) + 0x200 + 8, actor_record_tag_second);
    f.put(f.actor(1) + 8, 0xABC);
    f.progress.vi_retraces = 7;
    f.progress.vi_frames = 9;
    dump_tagged_actors(f.session());
    // Same retrace as the call before, so it must add no line.
    dump_tagged_actors(f.session());
    f.timing_trace.close();
    std::vector<std::string> lines;
    std::istringstream in(test_support::read_file(f.folder.path() / "progress.json.timing.tsv"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("actor\t", 0) == 0) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u);
    // The frame count (9) comes before the retrace (7), and 80211000 is the first actor's address
    // plus one stride.
    const std::string head = "actor\t9\t7\t0\t80211000\t616e696d426c7565\t0\t";
    EXPECT_EQ(lines[0].substr(0, head.size()), head);
    const std::string words = lines[0].substr(lines[0].rfind('\t') + 1);
    // The word at offset 8 is the third field; six characters reach into its "abc".
    EXPECT_EQ(words.substr(0, 6), "0:0:ab");
    EXPECT_EQ(std::count(words.begin(), words.end(), ':'), 127);
}

}  // namespace
}  // namespace zvk::diagnostics
