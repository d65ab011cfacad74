#pragma once
// Evidence of what the game asked of the OS services: a fixed journal of service events with
// per-type counts, gameplay-trace records of configured call sites, and the timing-trace line of
// each receive on the video-retrace queue. None of it changes guest state.

#include <cstdint>
#include <memory>
#include <array>
#include <vector>

#include "runtime/execution/execution.h"
#include "runtime/guest_os/guest_memory_view.h"

namespace zvk::guest_os {

struct DispatchSession;

/// One journal event: its type, what it is about (a guest address, register, thread or overlay
/// index) and two values whose meaning the type gives.
struct JournalEntry {
    std::uint32_t type;
    std::int32_t subject;
    std::int32_t detail;
    std::int32_t extra;
};
static_assert(sizeof(JournalEntry) == 16);

namespace journal_event {
inline constexpr std::uint32_t thread_created = 2;
inline constexpr std::uint32_t thread_started = 3;
inline constexpr std::uint32_t queue_created = 4;
inline constexpr std::uint32_t retrace_target_set = 5;
inline constexpr std::uint32_t retrace_delivered = 8;
inline constexpr std::uint32_t register_read = 10;
inline constexpr std::uint32_t register_write = 11;
inline constexpr std::uint32_t cache_operation = 12;
inline constexpr std::uint32_t interrupt_mask_set = 13;
inline constexpr std::uint32_t pi_dma = 14;
inline constexpr std::uint32_t overlay_published = 15;
inline constexpr std::uint32_t controller_call = 16;
inline constexpr std::uint32_t thread_parked = 17;
}  // namespace journal_event

struct ServiceJournal {
    static constexpr std::size_t capacity = 16'384;
    static constexpr std::size_t type_count = 18;
    /// Register accesses kept per session; later ones are only counted. The bound keeps the
    /// access trace within the result line and leaves the entries to the other types.
    static constexpr std::uint64_t kept_register_accesses = 1'024;

    ServiceJournal() : entries(std::make_unique<std::array<JournalEntry, capacity>>()) {
        entries->fill({1, 0, 0, 0});   // an entry never written reads as the journal's type 1
    }

    std::unique_ptr<std::array<JournalEntry, capacity>> entries;   // 256 KiB, off the session's frame
    std::array<std::uint64_t, type_count> counts{};
    std::uint64_t total = 0;
    std::uint64_t used = 0;
    std::uint64_t register_accesses = 0;
    /// An event that should have been kept found the entries full.
    bool overflowed = false;
};

/// Counts the event; types 2, 3, 4, 5, 15 and 17 are also kept while there is room.
void append_journal_event(ServiceJournal& journal, unsigned type, std::int32_t subject, std::int32_t detail,
                          std::int32_t extra) noexcept;

/// Counts a register read (10) or write (11); the session's first `kept_register_accesses` are
/// also kept as {type, KSEG1 address, width, 0}. Later ones never set `overflowed`. Neither
/// allocates nor locks: the MMIO monitor calls it from its fault handler.
void append_register_access(ServiceJournal& journal, unsigned type, std::uint32_t address,
                            std::uint32_t width) noexcept;

struct CallSiteCount {
    std::uint64_t key;               // (return address << 32) | guest address
    std::uint64_t calls;
};

/// The configured call tracing of the session.
struct TracedCalls {
    static constexpr std::size_t site_limit = 1'024;
    std::vector<std::uint32_t> addresses;
    std::vector<CallSiteCount> sites;
};

/// Counts one call of a traced site; the site's new count, or 0 when the site table is full and
/// the site is new. A count is recorded when it is at most 64 or a multiple of 8.
std::uint64_t count_traced_call(TracedCalls& traced, std::uint32_t ra, std::uint32_t address);
constexpr bool traced_call_recorded(std::uint64_t n) noexcept { return n != 0 && (n <= 64 || n % 8 == 0); }

/// The gameplay-trace records of one call of a traced address ("traced-call",
/// "traced-call-memory", "traced-call-block"), read through the checked game memory: throws its
/// GameMemoryError("invalid mod memory range") when a stack argument lies outside guest RAM.
void trace_guest_call(DispatchSession& session, std::uint32_t address, const zadezo_context& ctx);

/// What the receive service of the native OS mode hands to the two retrace-queue checks.
struct ViReceiveClosure {
    bool receive = false;
    std::uint32_t queue = 0;
    std::uint32_t destination = 0;
    DispatchSession* session = nullptr;
    guest_os::GuestMemoryView view{};
};

/// The receive took the registered retrace message from the retrace queue.
bool is_vi_event_receive(const ViReceiveClosure& closure) noexcept;
/// The "vi-queue-receive" timing-trace line, when the trace is open and wanted.
void trace_vi_queue_receive(const ViReceiveClosure& closure);

}  // namespace zvk::guest_os
