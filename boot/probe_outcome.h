#pragma once
// The ends of a probe run: the stable-boot line (native timing, three retraces), the native probe
// line and the original-OS probe line. Each checks that the run ended in a sound state, gathers
// the run's diagnostics and the game's own data, and prints its line, or fails the run.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "boot/orderly_close.h"
#include "boot/result_line_values.h"
#include "boot/result_lines.h"
#include "boot/session_state.h"

namespace zvk::boot::native::detail {

// Guest addresses of the game data the native probe reads.
inline constexpr std::uint32_t actor_table_address = 0x800F'2CA4;
inline constexpr std::uint32_t actor_count_address = 0x800F'2CA8;
inline constexpr std::uint32_t runlink_table_address = 0x800F'EAA0;
inline constexpr std::uint32_t weapon_stats_address = 0x800F'D7D4;
inline constexpr std::uint32_t runlink_record_count = 157;
inline constexpr std::uint32_t hint_text_section = 7;

// Journal event types the probe line counts.
inline constexpr std::uint32_t journal_pi_dma = 14;
inline constexpr std::uint32_t journal_overlay = 15;
inline constexpr std::uint32_t journal_controller = 16;

ActorReadout read_actor(const guest_os::GuestMemoryView& view, std::uint32_t actor) noexcept;

/// A runlink record that covers an address.
struct CoveringRecord {
    std::array<std::uint32_t, 4> words{};  // the record's words at + 4, + 8, + 12 and + 16
    std::uint32_t start = 0;
    std::uint32_t offset = 0;
};
/// 0 with the record when exactly one covers `address`; 1 null table, 2 bad count or address,
/// 3 unreadable, 4 none covers it, 5 two do.
int find_guest_record_covering(const guest_os::GuestMemoryView& view, std::uint32_t table_pointer_address,
                               std::uint32_t count, std::uint32_t address, CoveringRecord& out) noexcept;

/// Everything the native probe reads of the game's data. `section_addresses` is the live
/// section address table, or empty; an image with fewer sections has no hint-text section.
RouteReadout read_route(const guest_os::GuestMemoryView& view, const ProbeRun& run,
                        std::span<const std::uint32_t> section_addresses) noexcept;
/// The actor-trace items, or nothing when the table cannot be read or holds over 256 actors.
std::optional<std::vector<ActorTraceItem>> read_actor_trace(const guest_os::GuestMemoryView& view);

/// The first value of every overlay-type entry, decimal, joined by commas.
std::string overlay_sequence(std::span<const guest_os::JournalEntry> kept);
struct ThreadSummary {
    std::string text;
    std::array<std::uint64_t, 4> by_state{};
};
ThreadSummary summarize_threads(const State& state);

/// The native probe line's values at the end of the run (digests, captures and game data
/// included; `frame_captured` from the end steps).
NativeProbeValues native_probe_values(const State& state, bool frame_captured);
StableBootValues stable_boot_values(const State& state);
OriginalOsProbeRecord original_os_probe_record(const State& state);

/// The ends without their exits.
SessionEnd end_stable_boot(State& state);
SessionEnd end_probe_outcome(State& state);
SessionEnd end_finish_probe(State& state);

/// Called when the retrace count reaches the retrace target.
[[noreturn]] void finish_probe(State& state);
/// Called when the poll target is reached, and by `finish_probe`.
[[noreturn]] void report_probe_outcome(State& state);
[[noreturn]] void report_stable_boot(State& state);

}  // namespace zvk::boot::native::detail
