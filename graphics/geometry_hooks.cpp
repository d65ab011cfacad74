// The game's geometry commands: matrix slots instead of a matrix stack, the two address bases,
// the image-offset table, its own move-word indices, the 10-byte vertex load into an 80-entry
// buffer and the triangle tables with a texture coordinate per corner.

#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>
#include <type_traits>

#include "graphics/game_hooks.h"
#include "graphics/internal/hook_support.h"
#include "graphics/host_operations.h"
#include "graphics/vertex_identity.h"
#include "host/frontend_window.h"
#include "render/core/combiner.h"
#include "render/core/core.h"
#include "render/core/display_list_handlers.h"
#include "runtime/diagnostics/interpolation_trace_events.h"

namespace zvk::graphics {

using namespace detail;

namespace {

constexpr std::uint32_t scratch_address = 0x7FF000;
constexpr std::uint32_t game_vertex_bytes = 10;
constexpr std::uint32_t vertex_entries = 80;
constexpr std::uint32_t max_vertex_count = 31;

bool all_finite(const Kiln::Matrix& m) {
    for (const Kiln::Vector4& row : m)
        for (const float v : row)
            if (!std::isfinite(v)) return false;
    return true;
}

/// The last column is exactly 0, 0, 0, 1.
bool affine(const Kiln::Matrix& m) {
    return m[0][3] == 0.0f && m[1][3] == 0.0f && m[2][3] == 0.0f && m[3][3] == 1.0f;
}

/// Bits [begin, end) of a 64-bit word, for 0 <= begin <= end <= 64.
std::uint64_t bit_range(std::uint32_t begin, std::uint32_t end) {
    if (begin >= end) return 0;
    const std::uint64_t below_end = end >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << end) - 1;
    return below_end & ~((std::uint64_t{1} << begin) - 1);
}

void mark_loaded(Context& c, std::uint32_t first, std::uint32_t count) {
    const std::uint32_t end = first + count;
    c.loaded_vertex_mask[0] |= bit_range(std::min(first, 64u), std::min(end, 64u));
    c.loaded_vertex_mask[1] |= bit_range(std::max(first, 64u) - 64, std::max(end, 64u) - 64);
}

/// The 64-byte matrix at an offset below 8 MiB, from the frame's view or the renderer's image.
bool read_fixed_matrix(const Context& c, const Kiln::State& state, std::uint32_t address, Kiln::Matrix& out) {
    std::uint32_t words[16];
    if (c.ram_view.data != nullptr && c.ram_view.size == ram_limit) {
        std::memcpy(words, c.ram_view.data + address, sizeof(words));
    } else {
        const std::uint8_t* bytes = state.rsp->getRDRAMPointer(address, sizeof(words));
        if (bytes == nullptr) return false;
        std::memcpy(words, bytes, sizeof(words));
    }
    out = Kiln::decodeFixedMatrix(words);
    return true;
}

/// What the scene identity says of one vertex load, looked up before the load.
struct VertexLookups {
    RigidPartKey rigid{};
    VertexSources sources;
    SlotBinding binding;
    // An anchored load's sprite: what entry 0's vertex record names.
    std::array<std::uint64_t, 4> billboard{};
    std::array<float, 4> billboard_attachment{};
    std::uint8_t billboard_present = 0;
};

/// The sprite record of the anchored load's entry 0, by that vertex's RDRAM address.
void anchored_billboard(const Context& c, const Kiln::State& state, VertexLookups& l) {
    if (c.scene_identity == nullptr) return;
    const std::size_t m = state.rsp->vertexIndices[0];
    if (m >= c.vertex_records.size()) return;
    const auto key = static_cast<std::uint32_t>(c.vertex_records[m].address) & 0xFF'FFFFu;
    for (const SpriteRecord& sprite : c.scene_identity->sprites) {
        if (sprite.key != key) continue;
        l.billboard = {sprite.owner, std::uint64_t{sprite.kind} << 32 | sprite.object,
                       std::uint64_t{sprite.control} << 32 | sprite.asset, c.slot_object_key[0]};
        if (sprite.projected != 0) {
            l.billboard_attachment = sprite.motion;
            l.billboard_present = 1;
        }
        return;
    }
}

SlotBinding slot_binding(const Context& c, std::size_t slot) {
    SlotBinding b;
    b.matrix = c.slot_matrices[slot];
    b.model = c.slot_model[slot];
    b.camera = c.slot_camera[slot];
    b.raw_model = c.slot_raw_model[slot];
    b.matrix_address = c.slot_addresses[slot];
    b.object_key = c.slot_object_key[slot];
    b.finite = c.slot_finite[slot] != 0;
    b.model_slot = c.slot_source[slot] != 0;
    b.bound = c.slot_bound[slot];
    b.reflection = c.slot_reflection[slot];
    return b;
}

/// None without an identity: no record is made then, and a load neither clears nor copies the
/// lookups' matrices.
std::optional<VertexLookups> identity_lookups(const Context& c, std::size_t slot, std::uint32_t address,
                                              std::uint32_t count) {
    if (c.scene_identity == nullptr || c.main_framebuffer_target == 0) return std::nullopt;
    std::optional<VertexLookups> lookups(std::in_place);
    VertexLookups& l = *lookups;
    l.binding = slot_binding(c, slot);
    if ((!c.interpolation && !c.enhanced_shadows) || c.anchored_vertex_mode != 0) return lookups;
    const PresentationSceneIdentity& scene = *c.scene_identity;
    const std::uint32_t matrix = l.binding.matrix_address;
    l.rigid = find_rigid_part_key(scene, matrix, address, count);
    const bool keyed = l.rigid != RigidPartKey{};
    if (!keyed && diagnostics::interpolation_trace_enabled())
        if (const ModelMatrixCapture* capture = find_object_for_matrix(scene, matrix); capture != nullptr)
            diagnostics::write_interpolation_trace("rigid-unkeyed", c.frame_number, capture->object,
                                                   static_cast<std::int32_t>(address), count,
                                                   static_cast<std::int32_t>(matrix), 0.0f, capture->owner, 0);
    l.sources = find_vertex_sources(scene, l.binding, address, count, c.interpolation, bridge_vertices_enabled());
    // The slot's capture counts only where a rigid part or an effect can use it; the tracer needs none.
    if (!keyed && scene.beams.empty() && scene.shockwaves.empty())
        l.sources = {nullptr, nullptr, nullptr, l.sources.tracer, nullptr};
    return lookups;
}

/// One record per loaded renderer vertex, while the frame's scene identity asks for them.
/// Records are kept for the main framebuffer's vertices while the frame's scene identity asks for
/// them: with interpolation, enhanced shadows or a fade.
bool vertex_records_kept(const Context& c) {
    if (c.scene_identity == nullptr || c.main_framebuffer_target == 0) return false;
    return c.interpolation || c.enhanced_shadows || !c.scene_identity->fades.empty();
}

void record_vertex_identities(Context& c, Kiln::State& state, const VertexLookups& l, std::size_t slot,
                              std::uint32_t address, std::uint32_t first, std::uint32_t count, const std::uint8_t* bytes) {
    if (!vertex_records_kept(c)) return;
    const PresentationSceneIdentity& scene = *c.scene_identity;
    const bool faded = !scene.fades.empty();
    std::vector<VertexAssociation> associations;
    if (c.anchored_vertex_mode == 0 &&
        (c.enhanced_shadows || (c.interpolation && c.slot_object_key[slot] != 0) || faded))
        associations = associate_vertex_parts(scene, l.binding.matrix_address, address, count);
    const std::size_t vertices = state.currentWorkload().drawData.clipPositions.size();
    c.vertex_records.resize(vertices);
    if (c.enhanced_shadows) c.vertex_shadow_records.resize(vertices);
    const Kiln::RSP& rsp = *state.rsp;
    const VertexRecordFrame frame{&scene, c.anchored_vertex_mode != 0, c.interpolation, c.enhanced_shadows};
    const VertexSources& sources = l.sources;
    const bool custom = (l.rigid[2] & 0xFFFF'FFFFu) == vertex_tag::custom;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t m = rsp.vertexIndices[first + i];
        if (m >= vertices) continue;
        const std::uint8_t* v = bytes + i * game_vertex_bytes;
        const auto coordinate = [v](std::uint32_t at) {
            return static_cast<float>(static_cast<std::int16_t>(static_cast<std::uint16_t>(v[at] << 8 | v[at + 1])));
        };
        const VertexAssociation association = i < associations.size() ? associations[i] : VertexAssociation{};
        VertexShadowRecord* shadow = c.enhanced_shadows ? &c.vertex_shadow_records[m] : nullptr;
        VertexInterpolationRecord& record = c.vertex_records[m];
        record = build_vertex_records(frame, l.binding, address + game_vertex_bytes * i,
                                      {coordinate(0), coordinate(2), coordinate(4)}, sources, association, shadow);
        if (association.palette != nullptr)
            for (const FadeRecord& fade : scene.fades)
                if (fade.object == association.palette->object) record.fade = {fade.opacity, fade.object};
        record.billboard = l.billboard;
        record.billboard_attachment = l.billboard_attachment;
        record.billboard_present = l.billboard_present;
        record.rigid_key = l.rigid;
        if (sources.tracer == nullptr && sources.capture != nullptr) record.camera = &sources.capture->matrices;
        record.capture = sources.capture;
        if (custom && sources.capture != nullptr && sources.capture->projected != 0) {
            record.rigid_attachment = sources.capture->motion;
            record.rigid_present = 1;
        }
    }
}

/// A multiplied slot whose matrix is one bone of one object's palette: its raw model matrix and
/// camera in the frame's matrix history, stable while every load of that bone agrees.
void record_anchor_matrix(Context& c, std::uint32_t slot, std::uint32_t address, const Kiln::Matrix& loaded) {
    const std::uint32_t matrix = address & 0xFF'FFFFu;
    const IdentityPart* palette = nullptr;
    std::uint32_t bone = 0;
    for (const IdentityPart& part : c.scene_identity->parts) {
        if (part.type95 == 0) continue;
        for (const std::uint32_t start : {part.palette0, part.palette1}) {
            if (start == 0 || matrix < start || matrix - start >= 64ull * part.bone_count || (matrix - start) % 64 != 0)
                continue;
            if (palette != nullptr && palette != &part) return;  // two objects claim the matrix
            palette = &part;
            bone = (matrix - start) / 64;
        }
    }
    if (palette == nullptr || c.slot_object_key[slot] == 0) return;
    const AnchorKey key{palette->identity, std::uint64_t{palette->object} << 32 | palette->instance, palette->model, bone,
                        c.slot_object_key[slot]};
    const Kiln::Matrix& camera = c.slot_camera[slot];
    const bool usable = is_affine_invertible(loaded, camera);
    const auto [at, inserted] = c.matrix_history.try_emplace(key);
    AnchorEntry& entry = at->second;
    if (inserted) {
        if (usable) entry = {loaded, camera, 1};
        return;
    }
    if (entry.stable != 0 && !(usable && matrices_equal(entry.model, loaded) && matrices_equal(entry.camera, camera)))
        entry.stable = 0;
}

/// The camera slot takes the object key of the tracked group (or the one reflection) its matrix
/// is; a multiplied slot carries it on with its own model matrix over the camera.
void bind_matrix_slot(Context& c, std::uint32_t slot, bool multiply, std::uint32_t address, const Kiln::Matrix& loaded) {
    const PresentationSceneIdentity& scene = *c.scene_identity;
    const std::uint32_t key = address & 0xFF'FFFFu;
    if (!multiply && slot == 0) {
        bool ambiguous = false;
        for (const TrackedDrawGroup& group : scene.tracked_groups) {
            if (group.key != key) continue;
            ambiguous = ambiguous || c.slot_object_key[0] != 0;
            c.slot_object_key[0] = group.key_word;
            if (group.flag_a != 0 && matches_capture_product(to_matrix(group.block_a[0]), to_matrix(group.block_a[1]),
                                                             to_matrix(group.block_a[2]), loaded))
                c.slot_bound[0] = &group;
        }
        if (ambiguous) c.slot_bound[0] = nullptr;
        const TransformEntry* candidate = nullptr;
        int candidates = 0;
        for (const TransformEntry& reflection : scene.reflections)
            if (reflection.key == key &&
                matches_capture_product(to_matrix(reflection.product), to_matrix(reflection.view_state),
                                        to_matrix(reflection.matrix_input), loaded))
                candidate = &reflection, ++candidates;
        if (candidates == 1 && c.slot_object_key[0] == 0) {
            c.slot_reflection[0] = candidate;
            c.slot_object_key[0] = std::uint64_t{candidate->selector} << 32 | candidate->viewport;
        }
        if (candidates > 0 && diagnostics::interpolation_trace_enabled())
            diagnostics::write_interpolation_trace("reflection-bind", c.frame_number, 0, static_cast<std::int32_t>(key),
                                                   candidate->object, c.slot_reflection[0] != nullptr ? 1 : 0, 0.0f,
                                                   candidate->zero0, 0);
        return;
    }
    if (!multiply || slot == 0 || (!c.interpolation && !c.enhanced_shadows)) return;
    c.slot_model[slot] = loaded;
    c.slot_raw_model[slot] = loaded;
    c.slot_source[slot] = 1;
    c.slot_camera[slot] = c.slot_matrices[0];
    c.slot_object_key[slot] = c.slot_object_key[0];
    c.slot_bound[slot] = c.slot_bound[0];
    if (const TransformEntry* reflection = c.slot_reflection[0]; reflection != nullptr) {
        c.slot_reflection[slot] = reflection;
        c.slot_model[slot] = Kiln::multiplyMatrix(loaded, to_matrix(reflection->product));
        c.slot_camera[slot] =
            Kiln::multiplyMatrix(to_matrix(reflection->view_state), to_matrix(reflection->matrix_input));
    }
    c.slot_finite[slot] = matrix_and_inverse_finite(loaded) ? 1 : 0;
    record_anchor_matrix(c, slot, address, loaded);
}

}  // namespace

std::uint32_t resolve_game_address(std::uint32_t address, std::uint32_t base) noexcept {
    if ((address & 0x40000000u) != 0 || (address >= 0x20000000u && address < 0x40000000u)) return 0xFFFFFFFFu;
    const std::uint32_t physical = address & 0x1FFFFFFFu;
    if (physical > 0xFFFFFFu) return 0xFFFFFFFFu;
    if (physical >= 0x400000u) return physical & 0x7FFFF8u;
    const std::uint64_t sum = std::uint64_t{base} + physical;
    if (sum >= ram_limit) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(sum) & 0x7FFFF8u;
}

bool matches_capture_product(const Kiln::Matrix& m0, const Kiln::Matrix& m1, const Kiln::Matrix& m2,
                             const Kiln::Matrix& transform) noexcept {
    if (!all_finite(m0) || !all_finite(m1) || !all_finite(m2) || !all_finite(transform)) return false;
    if (!affine(m0) || !affine(m1)) return false;
    if (!(std::fabs(m2[2][3]) >= 1e-6f) || m2[3][3] != 0.0f) return false;
    const Kiln::Matrix product = Kiln::multiplyMatrix(m0, Kiln::multiplyMatrix(m1, m2));
    if (!all_finite(product)) return false;
    for (std::size_t r = 0; r < 4; ++r)
        for (std::size_t k = 0; k < 4; ++k) {
            const double p = product[r][k], t = transform[r][k];
            if (std::fabs(p - t) > std::fabs(t) * 1e-5 + 1e-4) return false;
        }
    return true;
}

bool is_affine_invertible(const Kiln::Matrix& m, const Kiln::Matrix& n) noexcept {
    if (!all_finite(m) || !all_finite(n) || !affine(m)) return false;
    const auto e = [&](std::size_t r, std::size_t k) { return static_cast<double>(m[r][k]); };
    const double determinant = e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) -
                               e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
                               e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
    return std::isfinite(determinant) && std::fabs(determinant) > 1e-9;
}

bool matrix_and_inverse_finite(const Kiln::Matrix& m) noexcept {
    return all_finite(m) && all_finite(Kiln::invertMatrix(m));
}

void apply_matrix_slot(Context& c, Kiln::State& state) {
    Kiln::RSP& rsp = *state.rsp;
    const std::size_t slot = c.current_matrix_slot & 31;
    // The loads of one slot share the transform the renderer recorded for its first.
    const auto same = [](const Kiln::Matrix& a, const Kiln::Matrix& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    const bool same_model = rsp.modelViewStackSize == 1 && same(rsp.modelViewStack[0], c.slot_matrices[slot]) &&
                            rsp.modelViewSegmentAddresses[0] == c.slot_words[slot] &&
                            rsp.modelViewPhysicalAddresses[0] == c.slot_addresses[slot] &&
                            rsp.modelViewProjectionForced == 0;
    rsp.modelViewStackSize = 1;
    rsp.modelViewStack[0] = c.slot_matrices[slot];
    rsp.modelViewSegmentAddresses[0] = c.slot_words[slot];
    rsp.modelViewPhysicalAddresses[0] = c.slot_addresses[slot];
    // The slot holds the whole transform: the projection side stays the identity.
    // A projection already the identity is left as recorded, so loads under one camera share it.
    const auto p = static_cast<std::size_t>(rsp.projectionStackSize - 1);
    const Kiln::Matrix& identity = Kiln::identityMatrix();
    if (!same(rsp.projectionStack[p], identity) || !same(rsp.perspectiveStack[p], identity) ||
        !same(rsp.viewStack[p], identity) || rsp.projectionPhysicalAddresses[p] != 0) {
        rsp.viewStack[p] = identity;
        rsp.perspectiveStack[p] = identity;
        rsp.projectionStack[p] = identity;
        rsp.inverseProjectionStack[p] = identity;
        rsp.projectionSegmentAddresses[p] = 0;
        rsp.projectionPhysicalAddresses[p] = 0;
        rsp.inverseProjectionValid = 1;
        rsp.projectionChanged = 1;
    }
    if (!same_model || rsp.projectionChanged != 0) rsp.modelViewChanged = 1;
    rsp.modelViewProjectionForced = 0;
}

void apply_matrix_slot_anew(Context& c, Kiln::State& state) {
    apply_matrix_slot(c, state);
    state.rsp->modelViewChanged = 1;
}

void hook_set_address_bases(Kiln::State& state, Kiln::DisplayListCursor& cursor) {
    Context* context = context_or_reject(state, cursor);
    if (context == nullptr) return;
    const Kiln::GBIParams p(cursor);
    context->matrix_base = p.w0 & 0xFFFFFFu;
    context->vertex_base = p.w1 & 0xFFFFFFu;
    context->image_table_address = 0;
    context->image_entry = 0;
    context->image_index = 0;
}

void hook_set_image_table(Kiln::State& state, Kiln::DisplayListCursor& cursor) {
    Context* context = context_or_reject(state, cursor);
    if (context == nullptr) return;
    context->image_table_address = state.rsp->resolveSegmented(Kiln::GBIParams(cursor).w1) & 0x7FFFF8u;
    context->image_entry = 0;
    context->image_index = 0;
}

void hook_move_memory(Kiln::State& state, Kiln::DisplayListCursor& cursor) {
    Context* context = context_or_reject(state, cursor);
    if (context == nullptr) return;
    const std::uint32_t address = state.rsp->fromSegmented(Kiln::GBIParams(cursor).w1);
    if (address > ram_limit || ram_limit - address < 64) {
        reject_with(state, cursor, *context, 10, address);
        return;
    }
    Kiln::f3dMoveMem(state, cursor);
}

void hook_move_word(Kiln::State& state, Kiln::DisplayListCursor& cursor) {
    Context* context = context_or_reject(state, cursor);
    if (context == nullptr) return;
    Context& c = *context;
    const Kiln::GBIParams p(cursor);
    switch (p.w0 & 0xFF) {
    case 2:
        if (p.w1 > 1) {
            reject_display_list_command(state, &cursor);
            return;
        }
        c.anchored_vertex_mode = static_cast<std::uint8_t>(p.w1 & 1);
        return;
    case 10:
        c.current_matrix_slot = (p.w1 >> 6) & 3;
        apply_matrix_slot(c, state);
        return;
    case 8: break;
    default: Kiln::f3dMoveWord(state, cursor); return;
    }
    std::uint32_t word = p.w1;
    if (c.fog_query.valid != 0 && p.w1 == c.fog_query.match_word) {
        const Kiln::RDP& rdp = *state.rdp;
        const Kiln::Vector4& fog = rdp.fogColorStack[static_cast<std::size_t>(rdp.fogColorDepth)];
        std::uint32_t packed = 0;
        for (const float channel : fog)
            packed = packed << 8 | (static_cast<std::uint32_t>(static_cast<std::int32_t>(channel * 255.0f + 0.5f)) & 0xFF);
        const bool matched = packed == c.fog_query.colour;
        if (matched) word = c.fog_query.replacement_word;
        if (diagnostics::interpolation_trace_enabled()) {
            diagnostics::write_interpolation_trace("daynight-fog-match", c.frame_number, p.w1,
                                                   static_cast<std::int32_t>(word), packed, matched ? 1 : 0, 0.0f, 0, 0);
            if (word != p.w1)
                diagnostics::write_interpolation_trace("daynight-fog", c.frame_number, p.w1,
                                                       static_cast<std::int32_t>(word), packed, 0, 0.0f, 0, 0);
        }
    }
    auto multiplier = static_cast<std::int16_t>(word >> 16), offset = static_cast<std::int16_t>(word & 0xFFFF);
    if (const std::uint32_t percent = host::live_game_settings().fog_percent.load(std::memory_order_relaxed); percent < 100) {
        multiplier = static_cast<std::int16_t>(static_cast<std::int32_t>(multiplier) * static_cast<std::int32_t>(percent) / 100);
        offset = static_cast<std::int16_t>(static_cast<std::int32_t>(offset) * static_cast<std::int32_t>(percent) / 100);
    }
    state.rsp->setFog(multiplier, offset);
}

void hook_matrix(Kiln::State& state, Kiln::DisplayListCursor& cursor) {
    Context* context = context_or_reject(state, cursor);
    if (context == nullptr) return;
    Context& c = *context;
    c.counters.matrix_commands += 1;
    const Kiln::GBIParams p(cursor);
    std::uint32_t slot = 0;
    bool multiply = false;
    if (const std::uint32_t selected = p.extractW0(16, 4); selected != 0) {
        slot = selected;
        multiply = p.extractW0(23, 1) != 0;
    } else {
        slot = p.extractW0(22, 2);
    }
    const std::uint32_t address = resolve_game_address(state.rsp->resolveSegmented(p.w1), c.matrix_base);
    Kiln::Matrix loaded{};
    if ((p.w0 & 0xFFFF) != 64 || address > ram_limit || ram_limit - address < 64 ||
        !read_fixed_matrix(c, state, address, loaded) || (multiply && (c.loaded_matrix_mask & 1) == 0)) {
        reject_display_list_command(state, &cursor);
        return;
    }
    c.slot_source[slot] = 0;
    c.slot_object_key[slot] = 0;
    c.slot_finite[slot] = 0;
    c.slot_bound[slot] = nullptr;
    c.slot_reflection[slot] = nullptr;
    c.slot_matrices[slot] = multiply ? Kiln::multiplyMatrix(loaded, c.slot_matrices[0]) : loaded;
    c.loaded_matrix_mask |= 1u << slot;
    c.slot_words[slot] = p.w1;
    c.slot_addresses[slot] = address;
    c.current_matrix_slot = slot;
    if (c.scene_identity != nullptr) bind_matrix_slot(c, slot, multiply, address, loaded);
    apply_matrix_slot(c, state);
}

void hook_vertex(Kiln::State& state, Kiln::DisplayListCursor& cursor) {
    Context* context = context_or_reject(state, cursor);
    if (context == nullptr) return;
    Context& c = *context;
    c.counters.vertex_commands += 1;
    const Kiln::GBIParams p(cursor);
    const std::uint32_t count = p.extractW0(19, 5), start = p.extractW0(9, 5);
    if (p.extractW0(16, 1) == 0) c.vertex_cursor = 0;
    else if (c.anchored_vertex_mode != 0) c.vertex_cursor = 1;
    const std::uint64_t first = c.vertex_cursor + start;
    std::uint32_t address = resolve_game_address(state.rsp->resolveSegmented(p.w1), c.vertex_base);
    if (address != 0xFFFFFFFFu) address += (p.w0 >> 16) & 6;
    if (start > vertex_entries - c.vertex_cursor || count == 0 || count > max_vertex_count ||
        first + count > vertex_entries || address == 0xFFFFFFFFu || address > ram_limit ||
        ram_limit - address < count * game_vertex_bytes || state.workloadQueue == nullptr ||
        command_base_size(c, state) < ((std::uint64_t{address} + count * game_vertex_bytes + 3) & ~std::uint64_t{3})) {
        reject_display_list_command(state, &cursor);
        return;
    }
    const std::uint8_t* source = command_base(c, state);
    const std::size_t slot = c.current_matrix_slot & 31;
    std::optional<VertexLookups> lookups = identity_lookups(c, slot, address, count);

    // Anchored vertices are placed relative to entry 0's clip-space position.
    Kiln::Matrix saved{};
    if (c.anchored_vertex_mode != 0) {
        saved = c.slot_matrices[slot];
        const Kiln::Vector4* anchor = transformed_position(state, 0);
        if (anchor == nullptr) {
            reject_display_list_command(state, &cursor);
            return;
        }
        if (lookups) anchored_billboard(c, state, *lookups);
        for (std::size_t k = 0; k < 4; ++k) c.slot_matrices[slot][3][k] += (*anchor)[k];
    }
    apply_matrix_slot(c, state);

    // The renderer's loader takes 16-byte F3D vertices (x, y, z, flag 0, s and t 0, the four colour
    // bytes) as host-order words: they go straight into its vertex slots and are transformed as a
    // load from the scratch area at 0x7FF000 would be, so the RAM image stays untouched.
    Kiln::RSP& rsp = *state.rsp;
    // The game's bytes in console order from the aligned word before them: four words at a time
    // (each word's halves swapped, then each half's bytes), the rest a word at a time.
    const std::uint32_t aligned = address & ~3u, skew = address - aligned;
    const std::uint32_t words = (skew + count * game_vertex_bytes + 3) / 4;
    std::uint8_t bytes[max_vertex_count * game_vertex_bytes + 8];
    std::uint32_t swapped = 0;
    for (; swapped + 4 <= words; swapped += 4) {
        __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + aligned + 4 * swapped));
        four = _mm_shufflehi_epi16(_mm_shufflelo_epi16(four, 0xB1), 0xB1);
        four = _mm_or_si128(_mm_slli_epi16(four, 8), _mm_srli_epi16(four, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 4 * swapped), four);
    }
    for (; swapped < words; ++swapped) {
        std::uint32_t word;
        std::memcpy(&word, source + aligned + 4 * swapped, 4);
        word = __builtin_bswap32(word);
        std::memcpy(bytes + 4 * swapped, &word, 4);
    }
    // Big-endian words and halves of the console-order bytes, read whole.
    const auto word_at = [](const std::uint8_t* at) {
        std::uint32_t word;
        std::memcpy(&word, at, 4);
        return __builtin_bswap32(word);
    };
    const auto half_at = [](const std::uint8_t* at) {
        std::uint16_t half;
        std::memcpy(&half, at, 2);
        return static_cast<std::uint32_t>(__builtin_bswap16(half));
    };
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* v = bytes + skew + i * game_vertex_bytes;
        rsp.vertices[first + i] = {word_at(v), half_at(v + 4) << 16, 0, word_at(v + 6)};
    }
    const std::vector<Kiln::Vector4>& clip = state.currentWorkload().drawData.clipPositions;
    const std::size_t loaded_from = clip.size();
    // A blob shadow's vertices get a transform record of their own, apart from what the slot
    // drew before and draws after them, so the frame's calls never mix a receiver with a caster.
    const bool receiver = c.scene_identity != nullptr &&
                          load_overlaps_shadow_receiver(*c.scene_identity, address, count, c.enhanced_shadows);
    if (receiver) apply_matrix_slot_anew(c, state);
    rsp.transformVertices(scratch_address, static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(first + count));
    if (receiver) apply_matrix_slot_anew(c, state);

    // The load appended its vertices' clip positions in entry order.
    // Without branches (whether a position is finite or inside the guard band is unpredictable),
    // four positions at a time, their coordinates transposed into lanes.
    std::uint32_t finite = 0, guard_band = 0;
    const Kiln::Vector4* positions = clip.data();
    const std::size_t end = clip.size();
    std::size_t i = loaded_from;
    const __m128 zero = _mm_setzero_ps(), two = _mm_set1_ps(2.0f);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    for (; i + 4 <= end; i += 4) {
        __m128 x = _mm_loadu_ps(positions[i].data()), y = _mm_loadu_ps(positions[i + 1].data());
        __m128 z = _mm_loadu_ps(positions[i + 2].data()), w = _mm_loadu_ps(positions[i + 3].data());
        _MM_TRANSPOSE4_PS(x, y, z, w);
        // x - x is 0 for every finite x and NaN for an infinity or NaN.
        const __m128 differences =
            _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_sub_ps(x, x), _mm_sub_ps(y, y)), _mm_sub_ps(z, z)), _mm_sub_ps(w, w));
        const __m128 is_finite = _mm_cmpeq_ps(differences, zero);
        const __m128 largest = _mm_max_ps(_mm_max_ps(_mm_and_ps(x, magnitude), _mm_and_ps(y, magnitude)),
                                          _mm_and_ps(z, magnitude));
        const __m128 inside = _mm_and_ps(_mm_cmpneq_ps(w, zero),
                                         _mm_cmpge_ps(_mm_mul_ps(two, _mm_and_ps(w, magnitude)), largest));
        finite += static_cast<std::uint32_t>(__builtin_popcount(_mm_movemask_ps(is_finite)));
        guard_band += static_cast<std::uint32_t>(__builtin_popcount(_mm_movemask_ps(_mm_and_ps(is_finite, inside))));
    }
    for (; i < end; ++i) {
        const Kiln::Vector4& v = positions[i];
        const bool is_finite = (v[0] - v[0]) + (v[1] - v[1]) + (v[2] - v[2]) + (v[3] - v[3]) == 0.0f;
        const float largest = std::max(std::max(std::fabs(v[0]), std::fabs(v[1])), std::fabs(v[2]));
        finite += static_cast<std::uint32_t>(is_finite);
        guard_band += static_cast<std::uint32_t>(is_finite && v[3] != 0.0f && 2.0f * std::fabs(v[3]) >= largest);
    }
    c.counters.finite_vertices += finite;
    c.counters.guard_band_vertices += guard_band;
    if (lookups)
        record_vertex_identities(c, state, *lookups, slot, address, static_cast<std::uint32_t>(first), count,
                             bytes + skew);
    if (c.anchored_vertex_mode != 0) {
        c.slot_matrices[slot] = saved;
        apply_matrix_slot(c, state);
    }
    mark_loaded(c, static_cast<std::uint32_t>(first), count);
    c.counters.vertices_loaded += count;
    c.vertex_cursor += count;
}

namespace {

/// The renderer vertices every per-vertex array of the workload holds.
std::size_t workload_vertices(const Kiln::DrawData& data) {
    // A tree of pairwise minima: independent comparisons, no list in memory.
    const auto m = [](std::size_t x, std::size_t y) { return x < y ? x : y; };
    const std::size_t attributes = m(m(m(data.positions.size(), data.velocities.size()),
                                       m(data.texcoords.size(), data.extraPerVertex.size())),
                                     m(m(data.colors.size(), data.projectionIndices.size()),
                                       m(data.worldIndices.size(), data.fogIndices.size())));
    const std::size_t indices = m(m(data.lightIndices.size(), data.lightCounts.size()),
                                  m(data.lookAtIndices.size(), data.clipPositions.size()));
    return m(m(attributes, indices), data.screenPositions.size());
}

/// A duplicated renderer vertex is the same vertex of the same object: its copy takes the record.
void copy_vertex_record(Context& c, std::size_t from, std::size_t to) {
    if (!vertex_records_kept(c)) return;
    const auto copy = [&](auto& records) {
        if (records.size() <= to) records.resize(to + 1);
        records[to] = from < records.size() ? records[from] : typename std::decay_t<decltype(records)>::value_type{};
    };
    copy(c.vertex_records);
    if (c.enhanced_shadows) copy(c.vertex_shadow_records);
}

/// corner_texcoords for a corner whose vertex takes the new coordinates `st` of `word`.
void store_corner_texcoords(Context& c, Kiln::RSP& rsp, Kiln::DrawData& data, std::uint32_t entry, std::uint32_t word,
                            Kiln::Float2 st, std::size_t w, std::size_t& vertices) {
    if (rsp.usedVertices.test(entry)) {
        // The renderer's attribute change duplicates a vertex an earlier triangle drew with.
        rsp.modifyVertex(static_cast<std::uint16_t>(entry), 20, word);
        vertices = workload_vertices(data);
        copy_vertex_record(c, w, rsp.vertexIndices[entry]);
        return;
    }
    data.texcoords[w] = st;
    data.lookAtIndices[w] = 0;
}

/// apply_corner_texcoords for an entry whose vertex is in the workload, `vertices` as
/// workload_vertices gives it (kept up to date across duplications). Inline: it runs per corner.
inline bool corner_texcoords(Context& c, Kiln::RSP& rsp, Kiln::DrawData& data, std::uint32_t entry,
                             std::uint32_t word, bool skip, std::size_t& vertices) {
    const std::size_t w = rsp.vertexIndices[entry];
    if (w >= vertices) return false;
    if (skip) return true;
    const float s = static_cast<float>(static_cast<std::int16_t>(word >> 16)) / 32.0f;
    const float t = static_cast<float>(static_cast<std::int16_t>(word & 0xFFFF)) / 32.0f;
    const Kiln::Float2& texcoord = data.texcoords[w];
    if (c.main_framebuffer_target == 0 && (data.lookAtIndices[w] & 1) == 0 && texcoord[0] == s && texcoord[1] == t)
        return true;
    store_corner_texcoords(c, rsp, data, entry, word, {s, t}, w, vertices);
    return true;
}

}  // namespace

bool apply_corner_texcoords(Context& c, Kiln::State& state, std::uint32_t entry, std::uint32_t word, bool skip) {
    if (!state.rsp->slotLoaded(entry)) return false;
    Kiln::DrawData& data = state.currentWorkload().drawData;
    std::size_t vertices = workload_vertices(data);
    return corner_texcoords(c, *state.rsp, data, entry, word, skip, vertices);
}

namespace {

constexpr std::uint64_t depth_pass_combine = std::uint64_t{0xFFFFFFF8} << 32 | 0xFC121603u;
constexpr std::uint32_t depth_pass_other_low = 0xC8104A50;
constexpr std::uint64_t title_mask_combine = std::uint64_t{0xFF2FFFFF} << 32 | 0xFC121624u;

bool in_depth_pass_range(const Context& c, std::uint32_t table, std::uint32_t bytes) {
    const auto after = std::upper_bound(c.depth_pass_ranges.begin(), c.depth_pass_ranges.end(), table,
                                        [](std::uint32_t a, const DepthPassRange& r) { return a < r.start; });
    if (after == c.depth_pass_ranges.begin()) return false;
    const DepthPassRange& range = *(after - 1);
    return (table - range.start) % 16 == 0 && table < range.end && range.end - table >= bytes;
}

/// Whether a combiner input of either cycle is the LOD fraction.
bool combiner_reads_lod_fraction(std::uint64_t combine) {
    const auto w0 = static_cast<std::uint32_t>(combine & 0xFFFFFFFFu), w1 = static_cast<std::uint32_t>(combine >> 32);
    const std::uint32_t colour_c0 = (w0 >> 15) & 0x1F, colour_c1 = w0 & 0x1F;
    const std::uint32_t alpha_c0 = (w0 >> 9) & 7, alpha_c1 = (w1 >> 18) & 7;
    return colour_c0 == 13 || colour_c1 == 13 || alpha_c0 == 0 || alpha_c1 == 0;
}

[[gnu::cold]] void trace_title_mask_material(const Context& c, const Kiln::State& state) {
    static std::atomic<bool> title_traced{false};
    if (title_traced.exchange(true)) return;
    const Kiln::RSP& rsp = *state.rsp;
    const Kiln::RDP& rdp = *state.rdp;
    const Kiln::TileDescriptor& tile = rdp.tiles[rsp.textureTile & 7];
    diagnostics::write_interpolation_trace(
        "title-mask-material", c.frame_number, rdp.otherModeHigh, static_cast<std::int32_t>(rdp.otherModeLow), tile.fmt,
        tile.siz, static_cast<float>(rdp.colorImage.width),
        std::uint64_t{tile.uls} << 48 | std::uint64_t{tile.ult} << 32 | std::uint64_t{tile.lrs} << 16 | tile.lrt,
        std::uint64_t{tile.line} << 32 | (rsp.textureTile & 7u));
}

/// Whether a draw into the 64-wide 8-bit intensity image reads no texel: the shadow mask. Its
/// first draw of a frame is traced.
[[gnu::noinline]] bool shadow_mask_mode(Context& c, const Kiln::State& state, std::uint64_t combine) {
    const Kiln::RDP& rdp = *state.rdp;
    const std::uint32_t words[2] = {static_cast<std::uint32_t>(combine & 0xFFFFFFFFu),
                                    static_cast<std::uint32_t>(combine >> 32)};
    const std::uint64_t mode = std::uint64_t{rdp.otherModeHigh} << 32 | rdp.otherModeLow;
    if (Kiln::combiner_uses_texel(words, mode, 0, true) || Kiln::combiner_uses_texel(words, mode, 1, true))
        return false;
    if (c.shadow_mask_traced_frame != c.frame_number && diagnostics::interpolation_trace_enabled()) {
        c.shadow_mask_traced_frame = c.frame_number;
        const Kiln::RSP::OtherMode& mode_words = state.rsp->otherMode();
        diagnostics::write_interpolation_trace("shadow-mask-mode", c.frame_number, mode_words.low,
                                               static_cast<std::int32_t>(mode_words.high), rdp.colorImage.address,
                                               rdp.colorImage.width, 0.0f, words[0], words[1]);
    }
    return true;
}

/// Fault 2 for the first of the triangle's entries that is out of the buffer or not loaded.
[[gnu::cold]] void reject_unloaded_entry(Kiln::State& state, Kiln::DisplayListCursor& cursor, Context& c,
                                         std::array<std::uint32_t, 3> entries, std::uint32_t record,
                                         std::uint32_t triangle) {
    for (const std::uint32_t entry : entries) {
        if (vertex_entry_loaded(c, entry)) continue;
        HookFault& fault = c.counters.fault;
        fault.detail = record;
        fault.triangle = static_cast<std::int32_t>(triangle);
        fault.loaded_mask_low = c.loaded_vertex_mask[0];
        fault.loaded_mask_high = static_cast<std::uint16_t>(c.loaded_vertex_mask[1]);
        reject_with(state, cursor, c, 2, entry);
        return;
    }
}

/// Fault 3 for the first corner whose vertex has no clip position in this workload.
[[gnu::cold]] void reject_missing_position(Kiln::State& state, Kiln::DisplayListCursor& cursor, Context& c,
                                           std::array<std::uint32_t, 3> entries, std::array<std::uint32_t, 3> index,
                                           std::uint64_t generation, std::size_t positions) {
    for (std::uint32_t k = 0; k < 3; ++k) {
        if (generation != 0 && state.rsp->vertexGenerations[entries[k]] == generation && index[k] < positions) continue;
        reject_with(state, cursor, c, 3, index[k]);
        return;
    }
}

/// The track's cut-out texels write their depth in opaque black over the drawn colour.
[[gnu::noinline]] void draw_depth_pass(Kiln::RSP& rsp, Kiln::RDP& rdp, std::array<std::uint32_t, 3> entries) {
    rdp.pushBlendColor();
    rdp.setBlendColor(0x000000FF);
    const Kiln::RSP::OtherMode saved = rsp.otherMode();
    const std::uint32_t high = rdp.otherModeHigh, low = rdp.otherModeLow;
    rsp.setOtherMode(high | 0x30, (low & ~0xC02u) | 0x21);
    rdp.setOtherMode(high | 0x30, (low & ~0xC02u) | 0x21);
    rsp.drawTriangle(entries[0], entries[1], entries[2]);
    rsp.setOtherMode(saved.high, saved.low);
    rdp.setOtherMode(high, low);
    rdp.popBlendColor();
}

/// Cull-front when the mirror's cull-front bit agrees with a viewport that keeps x, else cull-back.
std::uint32_t one_sided_cull_bits(const Context& c, const Kiln::RSP& rsp) {
    const bool cull_front_mirrored = (c.geometry_mode_mirror & rsp.cullFrontBit) != 0;
    return cull_front_mirrored == (rsp.viewport().scale[0] > 0.0f) ? rsp.cullFrontBit
                                                                    : rsp.cullBothMask & ~rsp.cullFrontBit;
}

/// The corner steps of a triangle whose corners change nothing, tested at once for vertices
/// (renderer index `index`) inside every per-vertex array: the coordinates skipped or, off the
/// main image, each vertex already holding its corner's (s / 32, t / 32) and not generating them.
/// Otherwise the corners go one by one.
inline bool corners_hold_their_texcoords(const Kiln::DrawData& data, const std::array<std::uint32_t, 3>& index,
                                         const std::uint32_t (&words)[4], bool skip, bool main_target) {
    if (skip) return true;
    if (main_target || ((data.lookAtIndices[index[0]] | data.lookAtIndices[index[1]] | data.lookAtIndices[index[2]]) & 1) != 0)
        return false;
    // The corner words' signed halves in lanes 1-3 (lane 0 is the entries' word), over 32: exact.
    const __m128i record = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
    const __m128 scale = _mm_set1_ps(1.0f / 32.0f);
    const __m128 s = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(record, 16)), scale);
    const __m128 t = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(record, 16), 16)), scale);
    const auto stored = [&data](std::uint32_t i) {
        std::int64_t bits;
        std::memcpy(&bits, data.texcoords[i].data(), sizeof bits);
        return bits;
    };
    // (-, -, s0, t0) and (s1, t1, s2, t2) against the stored pairs.
    const __m128 first = _mm_castsi128_ps(_mm_set_epi64x(stored(index[0]), 0));
    const __m128 rest = _mm_castsi128_ps(_mm_set_epi64x(stored(index[2]), stored(index[1])));
    const int equal = _mm_movemask_ps(_mm_cmpeq_ps(_mm_unpacklo_ps(s, t), first)) >> 2 |
                      _mm_movemask_ps(_mm_cmpeq_ps(_mm_unpackhi_ps(s, t), rest)) << 2;
    return equal == 0x3F;
}

}  // namespace

void hook_triangles(Kiln::State& state, Kiln::DisplayListCursor& cursor) {
    Context* context = context_or_reject(state, cursor);
    if (context == nullptr) return;
    Context& c = *context;
    Kiln::RSP& rsp = *state.rsp;
    Kiln::RDP& rdp = *state.rdp;
    const CommandImage image = command_image(c, state);
    const Kiln::GBIParams p(cursor);
    const std::uint32_t count = p.extractW0(20, 4) + 1;
    c.counters.triangle_commands += 1;
    c.counters.triangles_requested += count;

    const std::uint32_t resolved = rsp.resolveSegmented(p.w1);
    if ((resolved & 0x40000000u) != 0 || (resolved >= 0x20000000u && resolved < 0x40000000u) ||
        (resolved & 0x1FFFFFFFu) > 0xFFFFFFu) {
        reject_with(state, cursor, c, 1, 0xFFFFFFFFu);
        return;
    }
    const std::uint32_t table = resolved & 0x7FFFF8u;
    if (ram_limit - table < 16 * count || image.size < std::uint64_t{table} + 16 * count) {
        reject_with(state, cursor, c, 1, table);
        return;
    }
    const std::uint8_t texture = static_cast<std::uint8_t>(p.extractW0(16, 4));
    rsp.textureOn = texture;
    const std::uint64_t combine = rdp.combine();
    const std::uint32_t other_low = rdp.otherModeLow;
    if (combine == title_mask_combine && other_low == 0x504340 && diagnostics::interpolation_trace_enabled())
        trace_title_mask_material(c, state);

    const bool main_target = c.main_framebuffer_target != 0;
    const bool depth_pass = main_target && c.anchored_vertex_mode == 0 && texture != 0 &&
                            other_low == depth_pass_other_low && combine == depth_pass_combine &&
                            in_depth_pass_range(c, table, 16 * count) && rdp.blendColorDepth <= 14;
    const bool skip_texcoords = !depth_pass && !main_target && rdp.colorImage.width == 64 &&
                                rdp.colorImage.format == 4 && rdp.colorImage.size == 1 &&
                                shadow_mask_mode(c, state, combine) && !combiner_reads_lod_fraction(combine);
    const bool keep_outside = (c.interpolation || c.enhanced_shadows) && main_target;
    Kiln::Workload& workload = state.currentWorkload();
    Kiln::DrawData& data = workload.drawData;
    const std::uint64_t generation = workload.generation;
    // Every per-vertex array holds `vertices` vertices or, unless `exact`, at least as many: the
    // count an earlier command of this workload found (its arrays have only grown since), made
    // exact when a corner lies past it. It grows only when a corner duplicates a vertex.
    bool exact = c.vertex_bound_generation != generation;
    std::size_t vertices = exact ? workload_vertices(data) : c.vertex_bound;
    // The cull bits a one-sided triangle takes, found at the first one: the viewport's facing does
    // not change within the command.
    std::uint32_t one_sided_cull = ~0u;

    for (std::uint32_t t = 0; t < count; ++t) {
        const std::uint32_t record = table + 16 * t;
        // The table is 8-aligned: the record's four words are host-order words of the image.
        std::uint32_t words[4];
        std::memcpy(words, image.data + record, sizeof words);
        const std::array<std::uint32_t, 3> entries = {(words[0] >> 16) & 0xFF, (words[0] >> 8) & 0xFF, words[0] & 0xFF};
        // One test of all three corners; a failing triangle is walked corner by corner for its fault.
        // Below entry 80 an entry's mask word is its top bit.
        const auto loaded = [&c](std::uint32_t entry) { return c.loaded_vertex_mask[entry >> 6] >> (entry & 63); };
        if (std::max(std::max(entries[0], entries[1]), entries[2]) >= 80 ||
            (loaded(entries[0]) & loaded(entries[1]) & loaded(entries[2]) & 1) == 0) {
            reject_unloaded_entry(state, cursor, c, entries, record, t);
            return;
        }
        // The entries' vertices must be of this workload with clip positions (fault 3) and inside
        // every per-vertex array (fault 4, in the corner steps). Below `vertices` they are both.
        const std::array<std::uint32_t, 3> index = {rsp.vertexIndices[entries[0]], rsp.vertexIndices[entries[1]],
                                                    rsp.vertexIndices[entries[2]]};
        const std::uint32_t highest = std::max(std::max(index[0], index[1]), index[2]);
        const auto stale = [&](std::uint32_t k) { return rsp.vertexGenerations[entries[k]] ^ generation; };
        const bool current = (stale(0) | stale(1) | stale(2)) == 0 && generation != 0;
        bool within = current && highest < vertices;
        if (!within) {
            if (!exact) vertices = workload_vertices(data);
            exact = true;
            within = current && highest < vertices;
            const std::size_t positions = std::min(data.screenPositions.size(), data.clipPositions.size());
            if (!current || highest >= positions) {
                reject_missing_position(state, cursor, c, entries, index, generation, positions);
                return;
            }
        }
        const Kiln::Vector4* clip = data.clipPositions.data();
        if (shared_outcode(clip[index[0]], clip[index[1]], clip[index[2]]) != 0 && !keep_outside) continue;
        std::uint32_t cull = 0;
        if ((words[0] & 0x40000000u) == 0) {
            if (one_sided_cull == ~0u) one_sided_cull = one_sided_cull_bits(c, rsp);
            cull = one_sided_cull;
        }
        // Only a change of the cull bits makes the draw state dirty.
        if ((rsp.geometryMode() & rsp.cullBothMask) != cull) rsp.modifyGeometryMode(~rsp.cullBothMask, cull);
        // Whether every corner's vertex lies inside every per-vertex array: only a duplicate of a
        // vertex of arrays of unequal lengths can lie beyond one.
        bool inside = true;
        if (within && corners_hold_their_texcoords(data, index, words, skip_texcoords, main_target)) {
            // Nothing changes: each corner's vertex remembers its word.
            if (!c.vertex_records.empty()) {
                for (std::uint32_t k = 0; k < 3; ++k)
                    if (index[k] < c.vertex_records.size())
                        c.vertex_records[index[k]].texcoord_address = static_cast<std::int32_t>(record + 4 + 4 * k);
            }
        } else {
            if (!exact) vertices = workload_vertices(data);
            exact = true;
            for (std::uint32_t k = 0; k < 3; ++k) {
                if (!corner_texcoords(c, rsp, data, entries[k], words[1 + k], skip_texcoords, vertices)) {
                    reject_with(state, cursor, c, 4, entries[k]);
                    return;
                }
                // The corner's vertex (a duplicate when the corner needed one) remembers its word.
                const std::uint32_t vertex = rsp.vertexIndices[entries[k]];
                inside = inside && vertex < vertices;
                if (vertex < c.vertex_records.size())
                    c.vertex_records[vertex].texcoord_address = static_cast<std::int32_t>(record + 4 + 4 * k);
            }
        }
        // The corners' vertices are of this workload (their positions were found above) and, with
        // `inside`, in its arrays: the renderer need not test them again.
        if (inside) rsp.drawCheckedTriangle(entries[0], entries[1], entries[2]);
        else rsp.drawTriangle(entries[0], entries[1], entries[2]);
        if (depth_pass) draw_depth_pass(rsp, rdp, entries);
        c.counters.triangles_drawn += 1;
    }
    c.vertex_bound_generation = generation;
    c.vertex_bound = vertices;
    c.vertex_cursor = 0;
}

}  // namespace zvk::graphics
