/*
 * Samples the game's actor table from guest RAM and writes what it finds as text records.
 * trace_gameplay_actors writes an event for each call that passes its checks and, at updates,
 * compares every slot with the values kept in state.actor_trace, so that only new, changed or
 * vanished actors add a record. dump_tagged_actors compares nothing: once a retrace it writes the
 * tagged actors' words to the timing trace. Both only read guest memory, and a failed read ends in
 * a fallback value, a skipped actor or an early return.
 */
#include "boot/gameplay_actor_trace.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "boot/play_session_end.h"
#include "boot/probe_outcome.h"
#include "boot/session_digest.h"

namespace zvk::boot::native::detail {
namespace {

// Marks a word that could not be read; a guest word that really holds ffffffff looks the same in
// the trace.
constexpr std::uint32_t unreadable = 0xFFFF'FFFFu;
constexpr std::size_t actor_values = 2 + ActorSlot::values;   // the retrace and update, then the slot's
constexpr std::uint64_t max_table_count = GameplayActorTrace::slot_count;

std::uint32_t word_or(const guest_os::GuestMemoryView& view, std::uint32_t address, std::uint32_t fallback) noexcept {
    std::uint32_t word = 0;
    return guest_os::read_guest_word(view, address, word) ? word : fallback;
}

void record(State& state, const char* event, const std::uint64_t* values, std::size_t count) {
    try {
        state.gameplay_trace.record_span(event, values, count);
    } catch (...) {
        // A trace that cannot take the record changes nothing in the guest.
    }
}

// Values [2] to [55] of a present slot: index, actor, its animation record's words, its own first
// 128 bytes and the eight words of the two records it points at (all ones when unreadable or 0).
std::array<std::uint64_t, ActorSlot::values> slot_values(const guest_os::GuestMemoryView& view, std::uint32_t index,
                                                         std::uint32_t actor) noexcept {
    // 2 + 4 + 32 + 2 * 8 = 54 values in fixed places: in the finished record the words behind the
    // pointer at 76 start at [40], those behind 104 at [48].
    std::array<std::uint64_t, ActorSlot::values> v{};
    std::size_t n = 0;
    v[n++] = index;
    v[n++] = actor;
    const std::uint32_t record = word_or(view, actor + 64, unreadable);
    for (std::uint32_t offset = 4; offset <= 16; offset += 4) v[n++] = word_or(view, record + offset, unreadable);
    for (std::uint32_t offset = 0; offset < 128; offset += 4) v[n++] = word_or(view, actor + offset, unreadable);
    for (const std::uint32_t link : {76u, 104u}) {
        const std::uint32_t q = word_or(view, actor + link, unreadable);
        // A zero pointer still fills its eight places, so the values after it do not shift.
        for (std::uint32_t offset = 0; offset < 32; offset += 4)
            v[n++] = q == 0 ? unreadable : word_or(view, q + offset, unreadable);
    }
    return v;
}

}  // namespace

void trace_gameplay_actors(State& state, bool update) {
    if (!state.gameplay_trace.recording() || state.timing.rdram == nullptr) return;
    GameplayActorTrace& trace = state.actor_trace;
    const SessionTotals totals = session_totals(state);
    if (update) {
        // Raised before the event is built, so an update's event and actor records carry its own
        // number.
        trace.traced_updates += 1;
    } else {
        // Later stage points of the same retrace end here. Updates leave last_ticked_retrace
        // alone, so one retrace can have both events.
        if (totals.vi_retraces == trace.last_ticked_retrace) return;
        trace.last_ticked_retrace = totals.vi_retraces;
    }
    const guest_os::GuestMemoryView view = guest_ram_view(state);
    // An unreadable level, table or count becomes 0, and a count of 0 makes the loop below report
    // every slot still present as removed.
    const std::uint32_t level = word_or(view, diagnostics::hash_address::level_word, 0);
    const std::uint32_t table = word_or(view, actor_table_address, 0);
    const std::uint32_t count = word_or(view, actor_count_address, 0);
    const AudioDeviceCounters audio = audio_device_counters(state);
    const std::uint64_t event[] = {totals.vi_retraces,
                                   totals.controller_samples,
                                   trace.traced_updates,
                                   read_front_mode(state),
                                   level,
                                   count,
                                   totals.presented_frames,
                                   totals.graphics_tasks,
                                   state.graphics_state.pending_stages.size(),
                                   totals.dispatches,
                                   audio.queued_bytes,
                                   audio.consumed_bytes,
                                   audio.underruns,
                                   audio.overruns};
    record(state, update ? "update" : "tick", event, std::size(event));
    if (!update || !trace.gameplay_actors) return;
    // Returning here leaves the slots as they were, so no removals are reported and the next valid
    // update is compared with the last valid one.
    if (count > max_table_count) {
        const std::uint64_t invalid[] = {totals.vi_retraces, table, count};
        record(state, "actor-table-invalid", invalid, std::size(invalid));
        return;
    }
    if (trace.slots.empty()) trace.slots.resize(GameplayActorTrace::slot_count);
    // Visits all slots, not just the first `count`: when the count drops from 5 to 3, slots 3 and
    // 4 still get their removal record.
    for (std::uint32_t i = 0; i < GameplayActorTrace::slot_count; ++i) {
        ActorSlot& slot = trace.slots[i];
        std::uint32_t actor = 0;
        const bool present = i < count && guest_os::read_guest_word(view, table + 4 * i, actor) && actor != 0;
        if (!present) {
            if (slot.present) {
                const std::uint64_t removed[] = {totals.vi_retraces, trace.traced_updates, i};
                record(state, "actor-removed", removed, std::size(removed));
                slot.present = false;
            }
            continue;
        }
        const std::array<std::uint64_t, ActorSlot::values> values = slot_values(view, i, actor);
        // The retrace and update numbers stay out of the comparison, since they would make each
        // update look like a change. An actor that returns after a removal is written even with
        // unchanged values, because present is false.
        if (slot.present && values == slot.last) continue;
        std::array<std::uint64_t, actor_values> line{totals.vi_retraces, trace.traced_updates};
        std::copy(values.begin(), values.end(), line.begin() + 2);
        record(state, "actor", line.data(), line.size());
        slot.last = values;
        slot.present = true;
    }
}

void dump_tagged_actors(State& state) {
    if (!state.probe_run.actor_trace || !state.timing_trace.is_open() || state.timing.rdram == nullptr) return;
    GameplayActorTrace& trace = state.actor_trace;
    const execution::GuestProgress& progress = state.dispatch.progress();
    if (progress.vi_retraces == trace.last_dumped_retrace) return;
    // Set before the table is checked, so a table that fails the check is not tried again in the
    // same retrace.
    trace.last_dumped_retrace = progress.vi_retraces;
    const guest_os::GuestMemoryView view = guest_ram_view(state);
    std::uint32_t table = 0;
    std::uint32_t count = 0;
    if (!guest_os::read_guest_word(view, actor_table_address, table) ||
        !guest_os::read_guest_word(view, actor_count_address, count) || count < 1 || count > max_table_count)
        return;
    std::string line;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t actor = 0;
        std::uint32_t record = 0;
        std::uint32_t first = 0;
        std::uint32_t second = 0;
        if (!guest_os::read_guest_word(view, table + 4 * i, actor) || actor == 0) continue;
        if (!guest_os::read_guest_word(view, actor + 64, record) || record == 0) continue;
        // These are the two words that slot_values puts at [4] and [5] of an "actor" record.
        if (!guest_os::read_guest_word(view, record + 4, first) || !guest_os::read_guest_word(view, record + 8, second) ||
            first != actor_record_tag_first || second != actor_record_tag_second)
            continue;
        char head[128];
        std::snprintf(head, sizeof head, "actor\t%" PRIu64 "\t%" PRIu64 "\t0\t%" PRIx32 "\t%" PRIx32 "%" PRIx32 "\t0\t",
                      progress.vi_frames, progress.vi_retraces, actor, first, second);
        line = head;
        // Writes 128 words. They have no leading zeros, 0000000a being printed as a, so the colons
        // are needed to tell them apart, and "invalid" holds the place of an unreadable word.
        for (std::uint32_t offset = 0; offset < 512; offset += 4) {
            if (offset != 0) line += ':';
            std::uint32_t word = 0;
            if (!guest_os::read_guest_word(view, actor + offset, word)) {
                line += "invalid";
                continue;
            }
            char hex[16];
            std::snprintf(hex, sizeof hex, "%" PRIx32, word);
            line += hex;
        }
        line += '\n';
        state.timing_trace << line;
    }
}

}  // namespace zvk::boot::native::detail
