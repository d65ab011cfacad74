#pragma once
// The translated-function path of `dispatch`: finds the section that holds a game routine, makes
// sure an overlay section is loaded and published before its code runs, keeps the current section
// around the call, and wraps the one call of the translated function with the work of the other
// observers in a fixed order. A call into an overlay that the game's own linker placed somewhere
// else in RAM is resolved through the game's module table to the overlay's translated function.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "runtime/execution/guest_context.h"
#include "runtime/execution/translated_image.h"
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
    std::uint32_t entry_a0 = 0;

    std::uint32_t guest_address() const noexcept { return dispatch.guest_address; }
    zadezo_context& ctx() const noexcept { return *dispatch.ctx; }
};

/// Work done around the call by one observer.
struct CallWork {
    void (*run)(void* data, TranslatedCall& call);
    void* data;
};

/// Observers' work in the order they were added; the owner adds them in the order the path
/// wants them to run.
class CallWorkList {
public:
    void add(CallWork work) { m_items.push_back(work); }
    void run(TranslatedCall& call) const {
        for (const CallWork& work : m_items) work.run(work.data, call);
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
    /// Step 4: the scene-capture matrix arguments (not part of this build: empty).
    CallWorkList argument_capture;
    /// Step 6: the update-window probes, the traced call, then the profiling prefix.
    CallWorkList before_call;
    /// Step 7: tried in order before the translated function.
    std::vector<CallReplacement> replacements;
    /// Step 8: the update-window probes come last, so the session adds the other observers'
    /// work before it attaches them.
    CallWorkList after_call;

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
