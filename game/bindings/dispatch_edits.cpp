/*
 * Changes guest registers and memory around chosen translated calls, and for one of them makes an
 * extra guest call. The attach methods register small forwarding functions on the call path, keyed
 * by guest address. Handlers that run before a call leave the entry registers or a flag in the
 * TranslatedCall, and the handlers after it read them back, so the two halves must stay paired.
 * Colour key edits are also kept on a stack shared by both halves. Most handlers do nothing when
 * the session has no timing record or RAM.
 */
#include "game/bindings/dispatch_edits.h"

#include <bit>

#include "game/bindings/bindings.h"
#include "game/bindings/live_mods.h"
#include "runtime/diagnostics/support_log.h"
#include "runtime/execution/execution.h"

namespace zvk::game {
namespace {

using guest_os::AfterCall;
using guest_os::BeforeCall;
using guest_os::GuestMemoryView;
using guest_os::host_order_words;

constexpr std::uint32_t sound_state_pointer = 0x800A'95AC;
constexpr std::uint32_t sound_callback = 0x8008'4468;
constexpr std::uint32_t sound_end_event = 0x0020'0000;

bool is_kseg(std::uint32_t address) noexcept {
    const std::uint32_t segment = address & 0xE000'0000u;
    return segment == 0x8000'0000u || segment == 0xA000'0000u;
}

// The path gets plain functions and an opaque pointer. That pointer is the DispatchEdits object
// itself, so the object must stay at its address while the path can still call it.
void edits_before(void* data, TranslatedCall& call) { static_cast<DispatchEdits*>(data)->before_call(call); }
void aim_save(void* data, TranslatedCall& call) { static_cast<DispatchEdits*>(data)->save_aim_camera_record(call); }
void aim_restore(void* data, TranslatedCall& call) { static_cast<DispatchEdits*>(data)->restore_aim_camera_record(call); }
void extra_light(void* data, TranslatedCall& call) { static_cast<DispatchEdits*>(data)->select_extra_light(call); }
void sound_end(void* data, TranslatedCall& call) { static_cast<DispatchEdits*>(data)->finish_sound_event(call); }
void run_speed(void* data, TranslatedCall& call) { static_cast<DispatchEdits*>(data)->double_run_speed(call); }
void light_keys_restore(void* data, TranslatedCall& call) { static_cast<DispatchEdits*>(data)->restore_light_keys(call); }

}  // namespace

std::uint8_t floor_video_delta_counter(bool enabled, std::uint8_t delta_time, std::uint8_t counter) noexcept {
    return enabled && delta_time == 3 && counter < 30 ? std::uint8_t{30} : counter;
}

bool complete_sound_end_event(const GuestMemoryView& view, zadezo_context& ctx, std::uint32_t a0,
                              std::uint32_t a1) noexcept {
    const auto word = [&](std::uint32_t address, std::uint32_t& out) { return guest_os::read_guest_word(view, address, out); };
    std::uint32_t state = 0;
    // A nonzero v0 means the routine found an event, so there is nothing to complete. The upper
    // limit leaves room for 88 bytes: 0x807FFFA8 + 88 is 0x80800000. The entry arguments must be
    // the channel record at +20 and the event at +44 of this same state.
    if (static_cast<std::uint32_t>(ctx.gpr[2]) != 0 || !word(sound_state_pointer, state) || (state & 3) != 0 ||
        state > 0x807F'FFA8u || a0 != state + 20 || a1 != state + 44)
        return false;
    std::uint32_t callback = 0, first = 0, second = 0;
    // Matching the pointer is not enough: the first two words at the callback's address are
    // compared too, so other code loaded there is refused.
    if (!word(state + 8, callback) || callback != sound_callback || !word(sound_callback, first) ||
        !word(sound_callback + 4, second) || first != 0x27BD'FFD0u || second != 0xAFBF'0014u)
        return false;
    std::uint32_t pending = 0, length = 0, channel = 0, channel_word = 0;
    // The length must be 1 to 65535. The channel pointer must be aligned and lie in 0x80000000 to
    // 0xBFFFFFFF; the word behind it is read just to show that the address is readable, and its
    // value is not used.
    if (!word(a0 + 8, pending) || pending != 0 || !word(a0 + 16, length) || length > 0xFFFF || (length & 0xFFFF) == 0 ||
        !word(a0, channel) || (channel & 3) != 0 || !is_kseg(channel) || !word(channel, channel_word))
        return false;
    std::uint32_t count = 0;
    if (!word(state + 76, count) || count < 1 || count > 1'000'000) return false;
    std::uint32_t event = 0, unused = 0;
    // As a signed number the event word must be -65536 to -1. The next three words are read and
    // discarded because the writes below ignore their results, so the whole 16 bytes are probed
    // before the first change.
    if (!word(a1, event) || event < 0xFFFF'0000u || !word(a1 + 4, unused) || !word(a1 + 8, unused) ||
        !word(a1 + 12, unused))
        return false;
    guest_os::write_guest_word(view, a1, sound_end_event);
    for (std::uint32_t i = 1; i < 4; ++i) guest_os::write_guest_word(view, a1 + 4 * i, 0);
    ctx.gpr[2] = count;
    return true;
}

// The three handlers added after a call rely on what before_call stored for the same address.
// Dropping an address from the loop would leave its later handler working on values that were not
// captured.
void DispatchEdits::attach(GameCallPath& path) {
    for (const std::uint32_t address :
         {guest_os::game_vi_frame_sync, game_light_set_object_light, audio_sound_next_event, game_light_prepare})
        path.before(BeforeCall::dispatch_edits).add({&edits_before, this, address});
    path.before(BeforeCall::dispatch_edits).add({&run_speed, this, overlay_sarn_movement_handler});
    path.after(AfterCall::light_key_restore).add({&light_keys_restore, this, game_light_prepare});
    path.after(AfterCall::extra_light_selection).add({&extra_light, this, game_light_set_object_light});
    path.after(AfterCall::sound_end_event).add({&sound_end, this, audio_sound_next_event});
}

void DispatchEdits::attach_aim_camera_record(GameCallPath& path, std::uint32_t routine, AimCameraGate gate) {
    if (routine == 0) return;
    // One gate serves the whole object, so attaching a second routine replaces the gate used for
    // the first.
    m_aim_gate = gate;
    // Only the camera movement call sets the aim-camera record, and each call gives it back its
    // entry values, so no other call needs to keep it.
    path.before(BeforeCall::dispatch_edits).add({&aim_save, this, routine});
    path.after(AfterCall::aim_camera_restore).add({&aim_restore, this, routine});
}

void DispatchEdits::save_aim_camera_record(TranslatedCall& call) {
    // The entry values are saved before the gate is consulted, because the restore runs whether or
    // not the gate armed the record. They live in the call itself, so nested calls each put back
    // their own.
    call.aim_actor_on_entry = aim_camera_call.aim_camera_call_actor;
    call.aim_stack_on_entry = aim_camera_call.aim_camera_call_stack;
    if (m_aim_gate.arms == nullptr) return;
    const zadezo_context& ctx = call.ctx();
    const auto a0 = static_cast<std::uint32_t>(ctx.gpr[4]);
    if (!m_aim_gate.arms(m_aim_gate.data, a0, static_cast<std::uint32_t>(ctx.gpr[5]))) return;
    aim_camera_call = {a0, static_cast<std::uint32_t>(ctx.gpr[29])};
}

void DispatchEdits::before_call(TranslatedCall& call) {
    const std::uint32_t address = call.guest_address();
    if (address == guest_os::game_vi_frame_sync) {
        execution::CpuTimingState* timing = m_session.timing;
        if (timing != nullptr && timing->budget_mode != 0 && native_recovery && timing->rdram != nullptr) {
            const GameMemoryContext memory({timing->rdram, execution::rdram_size}, true);
            const std::uint32_t at = memory.range_address("globals.gVideoDeltaCounter", 0, 1, 1);
            const std::uint8_t counter = memory.read_u8(at);
            const std::uint8_t floored =
                floor_video_delta_counter(true, memory.read_resident_u8("globals.gVideoDeltaTime", 0), counter);
            if (floored != counter) memory.write_u8(at, floored);
        }
    }
    if (address == game_light_prepare) {
        // Cleared first so that the early returns below leave 0, which tells restore_light_keys
        // that no edit was pushed for this call.
        call.edit_v0 = 0;
        execution::CpuTimingState* timing = m_session.timing;
        if (enhanced_shadows == nullptr || enhanced_shadows->load(std::memory_order_relaxed) != 1 || timing == nullptr ||
            timing->rdram == nullptr)
            return;
        const GameMemoryContext memory({timing->rdram, execution::rdram_size}, true);
        const LightKeyEdit edit =
            adjust_light_colour_keys(memory, call.dispatch.a(2), memory.read_resident_u32("globals.levelHeader", 0));
        if (edit.applied == 0) return;
        m_light_edits.push_back(edit);
        call.edit_v0 = 1;
        return;
    }
    // The callee may overwrite these registers, so their entry values are kept for the handlers
    // that run afterwards. For the light routine, v0 on entry is taken as the object's address.
    if (address == game_light_set_object_light || address == audio_sound_next_event) {
        const zadezo_context& ctx = call.ctx();
        call.edit_a0 = static_cast<std::uint32_t>(ctx.gpr[4]);
        call.edit_a1 = static_cast<std::uint32_t>(ctx.gpr[5]);
        call.edit_v0 = static_cast<std::uint32_t>(ctx.gpr[2]);
    }
}

void DispatchEdits::double_run_speed(TranslatedCall& call) {
    NavigationState* nav = navigation;
    execution::CpuTimingState* timing = m_session.timing;
    if (nav == nullptr || nav->navigation_enabled == 0 || nav->run_speed_enabled == 0 || timing == nullptr ||
        timing->rdram == nullptr)
        return;
    zadezo_context& ctx = call.ctx();
    const auto bits = static_cast<std::uint32_t>(ctx.gpr[6]);
    const float speed = std::bit_cast<float>(bits);
    float doubled = speed;
    try {
        const GameMemoryContext memory({timing->rdram, execution::rdram_size}, true);
        doubled = sarn_run_speed_2x(*nav, memory, static_cast<std::uint32_t>(ctx.gpr[4]),
                                    static_cast<std::uint32_t>(ctx.gpr[5]), speed);
    } catch (const GameMemoryError&) {
        return;  // a record out of RAM leaves the game's speed
    }
    const auto out = std::bit_cast<std::uint32_t>(doubled);
    if (out == bits) return;
    // A 32-bit value is held sign-extended in a 64-bit register: the bits 0xC0000000 of -2.0
    // become 0xFFFFFFFFC0000000.
    ctx.gpr[6] = static_cast<std::uint64_t>(std::int64_t{static_cast<std::int32_t>(out)});
    if (nav->run_speed_applied_count == 1) diagnostics::append_support_log(sarn_run_speed_applied);
}

void DispatchEdits::restore_aim_camera_record(const TranslatedCall& call) noexcept {
    aim_camera_call = {call.aim_actor_on_entry, call.aim_stack_on_entry};
}

void DispatchEdits::select_extra_light(const TranslatedCall& call) {
    if (!call.caller_section_is_overlay || call.caller_section_index != static_cast<std::int32_t>(extra_light_section_index))
        return;
    execution::CpuTimingState* timing = m_session.timing;
    if (timing == nullptr || timing->rdram == nullptr) return;
    const GameMemoryContext memory({timing->rdram, execution::rdram_size}, true);
    const std::uint32_t object = call.edit_v0;
    if (!memory.contains(object, 162)) return;
    const std::uint32_t light = memory.read_u32(object + 84);
    if (!memory.contains(light, 144) || light + 16 != call.edit_a0) return;
    const std::uint32_t header = memory.read_resident_u32("globals.levelHeader", 0);
    if (!memory.contains(header, 224) || memory.read_u8(header + 107) != 0) return;
    const auto sp = static_cast<std::uint32_t>(call.ctx().gpr[29]);
    // The lower limit keeps sp - 2048 from falling below 0x80000000. The extra call runs 1024
    // bytes beneath the interrupted stack: for sp 0x80100000 it starts at 0x800FFC00, with 1024
    // checked bytes left below that.
    if (sp < 0x8000'0800u || !memory.contains(sp - 2048, 2048)) return;
    const auto stack = static_cast<std::int32_t>(sp - 1024);
    guest_os::GuestCallClosure closure;
    closure.caller = &call.ctx();
    closure.stack_pointer = &stack;
    closure.view = {timing->rdram, execution::rdram_size, host_order_words};
    closure.session = &m_session;
    guest_os::call_guest_function(closure, game_light_select_nearby, object, light, 0, 0, 0, 0);
    extra_light_calls += 1;
}

void DispatchEdits::restore_light_keys(TranslatedCall& call) {
    if (call.edit_v0 == 0 || m_light_edits.empty()) return;
    const LightKeyEdit edit = m_light_edits.back();
    // The edit is popped before the RAM check, so the stack stays in step with the calls even when
    // nothing can be written back.
    m_light_edits.pop_back();
    execution::CpuTimingState* timing = m_session.timing;
    if (timing == nullptr || timing->rdram == nullptr) return;
    restore_light_colour_keys(GameMemoryContext({timing->rdram, execution::rdram_size}, true), edit);
    adjusted_lights += 1;
}

void DispatchEdits::finish_sound_event(TranslatedCall& call) {
    execution::CpuTimingState* timing = m_session.timing;
    if (timing == nullptr || timing->rdram == nullptr) return;
    const GuestMemoryView view{timing->rdram, execution::rdram_size, host_order_words};
    // The context supplies v0 as the routine left it, while a0 and a1 must be the saved entry
    // values.
    if (complete_sound_end_event(view, call.ctx(), call.edit_a0, call.edit_a1)) sound_end_completions += 1;
}

}  // namespace zvk::game
