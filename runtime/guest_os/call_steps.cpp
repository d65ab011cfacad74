/*
 * Runs the fixed per-call steps of the dispatcher at known guest addresses. One entry goes in
 * before the call's bookkeeping: it lets navigation act, traces and nudges the audio scheduler,
 * rewrites travel arguments and counts route events, then lets the call go on. The other goes in
 * before the binding lookup and may answer math, cartridge read and audio source calls natively.
 * Switches, counters and the port live in the session's `CallStepState`; arguments and results
 * pass through the guest registers and memory.
 */
#include "runtime/guest_os/call_steps.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <ostream>

#include "runtime/diagnostics/diagnostics.h"
#include "runtime/guest_os/dispatch_session.h"

namespace zvk::guest_os {
namespace {

namespace category = diagnostics::trap_category;
namespace r = game_routine;

// The countdown is the top byte of this word. The low 24 bits are other data, which a write has to
// keep.
constexpr std::uint32_t next_frame_countdown = 0x800A'38C8;
constexpr std::uint32_t audio_frame_count = 0x800A'06EC;
constexpr std::uint32_t audio_maximum_frames = 0x800F'2168;
constexpr std::uint32_t audio_minimum_frames = 0x800F'216C;
constexpr std::uint32_t audio_frame_queue_valid = 0x800F'1AFC;   // audio.frame_queue + 8
constexpr std::uint32_t audio_queue_mode = 0x800A'06DC;
constexpr std::uint32_t audio_scheduler = 0x800E'97A0;
constexpr std::uint32_t control_buttons = 0x800F'6DA0;
constexpr std::uint32_t control_pressed_buttons = 0x800F'6DA4;
constexpr std::uint32_t player_ports = 0x800F'B100;
constexpr std::uint32_t fire_button = 1u << 13;
constexpr std::uint32_t fixture_level = 214;
constexpr std::uint32_t default_destination = 294;
// A power of two, because the cartridge read step uses this value minus one as a bit mask.
constexpr std::uint32_t rom_total_every = 1'024;
constexpr std::string_view rom_api_active = "assets=native-rom-api-active";

CallStepState& steps_of(DispatchCall& call) noexcept { return call.session.call_steps; }

// Does nothing without a trace, but the caller has built the value list by then, so the arguments
// are evaluated on every call and must be valid with the trace off.
void record(DispatchSession& s, const char* event, std::vector<std::uint64_t> values) {
    if (s.gameplay_trace != nullptr) s.gameplay_trace->record(event, values);
}

// Empty when the guest address can't be read, which keeps a failed read apart from a word that
// holds 0.
std::optional<std::uint32_t> word_at(const DispatchCall& call, std::uint32_t address) noexcept {
    std::uint32_t value = 0;
    if (!read_guest_word(call.view(), address, value)) return std::nullopt;
    return value;
}

// `n` is the result of `snprintf`: the length the full line needs, or negative on an error. The
// caller's buffer must hold the whole line, because a cut line would still report its full length.
void write_trace_line(DispatchSession& s, const char* text, int n) {
    if (s.timing_trace == nullptr || n <= 0) return;
    s.timing_trace->write(text, n);
}

std::int64_t fixture_number(const std::string& text) noexcept {
    std::int64_t value = 0;
    const char* first = text.data();
    // `from_chars` takes no leading plus sign, so it is skipped here. Text that is no number, or
    // is too large, leaves 0, and anything after the digits is ignored: "294x" gives 294.
    if (!text.empty() && text[0] == '+') ++first;
    std::from_chars(first, text.data() + text.size(), value);
    return value;
}

// ---- Step 1 ----------------------------------------------------------------------------------

HookOutcome navigation_step(void*, DispatchCall& call) {
    CallStepState& st = steps_of(call);
    // The step goes on in every case, so navigation can act on a call but can't replace it.
    if (st.navigation == nullptr || !st.navigation->active()) return HookOutcome::go_on;
    if (call.guest_address == r::main_change_level || call.guest_address == r::control_player ||
        call.guest_address == r::squaddie_control)
        st.navigation->run(call);
    return HookOutcome::go_on;
}

// ---- Step 2 ----------------------------------------------------------------------------------

void audio_scheduler_record(DispatchCall& call) {
    DispatchSession& s = call.session;
    CallStepState& st = steps_of(call);
    // The environment switch is tested last, so a session without a trace or a monitor never looks
    // it up.
    if (s.gameplay_trace == nullptr || st.port == nullptr || !st.port->monitor_present() ||
        !audio_scheduler_diagnostic_enabled())
        return;
    const auto w0 = word_at(call, next_frame_countdown);
    const auto w1 = word_at(call, audio_frame_count);
    const auto w2 = word_at(call, audio_maximum_frames);
    const auto w3 = word_at(call, audio_minimum_frames);
    // These four words are required, and a failed read drops the whole record. The optional
    // sources below get substitutes instead: all ones for the audio register, 0 for the two queue
    // words.
    if (!w0 || !w1 || !w2 || !w3) return;
    const HostAudioTotals audio = st.port->host_audio();
    record(s, "audio-scheduler",
           {s.progress().vi_retraces, s.progress().controller_polls, call.guest_address, s.guest_clock(),
            st.port->ai_register(4).value_or(0xFFFF'FFFFu), st.port->ai_buffer_end(), *w0 >> 24, *w1, *w2, *w3,
            audio.total_queued_bytes, audio.consumed_bytes, call.a(3), word_at(call, audio_frame_queue_valid).value_or(0),
            word_at(call, audio_queue_mode).value_or(0), 0, s.rsp_tasks().active_type});
}

void ready_audio_task(DispatchCall& call) {
    DispatchSession& s = call.session;
    CallStepState& st = steps_of(call);
    const std::uint32_t a0 = call.a(0);
    const auto scheduler = word_at(call, audio_scheduler);
    // The global holds a pointer to the scheduler. A call with another first argument is left
    // alone, as the offsets below are read relative to that object.
    if (!scheduler || *scheduler != a0) return;
    const auto task = word_at(call, a0 + 0x2E4);
    const auto ready = word_at(call, a0 + 0x304);
    // Needs a task and a state word that is still 0. Once 1 has been written below, further calls
    // stop here until the game clears the word.
    if (!task || *task == 0 || !ready || *ready != 0) return;
    const auto task_type = word_at(call, *task + 16);
    const auto mode = word_at(call, audio_queue_mode);
    const auto frames = word_at(call, audio_frame_count);
    // The task must be of type 2, with queue mode 0 and a frame count of 2; an unreadable word
    // counts as a mismatch.
    if (!task_type || *task_type != 2 || !mode || *mode != 0 || !frames || *frames != 2) return;
    if (!write_guest_word(call.view(), a0 + 0x304, 1)) s.fail(category::audio, "ready-task-state", call.guest_address);
    const HostAudioTotals audio = st.port != nullptr ? st.port->host_audio() : HostAudioTotals{};
    record(s, "audio-ready-task", {s.progress().vi_retraces, s.guest_clock(), a0, *task, audio.total_queued_bytes,
                                   audio.consumed_bytes});
}

void audio_demand(DispatchCall& call) {
    DispatchSession& s = call.session;
    CallStepState& st = steps_of(call);
    if (st.port == nullptr) return;
    const HostAudioTotals audio = st.port->host_audio();
    // With no host playback the queue level says nothing about demand, so the game's own countdown
    // is left to run.
    if (!audio.playing) return;
    const auto w0 = word_at(call, next_frame_countdown);
    const auto w1 = word_at(call, audio_frame_count);
    const auto w2 = word_at(call, audio_queue_mode);
    const auto w3 = word_at(call, audio_frame_queue_valid);
    if (!w0 || !w1 || !w2 || !w3) return;
    // An unreadable status becomes all ones, which `audio_demand_countdown` refuses because bits
    // other than bit 30 are set.
    const std::uint32_t status = st.port->ai_register(12).value_or(0xFFFF'FFFFu);
    // Clamped rather than cut to 32 bits: a queue of exactly 4 GiB would otherwise turn into 0 and
    // look empty.
    const std::uint32_t queued = static_cast<std::uint32_t>(std::min<std::uint64_t>(audio.queued_bytes, 0xFFFF'FFFFu));
    const auto countdown = audio_demand_countdown(*w0, *w1, *w2, *w3, status, audio.rate, queued);
    if (!countdown) return;
    if (!write_guest_word(call.view(), next_frame_countdown, *countdown))
        s.fail(category::audio, "demand-countdown", call.guest_address);
    record(s, "audio-demand",
           {s.progress().vi_retraces, s.guest_clock(), audio.queued_bytes, audio_demand_threshold(audio.rate)});
}

HookOutcome audio_diagnostics(void*, DispatchCall& call) {
    const CallStepState& st = steps_of(call);
    // The parts that write guest memory need a nonzero budget mode as well as the playback switch.
    // The trace records don't depend on either.
    const bool native_audio = call.session.timing != nullptr && call.session.timing->budget_mode != 0 &&
                              st.native_audio_playback;
    switch (call.guest_address) {
    case r::sc_handle_retrace:
        // Recorded before the demand step, so the trace shows the countdown as the game left it,
        // not as shortened below.
        audio_scheduler_record(call);
        if (native_audio) audio_demand(call);
        break;
    case r::am_handle_frame_msg:
    case r::am_next_frame_count:
    case r::n_al_audio_frame:
        audio_scheduler_record(call);
        break;
    case r::sc_schedule:
        if (native_audio && (call.a(3) & 2u) != 0) ready_audio_task(call);
        break;
    default:
        break;
    }
    return HookOutcome::go_on;
}

// ---- Step 3 ----------------------------------------------------------------------------------

HookOutcome travel_fixture(void*, DispatchCall& call) {
    DispatchSession& s = call.session;
    const CallStepState& st = steps_of(call);
    if (call.guest_address != r::main_change_level || !st.timing_test_fixture) return HookOutcome::go_on;
    zadezo_context& ctx = *call.ctx;
    const std::uint64_t frames = s.progress().vi_frames;
    // Large enough for the longer line: 14 characters of name, 6 tabs, six numbers of up to 20
    // digits, a newline and the terminator make 142.
    char line[192];
    int n = std::snprintf(line, sizeof line,
                          "travel-request\t%" PRIu64 "\t%" PRIu64 "\t%" PRIu64 "\t%" PRIu64 "\t%" PRIu64 "\t%" PRIu64 "\n",
                          frames, ctx.gpr[4], ctx.gpr[5], ctx.gpr[6], ctx.gpr[7], ctx.gpr[31]);
    // Written before any register changes, so this line holds the game's own request and the later
    // one holds what replaced it.
    write_trace_line(s, line, n);
    const std::uint32_t level = call.a(0);
    // Level 127 gets only the new second argument and keeps its destination. Level 214 is
    // redirected as well: with no settings it goes on as level 294 with second argument 2 and the
    // other two arguments unchanged.
    if (level == 127 || level == fixture_level) ctx.gpr[5] = 2;
    if (level != fixture_level) return HookOutcome::go_on;
    std::uint32_t destination = default_destination;
    if (st.fixture_destination) {
        const std::int64_t value = fixture_number(*st.fixture_destination);
        // A number outside the 32-bit range becomes 0 instead of wrapping onto a listed level, so
        // "-1" ends in the failure below.
        destination = value >= 0 && value <= 0xFFFF'FFFF ? static_cast<std::uint32_t>(value) : 0;
    }
    switch (destination) {
    case 272: case 283: case 294: case 354: case 357: case 411: break;
    default: s.fail(category::diagnostic, "fixture-destination", call.guest_address);
    }
    ctx.gpr[4] = destination;
    // The cast keeps the sign across the 64-bit register: -1 becomes all ones.
    if (st.fixture_group) ctx.gpr[7] = static_cast<std::uint64_t>(fixture_number(*st.fixture_group));
    n = std::snprintf(line, sizeof line, "travel-fixture\t%" PRIu64 "\t%" PRIu32 "\t%" PRIu64 "\t%" PRIu64 "\t%" PRIu64 "\n",
                      frames, destination, ctx.gpr[5], ctx.gpr[6], ctx.gpr[7]);
    write_trace_line(s, line, n);
    return HookOutcome::go_on;
}

// ---- Step 4 ----------------------------------------------------------------------------------

void route_transition(DispatchCall& call, std::uint64_t count) {
    DispatchSession& s = call.session;
    record(s, "route-transition",
           {s.progress().vi_retraces, s.progress().controller_polls, call.guest_address, call.a(0), call.a(1), count});
}

// An unreadable button word counts as not pressed.
bool fire_bit(const DispatchCall& call, std::uint32_t address) noexcept {
    const auto w = word_at(call, address);
    return w && (*w & fire_button) != 0;
}

void rumble_request(DispatchCall& call) {
    DispatchSession& s = call.session;
    CallStepState& st = steps_of(call);
    // This condition covers the trace record alone; the request to host rumble below is made with
    // or without a trace.
    if (s.gameplay_trace != nullptr && s.game_memory != nullptr) {
        const GameMemory memory(*s.game_memory, call.rdram);
        const std::uint32_t a0 = call.a(0);
        record(s, "pc-rumble-request",
               {s.progress().vi_retraces, call.guest_address, a0, call.a(1), call.a(2),
                memory.read_resident_u8("globals.rumbleEnabled", 0), memory.read_resident_u8("globals.pauseActive", 0),
                a0 < 4 ? memory.read_u8(player_ports + a0) : 255u});
    }
    if (st.rumble != nullptr) st.rumble->request(call);
}

HookOutcome route_counters(void*, DispatchCall& call) {
    CallStepState& st = steps_of(call);
    RouteCounters& c = st.routes;
    switch (call.guest_address) {
    case r::control_player:
        c.player_control_calls += 1;
        // Kept beyond this call; each later player control call overwrites it.
        st.player_actor = call.a(0);
        break;
    case 0x8003'7550:
        c.weapon_update_calls += 1;
        // Held and newly pressed come from separate words, so a single update can add to all three
        // weapon counters.
        if (fire_bit(call, control_buttons)) c.weapon_fire_held_updates += 1;
        if (fire_bit(call, control_pressed_buttons)) c.weapon_fire_pressed_updates += 1;
        break;
    case 0x8003'8630: c.weapon_dummy_fire_calls += 1; break;
    case 0x8003'86B0: c.weapon_fire_calls += 1; break;
    case 0x8004'78A4: c.weapon_shot_calls += 1; break;
    case 0x8004'78E0: c.weapon_hit_calls += 1; break;
    case 0x8004'7868: c.enemy_kill_calls += 1; break;
    case 0x8001'63FC:
    case 0x8003'4BB0: c.collision_calls += 1; break;
    case 0x8006'3358: c.particle_update_calls += 1; break;
    case 0x8007'9890: c.cutscene_camera_calls += 1; break;
    // Incremented before it is passed, so the first level change is recorded with count 1.
    case r::main_change_level: route_transition(call, ++c.level_change_calls); break;
    case r::main_restart_after_death: route_transition(call, ++c.death_restart_calls); break;
    case 0x8007'E150: c.player_hit_check_calls += 1; break;
    case r::mrhints_control: record_watched_call(st, call.guest_address, *call.ctx); break;
    case 0x0200'2540: c.hints_talk_calls += 1; break;
    case 0x0070'0148: c.hinttext_start_calls += 1; break;
    case 0x0070'0D6C: c.hinttext_stop_calls += 1; break;
    case 0x0070'0D80: c.hinttext_active_calls += 1; break;
    case 0x0070'1CCC: c.hinttext_update_calls += 1; break;
    case 0x0070'070C: c.hinttext_advance_calls += 1; break;
    case 0x0070'16B4: c.hinttext_accept_calls += 1; break;
    case 0x8004'B3D8:
    case 0x8004'B29C:
    case 0x8004'B0F4:
    case 0x8004'B204: rumble_request(call); break;
    default: break;
    }
    return HookOutcome::go_on;
}

// ---- Step 6 ----------------------------------------------------------------------------------

std::optional<MathLeaf> math_leaf_of(std::uint32_t address) noexcept {
    switch (address) {
    case r::arctanf: return MathLeaf::arctan;
    case r::cosf: return MathLeaf::cos;
    case r::sinf: return MathLeaf::sin;
    case r::math_diff_angle: return MathLeaf::diff_angle;
    default: return std::nullopt;
    }
}

HookOutcome native_math_leaves(void*, DispatchCall& call) {
    DispatchSession& s = call.session;
    CallStepState& st = steps_of(call);
    const std::optional<MathLeaf> leaf = math_leaf_of(call.guest_address);
    // If any condition fails, the call goes on unchanged. Probe traces turn the native leaves off,
    // so with them on these calls take the ordinary path.
    if (!leaf || st.math == nullptr || !s.translated_os || st.probe_traces_on ||
        !native_budget_gate(s, *call.ctx, st.native_math_leaves))
        return HookOutcome::go_on;
    // A leaf may decline the call. The counters below have not moved by then, so they count
    // answered calls alone.
    if (!st.math->run(*leaf, call)) return HookOutcome::go_on;
    s.generated_calls += 1;
    switch (*leaf) {
    case MathLeaf::arctan: st.native_arctan_calls += 1; break;
    case MathLeaf::sin:
    case MathLeaf::cos:
        // Runs after the leaf has answered, and for sine and cosine alone.
        if (st.scopes != nullptr) st.scopes->camera_step_now(call);
        st.native_sin_cos_calls += 1;
        break;
    case MathLeaf::diff_angle: st.native_diff_angle_calls += 1; break;
    }
    return HookOutcome::call_performed;
}

// ---- Step 7 ----------------------------------------------------------------------------------

HookOutcome native_rom_read(void*, DispatchCall& call) {
    DispatchSession& s = call.session;
    CallStepState& st = steps_of(call);
    // Each condition must hold before the native read is tried; otherwise the game's own routine
    // handles the call. Nothing is counted or written on that path.
    if (call.guest_address != r::os_pi_start_dma || !s.translated_os || !st.native_rom_api || s.timing == nullptr ||
        s.timing->budget_mode == 0 || st.port == nullptr || !st.port->monitor_present() ||
        !st.port->native_rom_completion())
        return HookOutcome::go_on;
    const std::uint32_t sp = call.reg(29);
    PiDmaRequest request{call.a(0), call.a(1), call.a(2), call.a(3), 0, 0, 0, sp};
    // The MIPS convention passes four arguments in registers and reserves 16 bytes of stack for
    // them, so the fifth, sixth and seventh are at offsets 16, 20 and 24 from the stack pointer.
    const auto stack_word = [&](std::uint32_t offset, std::uint32_t& out) {
        const auto w = word_at(call, sp + offset);
        out = w.value_or(0);
        return w.has_value();
    };
    if (!stack_word(16, request.ram_address) || !stack_word(20, request.size) || !stack_word(24, request.return_queue))
        return HookOutcome::go_on;
    // The attempt comes before the counters, the budget change and the result register, so a
    // declined request leaves all of them as they were for the game's routine.
    if (!native_pi_start_dma(call.view(), st.image, os_pi_manager_address, request, st.port->pi_idle()))
        return HookOutcome::go_on;
    if (++st.rom_api_calls == 1) st.port->support_log(rom_api_active);
    st.rom_api_bytes += request.size;
    st.port->count_pi_dma();
    s.timing->budget_armed = 0;
    // Register 2 carries the result, and 0 is what the routine returns for an accepted request.
    call.ctx->gpr[2] = 0;
    // True for calls 1, 1'025, 2'049 and so on: the first read is reported at once, then one in
    // every 1'024. The values are running totals.
    if ((st.rom_api_calls & (rom_total_every - 1)) == 1)
        record(s, "native-rom-api-total",
               {s.progress().vi_retraces, s.progress().controller_polls, st.rom_api_calls, st.rom_api_bytes});
    return HookOutcome::call_performed;
}

// ---- Step 8 ----------------------------------------------------------------------------------

HookOutcome native_audio_source(void*, DispatchCall& call) {
    DispatchSession& s = call.session;
    CallStepState& st = steps_of(call);
    if (call.guest_address != game_source_cache.routine || !s.translated_os || !st.native_audio_source)
        return HookOutcome::go_on;
    const std::optional<SourceCacheAnswer> answer =
        native_source_cache_lookup(call.view(), game_source_cache, st.image, call.a(0), call.a(1));
    // Unlike the cartridge read, a lookup without an answer doesn't fall back to the game's
    // routine but is reported as a failure.
    if (!answer) s.fail(category::native_audio, "source-cache-contract", call.guest_address);
    call.ctx->gpr[2] = answer->ram_offset;
    const std::uint64_t before = st.audio_source_calls++;
    // Tests the count before the increment while the record shows the count after it, so records
    // appear at calls 1, 1'025, 2'049.
    if (before % 1'024 == 0)
        record(s, "native-audio-source", {s.progress().vi_retraces, st.audio_source_calls, call.a(0), call.a(1),
                                          answer->ram_offset});
    return HookOutcome::call_performed;
}

// Steps 1 to 4 in their order, behind one test of the address: most calls match none of them.
HookOutcome steps_before_bookkeeping(void*, DispatchCall& call) {
    // This list must contain every address that steps 1 to 4 test for. A case added to one of the
    // steps but not here is never reached.
    switch (call.guest_address) {
    case r::main_change_level: case r::control_player: case r::squaddie_control:
    case r::sc_handle_retrace: case r::am_handle_frame_msg: case r::am_next_frame_count: case r::n_al_audio_frame:
    case r::sc_schedule: case r::main_restart_after_death: case r::mrhints_control:
    case 0x8003'7550: case 0x8003'8630: case 0x8003'86B0: case 0x8004'78A4: case 0x8004'78E0: case 0x8004'7868:
    case 0x8001'63FC: case 0x8003'4BB0: case 0x8006'3358: case 0x8007'9890: case 0x8007'E150: case 0x0200'2540:
    case 0x0070'0148: case 0x0070'0D6C: case 0x0070'0D80: case 0x0070'1CCC: case 0x0070'070C: case 0x0070'16B4:
    case 0x8004'B3D8: case 0x8004'B29C: case 0x8004'B0F4: case 0x8004'B204:
        break;
    default:
        return HookOutcome::go_on;
    }
    // The order matters at a level change: the fixture edits the arguments before the route step
    // records them, so a redirected level 214 appears in `route-transition` as its new
    // destination. The first three results can be dropped because those steps return `go_on` on
    // every path.
    navigation_step(nullptr, call);
    audio_diagnostics(nullptr, call);
    travel_fixture(nullptr, call);
    return route_counters(nullptr, call);
}

// Steps 6 to 8: the native routines that may take the whole call.
HookOutcome steps_before_binding_lookup(void*, DispatchCall& call) {
    // Each address leads to one step, whose outcome is passed on: `call_performed` means the
    // result is already in the guest registers, `go_on` that the call still has to be made.
    switch (call.guest_address) {
    case r::arctanf: case r::cosf: case r::sinf: case r::math_diff_angle: return native_math_leaves(nullptr, call);
    case r::os_pi_start_dma: return native_rom_read(nullptr, call);
    case game_source_cache.routine: return native_audio_source(nullptr, call);
    default: return HookOutcome::go_on;
    }
}

}  // namespace

// Read once per process on first need.
bool audio_scheduler_diagnostic_enabled() noexcept {
    // The value is fixed at the first call, and later changes to the environment have no effect.
    // The text must be exactly "1"; "10" or "true" leave it off.
    static std::once_flag once;
    static bool enabled = false;
    std::call_once(once, [] {
        const char* v = std::getenv("ZVK_DIAGNOSTIC_AUDIO_SCHEDULER");
        enabled = v != nullptr && v[0] == '1' && v[1] == '\0';
    });
    return enabled;
}

void add_call_steps(CallSteps& steps) {
    // Registered as an edit because these steps may change arguments but never take the call; the
    // second entry can take it and is registered as a replacement.
    steps.before_bookkeeping.add({0, true, HookShape::edit, &steps_before_bookkeeping, nullptr});
    steps.before_binding_lookup.add({0, true, HookShape::replace, &steps_before_binding_lookup, nullptr});
}

// Null scopes open nothing, so a session without them pays for one test per call.
CallScopeGuard::CallScopeGuard(DispatchCall& call) : m_call(call), m_scopes(call.session.call_steps.scopes) {
    if (m_scopes != nullptr) m_scopes->open(call);
}

// The queue level in bytes below which more audio is wanted, in proportion to the rate: 32'000
// gives 10'880 and 48'000 gives 16'320. A rate outside the accepted range gives 0, which callers
// take as no demand. The largest product, 96'000 * 340, fits in 32 bits.
std::uint32_t audio_demand_threshold(std::uint32_t rate) noexcept {
    if (rate < 8'000 || rate > 96'000) return 0;
    return rate * 340 / 1'000;
}

std::optional<std::uint32_t> audio_demand_countdown(std::uint32_t countdown, std::uint32_t frame_count,
                                                    std::uint32_t queue_mode, std::uint32_t frame_queue_word,
                                                    std::uint32_t ai_status, std::uint32_t rate,
                                                    std::uint32_t queued) noexcept {
    // Shortens a countdown of 2 to 1 when the host queue runs low, and is empty when nothing
    // should change. With rate 32'000, 4'000 bytes queued, the frame conditions met and status 0,
    // 0x0200'1234 becomes 0x0100'1234.
    const std::uint32_t threshold = audio_demand_threshold(rate);
    if (threshold == 0 || queued >= threshold) return std::nullopt;
    // The top byte must be exactly 2. A countdown already at 1 or 0 is left alone, so repeated
    // calls don't lower it further.
    if (countdown < 0x0200'0000u || countdown > 0x02FF'FFFFu) return std::nullopt;
    if (frame_count != 2 || queue_mode != 0 || frame_queue_word != 0) return std::nullopt;
    // Bit 30 may be set or clear; any other status bit refuses the change.
    if ((ai_status & ~0x4000'0000u) != 0) return std::nullopt;
    return (countdown & 0xFF'FFFFu) | 0x0100'0000u;
}

void record_watched_call(CallStepState& state, std::uint32_t guest_address, const zadezo_context& ctx) noexcept {
    state.routes.hints_control_calls += 1;
    // Holds the latest watched call only: address and first argument are overwritten each time,
    // the argument cut to its low 32 bits.
    state.watched_address = guest_address;
    state.watched_a0 = static_cast<std::uint32_t>(ctx.gpr[4]);
}

}  // namespace zvk::guest_os
