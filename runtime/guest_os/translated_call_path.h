#pragma once
// The translated-function path of `dispatch`: finds the section that holds a game routine, makes
// sure an overlay section is loaded and published before its code runs, keeps the current section
// around the call, and wraps the one call of the translated function with the work of the other
// observers in a fixed order. A call into an overlay that the game's own linker placed somewhere
// else in RAM is resolved through the game's module table to the overlay's translated function.

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "runtime/execution/execution.h"
#include "runtime/guest_os/internal/call_scopes.h"
#include "runtime/guest_os/cold_overlay.h"
#include "runtime/guest_os/dispatch_session.h"

namespace zvk::execution {
class GeneratedOverlayRegistry;
}

namespace zvk::guest_os {

inline constexpr std::uint32_t game_main_update = 0x8004'4FAC;
inline constexpr std::uint32_t game_mm_alloc = 0x8004'A57C;
inline constexpr std::uint32_t game_obj_cut_camera_active = 0x8001'1C2C;
/// `overlay.hint.active`: section 7 at its linked address.
inline constexpr std::uint32_t overlay_hint_active = 0x0070'0D80;
inline constexpr std::uint32_t hint_text_section_index = 7;
inline constexpr std::uint32_t hints_character_section_index = 31;
inline constexpr std::uint32_t section_scan_limit = 156;

/// Where a guest function's code lies in the translated image.
struct SectionMetadata {
    std::int32_t section_index = -1;     // -1: no section holds the address
    execution::SectionRecord section{};  // all zero without a section
};

/// One call on the path, as its steps see it.
struct TranslatedCall {
    DispatchCall& dispatch;
    GuestFunction function = nullptr;
    const SectionMetadata* metadata = nullptr;
    /// The section of the caller: the current section when the call came in.
    std::int32_t caller_section_index = -1;
    bool caller_section_is_overlay = false;
    // What the update-window probes keep from before the call for after it.
    bool in_window = false;
    bool watch_armed = false;
    std::uint32_t watch_before = 0;
    std::uint32_t entry_ra = 0;
    /// a0 and a1 as the call was entered, for the work after it.
    std::uint32_t entry_a0 = dispatch.a(0);
    std::uint32_t entry_a1 = dispatch.a(1);
    /// The scope slots that acted and are not ended yet, bit n - 1 for slot n.
    std::uint32_t open_scopes = 0;
    // What dispatch's own edits keep from the entry.
    std::uint32_t aim_actor_on_entry = 0;
    std::uint32_t aim_stack_on_entry = 0;
    std::uint32_t edit_a0 = 0;
    std::uint32_t edit_a1 = 0;
    std::uint32_t edit_v0 = 0;
    /// What the scene-capture observers keep from before the call for after it: which of their
    /// steps armed (bits of their own) and the words those steps read.
    std::uint32_t capture_steps = 0;
    std::array<std::uint32_t, 6> capture_words{};
    /// What the timing capture keeps for after the call: the ship of a kind-5 call and the
    /// ground player of game.controlPlayer (0: none).
    std::uint32_t flight_event = 0;
    std::uint32_t ground_player = 0;
    // What the cost profiling notes directly before the call.
    std::int64_t cost_start_ns = 0;
    std::uint64_t cost_nested_ns = 0;
    std::uint64_t cost_wait_us = 0;

    std::uint32_t guest_address() const noexcept { return dispatch.guest_address; }
    zadezo_context& ctx() const noexcept { return *dispatch.ctx; }
};

/// Work done around the call by one observer.
struct CallWork {
    void (*run)(void* data, TranslatedCall& call);
    void* data;
    /// Only calls of this guest address; 0: every call. Tested before the work is called, so
    /// work for one routine costs the others a compare.
    std::uint32_t address = 0;
    /// With address 0: only calls whose bit (address >> 2) & 63 is set here; 0: every call. Work
    /// for a few routines costs the others a mask test.
    std::uint64_t filter = 0;

    bool may_run_at(std::uint32_t guest_address) const noexcept {
        if (address != 0) return address == guest_address;
        return filter == 0 || ((filter >> ((guest_address >> 2) & 63u)) & 1u) != 0;
    }
};

/// Observers' work in the order they were added; the owner adds them in the order the path
/// wants them to run.
class CallWorkList {
public:
    void add(CallWork work) { m_items.push_back(work); }
    void run(TranslatedCall& call) const {
        for (const CallWork& work : m_items)
            if (work.may_run_at(call.guest_address())) work.run(work.data, call);
    }
    bool empty() const noexcept { return m_items.empty(); }

private:
    std::vector<CallWork> m_items;
};

/// Another way to perform the call; answers true when it performed it, and the translated
/// function is then not called.
struct CallReplacement {
    bool (*run)(void* data, TranslatedCall& call);
    void* data;
};

/// The work lists before the call, in their order. The scope slots are built between them: 1 to 3,
/// `shoulder_and_takeoff`, 4 to 19, `traced_call`, 20, `dispatch_edits` to `scene_capture`, 21 to
/// 24, `call_start`.
enum class BeforeCall : std::uint8_t {
    /// The shoulder view and take-off edits, and the modern-control edits' before work.
    shoulder_and_takeoff,
    traced_call,
    /// The game's edits around the dispatched call, registered by its bindings: aim-camera call
    /// record, run-speed mod, menu hover sound, video delta floor, light colour keys.
    dispatch_edits,
    /// The dispatch-prefix time of the cost profiling.
    profiling_prefix,
    /// vi-sync enter traces, the update cost notes and the function-cost reset.
    call_observers,
    /// The scene-capture calls and what their post-call captures remember.
    scene_capture,
    /// The cost profiling's start note, the last thing before the call.
    call_start,
    count,
};

/// The whole post-call sequence in its order. The early ends, the reverse ends and the update
/// window probes are the path's own; every other step is a work list that its owner fills.
enum class AfterCall : std::uint8_t {
    scene_frame_traces,        // scene-frame and RCP-work traces
    ground_flight_traces,      // ground and flight traces
    aim_camera_restore,
    vi_sync_return,
    shadow_mask_end,           // shadow-mask statistics end (not built)
    precise_camera_trig_end,   // the precise camera trigonometry's end step
    end_hidden_thrusters,      // early end of slot 23
    end_anim_camera_flag,      // early end of slot 24
    finish_display_list_call,  // the display-list observer may replace v0 (slot 11; not built)
    end_door_indicator,        // early end of slot 1
    door_packet_traces,        // (not built)
    function_costs,
    audio_delivery,
    scene_captures,            // scene captures and their traces
    light_key_restore,
    update_cost_records,
    aim_camera,                // `apply_aim_camera`; the modern-control edits' after work
    scope_ends,                // slots 24 down to 1
    extra_light_selection,
    day_fog_query,             // (not built)
    day_night_trace,           // (not built)
    sound_end_event,
    player_update_mods,        // (not built)
    navigation_tick,           // (not built)
    clock_boundary,            // the clock boundary and tape release, before the update end
    window_probes,             // entry-return and watch probes, update end, the mm-alloc line
    count,
};

inline constexpr std::size_t before_call_stages = static_cast<std::size_t>(BeforeCall::count);
inline constexpr std::size_t after_call_stages = static_cast<std::size_t>(AfterCall::count);

struct HintTextCounters {
    std::uint64_t start_calls = 0;
    std::uint64_t stop_calls = 0;
    std::uint64_t active_calls = 0;
    std::uint64_t update_calls = 0;
    std::uint64_t advance_calls = 0;
    std::uint64_t accept_calls = 0;
    std::uint64_t active_zero_returns = 0;
    std::uint64_t active_nonzero_returns = 0;
    std::uint32_t active_last_return = 0;
};

class GameCallPath final : public TranslatedCallPath {
public:
    /// `overlays` is the session's cold overlay state; `registry` may be null.
    GameCallPath(DispatchSession& session, guest_os::ColdOverlayState& overlays,
                 execution::GeneratedOverlayRegistry* registry) noexcept
        : m_session(session), m_overlays(overlays), m_registry(registry) {}

    void run(DispatchCall& call) override;
    DispatchSession& session() const noexcept { return m_session; }
    const guest_os::ColdOverlayState& overlays() const noexcept { return m_overlays; }

    // The steps of one call, in their order.
    /// Step 2: through the binding cache entry, the metadata cache, then a scan of the sections.
    const SectionMetadata& resolve_section_metadata(DispatchCall& call);
    /// Step 3: the cold-load identity check, the guest overlay load, the pending publication and
    /// the publication of the hint-text section.
    void prepare_overlay(TranslatedCall& call);
    /// Step 5: r0 cleared, the call counted, the callee's section made current.
    void enter_section(TranslatedCall& call);
    /// Step 7: the first replacement that performs the call, else the translated function.
    void perform_call(TranslatedCall& call);
    /// Step 9: the caller's section back, the result counters of two game routines.
    void leave_section(TranslatedCall& call);
    /// Instead of steps 2 to 9 when no translated function is registered at the address.
    void run_linked_overlay(DispatchCall& call);

    // The observers of steps 4, 6, 7 and 8, filled by the session in the path's order.
    /// Step 4: the scene-capture matrix arguments, read before the callee's section is current.
    CallWorkList argument_capture;
    /// Step 6 opens with the update-window probes' work; the scope slots and the other work
    /// lists follow in their order.
    CallWorkList before_call;
    std::array<CallWorkList, before_call_stages> before_stages;
    CallScopes scopes;
    /// Step 7: tried in order before the translated function.
    std::vector<CallReplacement> replacements;
    /// Step 8 runs the post-call sequence; the update-window probes' work is its `window_probes`
    /// step.
    CallWorkList after_call;
    std::array<CallWorkList, after_call_stages> after_stages;
    /// The end of step 9, once the caller's section is back: the matrix call results.
    CallWorkList section_restored;
    CallWorkList& before(BeforeCall stage) noexcept { return before_stages[static_cast<std::size_t>(stage)]; }
    CallWorkList& after(AfterCall stage) noexcept { return after_stages[static_cast<std::size_t>(stage)]; }

    // ---- The path's session fields ------------------------------------------------------------
    /// Filled on first use of an address and never erased; nodes stay in place, so the binding
    /// cache entries may point at them.
    std::unordered_map<std::uint32_t, SectionMetadata> section_metadata_cache;
    std::int32_t current_section_index = -1;
    bool current_section_is_overlay = false;
    HintTextCounters hint_text;
    std::uint64_t hints_talk_calls = 0;
    std::uint64_t cut_camera_active_calls = 0;

private:
    [[noreturn]] void trap_publication(std::uint32_t guest_address) noexcept;
    bool read_section(std::uint32_t index, execution::SectionRecord& out, std::uint32_t guest_address);
    void publish_hint_text_section(TranslatedCall& call);
    void count_linked_call(std::uint32_t section, std::uint32_t offset);
    void record_hint_active_result(const zadezo_context& ctx) noexcept;
    void run_before_call(TranslatedCall& call);
    void run_after_call(TranslatedCall& call);
    void run_linked_section(DispatchCall& call, std::uint32_t index, const execution::SectionRecord& record);
    void run_module_table_route(DispatchCall& call);

    DispatchSession& m_session;
    guest_os::ColdOverlayState& m_overlays;
    execution::GeneratedOverlayRegistry* m_registry;
};

/// The step-6 work the path always has: the traced guest call, then the dispatch prefix time
/// of CPU-cost profiling.
void add_standard_call_work(GameCallPath& path);

}  // namespace zvk::guest_os
