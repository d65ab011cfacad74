/*
 * Connects the modern control passes to the guest routines they accompany. Attaching registers
 * callbacks on the call path, filtered by routine address, with the work object as their data.
 * When a routine runs, its callback obtains a session from the work object and hands the call's
 * address and registers to a pass. Passes that must undo or finish something have a begin and an
 * end, and keep their state between the two on a stack in the work object. In the other direction,
 * the guest call port lets a pass call a game function through the dispatch session.
 */
#include "game/bindings/modern_control_work.h"

#include "runtime/execution/execution.h"

namespace zvk::game {
namespace {

using guest_os::AfterCall;
using guest_os::BeforeCall;
using guest_os::DispatchSession;
using guest_os::GameCallPath;
using guest_os::ScopeSlot;
using guest_os::TranslatedCall;

void shoulder_and_takeoff(void* data, TranslatedCall& call) {
    const auto& work = *static_cast<const ModernControlWork*>(data);
    apply_shoulder_and_takeoff(work.session(work.data), call.guest_address(), call.ctx());
}

// Returns true only after pushing a view, so an accepted begin matches one pop in the end. An
// actor of 0 means that no view was started and nothing needs ending.
bool shoulder_view_begin(void* data, TranslatedCall& call) {
    auto& work = *static_cast<ModernControlWork*>(data);
    if (call.guest_address() != work.routines->control_player) return false;
    const ShoulderView view = begin_shoulder_view(work.session(work.data), call.guest_address(), call.ctx());
    if (view.actor == 0) return false;
    work.shoulder_views.push_back(view);
    return true;
}

void shoulder_view_end(void* data, TranslatedCall&) {
    auto& work = *static_cast<ModernControlWork*>(data);
    if (work.shoulder_views.empty()) return;
    // The view is copied and popped before it is ended, so the stack is already balanced if ending
    // it throws.
    const ShoulderView view = work.shoulder_views.back();
    work.shoulder_views.pop_back();
    end_shoulder_view(work.session(work.data), view);
}

/// One observer's scope: its begin and end over the session of the call, its records on a stack
/// of the work, so that nested calls of its routines each end their own.
template <typename Observer, auto Stack, auto Begin, auto End>
struct ObserverScope {
    // The observer is stored only when Begin accepts the call; a refused call leaves the stack as
    // it was.
    static bool begin(void* data, TranslatedCall& call) {
        auto& work = *static_cast<ModernControlWork*>(data);
        Observer observer;
        if (!Begin(work.session(work.data), call, observer)) return false;
        (work.*Stack).push_back(observer);
        return true;
    }
    static void end(void* data, TranslatedCall&) {
        auto& work = *static_cast<ModernControlWork*>(data);
        auto& stack = work.*Stack;
        if (stack.empty()) return;
        // The newest entry belongs to the innermost call: if A begins and then B begins inside it,
        // the first end takes B's observer and the next takes A's.
        const Observer observer = stack.back();
        stack.pop_back();
        End(work.session(work.data), observer);
    }
};

// Register 4 holds the first argument; the cast keeps the low 32 bits, which are the guest
// address.
bool actions_begin(const ModernControlSession& s, TranslatedCall& call, ModernActions& o) {
    return begin_modern_actions(s, call.guest_address(), static_cast<std::uint32_t>(call.ctx().gpr[4]), o);
}
bool stick_begin(const ModernControlSession& s, TranslatedCall& call, ModernStickRemap& o) {
    return begin_modern_stick_remap(s, call.guest_address(), call.ctx(), o);
}
bool button_begin(const ModernControlSession& s, TranslatedCall& call, ModernButtonRemap& o) {
    return begin_modern_button_remap(s, call.guest_address(), call.ctx(), o);
}
bool walk_back_begin(const ModernControlSession& s, TranslatedCall& call, ModernWalkBack& o) {
    return begin_modern_walk_back(s, call.guest_address(), call.ctx(), o);
}
bool character_begin(const ModernControlSession& s, TranslatedCall& call, ModernCharacterUpdate& o) {
    return begin_modern_character_update(s, call.guest_address(), call.ctx(), o);
}
bool locomotion_begin(const ModernControlSession& s, TranslatedCall& call, PcLocomotion& o) {
    return begin_pc_locomotion(s, call.guest_address(), call.ctx(), o);
}
bool air_aim_begin(const ModernControlSession& s, TranslatedCall& call, PcAirAimConsumer& o) {
    return begin_pc_air_aim_consumer(s, call.guest_address(), call.ctx(), o);
}

// Installs one scope for the routines that were resolved, skipping addresses of 0. With {0, x, 0}
// the count is 1 and x is compared directly; with two or more the filter combines their bits and
// the address stays 0. The last address seen is therefore used only when it is the sole one.
template <typename Scope>
void install_observer(GameCallPath& path, ScopeSlot slot, void* data, std::initializer_list<std::uint32_t> routines) {
    std::uint64_t filter = 0;
    std::uint32_t only = 0, count = 0;
    for (const std::uint32_t address : routines) {
        if (address == 0) continue;
        filter |= guest_os::scope_filter_bit(address);
        only = address;
        ++count;
    }
    // With no routine resolved, both the address and the mask would be 0, so the slot is left
    // alone.
    if (count == 0) return;
    // One routine: an address compare; several: the mask test.
    path.scopes.install(slot, {&Scope::begin, &Scope::end, data, count == 1 ? only : 0, count == 1 ? 0 : filter});
}

// Runs after the routine, when the argument registers may have been overwritten, so it uses the
// arguments saved at entry.
void aim_camera(void* data, TranslatedCall& call) {
    const auto& work = *static_cast<const ModernControlWork*>(data);
    apply_aim_camera(work.session(work.data), call.guest_address(), call.entry_a0, call.entry_a1);
}

std::int32_t call_through_dispatch(void* data, const zadezo_context& caller, std::uint32_t stack_pointer,
                                   std::uint32_t function, const std::array<std::uint32_t, 4>& a,
                                   std::uint32_t stack_word0, std::uint32_t stack_word1) {
    auto& session = *static_cast<DispatchSession*>(data);
    const std::int32_t sp = static_cast<std::int32_t>(stack_pointer);
    // Without timing state there is no RAM pointer, and the memory range is then given size 0 to
    // match.
    std::uint8_t* rdram = session.timing != nullptr ? session.timing->rdram : nullptr;
    // The closure points at the caller's context and at the local stack pointer, so it must not be
    // kept beyond this call.
    const guest_os::GuestCallClosure closure{&caller, &sp, {rdram, rdram != nullptr ? execution::rdram_size : 0, guest_os::host_order_words},
                                   &session};
    return guest_os::call_guest_function(closure, function, a[0], a[1], a[2], a[3], stack_word0, stack_word1);
}

}  // namespace

// Does nothing until the work object has both its routine table and its session function. The path
// keeps the address of the work object, which must therefore stay in place for as long as the
// callbacks can run.
void attach_modern_control_edits(GameCallPath& path, ModernControlWork& work) {
    if (work.routines == nullptr || work.session == nullptr) return;
    void* data = &work;
    if (work.routines->control_player != 0)
        path.scopes.install(ScopeSlot::shoulder_view,
                            {&shoulder_view_begin, &shoulder_view_end, data, work.routines->control_player});
    const ModernRoutines& r = *work.routines;
    // A work item of address 0 would run at every call: only the resolved routines get one.
    for (std::size_t c = 0; c < character_count; ++c)
        for (const std::uint32_t address : {r.animation[c], r.update[c]})
            if (address != 0) path.before(BeforeCall::shoulder_and_takeoff).add({&shoulder_and_takeoff, data, address});
    if (r.update_camera_movement != 0)
        path.after(AfterCall::aim_camera).add({&aim_camera, data, r.update_camera_movement});

    using W = ModernControlWork;
    install_observer<ObserverScope<ModernCharacterUpdate, &W::character_updates, &character_begin,
                                   &end_modern_character_update>>(path, ScopeSlot::modern_character_update, data,
                                                                  {r.update[0], r.update[1], r.update[2]});
    const auto& consumers = r.air_aim_consumers;
    install_observer<ObserverScope<PcAirAimConsumer, &W::air_aim_consumers, &air_aim_begin, &end_pc_air_aim_consumer>>(
        path, ScopeSlot::pc_air_aim_consumer, data, {consumers[0], consumers[1], consumers[2], consumers[3]});
    // Six routines share this scope, so nested calls among them share one stack and rely on its
    // last-in, first-out order.
    install_observer<ObserverScope<PcLocomotion, &W::locomotions, &locomotion_begin, &end_pc_locomotion>>(
        path, ScopeSlot::pc_locomotion, data,
        {r.animation[0], r.animation[1], r.animation[2], r.control_finalize[0], r.control_finalize[1],
         r.control_finalize[2]});
    install_observer<ObserverScope<ModernActions, &W::actions, &actions_begin, &end_modern_actions>>(
        path, ScopeSlot::modern_actions, data, {r.control_player});
    install_observer<ObserverScope<ModernButtonRemap, &W::button_remaps, &button_begin, &end_modern_button_remap>>(
        path, ScopeSlot::modern_button_remap, data, {r.movement[0], r.movement[1]});
    // The walking-back routine is also in the stick remap's list below. The two scopes use
    // separate slots and stacks, so one call can open both without mixing their records.
    install_observer<ObserverScope<ModernWalkBack, &W::walk_backs, &walk_back_begin, &end_modern_walk_back>>(
        path, ScopeSlot::modern_walk_back, data, {r.control_walking_back});
    install_observer<ObserverScope<ModernStickRemap, &W::stick_remaps, &stick_begin, &end_modern_stick_remap>>(
        path, ScopeSlot::modern_stick_remap, data, {r.control_walking_back, r.control_half_turn});
}

// The port holds a bare pointer to the session, so the session must outlive each use of the port.
GuestCallPort dispatch_guest_call_port(DispatchSession& session) noexcept {
    return {&call_through_dispatch, &session};
}

}  // namespace zvk::game
