// The natives' entries in the session's hook chain: tests 1 to 4, the bug-fix switch latched at
// the main update, the level change, and the two flight music hooks.

#include "game/bindings/bindings.h"
#include "game/native/internal/hook_support.h"
#include "game/native/native.h"
#include "runtime/diagnostics/diagnostics.h"
#include "runtime/guest_os/translated_call_path.h"

namespace zvk::game {
namespace {

using guest_os::CallHook;
using guest_os::DispatchCall;
using guest_os::HookOutcome;
using guest_os::HookShape;

using detail::memory_of;
using detail::natives_of;
using detail::trace;

// The session's copy of the launcher's switch: a change takes effect at the next main update.
HookOutcome latch_bug_fixes(void* data, DispatchCall& call) {
    const NativeRoutines& n = natives_of(data);
    // A null switch leaves the session's flag at its last value. The relaxed load is atomic but
    // orders no other memory, so code that runs after it may not assume that other data written by
    // the launcher's side is visible.
    if (n.bug_fix_switch() != nullptr)
        call.session.replacements.bug_fixes_enabled = n.bug_fix_switch()->load(std::memory_order_relaxed) != 0;
    return HookOutcome::go_on;
}

// Clears only the mark on `current`. `pending` is left alone, so a choice recorded by
// select_flight_tune before the level change is still there when retune_flight_level hands
// `flight_music` to resolve_flight_fix.
HookOutcome drop_current_flight_music(void* data, DispatchCall&) {
    natives_of(data).flight_music.current.valid = false;
    return HookOutcome::go_on;
}

// Answers the call itself only when the revision matches, a tune was found and the fix is on; on
// the other paths it returns go_on with the result register unchanged.
HookOutcome select_flight_tune(void* data, DispatchCall& call) {
    NativeRoutines& n = natives_of(data);
    const GameMemoryContext memory = memory_of(call);
    if (memory.descriptor().revision_id != zvk_us_r0_render_hooks().revision_id) return HookOutcome::go_on;
    const std::uint32_t level = call.a(0);
    const std::uint32_t ra = call.ra();
    // The transition asks afresh: the level it leaves no longer holds its decision.
    if (ra == memory.instruction_address("guard.flight.transition_call") + 8) n.flight_music.current.valid = false;
    const FlightTune tune = select_pending_flight_music(memory, level, ra);
    if (!tune.ok) return HookOutcome::go_on;
    const std::uint32_t group = memory.read_resident_u16("globals.pendingCutsceneGroup", 0);
    const bool fix = call.session.replacements.bug_fixes_enabled;
    // Recorded before the fix is tested, so a choice made with the fix off is remembered too, with
    // 0 as its flag. Moving this below the test would lose that case.
    n.flight_music.pending = {level, group, static_cast<std::uint8_t>(fix ? 1 : 0), true};
    if (!fix) return HookOutcome::go_on;
    // Register 2 is v0, where a MIPS caller looks for the result. It has to be set before
    // call_performed is returned.
    call.ctx->gpr[2] = tune.tune;
    n.flight_tunes_answered += 1;
    trace(call, "flight-music-next", {call.session.progress().vi_retraces, level, group, tune.tune});
    return HookOutcome::call_performed;
}

HookOutcome retune_flight_level(void* data, DispatchCall& call) {
    NativeRoutines& n = natives_of(data);
    const GameMemoryContext memory = memory_of(call);
    // The three globals read below must be resident, and the tune logic applies to this one
    // revision, so a mismatch leaves the level's music as it is.
    if (memory.descriptor().revision_id != zvk_us_r0_render_hooks().revision_id ||
        !memory.is_resident("globals.currentLevel") || !memory.is_resident("globals.levelHeader") ||
        !memory.is_resident("globals.cutsceneGroup"))
        return HookOutcome::go_on;
    const std::uint32_t header = memory.read_resident_u32("globals.levelHeader", 0);
    const std::uint32_t music = memory.member_offset("layout.levelHeader.music");
    // Read before retune_flight_level_music runs, so that the trace reports the value from before
    // the correction. The span of `music + 1` bytes reaches just past the music byte; a header
    // outside memory gives 0 here and does not stop the correction.
    const std::uint32_t previous = memory.contains(header, music + 1) ? memory.read_u8(header + music) : 0;
    const std::uint32_t level = memory.read_resident_u32("globals.currentLevel", 0);
    const std::uint32_t group = memory.read_resident_u32("globals.cutsceneGroup", 0);
    const bool fix = resolve_flight_fix(n.flight_music, level, group, call.session.replacements.bug_fixes_enabled);
    // False means that nothing was corrected, so neither the counter nor the trace moves.
    if (!retune_flight_level_music(memory, fix)) return HookOutcome::go_on;
    n.flight_tunes_corrected += 1;
    trace(call, "flight-music-correction",
          {call.session.progress().vi_retraces, level, group, previous, corrected_flight_tune});
    return HookOutcome::go_on;
}

}  // namespace

const console::RenderHookAddresses& zvk_us_r0_render_hooks() noexcept {
    // The values fill the members by position, so their order must follow the declaration of
    // RenderHookAddresses. Static storage keeps the returned reference valid after the call.
    static constexpr console::RenderHookAddresses hooks{
        "zvk-us-r0",   0x8004'4FAC, 0x8004'665C, 0x8004'3BB8, 0x8004'455C, 0x8004'9C30, 0x8004'9C34,
        0x8004'9C84,   0x8004'9D80, 0x800A'7D94, 0x800A'8D98, 0x8004'9F1C, 0x8004'9F24, 0x8004'9F30,
        0x8004'9F38,   0x8004'9F44, 0x8004'9F4C, 0x8004'A1B4, 0x8004'A1BC, 0x8004'A1C8, 0x8004'A1D0,
        0x8004'A1DC,   0x8004'A1E4, 0x8007'7614, 0x8007'7158, 0x8004'DA10, 0x8000'1248, 0x8000'3410,
        0x8006'FBF0,   0x8006'B9CC, 0x0170'015C, 0x0170'066C, 0x0170'06B0};
    return hooks;
}

// The chain and the session keep pointers to this object and its members, so it must stay at its
// address for as long as they are in use.
void NativeRoutines::attach() {
    guest_os::HookChain& chain = m_session.hooks;
    const auto add = [&](std::uint32_t test, std::uint32_t address, HookShape shape,
                         HookOutcome (*run)(void*, DispatchCall&)) {
        // An address of 0 stands for a routine this revision does not give, and no entry is added
        // for it.
        if (address != 0) chain.add(test, CallHook{address, false, shape, run, this});
    };
    add(hook_test::main_update, m_hooks.game_main_update, HookShape::edit, &latch_bug_fixes);
    add(hook_test::main_change_level, m_hooks.game_main_change_level, HookShape::edit, &drop_current_flight_music);
    add(hook_test::level_get_tune, m_hooks.game_level_get_tune, HookShape::replace, &select_flight_tune);
    add(hook_test::level_tune_play, m_hooks.game_level_tune_play, HookShape::edit, &retune_flight_level);
    m_session.call_steps.math = &m_math;
    m_session.replacements.collision = &m_collision;
    attach_native_collision();
    // The other attach tests the same address before it adds the camera's end step, so the two
    // parts are set up together or not at all.
    if (m_hooks.game_sinf != 0) m_session.call_steps.scopes = &m_camera;
    attach_cutscene();
    attach_day_night();
    // The native inflate after the maths leaves, before the OS services, and the pool's scans in
    // set D's routines; their routines' addresses are the revision's.
    if (std::string_view(m_hooks.revision_id) == zvk_us_r0_render_hooks().revision_id) {
        // The lambda captures nothing, so it converts to a plain function pointer; the object
        // comes back through `data`, which is the `this` given in the entry below.
        const auto inflate = [](void* data, DispatchCall& call) { return inflate_during_skip(natives_of(data), call); };
        m_session.steps.before_binding_lookup.add({inflate_routine_address, false, HookShape::replace, inflate, this});
        attach_cutscene_pool(*this);
    }
}

void NativeRoutines::attach(guest_os::GameCallPath& path) {
    attach_day_night(path);
    if (m_hooks.game_sinf == 0) return;
    const auto end_step = [](void* data, guest_os::TranslatedCall& call) {
        static_cast<CameraTrigScope*>(data)->step(call.dispatch.session, call.guest_address(), &call.ctx());
    };
    // The step receives the camera scope as its data, not the NativeRoutines object, which is why
    // the lambda casts to CameraTrigScope.
    path.after(guest_os::AfterCall::precise_camera_trig_end).add({end_step, &m_camera, 0});
}

}  // namespace zvk::game
