// The modern camera's hooks in the session's hook chain: the camera update wrap (test 22) arms
// the camera step inputs around the game's camera update; inside it the orbit step (20) puts the
// desired camera point on an orbit around the player, the scenery step (21) keeps the camera out
// of the scenery with a side probe or, in the aim view, the boom, and the height push (18) is
// dropped while aiming. Apart from it, the aim ray (19) of the aiming camera-movement update
// reaches 180 units. Every failed condition lets the game's routine run unchanged.
#include <bit>
#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include "game/native/internal/hook_support.h"
#include "game/native/modern_camera.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/guest_os.h"

namespace zvk::game {
namespace {

using guest_os::CallHook;
using guest_os::DispatchCall;
using guest_os::HookOutcome;
using guest_os::HookShape;

constexpr std::uint32_t actor_bytes = 164, control_bytes = 1476, camera_bytes = 76;
// The game's update keeps its frame 240 bytes below the stack pointer it was entered with, so the
// word at frame + 240 is the first one above the frame. The orbit step reads that word, which is
// why it checks 240 + 4 = 244 bytes.
constexpr std::uint32_t frame_bytes = 164, orbit_frame_bytes = 244, frame_offset = 240;
// Two adjacent three-float points: 140 + 12 = 152 and 152 + 12 = 164, so a check of 164 frame
// bytes covers both.
constexpr std::uint32_t camera_point_offset = 140, focus_offset = 152;
constexpr std::uint32_t r_button = 0x10;

ModernCameraWork& work_of(void* data) noexcept { return *static_cast<ModernCameraWork*>(data); }

std::uint32_t bits(float v) noexcept { return std::bit_cast<std::uint32_t>(v); }

using detail::guards_match;

using detail::read_point;

// Stores the raw float bits as three consecutive guest words, 12 bytes in all. There is no range
// check here, so the address must have been checked by the caller.
void write_point(const DispatchCall& call, std::uint32_t address, const CameraPoint& p) {
    guest_os::write_guest_words3(call.view(), address, {bits(p[0]), bits(p[1]), bits(p[2])});
}

// Reads without a check of its own. The actor in the step state passed the 164-byte check of the
// update wrap before it was armed.
CameraPoint actor_position(const GameMemoryContext& m, std::uint32_t actor) { return read_point(m, actor + 12); }

/// The controlled camera's record when its 76 bytes are in RAM, else 0.
std::uint32_t controlled_camera(const GameMemoryContext& m) {
    // The pointer is read after its global is known to be resident, and the record must fit whole,
    // because callers read the point at +12 and access the yaw and pitch halfwords without another
    // check.
    if (!m.is_resident("globals.controlledCamera")) return 0;
    const std::uint32_t camera = m.read_resident_u32("globals.controlledCamera", 0);
    return m.contains(camera, camera_bytes) ? camera : 0;
}

std::uint16_t member(const GameMemoryContext& m, const char* name, std::uint16_t fallback) {
    return detail::member_or(m, name, fallback);
}

// A result of no_port or above means the actor has no player slot. Code that indexes an array by
// the slot must rule that out first.
std::uint32_t slot_of(const ModernControlSession& s, std::uint32_t actor) { return player_slot_of_actor(s, actor); }

/// Clears the camera step inputs and the look delta when the wrapped update ends, however it ends.
struct StepInputs {
    ModernCameraState& state;
    // A non-zero actor is the armed flag: the height push, orbit and scenery hooks do nothing
    // while it is 0. The frame is the stack pointer value by which the steps recognise calls made
    // by the update itself.
    StepInputs(ModernCameraState& s, std::uint32_t actor, std::uint32_t control, std::uint32_t frame) : state(s) {
        state.actor = actor;
        state.control = control;
        state.frame = frame;
    }
    // The frame time and the last camera point stay behind in the state. The wrap sets the one and
    // invalidates the other before each run, so nothing may rely on them between updates.
    ~StepInputs() {
        state.actor = state.control = state.frame = 0;
        state.look = {};
    }
    // A copy would clear the shared inputs when it died, while the update was still running.
    StepInputs(const StepInputs&) = delete;
    StepInputs& operator=(const StepInputs&) = delete;
};

using detail::run_translated;

// ---- Test 22: the camera update wrap --------------------------------------------------------

HookOutcome wrap_camera_update(void* data, DispatchCall& call) {
    ModernCameraWork& w = work_of(data);
    ModernCameraState& st = w.state;
    // An actor already armed means this call came from within a wrapped update. Wrapping it again
    // would let the inner StepInputs clear the outer one's inputs too early.
    if (st.actor != 0 || !w.permits_modern_input(w.data)) return HookOutcome::go_on;
    ModernControlSession s = w.session(w.data);
    if (s.master_switch == 0 || s.cameras == nullptr) return HookOutcome::go_on;
    const GameMemoryContext m = detail::memory_of(call);
    const std::uint32_t a0 = call.a(0), a1 = call.a(1);
    // Both records are checked whole before a member of either is read.
    if (!m.contains(a1, control_bytes) || !m.contains(a0, actor_bytes)) return HookOutcome::go_on;
    const ModernLayout l = s.layout != nullptr ? *s.layout : resolve_modern_layout(m);
    // The actor's own control pointer must name the block in a1, otherwise the two arguments do
    // not belong together and the modern rules are not applied.
    if (m.read_u32(a0 + l.actor_control) != a1) return HookOutcome::go_on;
    if (!guards_match(m, {"guard.game.controlUpdateCamera.entry0", "guard.game.controlUpdateCamera.entry4"}))
        return HookOutcome::go_on;
    if (!m.is_player_unlocked(a0) && !modern_movement_applies(s, a0)) return HookOutcome::go_on;
    if (m.read_resident_u8("globals.pauseActive", 0) != 0 || m.is_static_camera_active(a0)) return HookOutcome::go_on;
    const std::uint32_t slot = slot_of(s, a0);
    if (slot >= no_port || s.input.pads[slot].connected == 0) return HookOutcome::go_on;

    // While aiming, the record's yaw and pitch steer the camera; otherwise the look delta does.
    // The flag also decides below whether a takeover stops the modern camera.
    const bool aim = is_modern_aim_active(s, slot, a0);
    ModernCameraRecord& record = (*s.cameras)[slot];
    const std::uint32_t movement = m.read_u8(a1 + l.movement);
    const bool use = modern_movement_applies(s, a0) || modern_air_movement_applies(s, a0) ||
                     (aim && record.shoulder_transition == 0) ||
                     flag_clear_or_mode_3_or_4((s.input.pads[slot].flags & r_button) != 0, movement);
    const ModernInputFrame& frame = s.input.frames[slot];
    const std::uint8_t source = frame.look_source;
    if ((source != 3 && source != 4 && source != 5) || !use || (s.input.takeover != 0 && !aim)) {
        // Marking the orbit inactive makes the next orbit step take its angles afresh from the
        // game's camera, instead of jumping back to a direction from before the gap.
        st.orbits[slot].active = 0;
        return HookOutcome::go_on;
    }
    // Looked up before the mouse delta is marked as consumed, so a failed lookup leaves the
    // session's input as it was.
    const GuestFunction update = ::lookup_guest_function(call.guest_address);
    if (update == nullptr) return HookOutcome::go_on;
    LookDelta delta{frame.look_x, frame.look_y};
    if (source == look_source::mouse_keyboard && s.mouse_delta_consumed != nullptr) {
        // The first update that finds the flag clear takes the mouse movement and sets it. While
        // it stays set, further updates get a zero delta, so one movement cannot turn the camera
        // twice.
        std::uint8_t& consumed = (*s.mouse_delta_consumed)[slot];
        if (consumed != 0) delta = {};
        consumed = 1;
    }
    if (s.aim_maths != nullptr) (*s.aim_maths)[slot].zoom_divider = {};
    // The third argument is a float passed in an integer register, so its bits are reinterpreted,
    // not converted.
    const float frame_time = std::bit_cast<float>(call.a(2));
    const std::uint64_t poll = s.poll_count;
    {
        // Lives until the end of this block, which spans the game's whole update. The hooks that
        // fire inside it read the inputs set here.
        const StepInputs inputs(st, a0, a1, call.reg(29) - frame_offset);
        st.frame_time = frame_time;
        // If the scenery step does not take part in this update, the flag stays false and a point
        // from an earlier update is not written to the camera.
        st.last_valid = false;
        if (aim) {
            // The orbit step takes its angles from the camera record while aiming, so a look delta
            // here would have no part in the direction.
            st.look = {};
            const std::uint32_t camera = controlled_camera(m);
            if (camera != 0) {
                // Read before the update runs, because the update moves the camera and the
                // smoothing needs the point it starts from.
                const CameraPoint at = read_point(m, camera + 12);
                if (capture_camera_smoothing(record, at))
                    detail::trace(call, "pc-aim-return-start", {poll, a0, bits(at[0]), bits(at[1]), bits(at[2])});
            }
            run_translated(update, call);
            // Read again, since the update may have changed which camera is controlled, and a
            // stale address must not be written to.
            const std::uint32_t after = controlled_camera(m);
            if (st.last_valid && after != 0) {
                // The point the scenery step settled on replaces the one the update left in the
                // camera record.
                write_point(call, after + 12, st.last_point);
                // The cast keeps the low 16 bits: a record yaw of 0x1000 gives 0x7000, and -0x1000
                // gives 0x9000. step_orbit forms the same angle as -yaw - 0x8000, so the two
                // expressions must be changed together.
                const auto yaw = static_cast<std::uint16_t>(0x8000 - record.yaw);
                const auto pitch = static_cast<std::uint16_t>(record.pitch);
                m.write_u16(after + member(m, "layout.camera.yaw", 0), yaw);
                m.write_u16(after + member(m, "layout.camera.pitch", 2), pitch);
                detail::trace(call, "pc-shoulder-camera",
                              {poll, slot, yaw, pitch, m.read_u32(after + 12), m.read_u32(after + 16),
                               m.read_u32(after + 20)});
            }
        } else {
            // Stick look goes through an accumulator kept for each slot. Other sources, and a
            // controller without that accumulator, are scaled directly by the frame time.
            if (source == look_source::controller && s.stick_look != nullptr)
                delta = accumulate_stick_look((*s.stick_look)[slot], delta, frame_time, a0);
            else
                delta = scale_look_delta(source, delta, frame_time);
            // Must be set before the update runs, because the orbit step reads it during that run.
            st.look = delta;
            run_translated(update, call);
        }
        detail::trace(call, "pc-camera-context",
                      {poll, a0, m.read_u8(a1 + l.movement), m.read_u16(a0 + m.member_offset("layout.actor.type")),
                       m.read_u32(a1 + l.forward_velocity),
                       m.read_u32(a1 + member(m, "layout.playerControl.verticalVelocity", 8)),
                       m.read_u32(a1 + l.side_velocity)});
    }
    // The update has already run above, so the chain must not run it a second time.
    return HookOutcome::call_performed;
}

// ---- Test 20: the orbit step at game.levelGetCamera ------------------------------------------

HookOutcome orbit_step(void* data, DispatchCall& call) {
    ModernCameraWork& w = work_of(data);
    ModernCameraState& st = w.state;
    const std::uint32_t sp = call.reg(29);
    // An equal stack pointer means the call was made from the update's own frame and not from a
    // function deeper down.
    if (st.actor == 0 || sp != st.frame) return HookOutcome::go_on;
    const ModernControlSession s = w.session(w.data);
    const GameMemoryContext m = detail::memory_of(call);
    // The word just above the frame must hold the armed actor. This confirms that the stack really
    // has the layout the offsets below assume.
    if (!m.contains(sp, orbit_frame_bytes) || m.read_u32(sp + frame_offset) != st.actor) return HookOutcome::go_on;
    const std::uint32_t slot = slot_of(s, st.actor);
    // The return address singles out one call site. A MIPS call returns to its own address plus 8,
    // past the jump and its delay slot.
    if (slot >= no_port || !guards_match(m, {"native.camera_surface_call"}) ||
        call.ra() != m.instruction_address("native.camera_surface_call") + 8)
        return HookOutcome::go_on;
    const std::uint32_t camera = controlled_camera(m);
    if (camera == 0) return HookOutcome::go_on;
    const CameraPoint body = actor_position(m, st.actor);
    const bool aim = is_modern_aim_active(s, slot, st.actor);
    OrbitInput in;
    // The centre of the orbit lies 40 units above the actor's position.
    in.head = {body[0], body[1] + 40.0f, body[2]};
    in.desired = read_point(m, sp + camera_point_offset);
    // Read as a signed 16-bit angle, so 0xF000 becomes -4096. This is the range step_orbit stores.
    in.camera_yaw = static_cast<std::int16_t>(m.read_u16(camera + member(m, "layout.camera.yaw", 0)));
    in.actor = st.actor;
    in.poll = s.poll_count;
    in.aim = aim;
    in.look = st.look;
    if (aim && s.cameras != nullptr) {
        in.aim_yaw = (*s.cameras)[slot].yaw;
        in.aim_pitch = (*s.cameras)[slot].pitch;
    }
    const OrbitPoint orbit = step_orbit(st.orbits[slot], in);
    // Nothing has been written yet, so the game's own desired point stands when the orbit is
    // refused.
    if (!orbit.orbits) return HookOutcome::go_on;
    CameraPoint point = orbit.point;
    if (aim && s.cameras != nullptr) {
        ModernCameraRecord& record = (*s.cameras)[slot];
        // Taken before the smoothing call, which can end the smoothing. The trace thus also covers
        // the step on which it ends, with 0 as its last value.
        const bool smoothing = record.smoothing_active != 0;
        // A frame time of 2.0 becomes about 0.033 here. The boom in the scenery step is given the
        // same scale.
        point = smooth_camera_position(record, orbit.point, st.frame_time / 60.0f);
        if (smoothing)
            detail::trace(call, "pc-aim-return",
                          {s.poll_count, st.actor, bits(st.frame_time), bits(point[0]), bits(point[1]), bits(point[2]),
                           bits(orbit.point[0]), bits(orbit.point[1]), bits(orbit.point[2]),
                           record.smoothing_active != 0 ? 1u : 0u});
    }
    // The scenery step reads its desired point from this same frame slot, so the result reaches it
    // through guest memory and not through the state.
    write_point(call, sp + camera_point_offset, point);
    detail::trace(call, "pc-orbit",
                  {s.poll_count, call.session.progress().vi_retraces, slot, static_cast<std::uint16_t>(orbit.yaw),
                   static_cast<std::uint16_t>(orbit.pitch), bits(orbit.distance),
                   static_cast<std::uint32_t>(st.look.x), static_cast<std::uint32_t>(st.look.y)});
    return HookOutcome::go_on;
}

// ---- Test 18: the camera height push ----------------------------------------------------------

HookOutcome drop_camera_height_push(void* data, DispatchCall& call) {
    ModernCameraWork& w = work_of(data);
    const ModernCameraState& st = w.state;
    // Movements of other actors, and those outside a wrapped update, keep the game's behaviour.
    if (st.actor == 0 || call.a(0) != st.actor) return HookOutcome::go_on;
    const GameMemoryContext m = detail::memory_of(call);
    // The row is looked up first so that its address is not asked for when it is absent. Unlike
    // the orbit step's, this address is already the return point and takes no + 8.
    if (m.instruction_row("native.camera_height_return") == nullptr ||
        call.ra() != m.instruction_address("native.camera_height_return") ||
        !guards_match(m, {"native.camera_height_call"}))
        return HookOutcome::go_on;
    const ModernControlSession s = w.session(w.data);
    const std::uint32_t slot = slot_of(s, st.actor);
    if (!is_modern_aim_active(s, slot, st.actor)) return HookOutcome::go_on;
    detail::trace(call, "pc-camera-push-suppressed", {s.poll_count, st.actor, call.a(1), call.a(2), call.a(3)});
    // Reporting the call as performed without running the routine is what drops the push.
    return HookOutcome::call_performed;
}

// ---- Test 19: the aim ray at game.trackNearestIntersection ------------------------------------

constexpr std::uint64_t aim_ray_reach = 512;   // the deepest the camera-movement update's callees sit

float length_between(const CameraPoint& a, const CameraPoint& b) noexcept { return std::sqrt(distance_squared(a, b)); }

HookOutcome lengthen_aim_ray(void* data, DispatchCall& call) {
    const ModernCameraWork& w = work_of(data);
    const AimCameraCallRecord& record = *w.aim_call;
    // The record belongs to the aiming camera-movement update. An actor of 0 there means there is
    // no call to extend.
    const std::uint32_t actor = record.aim_camera_call_actor;
    if (actor == 0 || call.a(0) != actor) return HookOutcome::go_on;
    // The ray's two points lie in the frames between the update's stack pointer and this call's.
    const std::uint64_t sp = call.reg(29), top = record.aim_camera_call_stack;
    const std::uint32_t origin = call.a(1), end = call.a(2);
    // Both points are overwritten or read as separate stack variables, so the same address for
    // both is refused. The stack span is tested before the subtraction so that it cannot wrap.
    if (top < sp || top - sp > aim_ray_reach || origin == end) return HookOutcome::go_on;
    // Each point must lie at least 32 bytes above this call's stack pointer and end at or below
    // the update's. With sp 0x1000 and top 0x1100 it may start from 0x1020 to 0x10F4. The 64-bit
    // sums cannot wrap.
    for (const std::uint64_t point : {std::uint64_t{origin}, std::uint64_t{end}})
        if (point < sp + 32 || point + 12 > top) return HookOutcome::go_on;
    const GameMemoryContext m = detail::memory_of(call);
    if (!m.contains(origin, 12) || !m.contains(end, 12) ||
        !guards_match(m, {"guard.game.trackNearestIntersection.entry0", "guard.game.trackNearestIntersection.entry4"}))
        return HookOutcome::go_on;
    const ModernControlSession s = w.session(w.data);
    const std::uint32_t slot = slot_of(s, actor);
    if (slot >= no_port || s.cameras == nullptr || !is_manual_aim_ready(s, slot, actor) ||
        (*s.cameras)[slot].shoulder_transition == 0)
        return HookOutcome::go_on;
    const CameraPoint from = read_point(m, origin), to = read_point(m, end);
    const bool sniper = m.selected_weapon(actor) == 7;   // the scope keeps the game's reach
    const CameraPoint longer = extend_probe_180(from, to, s.combat_transparency[slot] != 0, sniper);
    // Only the end point is replaced, and the outcome lets the game's query run on the longer ray.
    write_point(call, end, longer);
    detail::trace(call, "pc-combat-camera-request",
                  {s.poll_count, actor, bits(length_between(from, to)), bits(length_between(from, longer))});
    return HookOutcome::go_on;
}

// ---- Test 21: the scenery step at game.controlCameraSceneryCollision -------------------------

std::uint64_t sign_extend(std::uint32_t v) noexcept {
    // A 32-bit value sits sign-extended in a 64-bit MIPS register, so 0x80001000 must become
    // 0xFFFFFFFF80001000. Going through int32 first produces the upper bits.
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(v)));
}

/// One scenery step: the game's routine re-run on candidate points from the registers it was
/// first entered with, and the height clearance over a track index built on first use.
class SceneryStep {
public:
    // The call, the memory context and the entry registers are held by reference, so all three
    // must outlive the step, and the entry snapshot must not change while probes run.
    SceneryStep(DispatchCall& call, const GameMemoryContext& m, GuestFunction collision, const zadezo_context& entry,
                const CameraPoint& focus, std::uint64_t poll)
        : m_call(call), m_memory(m), m_collision(collision), m_entry(entry), m_focus(focus), m_poll(poll) {}

    /// a1 as the routine was entered: the probes' segment queries change the live a1.
    std::uint32_t camera_address() const noexcept { return static_cast<std::uint32_t>(m_entry.gpr[5]); }

    /// The game's routine again, for the point now at a1.
    CameraPoint rerun() {
        // Restoring the whole snapshot removes what earlier runs and segment queries left in the
        // registers. The routine moves the point in place, so the result is read from the address
        // it was given.
        const std::uint32_t camera = static_cast<std::uint32_t>(m_entry.gpr[5]);
        *m_call.ctx = m_entry;
        m_collision(m_call.rdram, m_call.ctx);
        return read_point(m_memory, camera);
    }
    /// Lets the probes run the routine's bounds-checked tree over a copy of RAM, so that the
    /// game's own RAM and registers never see a candidate point.
    void permit_sandbox(SandboxedSceneryRun run, std::vector<std::uint8_t>& shadow) noexcept {
        // The buffer belongs to the camera state, so its storage can be reused by later steps
        // while each step still makes its own copy of RAM.
        m_sandbox_run = run;
        m_shadow = &shadow;
    }
    std::uint64_t sandboxed_runs() const noexcept { return m_sandboxed_runs; }

    /// The routine's result for `point`: in the sandbox while it holds, else live with `point`
    /// at a1 and the routine run from the entry registers.
    CameraPoint probe(const CameraPoint& point) {
        const std::uint32_t camera = static_cast<std::uint32_t>(m_entry.gpr[5]);
        if (m_sandbox_run != nullptr) {
            // Both paths pass through the height clearance, so a candidate gets the same treatment
            // wherever the routine ran.
            if (const auto result = sandboxed_probe(camera, point)) return clear_height_move(point, *result);
            m_sandbox_run = nullptr;   // one trap and the rest of the step probes live
        }
        write_point(m_call, camera, point);
        return clear_height_move(point, rerun());
    }
    /// A purely vertical push keeps `from` while it is clear of the scenery by 16 units and in
    /// sight of the focus.
    CameraPoint clear_height_move(const CameraPoint& from, const CameraPoint& to) {
        if (!is_vertical_push(from, to)) return to;
        // Building the index waits for the first vertical push; a step without one does not pay
        // for it.
        if (!m_index_built) {
            m_index = TrackBlockIndex(m_memory);
            m_index_built = true;
        }
        if (!clear_for_height(m_index, m_focus, from)) return to;
        detail::trace(m_call, "pc-camera-height-clear", {m_poll, bits(from[0]), bits(from[1]), bits(from[2]), bits(to[1])});
        return from;
    }

private:
    std::optional<CameraPoint> sandboxed_probe(std::uint32_t camera, const CameraPoint& point) {
        std::vector<std::uint8_t>& shadow = *m_shadow;
        const guest_os::GuestMemoryView live = m_call.view();
        // RAM is copied once for each step, on its first sandboxed probe. Later probes write their
        // point over the previous one in that copy.
        if (!m_shadow_copied) {
            shadow.assign(live.base, live.base + live.size);
            m_shadow_copied = true;
        }
        guest_os::write_guest_words3({shadow.data(), shadow.size(), guest_os::host_order_words}, camera,
                                     {bits(point[0]), bits(point[1]), bits(point[2])});
        const GameMemoryContext copy({shadow.data(), shadow.size()}, true);
        zadezo_context registers = m_entry;
        // The camera tree has no optional callee to withhold.
        if (m_sandbox_run(shadow.data(), shadow.size(), &registers, 1) == 0) return std::nullopt;
        // Counts completed runs; a return of 0 has already left the function and sends the caller
        // to the live path.
        m_sandboxed_runs += 1;
        return read_point(copy, camera);
    }

    DispatchCall& m_call;
    const GameMemoryContext& m_memory;
    GuestFunction m_collision;
    const zadezo_context& m_entry;
    CameraPoint m_focus;
    std::uint64_t m_poll;
    TrackBlockIndex m_index;
    bool m_index_built = false;
    SandboxedSceneryRun m_sandbox_run = nullptr;
    std::vector<std::uint8_t>* m_shadow = nullptr;
    bool m_shadow_copied = false;
    std::uint64_t m_sandboxed_runs = 0;
};

// Adapts the step to the plain function pointer the boom follow calls. data must be the
// SceneryStep given along with it, and the probe may still run in the sandbox.
CameraPoint live_probe(void* data, const CameraPoint& point) { return static_cast<SceneryStep*>(data)->probe(point); }

/// The chase camera: side probes around the player with the game's segment query, at most two
/// passes, each ending in one more run of the game's routine.
CameraPoint probe_beside_player(DispatchCall& call, const GameMemoryContext& m, const ModernCameraWork& w,
                                SceneryStep& step, const zadezo_context& entry, const CameraPoint& focus,
                                CameraPoint p, std::uint64_t poll, std::uint64_t& probes) {
    const ModernCameraState& st = w.state;
    const std::uint32_t query = w.routines->track_nearest_intersection;
    const GuestFunction segment_query = query != 0 ? ::lookup_guest_function(query) : nullptr;
    // The query needs stack space below the frame. The lower bound of 0x80000400 keeps frame -
    // 1024 from falling under 0x80000000, and the whole kilobyte must be RAM.
    if (segment_query == nullptr || st.frame < 0x8000'0400u || !m.contains(st.frame - 1024, 1024) ||
        !guards_match(m, {"guard.game.trackNearestIntersection.entry0", "guard.game.trackNearestIntersection.entry4"}))
        return p;
    const CameraPoint body = actor_position(m, st.actor);
    const CameraPoint origin{body[0], body[1] + 8.0f, body[2]};
    const TrackBlockIndex index(m);
    // The scratch area is the 128 bytes just below the live frame: arguments at +16 and +20, the
    // two segment ends at +32 and +48, the result at +64. The query's own stack grows down from
    // its start.
    const std::uint32_t scratch = st.frame - 128;
    for (std::uint32_t pass = 0; pass < 2; ++pass) {
        // Starting from the present point means a probe must bring the camera closer to the focus
        // to change anything.
        CameraPoint best = p, hit{};
        for (const CameraPoint& q : camera_side_probes(origin, p)) {
            // The index test spares a run of the game's query when it finds no scenery between the
            // side point and the camera.
            if (!segment_blocked_by_scenery(index, q, p)) continue;
            write_point(call, scratch + 32, q);
            write_point(call, scratch + 48, p);
            // The fifth and sixth arguments of a MIPS O32 call are passed on the stack, at sp + 16
            // and sp + 20.
            guest_os::write_guest_word(call.view(), scratch + 16, 0);
            guest_os::write_guest_word(call.view(), scratch + 20, 0);
            *call.ctx = entry;
            // Set after the entry registers are restored, which would otherwise put back the old
            // stack pointer and arguments. Registers 4 to 7 carry the first four arguments.
            call.ctx->gpr[29] = sign_extend(scratch);
            call.ctx->gpr[4] = 0;
            call.ctx->gpr[5] = sign_extend(scratch + 32);
            call.ctx->gpr[6] = sign_extend(scratch + 48);
            call.ctx->gpr[7] = sign_extend(scratch + 64);
            probes += 1;
            segment_query(call.rdram, call.ctx);
            // Register 2 holds the return value. On 0 the result area is not read, as it may hold
            // the hit of an earlier probe.
            if (static_cast<std::uint32_t>(call.ctx->gpr[2]) == 0) continue;
            // The hit point starts one word into the result area: 64 + 4 = 68.
            const CameraPoint h = read_point(m, scratch + 68);
            const CameraPoint pulled = camera_collision_pullback(focus, p, q, h);
            if (distance_squared(focus, pulled) < distance_squared(focus, best)) {
                best = pulled;
                hit = h;
            }
        }
        // With no probe pulling the camera in, another pass would test the same points again.
        if (best == p) break;
        // A pulled point may itself lie badly against the scenery, so the game's routine checks it
        // once more before the next pass starts from the outcome.
        write_point(call, step.camera_address(), best);
        p = camera_target_pullin(focus, best, step.rerun());
        detail::trace(call, "pc-camera-body",
                      {poll, pass, bits(hit[0]), bits(hit[1]), bits(hit[2]), bits(p[0]), bits(p[1]), bits(p[2])});
    }
    return p;
}

/// The guest COUNT clock, the steady clock and the retired instructions at a point of the step.
struct WorkClock {
    std::uint64_t guest = 0;
    std::int64_t ns = 0;
    std::uint64_t retired = 0;
};
WorkClock work_clock(DispatchCall& call) {
    WorkClock c;
    // Without a timing record both guest counters stay 0, and so do the differences traced from
    // them.
    if (call.session.timing != nullptr) {
        c.guest = call.session.timing->clock;
        c.retired = call.session.timing->retired;
    }
    // The host clock is read only while a trace is being recorded, since nothing else uses the
    // value.
    if (call.session.gameplay_trace != nullptr && call.session.gameplay_trace->recording())
        c.ns = call.session.clock().now_ns();
    return c;
}

HookOutcome run_camera_scenery_step(void* data, DispatchCall& call) {
    ModernCameraWork& w = work_of(data);
    ModernCameraState& st = w.state;
    const std::uint32_t frame = st.frame;
    if (st.actor == 0 || call.reg(29) != frame) return HookOutcome::go_on;
    // The two pointers identify the call: for a frame at 0x80100000, a0 must be 0x80100098 and a1
    // 0x8010008C.
    if (call.a(0) != frame + focus_offset || call.a(1) != frame + camera_point_offset) return HookOutcome::go_on;
    const GameMemoryContext m = detail::memory_of(call);
    if (!m.contains(frame, frame_bytes) ||
        !guards_match(m, {"guard.game.controlCameraSceneryCollision.entry0",
                          "guard.game.controlCameraSceneryCollision.entry4"}))
        return HookOutcome::go_on;
    const GuestFunction collision = ::lookup_guest_function(call.guest_address);
    if (collision == nullptr) return HookOutcome::go_on;
    const ModernControlSession s = w.session(w.data);
    const std::uint64_t poll = s.poll_count;
    const std::uint32_t camera = call.a(1);
    const CameraPoint focus = read_point(m, call.a(0));
    // Read before the routine runs, because the routine overwrites this point with its result.
    const CameraPoint desired = read_point(m, camera);
    // Every later run of the routine starts from this copy, so it must be taken before the first
    // one.
    const zadezo_context entry = *call.ctx;
    const WorkClock start = work_clock(call);
    collision(call.rdram, call.ctx);
    const WorkClock first = work_clock(call);
    // Kept apart from the entry registers: probes start from those, while the caller gets these
    // back.
    const zadezo_context after = *call.ctx;
    std::uint64_t probes = 0;
    const CameraPoint game = read_point(m, camera);
    // This is the chase camera's starting point. The aim branch replaces it with the boom's
    // result.
    CameraPoint p = camera_target_pullin(focus, desired, game);
    SceneryStep step(call, m, collision, entry, focus, poll);
    const std::uint32_t slot = slot_of(s, st.actor);
    if (slot < no_port && s.cameras != nullptr && is_modern_aim_active(s, slot, st.actor)) {
        ModernCameraRecord& boom = (*s.cameras)[slot];
        const bool swimming = is_control_state_four(s, st.actor);
        // The tree runs only over a program whose sections have their live addresses.
        if (execution::live_section_addresses() != nullptr && execution::linked_sandboxed_guest_math_root() != nullptr)
            step.permit_sandbox(w.sandboxed_run != nullptr ? w.sandboxed_run : &execution::run_sandboxed_guest_math,
                                st.sandbox_shadow);
        // Swimming takes the game's result as it is. Otherwise a push that was purely vertical is
        // undone when the desired point is clear enough.
        const CameraPoint target = swimming ? game : step.clear_height_move(desired, game);
        p = update_pc_camera_follow(boom, swimming, focus, desired, target, st.frame_time / 60.0f,
                                    CameraProbe{&live_probe, &step});
        if (boom.boom_probes != 0)
            detail::trace(call, "pc-camera-probes", {poll, boom.boom_probes, step.sandboxed_runs()});
        detail::trace(call, swimming ? "pc-swimming-camera" : "pc-camera-boom",
                      {poll, bits(boom.boom_length), boom.boom_probes, boom.boom_probed, boom.boom_fallback,
                       bits(st.frame_time), bits(focus[0]), bits(focus[1]), bits(focus[2])});
        probes = boom.boom_probes;
    } else {
        p = probe_beside_player(call, m, w, step, entry, focus, p, poll, probes);
    }
    if (call.session.gameplay_trace != nullptr && call.session.gameplay_trace->recording()) {
        // The first span covers the game's own run and the second all work added after it.
        // Nanoseconds are divided by 1000 for the trace.
        const WorkClock end = work_clock(call);
        detail::trace(call, "pc-camera-work",
                      {poll, first.guest - start.guest, end.guest - first.guest,
                       static_cast<std::uint64_t>((first.ns - start.ns) / 1000),
                       static_cast<std::uint64_t>((end.ns - first.ns) / 1000), end.retired - first.retired, probes});
    }
    // The caller sees the registers of the first run; only the camera point differs.
    *call.ctx = after;
    // Handed to the update wrap, which in the aim view copies it into the controlled camera's
    // record once the update returns.
    st.last_point = p;
    st.last_valid = true;
    st.scenery_steps += 1;
    // Written after all probes, because a live probe leaves its own candidate at this address.
    write_point(call, camera, p);
    detail::trace(call, "pc-camera-clearance",
                  {poll, bits(desired[0]), bits(desired[1]), bits(desired[2]), bits(game[0]), bits(game[1]),
                   bits(game[2]), bits(p[0]), bits(p[1]), bits(p[2])});
    return HookOutcome::call_performed;
}

}  // namespace

OrbitPoint step_orbit(OrbitRecord& orbit, const OrbitInput& in) noexcept {
    OrbitPoint out;
    const CameraPoint d{in.desired[0] - in.head[0], in.desired[1] - in.head[1], in.desired[2] - in.head[2]};
    float distance = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // The aim view orbits at a fixed 200 units, whatever distance the game asked for, so the range
    // test below concerns the other views.
    if (in.aim) distance = 200.0f;
    const bool head_finite = std::isfinite(in.head[0]) && std::isfinite(in.head[1]) && std::isfinite(in.head[2]);
    // The finite tests are needed because a NaN passes both comparisons. A refusal returns before
    // the orbit record is touched, so its angles and stamp survive.
    if (!head_finite || !std::isfinite(distance) || distance < 40.0f || distance > 1000.0f) return out;
    // The angles are taken afresh for an inactive orbit, another actor, a long pause, or a poll
    // count that has gone backwards.
    if (orbit.active == 0 || orbit.actor != in.actor || in.poll - orbit.stamp >= orbit_idle_polls ||
        in.poll < orbit.stamp) {
        orbit.yaw = in.camera_yaw;
        // Elevation of the desired point over the head, with 65536 units to a full turn: 100 up
        // and 100 out is 45 degrees, which gives 8192.
        const double elevation = std::atan2(static_cast<double>(d[1]), std::hypot(static_cast<double>(d[0]), d[2]));
        orbit.pitch = static_cast<std::int32_t>(std::lround(elevation * 65536.0 / (2.0 * std::numbers::pi)));
    }
    orbit.active = 1;
    orbit.actor = in.actor;
    orbit.stamp = in.poll;
    std::int32_t yaw = 0, pitch = 0;
    if (in.aim) {
        // Turns the aim yaw into the direction from the head to the camera: 0x1000 gives -0x9000,
        // which wraps to 0x7000 in 16 bits.
        yaw = static_cast<std::int16_t>(-in.aim_yaw - 0x8000);
        pitch = in.aim_pitch;
    } else {
        // The cast makes the yaw wrap round the circle: 32000 + 1000 = 33000 becomes -32536. Pitch
        // must not wrap, so it is clamped instead.
        yaw = static_cast<std::int16_t>(orbit.yaw + in.look.x);
        pitch = std::clamp(orbit.pitch - in.look.y, orbit_pitch_min, orbit_pitch_max);
    }
    // Stored in the aim view too, so that leaving it continues the orbit from the direction last
    // aimed in.
    orbit.yaw = yaw;
    orbit.pitch = pitch;
    const CameraPoint dir = direction_from_yaw_pitch(yaw, pitch, distance);
    out.orbits = true;
    out.point = {in.head[0] + dir[0], in.head[1] + dir[1], in.head[2] + dir[2]};
    out.distance = distance;
    out.yaw = yaw;
    out.pitch = pitch;
    return out;
}

void attach_modern_camera(guest_os::HookChain& chain, ModernCameraWork& work) {
    // The hooks call these through the pointers without testing them, so no hook is added unless
    // all three are set.
    if (work.routines == nullptr || work.session == nullptr || work.permits_modern_input == nullptr) return;
    const ModernRoutines& r = *work.routines;
    // An address of 0 means the routine is not known, and that hook is left out while the others
    // still attach. The chain keeps a pointer to work, which must therefore outlive it.
    const auto add = [&](std::uint32_t test, std::uint32_t address, HookShape shape,
                         HookOutcome (*run)(void*, DispatchCall&)) {
        if (address != 0) chain.add(test, CallHook{address, false, shape, run, &work});
    };
    // Hooks that can report the call as performed are added as replace. The aim ray and orbit
    // hooks change guest memory and then let the routine run, so they are added as edit.
    add(hook_test::camera_height_push, r.obj_move_xyz, HookShape::replace, &drop_camera_height_push);
    // The aim ray hook dereferences this record at once, so it is added only when there is one.
    if (work.aim_call != nullptr)
        add(hook_test::aim_ray, r.track_nearest_intersection, HookShape::edit, &lengthen_aim_ray);
    add(hook_test::orbit, r.level_get_camera, HookShape::edit, &orbit_step);
    add(hook_test::scenery_step, r.camera_scenery_collision, HookShape::replace, &run_camera_scenery_step);
    add(hook_test::camera_update, r.update_camera, HookShape::replace, &wrap_camera_update);
}

}  // namespace zvk::game
