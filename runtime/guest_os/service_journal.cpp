/*
 * Keeps a bounded journal of guest OS events and register accesses, and writes trace records for
 * chosen guest calls and VI queue receives. Both append functions share the journal's counts,
 * total and entry array, and go on counting once entries are no longer stored. For a guest call,
 * cheap filters run first, then the call is numbered per call site, and only selected numbers lead
 * to reads of guest memory. The VI functions read the message back from its destination address,
 * so they need the receive to have stored it already.
 */
#include "runtime/guest_os/internal/service_journal.h"

#include <string>

#include "runtime/diagnostics/diagnostics.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/dispatch_session.h"

namespace zvk::guest_os {
namespace {

constexpr bool kept_type(unsigned type) noexcept {
    return type == journal_event::thread_created || type == journal_event::thread_started ||
           type == journal_event::queue_created || type == journal_event::retrace_target_set ||
           type == journal_event::overlay_published || type == journal_event::thread_parked;
}


// A pointer argument whose words are read only when it is word-aligned inside the first 16 MiB of KSEG0.
bool plausible_pointer(std::uint32_t p, std::uint32_t span) noexcept {
    // The sum is 64-bit, so an address near the top of the range plus its span cannot wrap and
    // pass. With p = 0x80100000 and span 24 the physical end is 0x100018; p = 0x80100002 already
    // fails on alignment.
    return p % 4 == 0 && p >= 0x8000'0000u && p <= 0x80FF'FFFFu &&
           std::uint64_t{p & 0x1FFF'FFFFu} + span <= execution::rdram_size;
}

}  // namespace

// A type at or above type_count has no counter and shows up in the total alone. The overflow flag
// is set only when a kept type finds the entries full; other types return before that test.
void append_journal_event(ServiceJournal& journal, unsigned type, std::int32_t subject, std::int32_t detail,
                          std::int32_t extra) noexcept {
    if (type < ServiceJournal::type_count) journal.counts[type] += 1;
    journal.total += 1;
    if (!kept_type(type)) return;
    if (journal.used == ServiceJournal::capacity) {
        journal.overflowed = true;
        return;
    }
    (*journal.entries)[journal.used] = {type, subject, detail, extra};
    journal.used += 1;
}

// Register accesses have their own allowance, so frequent ones cannot fill the entries that other
// events need. Passing the allowance does not set the overflow flag, but an access within it that
// finds no free entry does.
void append_register_access(ServiceJournal& journal, unsigned type, std::uint32_t address,
                            std::uint32_t width) noexcept {
    if (type < ServiceJournal::type_count) journal.counts[type] += 1;
    journal.total += 1;
    if (journal.register_accesses >= ServiceJournal::kept_register_accesses) return;
    journal.register_accesses += 1;
    if (journal.used == ServiceJournal::capacity) {
        journal.overflowed = true;
        return;
    }
    (*journal.entries)[journal.used] = {type, static_cast<std::int32_t>(address), static_cast<std::int32_t>(width), 0};
    journal.used += 1;
}

// Returns the number of this call at its site, counting from 1, or 0 when the table is full and
// the site is new. The return address fills the upper half of the key: ra 0x80002000 calling
// 0x80001000 gives 0x8000200080001000.
std::uint64_t count_traced_call(TracedCalls& traced, std::uint32_t ra, std::uint32_t address) {
    const std::uint64_t key = (std::uint64_t{ra} << 32) | address;
    for (CallSiteCount& site : traced.sites) {
        if (site.key == key) return ++site.calls;
    }
    if (traced.sites.size() >= TracedCalls::site_limit) return 0;
    traced.sites.push_back({key, 1});
    return 1;
}

void trace_guest_call(DispatchSession& s, std::uint32_t address, const zadezo_context& ctx) {
    if (s.traced_calls.addresses.empty() || s.gameplay_trace == nullptr || !s.gameplay_trace->recording()) return;
    std::uint8_t* rdram = s.timing != nullptr ? s.timing->rdram : nullptr;
    if (rdram == nullptr || s.game_memory == nullptr) return;
    bool listed = false;
    for (const std::uint32_t a : s.traced_calls.addresses) listed = listed || a == address;
    // Leaving before the count keeps unlisted addresses from using up the limited site table.
    if (!listed) return;

    const auto reg = [&ctx](unsigned n) { return static_cast<std::uint32_t>(ctx.gpr[n]); };
    const std::uint32_t ra = reg(31);
    const std::uint64_t n = count_traced_call(s.traced_calls, ra, address);
    if (!traced_call_recorded(n)) return;

    const GameMemory ram(*s.game_memory, rdram);
    const std::uint32_t sp = reg(29);
    // Arguments five and six lie at sp + 16 and sp + 20 under the O32 convention. These reads have
    // no pointer test ahead of them, so a range error leaves this function before a record is
    // written.
    const std::uint64_t call[12] = {s.progress().vi_retraces, address, ra, reg(4), reg(5), reg(6), reg(7),
                                    ram.read_u32(sp + 16), ram.read_u32(sp + 20),
                                    s.routine_context_words[0], s.routine_context_words[1], n};
    s.gameplay_trace->record_span("traced-call", call, 12);

    // Words 3 to 8 belong to a1 and 9 to 14 to a2. A pointer that fails the test leaves its six
    // words zero, which keeps the columns fixed.
    std::uint64_t memory[15] = {s.progress().vi_retraces, address, ra};
    for (unsigned arg = 0; arg < 2; ++arg) {
        const std::uint32_t p = reg(5 + arg);
        if (!plausible_pointer(p, 24)) continue;
        for (unsigned i = 0; i < 6; ++i) memory[3 + 6 * arg + i] = ram.read_u32(p + 4 * i);
    }
    s.gameplay_trace->record_span("traced-call-memory", memory, 15);

    const std::uint32_t a2 = reg(6);
    for (std::uint64_t block = 0; block < 2; ++block) {
        std::uint64_t values[17] = {s.progress().vi_retraces, address, ra, block};
        const std::uint32_t first = a2 + 24 + 52 * static_cast<std::uint32_t>(block);
        // The test covers both blocks at once, 24 + 2 * 52 = 128 bytes, so either both are read or
        // both stay zero. Block 0 starts at a2 + 24 and block 1 at a2 + 76.
        if (plausible_pointer(a2, 24 + 52 * 2)) {
            for (unsigned i = 0; i < 13; ++i) values[4 + i] = ram.read_u32(first + 4 * i);
        }
        s.gameplay_trace->record_span("traced-call-block", values, 17);
    }
}

bool is_vi_event_receive(const ViReceiveClosure& c) noexcept {
    if (!c.receive || c.session == nullptr || c.queue != c.session->vi_event.queue || c.destination == 0) return false;
    std::uint32_t message;
    return guest_os::read_guest_word(c.view, c.destination, message) && message == c.session->vi_event.message;
}

void trace_vi_queue_receive(const ViReceiveClosure& c) {
    if (!c.receive || c.session == nullptr) return;
    DispatchSession& s = *c.session;
    if (c.queue != s.vi_event.queue || s.timing_trace == nullptr) return;
    // One update either side of the focus, so the receives that lead into and out of it show.
    const bool in_window = diagnostics::update_in_window(s.focus_window, s.progress().completed_updates + 1);
    if (!s.retrace_trace && !in_window) return;
    std::uint32_t message = 0;
    const bool readable = guest_os::read_guest_word(c.view, c.destination, message);
    // Counted needs the event's own message and fewer retraces than delivered messages: 10 against
    // 11 gives 1, 11 against 11 gives 0.
    const bool counted = is_vi_event_receive(c) && s.progress().vi_retraces < s.progress().vi_messages_delivered;
    std::string line = "vi-queue-receive\t" + std::to_string(s.progress().vi_frames) + "\t" + std::to_string(s.progress().vi_retraces) +
                       "\t0\t" + (readable ? std::to_string(message) : std::string("unreadable")) + "\t" +
                       std::to_string(s.vi_event.message) + "\t" + std::to_string(s.progress().vi_messages_delivered) + "\t" +
                       (counted ? "1" : "0") + "\n";
    *s.timing_trace << line;
}

}  // namespace zvk::guest_os
