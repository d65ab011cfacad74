#pragma once
// The game's day/night cycle as its overlay keeps it: twelve phases, each with a fog range, walked
// through over time. The game computes its fog from whole-unit near and far distances; these
// readers recompute the same interpolation in 14-bit fixed point, check that it gives back the
// game's distances, and pair the game's coarse fog word with the precise one for the renderer.
// Guest memory is outside input: readings that do not fit give an invalid observation.

#include <array>
#include <cstdint>
#include <optional>
#include <set>

#include "game/bindings/bindings.h"

namespace zvk::diagnostics {
class GameplayTrace;
}

namespace zvk::game {

/// The latest day/night fog observation; all zero when not valid.
struct DayFogObservation {
    bool valid = false;
    std::uint32_t game_fog = 0;      // multiplier in the high half, offset in the low half
    std::uint32_t precise_fog = 0;   // the same from the fixed-point near and far
    std::uint32_t colour = 0;        // RGBA8, red in the top byte, alpha 0xFF
    friend bool operator==(const DayFogObservation&, const DayFogObservation&) = default;
};

/// Places in the day overlay's copy, from its load address: the phase table, the four words
/// and the thirteen bss words the trace copies, the state and the game's fog distances.
namespace day_overlay {
inline constexpr std::uint32_t phases = 0x6E0;
inline constexpr std::uint32_t phase_count = 12;
inline constexpr std::uint32_t phase_bytes = 20;
inline constexpr std::uint32_t phase_near = 6;
inline constexpr std::uint32_t phase_far = 8;
inline constexpr std::uint32_t observation = 0x7D0;
inline constexpr std::uint32_t phase = 0x7E0;
inline constexpr std::uint32_t elapsed = 0x7E4;
inline constexpr std::uint32_t duration = 0x7E8;
inline constexpr std::uint32_t red = 0x7F8;
inline constexpr std::uint32_t green = 0x7FC;
inline constexpr std::uint32_t blue = 0x800;
inline constexpr std::uint32_t near_distance = 0x804;
inline constexpr std::uint32_t far_distance = 0x808;
inline constexpr std::uint32_t span = 2'080;
/// The data binding whose segment is the day overlay's section row.
inline constexpr const char* phases_binding = "renderer.day.phases";
/// Rows of the overlays under which the cycle's fog does not hold (the revision's).
inline constexpr std::array<std::uint32_t, 2> excluding_sections{38, 28};
}  // namespace day_overlay

/// The fog of the current phase at `elapsed` of `duration` toward the next phase, checked against
/// the game's whole near and far; 64-bit arithmetic throughout.
DayFogObservation fog_for_day_phase(std::uint32_t elapsed, std::uint32_t duration, std::uint32_t current_near,
                                    std::uint32_t current_far, std::uint32_t next_near, std::uint32_t next_far,
                                    std::uint32_t game_near, std::uint32_t game_far, std::uint32_t colour) noexcept;

/// The observation from the copy at `load_address` in RAM; throws "invalid mod memory range" when
/// the copy's 2,080 bytes are not in RAM.
DayFogObservation read_daynight_fog(const GameMemoryContext& memory, std::uint32_t load_address);
/// The same through an overlay view (its reads throw the view's messages).
DayFogObservation read_daynight_fog_mapped(const OverlayMemoryView& view, std::uint32_t load_address);

/// The day overlay's section row: the segment of its phase table's binding; none when the
/// bindings name no day overlay.
std::optional<std::uint32_t> day_overlay_section(const GameMemoryContext& memory) noexcept;

/// What the query and the trace read of a session: RAM in word order, its overlays and the row
/// of the day overlay.
struct DayNightSession {
    RamView ram;
    LoadedOverlays overlays;
    std::optional<std::uint32_t> section;   // none: no day overlay
};

/// The cycle's section is loaded and neither excluding section is.
bool day_overlay_applies(const DayNightSession& session) noexcept;

/// The observation of the loaded day overlay: invalid without RAM, the section table or the
/// section, while an excluding section is loaded, or when the copy cannot be located.
DayFogObservation query_daynight_overlay(const DayNightSession& session, GameDataCheck& check = linked_game_data_check());

inline constexpr std::size_t daynight_trace_values = 27;
inline constexpr std::uint64_t unread_argument = 0xFFFF'FFFFu;

/// One call of a day routine as the atmosphere trace sees it.
struct DayRoutineCall {
    std::uint32_t routine = 0;
    std::array<std::uint32_t, 5> arguments{};   // a0..a3 and the first stack argument at entry
    bool arguments_captured = false;            // not for the update routine
    enum class Kind : std::uint8_t { update, fog, track_fade } kind = Kind::update;
};

/// Values [22..26]: for the fade routine the words at its first three arguments, for the fog
/// routine the halfwords at the first two and the bytes at the other three; 0xFFFFFFFF for each
/// that is not readable.
std::array<std::uint64_t, 5> day_routine_argument_values(const GameMemoryContext& memory, const DayRoutineCall& call);

/// Values [5..21] from the copy and the record "daynight-atmosphere".
void record_daynight_values(std::array<std::uint64_t, daynight_trace_values>& values, const GameMemoryContext& memory,
                            std::uint32_t load_address, diagnostics::GameplayTrace& trace);
void record_daynight_values_mapped(std::array<std::uint64_t, daynight_trace_values>& values,
                                   const OverlayMemoryView& view, std::uint32_t load_address,
                                   diagnostics::GameplayTrace& trace);

/// The record "daynight-atmosphere" of `call` (tick counter, update counter first); nothing unless
/// the trace records and the day overlay is loaded. Throws the readers' messages.
void trace_daynight_atmosphere(const DayNightSession& session, diagnostics::GameplayTrace& trace, std::uint64_t ticks,
                               std::uint64_t updates, const DayRoutineCall& call,
                               GameDataCheck& check = linked_game_data_check());

}  // namespace zvk::game
