#pragma once
// The two digests a probe or stable-boot run reports, and the register-access list of the
// journal. The bytes hashed, and their order, are part of the result-line format: two builds
// agree on a digest only when they hash the same bytes in the same order.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "boot/session_state.h"

namespace zvk::boot::native::detail {

inline constexpr std::string_view journal_digest_domain = "zvk-phase6-native-journal-v1";
inline constexpr std::string_view state_digest_domain = "zvk-phase6-native-state-v1";

/// Journal entry types whose first value is a register's uncached guest address.
inline constexpr std::uint32_t journal_register_read = 10;
inline constexpr std::uint32_t journal_register_write = 11;

/// The dispatcher's VI state as the state digest hashes it.
struct ViState {
    std::uint32_t mode = 0;
    std::uint32_t event_queue = 0;
    std::uint32_t event_message = 0;
    std::uint32_t retrace_count = 0;
    std::uint32_t current_framebuffer = 0;
    std::uint32_t next_framebuffer = 0;
    std::uint32_t special_features = 0;
    std::uint8_t blanked = 0;
};

/// What the state digest covers besides guest RAM.
struct StateDigestInput {
    /// Guest RAM in the runtime's storage order (host-order words); missing bytes hash as zero.
    std::span<const std::uint8_t> rdram;
    std::uint32_t boot_thread_priority = 0;
    std::uint32_t interrupt_mask = 0;
    ViState vi{};
    std::uint64_t vi_frames = 0;
    std::uint64_t vi_interrupts = 0;
    std::uint64_t vi_messages_delivered = 0;
    std::uint64_t vi_retraces = 0;
    const zvk::guest_os::ThreadScheduler* scheduler = nullptr;
    std::span<const guest_os::NativeThread> threads;
};

/// Hex SHA-256 of the journal domain, the entry count (8 bytes) and the entries' four words,
/// every number big-endian.
std::string journal_digest(std::span<const guest_os::JournalEntry> kept);
/// Hex SHA-256 of the state domain, guest RAM, the OS and VI words, the counters and the
/// created threads as the scheduler knows them.
std::string session_state_digest(const StateDigestInput& input);
/// "r:0x%08x" or "w:0x%08x" for every kept register read or write, joined by commas.
std::string format_mmio_trace(std::span<const guest_os::JournalEntry> kept);

/// The counters and VI words of the session as its ends read them, from their one owner: the
/// host-call dispatcher's record and the progress it shares with the execution session.
struct SessionTotals {
    ViState vi{};
    std::uint64_t vi_frames = 0;
    std::uint64_t vi_interrupts = 0;
    std::uint64_t vi_messages_delivered = 0;
    std::uint64_t vi_retraces = 0;
    std::uint64_t completed_updates = 0;
    std::uint64_t dispatches = 0;
    std::uint64_t generated_calls = 0;
    std::uint64_t mapped_calls = 0;
    std::uint64_t graphics_tasks = 0;
    std::uint64_t presented_frames = 0;
    std::uint64_t controller_samples = 0;   // controller reads served to the game
};
SessionTotals session_totals(const State& state);

/// The session journal as its ends read it, from the same record as `session_totals`.
struct JournalSnapshot {
    std::vector<guest_os::JournalEntry> kept;
    std::uint64_t events = 0;
    bool overflow = false;
    std::array<std::uint64_t, guest_os::ServiceJournal::type_count> counts{};
};
JournalSnapshot journal_snapshot(const State& state);

/// The same over the session record.
StateDigestInput state_digest_input(const State& state);
std::string journal_digest(const State& state);
std::string session_state_digest(const State& state);
std::string format_mmio_trace(const State& state);

}  // namespace zvk::boot::native::detail
