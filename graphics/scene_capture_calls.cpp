/*
 * Hooks calls to a small set of guest routines and turns their registers, stack words and output
 * memory into entries of the session's SceneCaptureRecord. On entry, before() picks a branch by
 * guest address and either captures at once or parks values in the call's capture_words and sets a
 * step bit. On return, after() acts on the bits that were set, in several cases first checking how
 * far the guest moved its write cursor, because the data exists only once the routine has run.
 * MatrixCallRings is a separate observer that keeps the latest matrix products and conversions in
 * fixed rings, using the same before and after split.
 */
#include "graphics/scene_capture_calls.h"

#include <string_view>

#include "runtime/console/console.h"
#include "runtime/diagnostics/diagnostics.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/translated_call_path.h"

namespace zvk::graphics {

namespace {

// The steps that armed before the call, for the work after it.
enum Step : std::uint32_t {
    // One call carries a single set of capture words, so two steps may arm together only if they
    // use different slots. Reflection takes words 0 and 1 and the custom matrix takes 2 and 3,
    // because both can arm on the same conversion call.
    step_direct_sprite = 1u << 0,
    step_tracer = 1u << 1,
    step_reflection = 1u << 2,
    step_projection = 1u << 3,
    step_model_matrix = 1u << 4,
    step_shuriken = 1u << 5,
    step_custom_matrix = 1u << 6,
    step_particle_allocate = 1u << 7,
};

// after() accepts a tracer only if this is the first word at the command address saved on entry.
constexpr std::uint32_t tracer_command = 0x0101'0040u;

namespace camera_pose {
constexpr std::uint32_t viewport0 = 0x800F'A630;     // diagnostic.cameraViewport0
constexpr std::uint32_t viewport1 = 0x800F'A634;     // diagnostic.cameraViewport1
constexpr std::uint32_t view_state = 0x800F'AF78;    // diagnostic.cameraViewState
constexpr std::uint32_t matrix_input = 0x800F'AA70;  // diagnostic.cameraMatrixInput
}  // namespace camera_pose
// Inclusive upper bound: front object ids 0 to 40 become key indices 1 to 41, which leaves index 0
// to mean no key.
constexpr std::uint32_t last_front_object_id = 40;

// MIPS general register numbers. The callee-saved ones matter here because they still hold the
// caller's locals when a hooked routine is entered.
enum Reg : unsigned { s0 = 16, s1 = 17, s3 = 19, s4 = 20, s5 = 21, sp = 29 };

// Turns a named instruction binding into a guest address: segment base plus offset, so base
// 0x80000400 with offset 0x20 gives 0x80000420. A row whose segment index is out of range is
// passed over and the search goes on. The result is 0 when nothing matches, so users must test for
// 0 before comparing it with a return address.
std::uint32_t instruction_address(const console::GameDescriptor& d, const console::GameBindings& b,
                                  std::string_view name) {
    for (const console::InstructionBinding& row : b.instructions) {
        if (row.name != name || row.reference.segment >= d.segments.size()) continue;
        return d.segments[row.reference.segment].vram + row.reference.offset;
    }
    return 0;
}

}  // namespace

SceneCaptureRoutines resolve_scene_capture_routines(const console::LinkedGameData& data) {
    SceneCaptureRoutines r;
    // Without linked data the default-constructed routines go back, and none of the lookups below
    // may run because they dereference both pointers.
    if (data.descriptor == nullptr || data.bindings == nullptr) return r;
    const console::GameDescriptor& d = *data.descriptor;
    const console::GameBindings& b = *data.bindings;
    r.cam_do_sprite = game::routine_address(d, b, "game.camDoSprite");
    r.cam_do_sprite_direct = game::routine_address(d, b, "game.camDoSpriteDirect");
    r.cam_push_model_mtx = game::routine_address(d, b, "game.camPushModelMtx");
    r.cam_set_proj_mtx = game::routine_address(d, b, "game.camSetProjMtx");
    r.math_mtx_cat_f = game::routine_address(d, b, "game.mathMtxCatF");
    r.math_mtx_f2l = game::routine_address(d, b, "game.mathMtxF2L");
    r.part_allocate = game::routine_address(d, b, "game.partAllocate");
    r.part_release = game::routine_address(d, b, "game.partRelease");
    r.part_free_lib = game::routine_address(d, b, "game.partFreeLib");
    r.obj_free_object = game::routine_address(d, b, "game.objFreeObject");
    r.obj_draw_tracer = game::routine_address(d, b, "game.objDrawTracer");
    r.shuriken_matrix = game::routine_address(d, b, "overlay.shuriken.matrix");
    // These three are return addresses inside callers, not routine entries. They are compared with
    // ra to tell which caller made the call, so the constructor leaves them out of the filter.
    r.collision_response_return = instruction_address(d, b, "native.collision_response_return");
    r.tracer_first_return = instruction_address(d, b, "native.tracer_first_return");
    r.tracer_second_return = instruction_address(d, b, "native.tracer_second_return");
    return r;
}

// Builds a 64-bit mask with one bit per bound routine, chosen by address bits 2 to 7. For example
// 0x80001234 shifted right by 2 ends in 0x0D, so it sets bit 13. Addresses that agree in those
// bits share a bit, so a mask hit only means the call may be of interest. A routine added to the
// dispatch in before() must be listed here too, or its calls may not arrive.
SceneCaptureCalls::SceneCaptureCalls(const SceneCaptureSession& session, const SceneCaptureRoutines& routines) noexcept
    : m_session(session), m_routines(routines) {
    for (const std::uint32_t address :
         {routines.cam_do_sprite, routines.cam_do_sprite_direct, routines.cam_push_model_mtx, routines.cam_set_proj_mtx,
          routines.math_mtx_cat_f, routines.math_mtx_f2l, routines.part_allocate, routines.part_release,
          routines.part_free_lib, routines.obj_free_object, routines.obj_draw_tracer, routines.shuriken_matrix})
        if (address != 0) m_filter |= std::uint64_t{1} << ((address >> 2) & 63u);
}

// The path keeps a raw pointer to this object, so the object must stay alive at the same address
// for as long as the path can call the hooks.
void SceneCaptureCalls::attach(guest_os::GameCallPath& path) {
    // A filter of 0 would watch every call: with no routine bound nothing is attached.
    if (m_filter == 0) return;
    path.before(guest_os::BeforeCall::scene_capture)
        .add({[](void* self, guest_os::TranslatedCall& call) { static_cast<SceneCaptureCalls*>(self)->before(call); },
              this, 0, m_filter});
    path.after(guest_os::AfterCall::scene_captures)
        .add({[](void* self, guest_os::TranslatedCall& call) {
                  // Calls for which before() armed nothing end here, so after() can rely on its
                  // capture words having been filled.
                  if (call.capture_steps != 0) static_cast<SceneCaptureCalls*>(self)->after(call);
              },
              this, 0, m_filter});
}

SceneMemoryView SceneCaptureCalls::view(const guest_os::TranslatedCall& call) const noexcept {
    return {call.dispatch.rdram, scene_live_ram_size};
}

bool SceneCaptureCalls::trace_open() const noexcept { return m_session.trace.recording(); }

void SceneCaptureCalls::trace(const char* event, std::initializer_list<std::uint64_t> values) {
    m_session.trace.record_span(event, values.begin(), values.size());
}

void SceneCaptureCalls::before(guest_os::TranslatedCall& call) {
    const std::uint32_t address = call.guest_address();
    // The mask lets through other routines that share a bit, so the exact address has to be
    // checked before any register is given a meaning.
    if (!watches(address)) return;
    const guest_os::DispatchCall& d = call.dispatch;
    if (!capture_needed()) {
        // The camera-motion trace follows the projection pose on its own.
        if (m_session.camera_motion && address == m_routines.cam_set_proj_mtx) {
            call.capture_words[0] = d.a(1);
            call.capture_words[1] = scene_read_u32(view(call), d.a(1));
            // after() asks capture_needed() again, so while that stays false this step leads to
            // the pose trace and not to complete_projection().
            call.capture_steps |= step_projection;
        }
        return;
    }
    const SceneMemoryView v = view(call);
    SceneCaptureRecord& record = m_session.record;
    const SceneCaptureRoutines& r = m_routines;
    const std::uint64_t vi = m_session.vi_retraces;
    const std::uint32_t a0 = d.a(0), a1 = d.a(1), a2 = d.a(2), a3 = d.a(3), ra = d.ra(), stack = d.reg(sp);
    auto& words = call.capture_words;

    if (address == r.obj_free_object) {
        // The three release routines are handled on entry and arm no step, since the argument
        // alone says what to forget.
        record.on_object_free(a0);
    } else if (address == r.part_release) {
        record.on_particle_release(a0);
    } else if (address == r.part_free_lib) {
        record.on_particle_library_free();
    } else if (address == r.cam_do_sprite) {
        // Under the MIPS O32 convention the first four arguments have home space at sp+0 to sp+15,
        // so the fifth argument is at sp+16 on entry.
        const std::uint32_t asset = scene_read_u32(v, stack + 16);
        const std::uint32_t region = m_session.section_base(scene_call_site::region_section);
        // One sprite routine serves several callers, and the return address decides what a3 means:
        // a particle here, a pointer into the caller's stack in the region case, the object itself
        // otherwise.
        if (r.collision_response_return != 0 && ra == r.collision_response_return) {
            // An address of 0 stands for an unbound site or an absent section, which is why both
            // tests exclude 0 before comparing ra.
            record.capture_particle_state(v, a2, a3, asset, vi);
        } else if (region != 0 && ra == region + scene_call_site::region_sprite_return) {
            const std::uint32_t s3_value = d.reg(s3);
            // Confirms the expected caller frame before trusting its offsets. s3 must point one
            // past one of 20 bytes at stack+640 to stack+659: with s3 at stack+641 the index comes
            // from stack+640. If the frame does not fit, nothing is captured, and the call must
            // not fall through to the billboard case because a3 is not an object here.
            if (stack == a3 - 400 && stack + 641 <= s3_value && s3_value <= stack + 660)
                record.capture_object_sprite(v, a2, scene_read_u32(v, stack + 684), d.reg(s5),
                                             scene_read_u8(v, s3_value - 1), asset, vi);
        } else {
            record.capture_billboard(v, a2, a3, asset, vi);
            if (trace_open()) {
                // The capture returns no result, so the trace looks the entry up by its vertex
                // address. Matching the object and retrace keeps an older entry at a reused
                // address from being reported.
                const auto stored = record.sprites.find(scene_key(scene_read_u32(v, a2)));
                if (stored != record.sprites.end() && stored->second.object == a3 && stored->second.vi_retrace == vi)
                    trace("scene-sprite", {vi, a3, scene_read_u32(v, a2), asset, stored->second.kind});
            }
        }
    } else if (address == r.cam_set_proj_mtx) {
        // a1 points at the guest's cursor word, and the word it holds is the slot about to be
        // written. Both are saved because after() compares the advanced cursor with this old
        // value.
        const std::uint32_t slot = scene_read_u32(v, a1);
        record.capture_projection(v, slot, vi);
        words[0] = a1;
        words[1] = slot;
        call.capture_steps |= step_projection;
    } else if (address == r.obj_draw_tracer) {
        // The tracer's own arguments do not name the object. It is taken from the register in
        // which each known caller holds it, s1 at the eye site and s4 at the other two, and a call
        // from elsewhere arms nothing.
        const std::uint32_t drath = m_session.section_base(scene_call_site::drath_section);
        std::uint32_t object = 0;
        bool site = true;
        if (drath != 0 && ra == drath + scene_call_site::drath_eye_tracer_return)
            object = d.reg(s1);
        else if (ra != 0 && (ra == r.tracer_first_return || ra == r.tracer_second_return))
            object = d.reg(s4);
        else
            site = false;
        if (site) {
            // Saves the cursor's address and its value before the draw, plus the command address
            // read through a0, so that after() can measure what was written.
            words = {object, a1, scene_read_u32(v, a1), scene_read_u32(v, a0), ra, 0};
            call.capture_steps |= step_tracer;
        }
    } else if (address == r.cam_do_sprite_direct) {
        const std::uint32_t base = m_session.section_base(scene_call_site::drath_section);
        // The section's base is needed to recognise its call sites. With a base of 0, ra would be
        // compared with bare offsets.
        if (!m_session.interpolation || base == 0) return;
        std::uint32_t kind = 0, object = 0, variant = 0;
        if (ra == base + scene_call_site::drath_ball_sprite_return) {
            kind = sprite_kind_boss_ball;
            object = d.reg(s0);
            variant = scene_read_u8(v, object + record.bindings.layout_actor_variant);
        } else if (ra == base + scene_call_site::drath_eye_glow_return) {
            kind = sprite_kind_boss_glow;
            object = d.reg(s1);
        } else if (ra == base + scene_call_site::drath_eye_flare_return) {
            kind = sprite_kind_boss_flare;
            object = d.reg(s1);
            variant = 1;
        }
        // An unrecognised return address leaves object at 0, so this also drops calls from other
        // sites.
        if (object == 0) return;
        // Kind and variant share a word: kind 258 with variant 1 packs to 0x00010102, and after()
        // splits it with a 16-bit mask and shift. This holds because kinds stay below 65536 and
        // the variant is at most a byte.
        words = {a2, scene_read_u32(v, a2), a3, object, kind | (variant << 16), ra};
        call.capture_steps |= step_direct_sprite;
    } else if (address == r.math_mtx_cat_f) {
        // While a custom object is set, each product replaces the remembered pair, so the
        // conversion below is matched with the latest one. a0 is an input and a2 is the product's
        // destination.
        if (custom_object != 0) {
            custom_first = a0;
            custom_second = a2;
        }
    } else if (address == r.math_mtx_f2l) {
        const std::uint32_t reflection = m_session.section_base(scene_call_site::reflection_section);
        if (reflection != 0 && ra == reflection + scene_call_site::reflection_matrix_return) {
            words[0] = d.reg(s5);
            words[1] = stack;
            call.capture_steps |= step_reflection;
        }
        // Only a conversion whose source is the remembered product belongs to the custom object.
        // The test for 0 rejects the state in which no product has been seen.
        if (custom_object != 0 && custom_second != 0 && a0 == custom_second) {
            words[2] = custom_first;
            words[3] = custom_object;
            call.capture_steps |= step_custom_matrix;
        }
    } else if (address == r.cam_push_model_mtx || address == r.shuriken_matrix) {
        std::int32_t index = 0;
        std::uint32_t object = a2;
        // For a front object the actor comes from a guest pointer word and replaces a2. The index
        // is stored plus one, so id 0 gives 1 and stays distinct from the 0 used for ordinary
        // models.
        if (address == r.cam_push_model_mtx && front_object_id >= 0 &&
            static_cast<std::uint32_t>(front_object_id) <= last_front_object_id) {
            index = front_object_id + 1;
            object = scene_read_u32(v, record.bindings.renderer_keyboard_key_actor);
        }
        words = {a1, scene_read_u32(v, a1), object, static_cast<std::uint32_t>(index), 0, 0};
        call.capture_steps |= address == r.cam_push_model_mtx ? step_model_matrix : step_shuriken;
    } else if (address == r.part_allocate) {
        // The owner is the sixth argument, at sp+20. It is read now because the particle's address
        // is known only when the routine returns.
        words[0] = scene_read_u32(v, stack + 20);
        call.capture_steps |= step_particle_allocate;
    }
}

// Emits one record of 54 words: six leading values, then three groups of 16 starting at 6, 22 and
// 38. The array size and the three offsets must change together. Unreadable guest words appear as
// 0.
void SceneCaptureCalls::trace_camera_pose(const SceneMemoryView& v, std::uint32_t slot) {
    const game::PresentationBindings& b = m_session.record.bindings;
    m_camera_poses += 1;
    std::uint64_t values[54] = {m_session.vi_retraces,
                                scene_read_u32(v, b.globals_current_level),
                                slot,
                                scene_read_u32(v, camera_pose::viewport0),
                                scene_read_u32(v, camera_pose::viewport1),
                                m_camera_poses};
    for (std::uint32_t i = 0; i < 16; ++i) {
        values[6 + i] = scene_read_u32(v, camera_pose::view_state + 4 * i);
        values[22 + i] = scene_read_u32(v, camera_pose::matrix_input + 4 * i);
        values[38 + i] = scene_read_u32(v, slot + 4 * i);
    }
    m_session.trace.record_span("camera-emitted-pose", values, std::size(values));
}

// Works from the saved words and entry_a1 rather than the argument registers, which the routine is
// free to overwrite under the MIPS convention.
void SceneCaptureCalls::after(guest_os::TranslatedCall& call) {
    const guest_os::DispatchCall& d = call.dispatch;
    const SceneMemoryView v = view(call);
    SceneCaptureRecord& record = m_session.record;
    const std::uint64_t vi = m_session.vi_retraces;
    const auto& words = call.capture_words;
    const std::uint32_t steps = call.capture_steps;
    const bool traced = trace_open();

    if ((steps & step_direct_sprite) != 0) {
        const std::uint32_t cursor = words[0], first = words[1], asset = words[2], object = words[3];
        const std::uint32_t kind = words[4] & 0xFFFFu, variant = words[4] >> 16;
        // The cursor must have moved by exactly one 10-byte vertex record. If the routine emitted
        // nothing, the cursor still equals first and no sprite is tied to the object.
        if (scene_read_u32(v, cursor) == first + 10) {
            record.capture_sprite_call(v, first, object, asset, variant, kind, vi);
            if (traced) trace("direct-sprite-draw", {vi, object, words[5], first, asset, kind});
        }
    }
    if ((steps & step_tracer) != 0) {
        const std::uint32_t object = words[0], cursor = words[1], before = words[2], commands = words[3];
        const std::uint32_t now = scene_read_u32(v, cursor);
        // Requires exactly 40 new bytes and the expected command word. The start of those bytes is
        // passed as the position argument, and the word after the command as the matrix argument.
        if (before == now - 40 && scene_read_u32(v, commands) == tracer_command) {
            const std::uint32_t vertices = scene_read_u32(v, commands + 4);
            record.capture_object_matrix(v, object, now - 40, vertices, vi);
            if (traced)
                trace("tracer-draw", {vi, object, words[4], now - 40, vertices, scene_read_u16(v, object + 72),
                                      scene_read_u32(v, object + 104),
                                      scene_read_u32(v, record.bindings.globals_current_level)});
        }
    }
    if ((steps & step_reflection) != 0) {
        const std::uint32_t object = words[0], stack = words[1];
        // Both offsets are relative to the caller's sp as it was on entry. That frame is still
        // live once the conversion returns, and the two blocks lie 64 bytes apart, the size of one
        // matrix.
        record.capture_object_transform(v, call.entry_a1, object, stack + 572, stack + 508, vi);
        if (traced) trace("reflection-matrix", {vi, object, call.entry_a1});
    }
    if ((steps & step_projection) != 0) {
        const std::uint32_t cursor = words[0], slot = words[1];
        // A cursor 64 bytes past the slot shows that one matrix of 16 words was written there. The
        // pose trace is tested apart from the capture because it also runs when no capture is
        // needed.
        if (slot != 0 && scene_read_u32(v, cursor) == slot + 64 && m_session.camera_motion && traced)
            trace_camera_pose(v, slot);
        if (slot != 0 && scene_read_u32(v, cursor) == slot + 64 && capture_needed()) {
            record.complete_projection(v, slot, vi);
            const auto entry = record.projections.find(scene_key(slot));
            // complete_projection() returns nothing, so the entry's complete flag is what shows
            // that there is a projection to report.
            if (traced && entry != record.projections.end() && entry->second.complete != 0)
                trace("scene-projection", {vi, slot, entry->second.selector, entry->second.projection[0],
                                           entry->second.projection[8]});
        }
    }
    if ((steps & (step_model_matrix | step_shuriken)) != 0) {
        const std::uint32_t cursor = words[0], matrix = words[1], object = words[2];
        const auto index = static_cast<std::int32_t>(words[3]);
        const bool shuriken = (steps & step_shuriken) != 0;
        // The shuriken routine must have advanced the cursor by one 64-byte matrix, while a model
        // push is handed on without that check.
        if (!shuriken || scene_read_u32(v, cursor) == matrix + 64) {
            record.capture_model_instance(v, matrix, object, vi, index, 0);
            // A non-zero index marks a keyboard key, and the trace takes the one off again to
            // report the original id.
            if (traced && index != 0)
                trace("keyboard-key-matrix", {vi, static_cast<std::uint64_t>(index - 1), object, matrix});
            if (traced && shuriken) trace("shuriken-matrix", {vi, object, matrix});
            if (traced && !shuriken && index == 0 && record.model_instances.contains(scene_key(matrix)))
                trace("scene-model-instance", {vi, object, matrix});
        }
    }
    if ((steps & step_custom_matrix) != 0) {
        const std::uint32_t first = words[2], object = words[3];
        // Runs after the conversion because entry_a1 is its destination and holds the new matrix
        // only now. The product's first input goes along as the second matrix.
        record.capture_model_instance(v, call.entry_a1, object, vi, 0, first);
        if (traced) trace("custom-matrix", {vi, object, call.entry_a1, first});
    }
    if ((steps & step_particle_allocate) != 0)
        record.on_particle_allocate(v, static_cast<std::uint32_t>(d.ctx->gpr[2]), words[0]);
}

}  // namespace zvk::graphics

namespace zvk::graphics {

namespace {

// Unrolls a ring into time order, where count is the total ever written and not the number held.
// With N = 4 and count = 6 it keeps 4 and reads slots 2, 3, 0, 1. Before the ring has filled it
// starts at slot 0, and a count of 0 gives an empty vector.
template <class Entry, std::size_t N>
std::vector<Entry> oldest_first(const std::array<Entry, N>& ring, std::uint64_t count) {
    std::vector<Entry> out;
    const std::uint64_t kept = count < N ? count : N;
    out.reserve(static_cast<std::size_t>(kept));
    for (std::uint64_t i = count - kept; i < count; ++i) out.push_back(ring[i % N]);
    return out;
}

}  // namespace

MatrixCallRings::MatrixCallRings(std::uint32_t cat_routine, std::uint32_t conversion_routine) noexcept
    : m_cat_routine(cat_routine), m_conversion_routine(conversion_routine) {}

// As with the capture hooks, the path holds a raw pointer, so this object must not move or be
// destroyed while attached. If both routines are 0, nothing is attached.
void MatrixCallRings::attach(guest_os::GameCallPath& path) {
    // One mask test for both routines; a filter of 0 would watch every call.
    std::uint64_t filter = 0;
    for (const std::uint32_t address : {m_cat_routine, m_conversion_routine})
        if (address != 0) filter |= std::uint64_t{1} << ((address >> 2) & 63u);
    if (filter == 0) return;
    path.argument_capture.add({[](void* self, guest_os::TranslatedCall& call) {
                                   const guest_os::DispatchCall& d = call.dispatch;
                                   static_cast<MatrixCallRings*>(self)->before(
                                       {d.rdram, scene_live_ram_size}, d.guest_address, d.a(0), d.a(1), d.a(2));
                               },
                               this, 0, filter});
    path.section_restored.add({[](void* self, guest_os::TranslatedCall& call) {
                                   const guest_os::DispatchCall& d = call.dispatch;
                                   static_cast<MatrixCallRings*>(self)->after({d.rdram, scene_live_ram_size},
                                                                              d.guest_address);
                               },
                               this, 0, filter});
}

// Parks the inputs on entry, since a routine writing its result over an operand would destroy
// them. There is one pending entry per routine, so each before() must be followed by its own
// after() before the same routine is entered again.
void MatrixCallRings::before(const SceneMemoryView& v, std::uint32_t address, std::uint32_t a0, std::uint32_t a1,
                             std::uint32_t a2) noexcept {
    if (address != 0 && address == m_cat_routine) {
        // Keeps the first four words of the first operand and, at a stride of 16 bytes, the first
        // column of the second. The last element is a placeholder that after() fills with the
        // first word of the result.
        m_pending_cat = {a0,
                         a1,
                         a2,
                         scene_read_u32(v, a0),
                         scene_read_u32(v, a0 + 4),
                         scene_read_u32(v, a0 + 8),
                         scene_read_u32(v, a0 + 12),
                         scene_read_u32(v, a1),
                         scene_read_u32(v, a1 + 16),
                         scene_read_u32(v, a1 + 32),
                         scene_read_u32(v, a1 + 48),
                         0};
    } else if (address != 0 && address == m_conversion_routine) {
        m_pending_conversion = {a0, a1, scene_read_u32(v, a0), scene_read_u32(v, a0 + 4), scene_read_u32(v, a0 + 8),
                                scene_read_u32(v, a0 + 12), 0, 0, 0, 0};
    }
}

// Completes the pending entry with the words the routine wrote and stores it over the oldest one
// once the ring is full. The counters keep growing past ring_size, and oldest_first() depends on
// that.
void MatrixCallRings::after(const SceneMemoryView& v, std::uint32_t address) noexcept {
    if (address != 0 && address == m_cat_routine) {
        CatEntry& entry = m_cats[m_cat_count % ring_size];
        entry = m_pending_cat;
        entry[11] = scene_read_u32(v, entry[2]);
        m_cat_count += 1;
    } else if (address != 0 && address == m_conversion_routine) {
        ConversionEntry& entry = m_conversions[m_conversion_count % ring_size];
        entry = m_pending_conversion;
        const std::uint32_t destination = entry[1];
        // An N64 fixed-point matrix keeps its integer halves in the first 32 bytes and its
        // fractions in the last 32. Offsets 0 and 4 with 32 and 36 therefore cover the whole first
        // row.
        entry[6] = scene_read_u32(v, destination);
        entry[7] = scene_read_u32(v, destination + 4);
        entry[8] = scene_read_u32(v, destination + 32);
        entry[9] = scene_read_u32(v, destination + 36);
        m_conversion_count += 1;
        if (entry[0] != camera_matrix_source) return;
        // Takes the slot already holding this destination or else the first empty one. Slots fill
        // from the front, so a destination appears once and is updated in place. When every slot
        // holds another destination, the conversion stays in the ring only.
        for (CameraDestination& slot : m_camera) {
            if (slot.destination != 0 && slot.destination != destination) continue;
            slot = {destination, entry[6]};
            return;
        }
    }
}

// Returns a copy, so later guest calls do not alter a list already handed out.
std::vector<MatrixCallRings::CatEntry> MatrixCallRings::recent_cats() const { return oldest_first(m_cats, m_cat_count); }

std::vector<MatrixCallRings::ConversionEntry> MatrixCallRings::recent_conversions() const {
    return oldest_first(m_conversions, m_conversion_count);
}

}  // namespace zvk::graphics
