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
    const ShoulderView view = work.shoulder_views.back();
    work.shoulder_views.pop_back();
    end_shoulder_view(work.session(work.data), view);
}

void aim_camera(void* data, TranslatedCall& call) {
    const auto& work = *static_cast<const ModernControlWork*>(data);
    apply_aim_camera(work.session(work.data), call.guest_address(), call.entry_a0, call.entry_a1);
}

std::int32_t call_through_dispatch(void* data, const zadezo_context& caller, std::uint32_t stack_pointer,
                                   std::uint32_t function, const std::array<std::uint32_t, 4>& a,
                                   std::uint32_t stack_word0, std::uint32_t stack_word1) {
    auto& session = *static_cast<DispatchSession*>(data);
    const std::int32_t sp = static_cast<std::int32_t>(stack_pointer);
    std::uint8_t* rdram = session.timing != nullptr ? session.timing->rdram : nullptr;
    const guest_os::GuestCallClosure closure{&caller, &sp, {rdram, rdram != nullptr ? execution::rdram_size : 0, guest_os::host_order_words},
                                   &session};
    return guest_os::call_guest_function(closure, function, a[0], a[1], a[2], a[3], stack_word0, stack_word1);
}

}  // namespace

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
}

GuestCallPort dispatch_guest_call_port(DispatchSession& session) noexcept {
    return {&call_through_dispatch, &session};
}

}  // namespace zvk::game
