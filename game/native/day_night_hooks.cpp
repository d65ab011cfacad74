// The day/night natives: the fog query after the overlay's fog routine, the atmosphere trace after
// its three routines, and the fog query each display list takes at its start; and the switch-on
// of function-stage profiling.

#include "game/bindings/bindings.h"
#include "game/bindings/day_night.h"
#include "game/native/internal/hook_support.h"
#include "game/native/native.h"
#include "runtime/diagnostics/diagnostics.h"
#include "runtime/guest_os/translated_call_path.h"

namespace zvk::game {

namespace {

using guest_os::AfterCall;
using guest_os::BeforeCall;
using guest_os::DispatchCall;
using guest_os::HookOutcome;
using guest_os::TranslatedCall;

// Display-list presentation steps run at the chain's last test before the per-call checks.
constexpr std::uint32_t display_list_test = 11;

enum DayRoutine : std::size_t { update_routine, fog_routine, fade_routine };

}  // namespace

struct DayNightHooks {
    static NativeRoutines& of(void* data) { return *static_cast<NativeRoutines*>(data); }

    static std::size_t routine_of(const NativeRoutines& n, std::uint32_t address) noexcept {
        if (address == n.m_hooks.overlay_day_fog) return fog_routine;
        if (address == n.m_hooks.overlay_day_track_fade) return fade_routine;
        return update_routine;
    }

    // Before the fog and fade routines: their argument registers and first stack argument.
    static void keep_arguments(void* data, TranslatedCall& call) {
        NativeRoutines& n = of(data);
        const std::size_t routine = routine_of(n, call.guest_address());
        DayRoutineCall& kept = n.m_day_calls[routine];
        kept = {call.guest_address(), {}, true, routine == fog_routine ? DayRoutineCall::Kind::fog
                                                                        : DayRoutineCall::Kind::track_fade};
        const zadezo_context& ctx = call.ctx();
        for (unsigned i = 0; i < 4; ++i) kept.arguments[i] = static_cast<std::uint32_t>(ctx.gpr[4 + i]);
        const std::uint32_t sp = static_cast<std::uint32_t>(ctx.gpr[29]);
        const GameMemoryContext memory = detail::memory_of(call.dispatch);
        kept.arguments[4] = memory.contains(sp + 16, 4) ? memory.read_u32(sp + 16) : 0;
    }

    static void query_fog(void* data, TranslatedCall& call) {
        NativeRoutines& n = of(data);
        const DayFogObservation o = query_daynight_overlay(n.day_night_session(call.dispatch));
        *n.m_day_night.observation = o;
        detail::trace(call.dispatch, "daynight-fog-query",
                      {call.dispatch.session.progress().vi_retraces, o.valid ? 1u : 0u, o.game_fog, o.precise_fog,
                       o.colour});
    }

    static void trace_atmosphere(void* data, TranslatedCall& call) {
        NativeRoutines& n = of(data);
        diagnostics::GameplayTrace* trace = call.dispatch.session.gameplay_trace;
        if (trace == nullptr || !trace->recording() || n.m_day_night.actor_trace == nullptr || !*n.m_day_night.actor_trace)
            return;
        const std::size_t routine = routine_of(n, call.guest_address());
        DayRoutineCall entry{call.guest_address()};
        if (routine != update_routine) {
            entry = n.m_day_calls[routine];
            n.m_day_calls[routine] = {};
        }
        const std::uint64_t updates = n.m_day_night.update_counter != nullptr ? *n.m_day_night.update_counter : 0;
        trace_daynight_atmosphere(n.day_night_session(call.dispatch), *trace,
                                  call.dispatch.session.progress().vi_retraces, updates, entry);
    }

    // Every display list begun while the cycle's fog holds takes the latest observation; any
    // other erases what its address held.
    static HookOutcome deposit_fog(void* data, DispatchCall& call) {
        NativeRoutines& n = of(data);
        if (n.m_day_night.deposit == nullptr) return HookOutcome::go_on;
        const DayFogObservation query =
            day_overlay_applies(n.day_night_session(call)) ? *n.m_day_night.observation : DayFogObservation{};
        n.m_day_night.deposit(n.m_day_night.deposit_data, call.a(0), query);
        return HookOutcome::go_on;
    }
};

void NativeRoutines::share_day_night(const DayNightLinks& links) noexcept {
    m_day_night = links;
    if (m_day_night.observation == nullptr) m_day_night.observation = &m_own_day_fog;
}

DayNightSession NativeRoutines::day_night_session(const DispatchCall& call) const {
    return {{call.rdram, execution::rdram_size}, linked_loaded_overlays(m_day_night.published, call.rdram), m_day_section};
}

void NativeRoutines::attach_day_night() {
    try {
        const GameMemoryContext tables({nullptr, 0}, false);
        m_day_section = day_overlay_section(tables);
    } catch (const GameMemoryError&) {
        m_day_section.reset();
    }
    if (m_hooks.game_rcp_fast3d != 0)
        m_session.hooks.add(display_list_test, guest_os::CallHook{m_hooks.game_rcp_fast3d, false,
                                                                  guest_os::HookShape::observe,
                                                                  &DayNightHooks::deposit_fog, this});
}

void NativeRoutines::attach_day_night(guest_os::GameCallPath& path) {
    for (const std::uint32_t address : {m_hooks.overlay_day_fog, m_hooks.overlay_day_track_fade})
        if (address != 0) path.before(BeforeCall::call_observers).add({&DayNightHooks::keep_arguments, this, address});
    if (m_hooks.overlay_day_fog != 0)
        path.after(AfterCall::day_fog_query).add({&DayNightHooks::query_fog, this, m_hooks.overlay_day_fog});
    for (const std::uint32_t address :
         {m_hooks.overlay_day_update, m_hooks.overlay_day_fog, m_hooks.overlay_day_track_fade})
        if (address != 0) path.after(AfterCall::day_night_trace).add({&DayNightHooks::trace_atmosphere, this, address});
}

void NativeRoutines::enable_function_profiling(FunctionProfileSession session, const FunctionProfileSettings& settings) {
    if (settings.mode == 0) return;
    m_profiler = std::make_unique<FunctionStageProfiler>(std::move(session), settings, profiled_routines(m_hooks));
    m_session.function_profiler = m_profiler.get();
}

}  // namespace zvk::game
