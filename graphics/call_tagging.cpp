// Call tagging: after the call shapes are built, the vertex records say what some calls are, so
// that the shape history matches them by more than their geometry: a billboard by its billboard
// data, a rigid object by its part key, the aim sight by its sight record, and a tracked group's
// calls carry the group's pose.

#include <algorithm>

#include "graphics/frame_matcher.h"
#include "graphics/game_hooks.h"
#include "render/core/core.h"

namespace zvk::graphics {

namespace {

bool present(const std::array<std::uint64_t, 4>& words) noexcept { return words[0] != 0 && words[3] != 0; }

CameraRecord camera_record(const Matrices3& m) noexcept { return {{to_matrix(m[0]), to_matrix(m[1]), to_matrix(m[2])}}; }


/// The slots whose vertex record and call index both exist, with their call when it has a shape.
template <class Visit>
void for_each_tagged_slot(const Context& c, const WorkloadView& workload, Visit visit) {
    const std::vector<std::uint16_t>& calls = workload.workload->drawData.worldIndices;
    const std::size_t slots = std::min(c.vertex_records.size(), calls.size());
    for (std::size_t j = 0; j < slots; ++j)
        if (calls[j] < c.call_tags.size()) visit(c.vertex_records[j], calls[j]);
}

}  // namespace

void tag_billboards(Context& c, const WorkloadView& workload) {
    c.call_tags.assign(c.call_shape_list.size(), CallTags{});
    for_each_tagged_slot(c, workload, [&](const VertexInterpolationRecord& record, std::uint32_t call) {
        if (!present(record.billboard)) return;
        CallTags& tags = c.call_tags[call];
        tags.billboard = record.billboard;
        tags.has_billboard = 1;
        if (record.billboard_present != 0) {
            tags.billboard_attachment = record.billboard_attachment;
            tags.has_billboard_attachment = 1;
        }
    });
    // The colour-source diagnostic reads the billboards here.
    for (std::size_t call = 0; call < c.call_tags.size(); ++call) {
        const CallTags& tags = c.call_tags[call];
        if (tags.has_billboard == 0) continue;
        CallShape& shape = c.call_shape_list[call];
        append_billboard_block(shape, tags.billboard);
        if (tags.has_billboard_attachment != 0) shape.attached_point = tags.billboard_attachment;
    }
}

void tag_rigid_calls(Context& c, const WorkloadView& workload, bool diagnostics) {
    c.rigid_product_rejects.clear();
    if (c.call_tags.size() != c.call_shape_list.size()) c.call_tags.assign(c.call_shape_list.size(), CallTags{});
    for_each_tagged_slot(c, workload, [&](const VertexInterpolationRecord& record, std::uint32_t call) {
        if (!present(record.rigid_key)) return;
        CallTags& tags = c.call_tags[call];
        if (record.rigid_present != 0) {
            tags.rigid_attachment = record.rigid_attachment;
            tags.has_rigid_attachment = 1;
        }
        if (tags.has_rigid == 0) {
            tags.rigid_key = record.rigid_key;
            tags.has_rigid = 1;
        } else if (tags.rigid_key != record.rigid_key) {
            tags.rigid_conflict = 1;
        }
        if (record.camera == nullptr) return;
        if (tags.rigid_camera == nullptr)
            tags.rigid_camera = record.camera;
        else if (tags.rigid_camera != record.camera && !cameras_equal(camera_record(*tags.rigid_camera), camera_record(*record.camera)))
            tags.rigid_conflict = 1;
    });
    for (std::size_t call = 0; call < c.call_tags.size(); ++call) {
        const CallTags& tags = c.call_tags[call];
        if (tags.has_rigid == 0) continue;
        CallShape& shape = c.call_shape_list[call];
        // Two parts in one call: neither part's history can speak for the call.
        if (tags.rigid_conflict != 0) {
            shape.transform_interpolable = 0;
            continue;
        }
        append_rigid_block(shape, tags.rigid_key);
        if (tags.has_rigid_attachment != 0) shape.attached_point = tags.rigid_attachment;
        if (tags.rigid_camera == nullptr) continue;
        const CameraRecord camera = camera_record(*tags.rigid_camera);
        if (matches_capture_product(camera, shape.transform))
            shape.rigid_camera = camera;
        else if (diagnostics && c.frame_number >= 3300)
            c.rigid_product_rejects.push_back(static_cast<std::uint32_t>(call));  // the rigid-reject lines' calls
    }
}

void tag_sight_and_tracked(Context& c, const WorkloadView& workload) {
    const PresentationSceneIdentity* scene = c.scene_identity.get();
    if (scene == nullptr || c.call_shape_list.empty()) return;
    const std::size_t calls =
        std::min(workload.workload->drawData.worldMatrixAddresses.size(), c.call_shape_list.size());
    for (std::size_t j = 0; j < calls; ++j) {
        CallShape& shape = c.call_shape_list[j];
        if (j < c.sight_candidates.size()) {
            const SightCandidate& candidate = c.sight_candidates[j];
            // Twelve corners: the reticle's four triangles and nothing else of the call.
            if (candidate.sight != nullptr && candidate.corners == 12) {
                shape.aim_sight = 1;
                shape.signature.push_back(signature_sight);
                append_signature_words(shape, candidate.sight->payload);
            }
        }
        const std::uint32_t identifier = workload.call_identifier(j);
        const TrackedDrawGroup* found = nullptr;
        std::size_t groups = 0;
        for (const TrackedDrawGroup& group : scene->tracked_groups)
            if (group.key == identifier && group.flag_a != 0) found = &group, ++groups;
        if (groups != 1) continue;
        shape.tracked_key = std::array<std::uint64_t, 2>{found->sequence, found->key_word};
        shape.tracked_camera = camera_record(found->block_a);
        if (found->flag_b != 0) shape.tracked_extra = camera_record(found->block_b);
    }
}

}  // namespace zvk::graphics
