/*
 * Hooks the modern-control edits into the guest call dispatcher and builds the session object they
 * work on. Installation resolves the routines and hands the dispatcher two callbacks, with the
 * state as their data pointer. Each callback matches the call's address first and builds a session
 * only for a match. Guest calls an edit makes go back through the same dispatcher.
 */
#include "boot/modern_control_edits.h"

#include "runtime/execution/memory_map.h"
#include "runtime/guest_os/guest_calls.h"

namespace zvk::boot::native {
namespace {

// The edits' guest calls are the host-call handler's: a copy of the call's context, entered
// through `dispatch`.
std::int32_t call_for_edit(void* data, const zadezo_context& caller, std::uint32_t stack_pointer, std::uint32_t function,
                           const std::array<std::uint32_t, 4>& a, std::uint32_t stack_word0, std::uint32_t stack_word1) {
    auto& state = *static_cast<detail::State*>(data);
    const std::int32_t sp = static_cast<std::int32_t>(stack_pointer);
    // The closure points at the caller's context and at the local `sp`, so it must not outlive
    // this call.
    const guest_os::GuestCallClosure closure{&caller, &sp,
                                             {state.timing.rdram, execution::rdram_size, guest_os::host_order_words},
                                             &state.dispatch};
    return guest_os::call_guest_function(closure, function, a[0], a[1], a[2], a[3], stack_word0, stack_word1);
}

void before_call(void* data, guest_os::DispatchCall& call) {
    auto& state = *static_cast<detail::State*>(data);
    if (!state.modern_routines.acts_before(call.guest_address)) return;
    game::apply_shoulder_and_takeoff(modern_control_session(state), call.guest_address, *call.ctx);
}

void after_call(void* data, guest_os::DispatchCall& call, std::uint32_t a0, std::uint32_t a1) {
    auto& state = *static_cast<detail::State*>(data);
    if (call.guest_address != state.modern_routines.update_camera_movement) return;
    game::apply_aim_camera(modern_control_session(state), call.guest_address, a0, a1);
}

}  // namespace

// Switches and the poll count are copied, while input, cameras and routines are pointers into
// `state`, so a session kept for later would mix old values with live ones.
game::ModernControlSession modern_control_session(detail::State& state) {
    game::ModernControlSession s;
    if (state.timing.rdram != nullptr) s.ram = {state.timing.rdram, execution::rdram_size};
    s.master_switch = state.any_modern_controls ? 1 : 0;
    for (std::size_t p = 0; p < detail::player_count; ++p) s.slot_enabled[p] = state.player_input[p].enabled ? 1 : 0;
    s.input = &state.modern_input;
    s.cameras = &state.modern_play_state.cameras;
    s.shoulder_actor = &state.modern_play_state.shoulder_actor;
    s.trace = state.gameplay_trace.recording() ? &state.gameplay_trace : nullptr;
    s.poll_count = state.execution.progress.controller_polls;
    s.routines = &state.modern_routines;
    // Resolved once and kept in `state`; without RDRAM the layout stays null and a later call
    // tries again.
    if (!state.modern_layout && s.ram.bytes != nullptr) state.modern_layout = game::resolve_modern_layout(s.memory());
    s.layout = state.modern_layout ? &*state.modern_layout : nullptr;
    s.guest_call = {&call_for_edit, &state};
    return s;
}

void install_modern_control_edits(detail::State& state) {
    const console::LinkedGameData& data = console::linked_game_data();
    if (data.descriptor == nullptr || data.bindings == nullptr) return;
    state.modern_routines = game::resolve_modern_routines(*data.descriptor, *data.bindings);
    if (!state.modern_routines.any()) return;
    // Set last, because the filter comes from the routines just resolved and both callbacks read
    // them.
    state.dispatch.call_edits = {&before_call, &after_call, &state, state.modern_routines.filter};
}

}  // namespace zvk::boot::native
