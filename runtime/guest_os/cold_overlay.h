#pragma once
// Cold overlay loading: connects the game's own overlay loads (its module table in guest RAM) with
// the translated image's relocatable sections. Around a load `dispatch` either lets the game's
// loader run on a copy of the context, or publishes the section natively: copies its bytes from
// the game image to its VRAM, relocates it, makes it live and links it into the module table.

#include <array>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "runtime/execution/execution.h"
#include "runtime/guest_os/guest_memory_view.h"
#include "runtime/guest_os/module_table.h"

namespace zvk::diagnostics {
class GameplayTrace;
}

namespace zvk::guest_os {

inline constexpr std::uint32_t guest_overlay_loader = 0x8005'2CFC;
inline constexpr std::uint32_t guest_runlink_overlay_loader = 0x8005'3D2C;
inline constexpr std::uint32_t overlay_window_limit = 0x0A00'0000;
/// Words from row 1 to the bss word of row 157.
inline constexpr std::uint32_t overlay_row_words = (module_table_rows - 1) * 8 + 5;
inline constexpr std::uint32_t overlay_key_slots = 512;

/// Publication outcomes, quoted by the "overlay-publication-" trap.
namespace publish_reason {
inline constexpr std::string_view none = "none";
inline constexpr std::string_view invalid_input = "invalid-input";
inline constexpr std::string_view active_runlink = "active-runlink";
inline constexpr std::string_view range = "range";
inline constexpr std::string_view relocation_table = "relocation-table";
inline constexpr std::string_view relocation_descriptor = "relocation-descriptor";
inline constexpr std::string_view relocation_target = "relocation-target";
inline constexpr std::string_view relocation_value = "relocation-value";
inline constexpr std::string_view lifecycle_unload = "lifecycle-unload";
inline constexpr std::string_view lifecycle = "lifecycle";
inline constexpr std::string_view runlink = "runlink";
}  // namespace publish_reason

/// The module table's rows as last seen, and a hash of their keys to row indices.
struct OverlayKeyIndexCache {
    struct Slot {
        ModuleKey key{};
        std::uint32_t index = 0;     // 0: the key belongs to more than one row
        bool occupied = false;
    };
    std::array<std::uint32_t, overlay_row_words> rows{};
    std::array<Slot, overlay_key_slots> slots{};
    bool built = false;
};

/// The row index 1..157 whose key is `key`, or 0 (none, or more than one).
std::uint32_t find_overlay_table_index(OverlayKeyIndexCache& cache, std::span<const std::uint32_t, overlay_row_words> rows,
                                       const ModuleKey& key) noexcept;

/// The cold overlay part of a game session. The session owns one and links its memory, trace and
/// counters at set-up; the sets and the reason are the procedures' own.
struct ColdOverlayState {
    // Links, set by the session.
    std::uint8_t* window = nullptr;                    // guest address window (host of 0x80000000)
    GuestMemoryView ram{};                             // the 4 MiB RAM inside it
    std::span<const std::uint8_t> game_image{};        // big-endian, as the cartridge holds it
    diagnostics::GameplayTrace* trace = nullptr;       // null while off
    const execution::GuestProgress* progress = nullptr;  // the session's counts; null: none yet
    bool cpu_costs_enabled = false;

    std::set<std::uint32_t> published_sections;
    std::set<std::uint32_t> prepared_vrams;
    std::set<std::uint32_t> loads_in_progress;         // overlay (row) indices
    std::string publish_failure_reason{publish_reason::none};
    OverlayKeyIndexCache key_index{};
    std::uint64_t index_search_ns = 0;                 // CPU-cost profiling of the key search
    std::uint64_t index_searches = 0;
};

enum class SectionKeyMatch : std::uint8_t { none, one, several };

/// The relocatable section of the translated image whose ROM offset and sizes are `key`; index
/// and record are filled when exactly one matches. Unreadable records match nothing.
SectionKeyMatch find_overlay_section(const ModuleKey& key, std::uint32_t& index,
                                     execution::SectionRecord& record) noexcept;

/// Runs the game's own loader for the overlay whose row matches `section`, on a copy of `ctx`.
bool load_overlay_via_guest(ColdOverlayState& state, const execution::SectionRecord& section,
                            const zadezo_context& ctx);
/// Links a published section into the module table at its VRAM.
bool relink_overlay(ColdOverlayState& state, const execution::SectionRecord& section) noexcept;
/// Before the game's loader runs for row `overlay`: notes the VRAM of the section it will load.
bool prepare_cold_overlay(ColdOverlayState& state, std::uint32_t overlay);
/// Publishes section `index` natively; on failure the reason stays in the state.
bool publish_cold_overlay(ColdOverlayState& state, std::uint32_t index, const execution::SectionRecord& section,
                          bool force);
/// The host offset in the window of `length` bytes of guest code at `address`.
bool locate_guest_code_span(const ColdOverlayState& state, std::uint32_t address, std::uint32_t length,
                            std::uint32_t& host_offset) noexcept;

}  // namespace zvk::guest_os
