// The frame's draw keys and the maps the interpolation worker reads, prepared by the frame matcher
// from the vertex hooks' records before the worker starts; and, after it, the calls whose
// degenerate geometry was taken out of the keys.

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>

#include "graphics/frame_matcher.h"
#include "graphics/game_hooks.h"
#include "graphics/interpolation_worker.h"
#include "render/core/core.h"
#include "runtime/diagnostics/interpolation_trace_events.h"

namespace zvk::graphics {

namespace {

// Turns the vertex hooks' records into the draw keys, the camera and object maps and the anchor
// transforms that the draw history works on. copy_draw_keys has to run first: it gives keys and
// records the same index per slot, which the other functions rely on. detect_collapse then zeroes
// the key words of degenerate geometry while the records keep theirs, and apply_collapse later
// finds those slots by comparing the two and switches off interpolation for their calls. Neither
// list may be reordered or refilled in between.
bool finite_position(const std::array<float, 3>& p) noexcept {
    for (const float v : p)
        if ((std::bit_cast<std::uint32_t>(v) & 0x7F80'0000u) == 0x7F80'0000u) return false;
    return true;
}

CameraRecord camera_of(const Matrices3& m) noexcept {
    return {{to_matrix(m[0]), to_matrix(m[1]), to_matrix(m[2])}};
}

bool effect_tag(std::uint64_t tag) noexcept {
    // The code is the lower half of the tag word; the upper half is ignored, so tags that differ
    // there alone are the same kind of effect.
    const std::uint64_t code = tag & 0xFFFF'FFFFu;
    return code == vertex_tag::beam || code == vertex_tag::bridge || code == vertex_tag::shockwave ||
           code == vertex_tag::tracer;
}

/// Stable corners of one object at one place: the first four key words and the position.
bool same_corner(const DrawKeyRecord& a, const DrawKeyRecord& b) noexcept {
    // Positions compare as floats: 0 and -0 match, and a NaN matches nothing, not even itself. The
    // tag and the sixth word are left out, so corners that differ there still count as the same.
    return a.stable != 0 && b.stable != 0 && a.identity == b.identity && a.attribute == b.attribute &&
           a.second_attribute == b.second_attribute && a.object_key == b.object_key && a.position[0] == b.position[0] &&
           a.position[1] == b.position[1] && a.position[2] == b.position[2];
}

/// Inserts, or lists the key as a conflict when it holds another value.
template <class Map, class Equal>
void insert_unique(Map& map, std::vector<typename Map::key_type>& conflicts, const typename Map::key_type& key,
                   const typename Map::mapped_type& value, Equal same) {
    const auto [at, inserted] = map.try_emplace(key, value);
    // The first value stays in the map until the caller has seen the whole list. Erasing it here
    // would go wrong for the values A, B, A: the last A would be inserted again as if it had been
    // unique. A key may be listed more than once, which is harmless because erasing an absent key
    // does nothing.
    if (!inserted && !same(at->second, value)) conflicts.push_back(key);
}

}  // namespace

void copy_draw_keys(Context& c, const WorkloadView& workload) {
    const std::size_t slots = workload.workload->drawData.worldIndices.size();
    // One record per entry of worldIndices, so that slot i means the same vertex in the records,
    // the keys and the call list.
    c.vertex_records.resize(slots);
    c.draw_keys.clear();
    c.draw_keys.reserve(slots);
    const bool secondary = !workload.secondary_list_empty();
    for (const VertexInterpolationRecord& record : c.vertex_records) {
        c.draw_keys.push_back(record.header);
        // With a secondary list present, no slot may be matched or collapsed. The flags are
        // cleared in the copy alone; the record's header keeps its own.
        if (secondary) c.draw_keys.back().keyed = c.draw_keys.back().stable = 0;
    }
}

InvalidSourceKeys& InvalidSourceKeys::instance() {
    // A function-local static is built on the first call, and C++ guarantees that concurrent first
    // calls build it once.
    static InvalidSourceKeys keys;
    return keys;
}

bool InvalidSourceKeys::add(const std::array<std::uint64_t, 4>& key) {
    const std::lock_guard lock(m_mutex);
    // Lookup and insertion happen under one lock, so two threads adding the same key cannot both
    // get true. Once the set is full, new keys get false as well, which ends the reporting and
    // bounds the memory.
    if (m_keys.size() >= capacity || m_keys.contains(key)) return false;
    m_keys.insert(key);
    return true;
}

void report_invalid_sources(const Context& c, const WorkloadView& workload, InvalidSourceKeys& keys, bool enabled) {
    if (!enabled) return;
    // Added to the binding flags in the trace, so a reader can tell that the keys were cleared
    // because of the secondary list.
    const std::uint32_t secondary = workload.secondary_list_empty() ? 0 : 8;
    const std::size_t slots = std::min(c.draw_keys.size(), c.vertex_records.size());
    for (std::size_t i = 0; i < slots; ++i) {
        const DrawKeyRecord& key = c.draw_keys[i];
        // Reports slots that have an identity but no usable key. A slot that was collapsed before
        // this call has identity 0 and is passed over.
        if (key.identity == 0 || key.keyed != 0) continue;
        // The frame number divided by 600 is part of the key, so a source is reported once per
        // block of 600 frames: frames 600 to 1199 give 1, and frame 1200 gives 2 and reports it
        // again.
        if (!keys.add({key.identity, key.second_attribute, key.tag, c.frame_number / 600})) continue;
        const VertexInterpolationRecord& record = c.vertex_records[i];
        const auto object = static_cast<std::uint32_t>(key.attribute >> 32);
        // Cut to 32 bits before the sign is applied, so a lower half of 0xFFFFFFFF becomes -1
        // whatever the upper half holds.
        const auto tag = static_cast<std::int32_t>(static_cast<std::uint32_t>(key.tag));
        const auto second = static_cast<std::int32_t>(static_cast<std::uint32_t>(key.second_attribute));
        diagnostics::write_interpolation_trace("semantic-invalid-source", c.frame_number, object, second,
                                               static_cast<std::uint32_t>(key.tag),
                                               static_cast<std::int32_t>(record.binding_flags + secondary), 0.0f,
                                               static_cast<std::uint32_t>(record.address),
                                               static_cast<std::uint32_t>(key.attribute));
        // One event holds two 64-bit words, which is one row of four floats, so the matrix takes
        // four events.
        for (std::uint32_t row = 0; row < 4; ++row) {
            const std::array<std::uint64_t, 2> words = matrix_row_words(record.model, row);
            diagnostics::write_interpolation_trace("semantic-invalid-matrix", c.frame_number, object, tag, row, 0, 0.0f,
                                                   words[0], words[1]);
        }
    }
}

std::uint64_t collapse_degenerate_slots(std::span<DrawKeyRecord> keys, std::span<const std::uint32_t> indices) {
    // The indices are read as a triangle list. A length that is not a multiple of three, or an
    // index past the keys, returns 0 before a key is changed, and the loops below can then index
    // without checks.
    if (indices.size() % 3 != 0) return 0;
    for (const std::uint32_t index : indices)
        if (index >= keys.size()) return 0;
    std::vector<std::uint8_t> candidate(keys.size(), 0);
    bool any = false;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const DrawKeyRecord& k = keys[i];
        // Slots that are already keyed are left alone. The position must be finite because two
        // equal infinities would pass the corner comparison and make a triangle look degenerate.
        candidate[i] = k.stable != 0 && k.identity != 0 && k.keyed == 0 && finite_position(k.position) ? 1 : 0;
        any = any || candidate[i] != 0;
    }
    if (!any) return 0;
    for (std::size_t t = 0; t < indices.size(); t += 3) {
        const DrawKeyRecord& a = keys[indices[t]];
        const DrawKeyRecord& b = keys[indices[t + 1]];
        const DrawKeyRecord& d = keys[indices[t + 2]];
        // Comparing both others with the first is enough for all three to be equal. Such a
        // triangle covers no area and leaves the marks as they are.
        if (same_corner(a, b) && same_corner(a, d)) continue;
        // A triangle with any other corner keeps all three of its corners.
        for (std::size_t k = 0; k < 3; ++k) candidate[indices[t + k]] = 0;
    }
    std::uint64_t collapsed = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (candidate[i] == 0) continue;
        DrawKeyRecord& k = keys[i];
        // Clears the six key words and leaves position and matrix. Identity 0 is the sign by which
        // later steps recognise a collapsed slot.
        k.identity = k.attribute = k.second_attribute = k.object_key = k.tag = k.sixth = 0;
        collapsed += 1;
    }
    return collapsed;
}

std::uint64_t detect_collapse(Context& c, const WorkloadView& workload) {
    const std::uint64_t collapsed = collapse_degenerate_slots(c.draw_keys, workload.workload->drawData.faceIndices);
    // The keys are already changed at this point; what follows only counts slots for the trace.
    if (collapsed == 0 || !diagnostics::interpolation_trace_enabled()) return collapsed;
    std::map<std::uint32_t, std::uint32_t> per_object;
    for (std::size_t i = 0; i < c.draw_keys.size() && i < c.vertex_records.size(); ++i) {
        const IdentityHeader& h = c.vertex_records[i].header;
        // The object address has to come from the record, since the key's attribute word is now
        // zero.
        if (h.stable != 0 && h.identity != 0 && c.draw_keys[i].identity == 0)
            per_object[static_cast<std::uint32_t>(h.attribute >> 32)] += 1;
    }
    for (const auto& [object, slots] : per_object)
        diagnostics::write_interpolation_trace("semantic-collapsed", c.frame_number, object, 0, 0,
                                               static_cast<std::int32_t>(slots), 0.0f, 0, 0);
    return collapsed;
}

WorkerMaps build_worker_maps(const Context& c) {
    WorkerMaps maps;
    if (!c.interpolation) return maps;
    std::vector<std::uint64_t> conflicts;
    const std::size_t slots = std::min(c.draw_keys.size(), c.vertex_records.size());
    for (std::size_t i = 0; i < slots; ++i) {
        const DrawKeyRecord& key = c.draw_keys[i];
        const VertexInterpolationRecord& record = c.vertex_records[i];
        if (key.keyed == 0 || !effect_tag(key.tag) || record.camera == nullptr) continue;
        // An effect identity seen through two different cameras has no single camera to compare
        // with the next frame, so it is dropped after the loop.
        insert_unique(maps.effect_cameras, conflicts, key.identity, camera_of(*record.camera), cameras_equal);
    }
    for (const std::uint64_t key : conflicts) maps.effect_cameras.erase(key);
    // Both passes share this list. A leftover effect identity that happened to equal an object key
    // would erase that object's transform.
    conflicts.clear();
    for (std::size_t i = 0; i < slots; ++i) {
        const DrawKeyRecord& key = c.draw_keys[i];
        const ModelMatrixCapture* capture = c.vertex_records[i].capture;
        // The capture must belong to the object of this draw; otherwise another object's camera
        // would be stored under this key.
        if (key.keyed == 0 || capture == nullptr || capture->explicit_second == 0 || capture->owner != key.object_key)
            continue;
        // Word and camera come from the capture but the matrix from the draw key. Draws of one
        // object must agree on all three, or the object is left out of the map.
        insert_unique(maps.object_transforms, conflicts, key.object_key,
                      ObjectTransform{capture->viewport, camera_of(capture->matrices), key.matrix},
                      [](const ObjectTransform& a, const ObjectTransform& b) {
                          return a.object_word == b.object_word && cameras_equal(a.camera, b.camera) &&
                                 matrices_equal(a.matrix, b.matrix);
                      });
    }
    for (const std::uint64_t key : conflicts) maps.object_transforms.erase(key);
    return maps;
}

AnchorTransforms build_anchor_transforms(Context& c, bool scene, bool history_recent,
                                         std::span<const std::array<float, 3>> positions) {
    AnchorTransforms anchors;
    std::vector<AnchorRecord> records;
    const std::size_t slots = std::min({c.vertex_records.size(), c.draw_keys.size(), positions.size()});
    for (std::size_t j = 0; j < slots; ++j) {
        const VertexInterpolationRecord& v = c.vertex_records[j];
        // A record needs both pointers, as the anchor's key below takes words from each.
        if (v.anchor == nullptr || v.anchor_group == nullptr) continue;
        const DrawKeyRecord& key = c.draw_keys[j];
        records.push_back({key,
                           {v.anchor->identity, std::uint64_t{v.anchor->object} << 32 | v.anchor->instance,
                            v.anchor_group->model, v.anchor->bone_index, key.object_key},
                           positions[j]});
    }
    collect_anchor_transforms(c.anchor_history, anchors, c.matrix_history, records, c.frame_number, scene,
                              history_recent);
    // Runs after the collected anchors so that those win; the tracer pass skips keys already
    // present.
    add_tracer_attachments(c, anchors, scene, history_recent);
    return anchors;
}

void add_tracer_attachments(const Context& c, AnchorTransforms& anchors, bool scene, bool history_recent) {
    const PresentationSceneIdentity* identity = c.scene_identity.get();
    if (!scene || !history_recent || identity == nullptr || identity->tracers.empty() || c.draw_keys.empty()) return;
    for (const DrawKeyRecord& key : c.draw_keys) {
        if (key.keyed == 0 || (key.tag & 0xFFFF'FFFFu) != vertex_tag::tracer) continue;
        const DrawKey words = draw_key(key);
        // Also covers several vertices with one key: the first one adds the entry and the rest
        // skip the search.
        if (anchors.contains(words)) continue;
        // The tracer key's attribute word is its capture's object and control record.
        const auto tracer = std::find_if(identity->tracers.begin(), identity->tracers.end(), [&](const auto& t) {
            return t.zero == key.identity && (std::uint64_t{t.object} << 32 | t.control) == key.attribute;
        });
        if (tracer == identity->tracers.end() || tracer->near_origin == 0) continue;
        PreviousTransform t;
        // The scene identity's offset leads from the present position back to the previous one: dx
        // -2 at x 10 gives 8. The matrix is the present one, so the position carries the whole
        // movement.
        t.position = {tracer->dx + key.position[0], tracer->dy + key.position[1], tracer->dz + key.position[2]};
        t.matrix = key.matrix;
        t.has_previous = 1;
        t.matrix_carried = 0;
        t.extra = key.extra;
        anchors.emplace(words, t);
    }
}

void apply_collapse(const Context& c, const WorkloadView& workload, PresentationHistoryFrame& record,
                    std::uint64_t collapsed) {
    if (collapsed == 0) return;
    const std::vector<std::uint16_t>& calls = workload.workload->drawData.worldIndices;
    const std::size_t slots = std::min({c.vertex_records.size(), c.draw_keys.size(), calls.size()});
    for (std::size_t i = 0; i < slots; ++i) {
        const IdentityHeader& h = c.vertex_records[i].header;
        // The hook's header still names an identity while the key no longer does, which marks a
        // slot that was collapsed.
        if (h.stable == 0 || h.identity == 0 || c.draw_keys[i].identity != 0) continue;
        // One collapsed slot turns interpolation off for its whole call. Slots of the same call
        // repeat the write harmlessly, and a call number past the recorded entries is skipped.
        if (calls[i] < record.callEntries.size()) record.callEntries[calls[i]].interpolate = 0;
    }
}

}  // namespace zvk::graphics
