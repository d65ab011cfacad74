// The frame matcher's inputs of enhanced shadows: which vertex slots lie on a captured shadow
// receiver, where the shadow casters' vertices and the flat shadows' producers stood in the frame
// before, and the step that turns them into the frame's enhanced-shadow record and offers it to
// the capture.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <stdexcept>

#include "graphics/frame_matcher.h"
#include "graphics/game_hooks.h"
#include "render/core/core.h"
#include "runtime/diagnostics/interpolation_trace_events.h"

namespace zvk::graphics {

namespace {

std::atomic<std::uint64_t> g_producer_conflicts{0};

constexpr std::uint64_t producer_tag = 0x3FE;

bool finite_within(float v, float limit) noexcept { return std::isfinite(v) && std::fabs(v) < limit; }

// The light goes in the high half and the control in the low one, so 0x80001000 and 0x40 give
// 0x8000100000000040. The cast comes before the shift because a 32-bit value must not be shifted
// by 32.
std::uint64_t light_control_of(std::uint32_t light, std::uint32_t control) noexcept {
    return static_cast<std::uint64_t>(light) << 32 | control;
}

/// The receiver's leading fields: its flat pose as this frame's and, until the history says
/// otherwise, as the frame before's.
ProducerRecord producer_of(const ShadowReceiverRecord& r) {
    ProducerRecord p;
    p.object = r.object;
    // The record's owner comes from reserved0, while update_producer_history builds its map key
    // from r.owner. Likewise the light pair is the flat one here, but r.light with r.control in
    // the map key.
    p.owner = r.reserved0;
    p.light_control = light_control_of(r.flat_light, r.flat_control);
    p.pose = {r.position[0], r.position[1], r.position[2], r.position[3]};
    p.previous_pose = {r.position[4], r.position[5], r.position[6], r.position[7]};
    p.last_size = r.position[8];
    p.previous_last_size = r.position[9];
    p.position_valid = r.position_valid;
    return p;
}

// Object, light pair, earlier pose and validity are left out, so records that differ in those
// alone count as the same. Compared by bits, 0.0 and -0.0 differ.
bool same_pose(const ProducerRecord& a, const ProducerRecord& b) noexcept {
    // Compared as stored: the same guest words give the same floats.
    return std::bit_cast<std::array<std::uint32_t, 4>>(a.pose) == std::bit_cast<std::array<std::uint32_t, 4>>(b.pose) &&
           std::bit_cast<std::uint32_t>(a.last_size) == std::bit_cast<std::uint32_t>(b.last_size) && a.owner == b.owner;
}

}  // namespace

// Needs the list in ascending order of vertex_start: upper_bound finds the first receiver that
// starts after the address, and the one before it is the sole candidate. The address must then lie
// a multiple of 10 bytes in and within the number of codes. A start of 0x1000 with three codes
// accepts 0x1000, 0x100A and 0x1014 and refuses 0x101E. The result points into the scene's list,
// so changing that list can invalidate it.
const ShadowReceiverEntry* find_shadow_receiver(const PresentationSceneIdentity& scene, std::uint32_t address) noexcept {
    const auto& list = scene.shadow_receivers;
    const auto after = std::upper_bound(list.begin(), list.end(), address,
                                        [](std::uint32_t a, const ShadowReceiverEntry& e) { return a < e.receiver.vertex_start; });
    if (after == list.begin()) return nullptr;
    const ShadowReceiverEntry& e = *std::prev(after);
    const std::uint32_t offset = address - e.receiver.vertex_start;
    if (offset % 10 != 0 || offset / 10 >= e.receiver.codes.size()) return nullptr;
    return &e;
}

// Holds one entry, under key 1, with identity matrices throughout. The producer keys are given
// object_key 1 to refer to it.
ObjectTransforms make_identity_object_transforms() {
    const Kiln::Matrix& identity = Kiln::identityMatrix();
    ObjectTransforms transforms;
    transforms[1] = {1, CameraRecord{{identity, identity, identity}}, identity};
    return transforms;
}

std::uint64_t producer_conflict_count() noexcept { return g_producer_conflicts.load(std::memory_order_relaxed); }

// The result runs parallel to vertex_records; a slot on no receiver keeps a default entry, so the
// indices still fit. With the feature off or no scene the list is empty instead.
std::vector<ReceiverVertex> collect_receiver_vertices(const Context& c, const WorkloadView& workload) {
    std::vector<ReceiverVertex> out;
    if (!c.enhanced_shadows || c.scene_identity == nullptr) return out;
    const Kiln::DrawData& d = workload.workload->drawData;
    out.assign(c.vertex_records.size(), ReceiverVertex{});
    for (std::size_t j = 0; j < out.size(); ++j) {
        const std::uint32_t address = scene_key(static_cast<std::uint32_t>(c.vertex_records[j].address));
        const ShadowReceiverEntry* entry = find_shadow_receiver(*c.scene_identity, address);
        if (entry == nullptr) continue;
        const ShadowReceiverRecord& r = entry->receiver;
        ReceiverVertex& v = out[j];
        v.object = r.owner;
        v.height_offset = std::bit_cast<float>(r.height_offset);
        v.light_control = light_control_of(r.light, r.control);
        v.projection = {r.projection_dx, r.projection_dz};
        v.alpha = j < d.colors.size() ? static_cast<float>(d.colors[j][3]) / 255.0f : r.alpha;
        if (j < d.positions.size()) v.position = {d.positions[j][0], d.positions[j][1], d.positions[j][2]};
        // The receiver's own point is more precise than the stored vertex it rounds to.
        const std::size_t point = (address - r.vertex_start) / 10;
        if (point < r.points.size()) {
            const std::array<float, 3>& p = r.points[point];
            bool same = true;
            // Truncation is toward zero, so 12.7 matches a stored 12 and -12.7 a stored -12. The
            // three coordinates must match together; otherwise the stored vertex stays.
            for (std::size_t k = 0; same && k < 3; ++k) same = std::isfinite(p[k]) && std::trunc(p[k]) == v.position[k];
            if (same) v.position = p;
        }
        // Alpha may be exactly 0 or 1 and the height offset exactly 0 or 32, while a coordinate
        // must stay below 1e6 in size. A slot that fails keeps its other fields.
        v.valid = r.light_valid != 0 && std::isfinite(v.alpha) && v.alpha >= 0.0f && v.alpha <= 1.0f &&
                          std::isfinite(v.height_offset) && v.height_offset >= 0.0f && v.height_offset <= 32.0f &&
                          finite_within(v.position[0], 1e6f) && finite_within(v.position[1], 1e6f) &&
                          finite_within(v.position[2], 1e6f)
                      ? 1
                      : 0;
    }
    return out;
}

std::vector<PreviousTransform> update_caster_history(Context& c) {
    std::vector<PreviousTransform> out;
    if (!c.enhanced_shadows) return out;
    // Gives the caster keys one entry per vertex slot, so that the result can be read by slot.
    // Casters use draw_histories[1] and producers draw_histories[2], which keeps their keys apart.
    c.vertex_shadow_records.resize(c.vertex_records.size());
    const ObjectTransforms objects = make_identity_object_transforms();
    update_draw_transform_history(c.draw_histories[1], c.vertex_shadow_records, c.frame_number, true, c.interpolation,
                                  out, {.object_transforms = &objects});
    if (diagnostics::interpolation_trace_enabled()) {
        std::uint32_t keyed = 0, previous = 0, moved = 0, top_bit = 0;
        for (std::size_t j = 0; j < out.size(); ++j) {
            const DrawKeyRecord& key = c.vertex_shadow_records[j];
            top_bit += (key.identity >> 63) != 0 ? 1 : 0;
            if (key.keyed == 0) continue;
            keyed += 1;
            if (out[j].has_previous == 0) continue;
            previous += 1;
            moved += out[j].position != key.position ? 1 : 0;
        }
        diagnostics::write_interpolation_trace("enhanced-caster-motion", c.frame_number, keyed,
                                               static_cast<std::int32_t>(previous), moved,
                                               static_cast<std::int32_t>(top_bit), 0.0f, 0, 0);
    }
    return out;
}

// The first record entered under a key stays, as try_emplace does not overwrite it. A repeat with
// the same pose is normal, since several vertices of one receiver lead here. A differing pose
// throws in strict mode and otherwise adds to the conflict count.
void enter_producer(ProducerMap& producers, const ProducerKey& key, const ProducerRecord& record, bool strict) {
    const auto [at, inserted] = producers.try_emplace(key, record);
    if (inserted || same_pose(at->second, record)) return;
    if (strict) throw std::runtime_error("Enhanced shadows: conflicting sprite producer poses");
    g_producer_conflicts.fetch_add(1, std::memory_order_relaxed);
}

// Works in three steps: gather one record per producer from the vertex slots, pass two draw keys
// per producer through draw_histories[2], and read the earlier poses back. A producer the history
// does not know keeps the second pose its receiver carries.
std::vector<ProducerRecord> update_producer_history(Context& c, bool strict) {
    std::vector<ProducerRecord> records;
    if (!c.enhanced_shadows || c.scene_identity == nullptr) return records;
    ProducerMap producers;
    for (const VertexInterpolationRecord& v : c.vertex_records) {
        const ShadowReceiverEntry* entry =
            find_shadow_receiver(*c.scene_identity, scene_key(static_cast<std::uint32_t>(v.address)));
        if (entry == nullptr || entry->receiver.position_valid == 0) continue;
        const ShadowReceiverRecord& r = entry->receiver;
        const ProducerKey key{static_cast<std::uint64_t>(r.owner) << 32 | r.vertex_start,
                                               light_control_of(r.light, r.control)};
        enter_producer(producers, key, producer_of(r), strict);
    }
    std::vector<DrawKeyRecord> keys;
    keys.reserve(2 * producers.size());
    records.reserve(producers.size());
    for (const auto& [key, p] : producers) {
        records.push_back(p);
        // A pose with its size is five numbers and a key's position holds three, so they are
        // split: pose 11, 2, 3, 4 with size 9 becomes (11, 2, 3) and (4, 9, 0). The sixth field
        // set on the second key tells the two apart.
        DrawKeyRecord first;
        first.identity = p.owner;
        first.attribute = static_cast<std::uint64_t>(p.object) << 32 | (p.light_control & 0xFFFF'FFFFu);
        first.second_attribute = p.light_control;
        first.object_key = 1;
        first.tag = producer_tag;
        first.matrix = Kiln::identityMatrix();
        first.keyed = p.position_valid != 0 && p.owner != 0 ? 1 : 0;
        DrawKeyRecord second = first;
        second.sixth = 1;
        first.position = {p.pose[0], p.pose[1], p.pose[2]};
        second.position = {p.pose[3], p.last_size, 0.0f};
        // The read-back below counts on this order: producer i has its keys at 2i and 2i + 1.
        keys.push_back(first);
        keys.push_back(second);
    }
    std::vector<PreviousTransform> previous;
    const ObjectTransforms objects = make_identity_object_transforms();
    update_draw_transform_history(c.draw_histories[2], keys, c.frame_number, true, c.interpolation, previous,
                                  {.object_transforms = &objects});
    for (std::size_t i = 0; i < records.size() && 2 * i + 1 < previous.size(); ++i) {
        const PreviousTransform& at = previous[2 * i];
        const PreviousTransform& size = previous[2 * i + 1];
        // Both keys must be found, or the earlier pose would mix values from the history with the
        // receiver's own.
        if (at.has_previous == 0 || size.has_previous == 0) continue;
        records[i].previous_pose = {at.position[0], at.position[1], at.position[2], size.position[0]};
        records[i].previous_last_size = size.position[1];
    }
    return records;
}

void offer_enhanced_shadow_capture(diagnostics::EnhancedShadowCapture& capture,
                                   std::shared_ptr<const diagnostics::EnhancedShadowFrame> frame, std::uint64_t tick) {
    capture.store(std::move(frame), tick);
}

// Builds from what the context holds now, so the receiver vertices, caster keys and poses and
// producers must be this frame's before the call, and previous must match draw_keys slot by slot.
// The record and the capture share the resulting frame, which can be null; the trace then writes
// zeros.
void attach_enhanced_shadows(Context& c, const WorkloadView& workload, PresentationHistoryFrame& record,
                             std::span<const PreviousTransform> previous) {
    record.shadowFrame = build_enhanced_shadow_frame(
        *workload.workload, {c.draw_keys, previous, c.shadow_receiver_vertices, c.vertex_shadow_records,
                             c.shadow_caster_previous, c.shadow_producers});
    offer_enhanced_shadow_capture(diagnostics::EnhancedShadowCapture::instance(), record.shadowFrame, c.frame_number);
    if (c.interpolation && diagnostics::interpolation_trace_enabled()) {
        const diagnostics::EnhancedShadowFrame* f = record.shadowFrame.get();
        diagnostics::write_interpolation_trace(
            "enhanced-shadow-scene", c.frame_number, f != nullptr ? static_cast<std::uint32_t>(f->receivers.size()) : 0,
            f != nullptr ? static_cast<std::int32_t>(f->unresolved_ranges.size()) : 0, 0, 0, 0.0f, 0, 0);
    }
}

}  // namespace zvk::graphics
