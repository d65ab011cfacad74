/*
 * Reduces a session to two SHA-256 digests and a text list of register accesses. The overloads
 * taking a State first copy or borrow what they need through journal_snapshot and
 * state_digest_input, then call the overloads that hash plain values, so tests can drive the
 * latter without a session. Fields go into the hash one after another without names or separators,
 * so adding, dropping or reordering one changes the digest.
 */
#include "boot/session_digest.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

#include "platform/byte_order.h"
#include "runtime/execution/execution.h"

namespace zvk::boot::native::detail {
namespace {

using diagnostics::Sha256;

// Fixes the byte order of numbers, so the digest does not depend on the host's. Text and byte runs
// get no length prefix; a caller that hashes a variable number of items has to hash their count
// itself.
class BigEndianHash {
public:
    void text(std::string_view bytes) noexcept { m_hash.update(bytes); }
    void bytes(std::span<const std::uint8_t> bytes) noexcept {
        if (!bytes.empty()) m_hash.update(bytes);  // an empty span may carry a null pointer
    }
    void u32(std::uint32_t value) noexcept {
        std::array<std::uint8_t, 4> b{};
        platform::store_be32(b.data(), value);
        m_hash.update(b);
    }
    // The high word goes first, which makes the eight bytes big-endian as a whole: 1 becomes seven
    // zero bytes and then 01.
    void u64(std::uint64_t value) noexcept {
        u32(static_cast<std::uint32_t>(value >> 32));
        u32(static_cast<std::uint32_t>(value));
    }
    std::string hex() { return Sha256::hex(m_hash.finish()); }

private:
    Sha256 m_hash;
};

}  // namespace

std::string journal_digest(std::span<const guest_os::JournalEntry> kept) {
    BigEndianHash hash;
    // The domain text keeps a journal digest apart from a state digest even if the bytes after it
    // were the same.
    hash.text(journal_digest_domain);
    hash.u64(kept.size());
    for (const guest_os::JournalEntry& entry : kept) {
        // The casts keep the bit pattern of negative values, so -1 is hashed as FF FF FF FF.
        hash.u32(static_cast<std::uint32_t>(entry.type));
        hash.u32(static_cast<std::uint32_t>(entry.subject));
        hash.u32(static_cast<std::uint32_t>(entry.detail));
        hash.u32(static_cast<std::uint32_t>(entry.extra));
    }
    return hash.hex();
}

std::string format_mmio_trace(std::span<const guest_os::JournalEntry> kept) {
    std::string text;
    for (const guest_os::JournalEntry& entry : kept) {
        if (entry.type != journal_register_read && entry.type != journal_register_write) continue;
        // An item takes 12 characters, such as r:0xa4400010, plus the terminating zero, so 16
        // bytes are enough.
        char item[16];
        std::snprintf(item, sizeof item, "%c:0x%08x", entry.type == journal_register_read ? 'r' : 'w',
                      static_cast<unsigned>(static_cast<std::uint32_t>(entry.subject)));
        if (!text.empty()) text += ',';
        text += item;
    }
    return text;
}

std::string session_state_digest(const StateDigestInput& input) {
    BigEndianHash hash;
    hash.text(state_digest_domain);
    // RAM beyond rdram_size is cut off and missing RAM is padded below, so this part of the hash
    // has the same length for any input.
    const std::span<const std::uint8_t> rdram = input.rdram.first(std::min<std::size_t>(input.rdram.size(), execution::rdram_size));
    hash.bytes(rdram);
    static constexpr std::array<std::uint8_t, 4096> zeros{};
    // Pads in blocks of at most 4096 bytes: 10000 missing bytes go in as 4096, 4096 and 1808.
    for (std::size_t left = execution::rdram_size - rdram.size(); left > 0;) {
        const std::size_t n = std::min(left, zeros.size());
        hash.bytes(std::span(zeros).first(n));
        left -= n;
    }
    const ViState& vi = input.vi;
    // `blanked` is reduced to 0 or 1, so different nonzero values give the same digest.
    for (const std::uint32_t word : {input.boot_thread_priority, input.interrupt_mask, vi.mode, vi.event_queue,
                                     vi.event_message, vi.retrace_count, vi.current_framebuffer, vi.next_framebuffer,
                                     vi.special_features, vi.blanked != 0 ? 1u : 0u}) {
        hash.u32(word);
    }
    // A missing scheduler counts as zero steps. The thread count comes last, directly ahead of the
    // records it counts.
    for (const std::uint64_t count : {input.vi_frames, input.vi_interrupts, input.vi_messages_delivered, input.vi_retraces,
                                      input.scheduler != nullptr ? input.scheduler->steps() : 0,
                                      static_cast<std::uint64_t>(input.threads.size())}) {
        hash.u64(count);
    }
    for (const guest_os::NativeThread& thread : input.threads) {
        hash.u32(thread.address);
        hash.u32(static_cast<std::uint32_t>(thread.index));
        std::optional<zvk::guest_os::GuestThreadInfo> info;
        if (input.scheduler != nullptr) info = input.scheduler->thread_info(thread.index);
        // A thread the scheduler does not know, or any thread without a scheduler, gets a default
        // record. Each thread so adds five words, and the layout stays fixed.
        const zvk::guest_os::GuestThreadInfo known = info.value_or(zvk::guest_os::GuestThreadInfo{});
        hash.u32(known.priority);
        hash.u32(known.state);
        hash.u32(known.waited_queue);
    }
    return hash.hex();
}

SessionTotals session_totals(const State& state) {
    const guest_os::DispatchSession& d = state.dispatch;
    const execution::GuestProgress& progress = d.progress();
    SessionTotals t;
    // The values are matched to the fields of ViState by position, so both orders must change
    // together.
    t.vi = {d.vi_mode,           d.vi_event.queue,    d.vi_event.message,     d.vi_event.retrace_count,
            d.current_framebuffer, d.next_framebuffer, d.vi_special_features, d.vi_black ? std::uint8_t{1} : std::uint8_t{0}};
    t.vi_frames = progress.vi_frames;
    t.vi_interrupts = progress.vi_interrupts;
    t.vi_messages_delivered = progress.vi_messages_delivered;
    t.vi_retraces = progress.vi_retraces;
    t.completed_updates = progress.completed_updates;
    t.dispatches = d.dispatches;
    t.generated_calls = d.generated_calls;
    t.mapped_calls = d.mapped_calls;
    t.controller_samples = progress.controller_polls;
    t.graphics_tasks = state.graphics_state.graphics_tasks;
    t.presented_frames = state.graphics_state.presented_frames;
    return t;
}

JournalSnapshot journal_snapshot(const State& state) {
    JournalSnapshot snapshot;
    const guest_os::ServiceJournal& journal = state.dispatch.journal;
    // Limiting to the capacity before the cast keeps the end iterator below inside the array.
    const std::size_t used = static_cast<std::size_t>(std::min<std::uint64_t>(journal.used, journal.capacity));
    // Without an entry array `kept` stays empty, but the totals and counts are still copied.
    if (journal.entries) snapshot.kept.assign(journal.entries->begin(), journal.entries->begin() + used);
    snapshot.events = journal.total;
    snapshot.overflow = journal.overflowed;
    snapshot.counts = journal.counts;
    return snapshot;
}

// The result borrows the guest RAM, the scheduler and the thread list from `state`. Use it while
// `state` lives and before its threads change.
StateDigestInput state_digest_input(const State& state) {
    StateDigestInput input;
    // With no RAM attached the span stays empty, and the digest hashes zeros in its place.
    if (state.timing.rdram != nullptr) {
        input.rdram = {state.timing.rdram, std::min<std::size_t>(state.timing.rdram_size, execution::rdram_size)};
    }
    input.boot_thread_priority = state.os_state.boot_thread_priority;
    input.interrupt_mask = state.os_state.interrupt_mask;
    const SessionTotals totals = session_totals(state);
    input.vi = totals.vi;
    input.vi_frames = totals.vi_frames;
    input.vi_interrupts = totals.vi_interrupts;
    input.vi_messages_delivered = totals.vi_messages_delivered;
    input.vi_retraces = totals.vi_retraces;
    input.scheduler = state.scheduler.get();
    input.threads = state.dispatch.threads;
    return input;
}

// The temporary snapshot lives until the end of the full expression, so the span over its entries
// stays valid during the call.
std::string journal_digest(const State& state) { return journal_digest(journal_snapshot(state).kept); }
std::string session_state_digest(const State& state) { return session_state_digest(state_digest_input(state)); }
std::string format_mmio_trace(const State& state) { return format_mmio_trace(journal_snapshot(state).kept); }

}  // namespace zvk::boot::native::detail
