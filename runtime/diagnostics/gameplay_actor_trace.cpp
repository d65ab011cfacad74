/*
 * Samples the game's actor table out of guest RAM and writes what it finds to two traces. One
 * entry point writes an event with the session's counters and, at updates, compares each table
 * slot with the state last recorded for it, so unchanged actors cost no output. The other writes
 * full text dumps of tagged actors, at most once per retrace. Both go through bounds-checked word
 * reads and keep their marks in the session's GameplayActorTrace, which must therefore persist
 * between calls.
 */
#include "runtime/diagnostics/gameplay_actor_trace.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "runtime/diagnostics/async_diagnostic_file.h"
#include "runtime/diagnostics/gameplay_trace.h"
#include "runtime/diagnostics/state_hash.h"

namespace zvk::diagnostics {
namespace {

/// The session's guest RAM as checked word reads see it.
struct GuestWords {
    const std::uint8_t* rdram;
    std::uint64_t size;
    bool read(std::uint32_t address, std::uint32_t& out) const noexcept {
        return execution::read_checked_word(rdram, size, address, out);
    }
};

constexpr std::uint32_t actor_table_address = hash_address::actor_table;
constexpr std::uint32_t actor_count_address = hash_address::actor_count;

// Recorded in place of a word that could not be read; a word that really holds all ones looks the
// same in the trace.
constexpr std::uint32_t unreadable = 0xFFFF'FFFFu;
constexpr std::size_t actor_values = 2 + ActorSlot::values;   // the retrace and update, then the slot's
constexpr std::uint64_t max_table_count = GameplayActorTrace::slot_count;

std::uint32_t word_or(const GuestWords& view, std::uint32_t address, std::uint32_t fallback) noexcept {
    std::uint32_t word = 0;
    return view.read(address, word) ? word : fallback;
}

// Keeps exceptions from the trace away from the callers, which go on as if the record had been
// written.
void record(GameplayTrace& trace, const char* event, const std::uint64_t* values, std::size_t count) {
    try {
        trace.record_span(event, values, count);
    } catch (...) {
        // A trace that cannot take the record changes nothing in the guest.
    }
}

// Values [2] to [55] of a present slot: index, actor, its animation record's words, its own first
// 128 bytes and the eight words of the two records it points at (all ones when unreadable or 0).
std::array<std::uint64_t, ActorSlot::values> slot_values(const GuestWords& view, std::uint32_t index,
                                                         std::uint32_t actor) noexcept {
    // The parts must add up to ActorSlot::values: 2 for index and actor, 4 from the animation
    // record, 32 of the actor's own words and 2 * 8 from the linked records make 54. A change to
    // any loop bound needs the constant changed too.
    std::array<std::uint64_t, ActorSlot::values> v{};
    std::size_t n = 0;
    v[n++] = index;
    v[n++] = actor;
    const std::uint32_t record = word_or(view, actor + 64, unreadable);
    for (std::uint32_t offset = 4; offset <= 16; offset += 4) v[n++] = word_or(view, record + offset, unreadable);
    for (std::uint32_t offset = 0; offset < 128; offset += 4) v[n++] = word_or(view, actor + offset, unreadable);
    // A link of 0 means no record, so its eight words are set to all ones without reading from
    // address 0 upward.
    for (const std::uint32_t link : {76u, 104u}) {
        const std::uint32_t q = word_or(view, actor + link, unreadable);
        for (std::uint32_t offset = 0; offset < 32; offset += 4)
            v[n++] = q == 0 ? unreadable : word_or(view, q + offset, unreadable);
    }
    return v;
}

}  // namespace

// A tick ends after its event; only an update goes on to the slots. The update number is raised
// before the event is written, so the first traced update is number 1.
void trace_gameplay_actors(const ActorTraceSession& s, bool update) {
    if (!s.gameplay_trace.recording() || s.rdram == nullptr) return;
    GameplayActorTrace& trace = s.trace;
    const std::uint64_t retraces = s.progress.vi_retraces;
    if (update) {
        trace.traced_updates += 1;
    } else {
        // The mark starts at 0, so ticks begin once the retrace count has left 0.
        if (retraces == trace.last_ticked_retrace) return;
        trace.last_ticked_retrace = retraces;
    }
    const GuestWords view{s.rdram, s.rdram_size};
    const std::uint32_t level = word_or(view, hash_address::level_word, 0);
    const std::uint32_t table = word_or(view, actor_table_address, 0);
    const std::uint32_t count = word_or(view, actor_count_address, 0);
    // A session without a counters function records zeros for these fields.
    const ActorTraceCounters c = s.counters ? s.counters() : ActorTraceCounters{};
    // Values carry no names in the trace; their position is their only meaning, so the order here
    // is part of the format.
    const std::uint64_t event[] = {retraces,
                                   c.controller_samples,
                                   trace.traced_updates,
                                   c.front_mode,
                                   level,
                                   count,
                                   c.presented_frames,
                                   c.graphics_tasks,
                                   c.pending_graphics_tasks,
                                   c.dispatches,
                                   c.audio_queued_bytes,
                                   c.audio_consumed_bytes,
                                   c.audio_underruns,
                                   c.audio_overruns};
    record(s.gameplay_trace, update ? "update" : "tick", event, std::size(event));
    if (!update || !trace.gameplay_actors) return;
    // A count above 256 leaves the slots as they were, and the next valid table is compared with
    // those older states. A count of 0 is valid and removes every present slot.
    if (count > max_table_count) {
        const std::uint64_t invalid[] = {retraces, table, count};
        record(s.gameplay_trace, "actor-table-invalid", invalid, std::size(invalid));
        return;
    }
    if (trace.slots.empty()) trace.slots.resize(GameplayActorTrace::slot_count);
    // Runs over all 256 slots, not just count, so that slots the table has shrunk away from are
    // noticed: when the count drops from 3 to 2, index 2 gets its "actor-removed".
    for (std::uint32_t i = 0; i < GameplayActorTrace::slot_count; ++i) {
        ActorSlot& slot = trace.slots[i];
        std::uint32_t actor = 0;
        const bool present = i < count && view.read(table + 4 * i, actor) && actor != 0;
        if (!present) {
            if (slot.present) {
                const std::uint64_t removed[] = {retraces, trace.traced_updates, i};
                record(s.gameplay_trace, "actor-removed", removed, std::size(removed));
                slot.present = false;
            }
            continue;
        }
        const std::array<std::uint64_t, ActorSlot::values> values = slot_values(view, i, actor);
        // The actor's address is among the values, so a slot that changes to another actor is
        // recorded as changed without a removal first. After a removal, present is false and
        // forces a record even if the values match the old ones.
        if (slot.present && values == slot.last) continue;
        // Retrace and update number are added only now; as part of the compared values they would
        // make every slot differ at each update.
        std::array<std::uint64_t, actor_values> line{retraces, trace.traced_updates};
        std::copy(values.begin(), values.end(), line.begin() + 2);
        record(s.gameplay_trace, "actor", line.data(), line.size());
        slot.last = values;
        slot.present = true;
    }
}

void dump_tagged_actors(const ActorTraceSession& s) {
    if (!s.actor_dumps || !s.timing_trace.is_open() || s.rdram == nullptr) return;
    GameplayActorTrace& trace = s.trace;
    const execution::GuestProgress& progress = s.progress;
    if (progress.vi_retraces == trace.last_dumped_retrace) return;
    // Set before the table is read, so an unreadable or empty table also uses up this retrace.
    trace.last_dumped_retrace = progress.vi_retraces;
    const GuestWords view{s.rdram, s.rdram_size};
    std::uint32_t table = 0;
    std::uint32_t count = 0;
    if (!view.read(actor_table_address, table) ||
        !view.read(actor_count_address, count) || count < 1 || count > max_table_count)
        return;
    std::string line;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t actor = 0;
        std::uint32_t record = 0;
        std::uint32_t first = 0;
        std::uint32_t second = 0;
        if (!view.read(table + 4 * i, actor) || actor == 0) continue;
        if (!view.read(actor + 64, record) || record == 0) continue;
        if (!view.read(record + 4, first) || !view.read(record + 8, second) ||
            first != actor_record_tag_first || second != actor_record_tag_second)
            continue;
        // Even with 20-digit counters the head takes 78 characters, so it is never cut. The two
        // tag words print without a separator or padding, which is unambiguous because both are
        // known here to have eight digits.
        char head[128];
        std::snprintf(head, sizeof head, "actor\t%" PRIu64 "\t%" PRIu64 "\t0\t%" PRIx32 "\t%" PRIx32 "%" PRIx32 "\t0\t",
                      progress.vi_frames, progress.vi_retraces, actor, first, second);
        line = head;
        // 512 bytes give 128 fields. The separator goes in before the read, so an "invalid" word
        // still holds its place and later fields keep their offsets.
        for (std::uint32_t offset = 0; offset < 512; offset += 4) {
            if (offset != 0) line += ':';
            std::uint32_t word = 0;
            if (!view.read(actor + offset, word)) {
                line += "invalid";
                continue;
            }
            char hex[16];
            std::snprintf(hex, sizeof hex, "%" PRIx32, word);
            line += hex;
        }
        line += '\n';
        s.timing_trace << line;
    }
}

}  // namespace zvk::diagnostics
