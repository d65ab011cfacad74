// The shape history: where each draw call of a game frame stood in the frame before, from a
// signature that occurs once in both frames, a tracked object that stayed consistent, and the
// agreement of the calls that share one transform. Both tables and the scratch lists keep their
// storage, so a steady frame allocates nothing here.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "graphics/draw_history.h"
#include "graphics/frame_matcher.h"

namespace zvk::graphics {

namespace {

// Decides for the draw calls of a frame which earlier transform they may be interpolated from.
// update_shape_history matches calls through a ShapeTable of signatures, draws on tracked objects
// as a second source, and then merges calls with equal transforms so that they share one answer.
// ShapeHistory carries the previous table, the objects, the timing and the frame number from call
// to call, while the thread's Scratch holds lists that are refilled by the step that needs them.
// The two tables trade places at the end, after the last read of the previous one.
constexpr std::uint64_t fnv_offset = 0xCBF29CE484222325ull;
constexpr std::uint64_t fnv_prime = 0x100000001B3ull;

// Mixes in whole 32-bit words, not bytes, so the values differ from a bytewise FNV hash of the
// same data. Equal hashes are only a hint; same_words settles the match.
std::uint64_t signature_hash(std::span<const std::uint32_t> signature) noexcept {
    std::uint64_t hash = fnv_offset;
    for (const std::uint32_t word : signature) {
        hash ^= word;
        hash *= fnv_prime;
    }
    return hash;
}

bool same_words(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) noexcept {
    // The empty case is decided before memcmp, because an empty span may hold a null pointer.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size_bytes()) == 0);
}

// True for a call without positions, so a caller that needs some must test for that itself.
bool finite_positions(const CallShape& call) noexcept {
    for (const auto& p : call.positions)
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return false;
    return true;
}

bool equal_camera(const CameraRecord& a, const CameraRecord& b) noexcept {
    for (std::size_t i = 0; i < 3; ++i)
        if (!matrices_equal(a.matrices[i], b.matrices[i])) return false;
    return true;
}

bool equal_optional_camera(const std::optional<CameraRecord>& a, const std::optional<CameraRecord>& b) noexcept {
    // Two absent cameras count as equal, an absent and a present one do not.
    if (a.has_value() != b.has_value()) return false;
    return !a.has_value() || equal_camera(*a, *b);
}

// Treats the point as a row vector with a fourth component of 1, so row 3 of the matrix is the
// translation and out[3] is the w to divide by.
Kiln::Vector4 project(const std::array<float, 3>& p, const Kiln::Matrix& m) noexcept {
    Kiln::Vector4 out{};
    for (std::size_t k = 0; k < 4; ++k) out[k] = p[0] * m[0][k] + p[1] * m[1][k] + p[2] * m[2][k] + m[3][k];
    return out;
}

bool identity(const Kiln::Matrix& m) noexcept { return matrices_equal(m, Kiln::identityMatrix()); }

/// The sixteen floats of a transform, compared by value.
bool transform_less(const Kiln::Matrix& a, const Kiln::Matrix& b) noexcept {
    for (std::size_t r = 0; r < 4; ++r)
        for (std::size_t k = 0; k < 4; ++k) {
            // Comparing by value makes 0.0 and -0.0 equal. NaN would break the strict order that
            // std::sort relies on, which is why step 9 sorts only transforms that pass
            // matrix_finite.
            if (a[r][k] < b[r][k]) return true;
            if (b[r][k] < a[r][k]) return false;
        }
    return false;
}

void reset_record(PresentationHistoryFrame& out, std::size_t calls, bool diagnostics) {
    // The vectors keep their storage.
    out.hudSlotChanges.clear();
    out.shadowFrame.reset();
    // Default entries are the answer for a call that no later step places.
    out.callEntries.assign(calls, CallHistoryEntry{});
    out.frame = 0;
    out.interval = {};
    out.rate = 60;
    out.scene = 0;
    out.hold = 0;
    out.blendWords = {};
    out.sequence = 0;
    out.heldSequence = 0;
    HistoryDiagnostics& d = out.diagnostics;
    // Cleared even with diagnostics off, so figures of an earlier frame do not linger. The
    // per-call lists get their size only below, and mark depends on that size.
    d.status.clear();
    d.uniqueTransforms.clear();
    d.cameraChanges.clear();
    d.objects = 0;
    d.consistentObjects = d.sameCameraObjects = d.changedProjectionObjects = d.unchangedProjectionObjects =
        d.newObjects = 0;
    d.largestFocalChange = 0.0f;
    if (diagnostics) {
        d.status.assign(calls, 0);
        d.uniqueTransforms.assign(calls, Kiln::Matrix{});
    }
}

/// The entry index of the call's signature in `table`, inserted or counted.
std::int64_t insert_shape(ShapeTable& table, const CallShape& call) {
    const std::uint64_t hash = signature_hash(call.signature);
    // The number of slots is a power of two, so the mask replaces a division: 16 slots give the
    // mask 15.
    const std::size_t mask = table.slots.size() - 1;
    // Linear probing with no exit for a full table. It ends because reset provides at least two
    // slots per call and a call adds at most one entry.
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        std::int64_t& slot = table.slots[at];
        if (slot < 0) {
            const std::uint64_t index = table.count++;
            // Entries past `count` are left over from earlier frames and are reused, so that their
            // signature vectors keep their storage. Only the first `count` entries are live.
            if (index >= table.entries.size()) table.entries.emplace_back();
            ShapeEntry& entry = table.entries[index];
            entry.signature.assign(call.signature.begin(), call.signature.end());
            // Transform and camera come from the first call with the signature. Later ones only
            // raise the count, and an entry counted more than once is not used as a source.
            entry.transform = call.transform;
            entry.camera = call.rigid_camera;
            entry.hash = hash;
            entry.count = 1;
            slot = static_cast<std::int64_t>(index);
            return slot;
        }
        ShapeEntry& entry = table.entries[static_cast<std::size_t>(slot)];
        if (entry.hash == hash && same_words(entry.signature, call.signature)) {
            entry.count += 1;
            return slot;
        }
    }
}

/// The calls of one frame that share a transform, and what they agree the transform was.
struct SharedTransform {
    Kiln::Matrix previous{};
    bool has_previous = false;
    // Once set it stays set for the frame and stops interpolation for the whole group.
    bool conflict = false;
    std::uint8_t proposals = 0;  // object fallback: 0 none, 1 one, 2 cancelled
    Kiln::Matrix proposal{};
};

struct Scratch {
    // -1 marks a call that was not entered in the table.
    std::vector<std::int64_t> entry_of_call;
    std::vector<std::uint32_t> order;       // calls with positions and a finite transform
    // -1 marks a call that belongs to no group.
    std::vector<std::int64_t> group_of_call;
    std::vector<SharedTransform> groups;
    // Current transforms of objects whose camera changed. Step 9 looks them up by value, so a call
    // without a tracked key is affected too if it shares one.
    std::vector<Kiln::Matrix> camera_changed;
    std::map<std::array<std::uint64_t, 2>, ObjectRecord> objects;
    std::map<std::array<std::uint64_t, 2>, std::optional<CameraRecord>> key_cameras;
    std::map<std::array<std::uint64_t, 2>, Kiln::Matrix> same_camera_transforms;
};

// One per thread: the four histories run on the matcher's thread, one after another.
thread_local Scratch scratch;

}  // namespace

void ShapeTable::reset(std::size_t calls) {
    // Keeps the doubling below from overflowing: with fewer than 2^62 calls the slot count reaches
    // 2^63 at most.
    if (calls > (std::numeric_limits<std::uint64_t>::max() >> 2)) throw std::length_error("shape history capacity");
    std::size_t wanted = 16;
    while (wanted < 2 * calls) wanted <<= 1;
    // The slots do not shrink, and they stay a power of two since both values are one or zero. For
    // 20 calls `wanted` goes 16, 32, 64, and 64 is the first to reach 40.
    const std::size_t size = std::max(slots.size(), wanted);
    slots.assign(size, -1);
    // The entries themselves are not cleared; setting the count to zero is enough, because the
    // slots no longer point at them.
    count = 0;
    if (entries.capacity() < calls) entries.reserve(calls);
}

std::int64_t ShapeTable::find(std::uint64_t hash, std::span<const std::uint32_t> signature) const noexcept {
    // A table that was not reset yet has no slots, and the mask would wrap to all ones.
    if (slots.empty()) return -1;
    const std::size_t mask = slots.size() - 1;
    for (std::size_t at = hash & mask, probes = 0; probes < slots.size(); at = (at + 1) & mask, ++probes) {
        const std::int64_t slot = slots[at];
        // A free slot ends the search: entries are not removed one by one, so a probe chain has no
        // holes.
        if (slot < 0) return -1;
        const ShapeEntry& entry = entries[static_cast<std::size_t>(slot)];
        if (entry.hash == hash && same_words(entry.signature, signature)) return slot;
    }
    return -1;
}

bool shape_history_recent(const ShapeHistory& history, std::uint64_t frame, bool scene) noexcept {
    // A last frame of 0 stands for no history yet.
    if (!scene || history.last_frame == 0) return false;
    // The same or an older frame gives a gap of 0 rather than a wrapped, huge one.
    const std::uint64_t gap = frame > history.last_frame ? frame - history.last_frame : 0;
    return gap >= 1 && gap <= 6;
}

// Projects the call's positions through the stored and the current transform and accepts the match
// if they stay close on screen. This guards against two different things that happen to share a
// signature.
bool vertices_screen_stable(const ShapeEntry& stored, const CallShape& call) noexcept {
    if (!matrix_finite(stored.transform) || !matrix_finite(call.transform) || !finite_positions(call)) return false;
    // Under the same camera the match is accepted without a limit on the movement.
    if (stored.camera.has_value() && call.rigid_camera.has_value() &&
        same_camera(*stored.camera, *call.rigid_camera))
        return true;
    bool compared = false;
    for (const auto& p : call.positions) {
        const Kiln::Vector4 before = project(p, stored.transform), now = project(p, call.transform);
        const bool before_behind = before[3] <= 0.001f, now_behind = now[3] <= 0.001f;
        // A point behind the viewer in both frames says nothing and is skipped. One that crossed
        // over fails the match, since its divided coordinates cannot be compared.
        if (before_behind && now_behind) continue;
        if (!std::isfinite(before[3]) || !std::isfinite(now[3]) || before_behind != now_behind) return false;
        const float dx = now[0] / now[3] - before[0] / before[3];
        const float dy = now[1] / now[3] - before[1] / before[3];
        // For these calls the limits on depth and movement do not apply; the differences only have
        // to be finite.
        if (call.aim_sight != 0) {
            if (!std::isfinite(dx) || !std::isfinite(dy)) return false;
        } else {
            const float ratio = now[3] / before[3];
            // Depth may halve or double, and each axis may move by 0.35 after the division: from
            // 0.1 to 0.4 passes, from 0.1 to 0.5 does not. The negated tests also refuse NaN.
            if (!(ratio >= 0.5f && ratio <= 2.0f) || !(std::fabs(dx) <= 0.35f) || !(std::fabs(dy) <= 0.35f))
                return false;
        }
        compared = true;
    }
    // With no point compared there is no evidence, so the match is refused.
    return compared;
}

// Writes one entry per call, in the order of `calls`, and then moves the history on. The order of
// the steps matters: step 5 writes provisional entries that step 9 merges and step 11 overwrites,
// and step 7 has to read the old objects before step 8 replaces them.
void update_shape_history(ShapeHistory& history, PresentationHistoryFrame& out, std::span<const CallShape> calls,
                          std::uint64_t frame, bool scene, bool diagnostics, const FrameTiming& timing) {
    const std::size_t n = calls.size();
    // 1. The record's defaults, one entry per call.
    reset_record(out, n, diagnostics);
    out.frame = frame;
    out.scene = scene ? 1 : 0;
    out.rate = history.vi_rate;
    // 2. A frame without scene rendering leaves the history as it was.
    if (!scene) return;
    std::vector<std::uint32_t>* status = diagnostics ? &out.diagnostics.status : nullptr;
    const auto mark = [&](std::size_t call, std::uint32_t bits) {
        if (status != nullptr) (*status)[call] |= bits;
    };

    // 3. Continuity.
    const bool continuity = history.last_frame != 0 && frame > history.last_frame && frame - history.last_frame <= 6;
    // After a longer gap the interval keeps its defaults and only this frame's tables are built,
    // as a base for the next one.
    if (continuity) {
        const std::uint64_t elapsed = frame - history.last_frame;
        out.interval.framesElapsed = static_cast<std::uint32_t>(elapsed);
        out.interval.viRate = history.vi_rate;
        const std::uint64_t advance = timing.count_at_vi - history.timing.count_at_vi;
        // The tick count is recorded only if both frames use the same nonzero tick rate and the
        // services counted between them equal the elapsed frames. The range test keeps the value
        // within the 32 bits it is stored in. If this fails, framesElapsed still stands.
        if (history.timing.ticks_per_second != 0 && history.timing.ticks_per_second == timing.ticks_per_second &&
            timing.vi_services - history.timing.vi_services == elapsed && advance >= 1 && advance <= 0xFFFFFFFFull) {
            out.interval.countDelta = static_cast<std::uint32_t>(advance);
            out.interval.ticksPerSecond = timing.ticks_per_second;
        }
    }
    const bool possible = out.interval.framesElapsed != 0 && out.interval.viRate != 0;

    // 4. This frame's table.
    Scratch& s = scratch;
    ShapeTable& current = history.current;
    // After the swap at the end of the last scene frame, `current` holds an outdated table, and
    // only its storage is of use.
    current.reset(n);
    s.entry_of_call.assign(n, -1);
    for (std::size_t i = 0; i < n; ++i) {
        const CallShape& call = calls[i];
        if (call.transform_interpolable != 0 && call.transform_unique != 0 && !call.signature.empty())
            s.entry_of_call[i] = insert_shape(current, call);
    }

    // 5. Unique signatures: a signature once in this frame and once in the previous one.
    for (std::size_t i = 0; i < n; ++i) {
        const CallShape& call = calls[i];
        const std::int64_t e = s.entry_of_call[i];
        // The count is final only once step 4 has seen the whole frame, hence the separate loop.
        // Of two calls with one signature neither is matched, since nothing tells which is which.
        if (e < 0 || current.entries[static_cast<std::size_t>(e)].count != 1) {
            if (diagnostics) {
                std::uint32_t bits = call.signature.empty() ? 0x2 : 0;
                if (call.transform_unique == 0) bits |= 0x100;
                if (call.transform_interpolable == 0) bits |= 0x1;
                // A call in the table gets here only with a count above one, so 0x4 marks a
                // repeated signature.
                if (e >= 0) bits |= 0x4;
                mark(i, bits);
            }
            continue;
        }
        const ShapeEntry& mine = current.entries[static_cast<std::size_t>(e)];
        const std::int64_t p = history.previous.find(mine.hash, call.signature);
        // The signature must have been unique in the previous frame too, or its transform could
        // belong to another call.
        const ShapeEntry* source =
            p >= 0 && history.previous.entries[static_cast<std::size_t>(p)].count == 1
                ? &history.previous.entries[static_cast<std::size_t>(p)]
                : nullptr;
        const bool stable = source != nullptr && vertices_screen_stable(*source, call);
        if (diagnostics) {
            if (source == nullptr)
                mark(i, 0x8);
            else
                out.diagnostics.uniqueTransforms[i] = source->transform;
            // 0x8 means no earlier match, 0x10 no usable interval and 0x20 a match that moved too
            // far on screen.
            if (!possible)
                mark(i, 0x10);
            else if (source != nullptr && !stable)
                mark(i, 0x20);
        }
        if (!possible) continue;
        // A source that fails the stability test ends the matter; the attached point is tried only
        // when there was no source.
        if (stable) {
            CallHistoryEntry& entry = out.callEntries[i];
            entry.previousTransform = source->transform;
            entry.interpolate = 1;
        } else if (source == nullptr && call.attached_point.has_value()) {
            // The attached point moves the call's origin where it was.
            Kiln::Matrix candidate = call.transform;
            // The offset is added to the translation row alone. With a row of (10, 0, 0, 10) and
            // an offset of (-2, 0, 0, 0), x over w goes from 1.0 to 0.8, a move of 0.2 that passes
            // the limit.
            for (std::size_t k = 0; k < 4; ++k) candidate[3][k] += (*call.attached_point)[k];
            const float w = call.transform[3][3], nw = candidate[3][3];
            const float ratio = nw / w;
            const float dx = candidate[3][0] / nw - call.transform[3][0] / w;
            const float dy = candidate[3][1] / nw - call.transform[3][1] / w;
            // The divisions above ran without a check, so a zero w shows up only here, where the
            // tests on w refuse it.
            if (std::isfinite(nw) && w > 0.001f && nw > 0.001f && ratio >= 0.5f && ratio <= 2.0f &&
                std::fabs(dx) <= 0.35f && std::fabs(dy) <= 0.35f) {
                CallHistoryEntry& entry = out.callEntries[i];
                entry.previousTransform = candidate;
                entry.interpolate = 1;
                mark(i, 0x200);
            }
        }
    }

    // 6. Tracked objects of this frame.
    s.objects.clear();
    s.key_cameras.clear();
    s.same_camera_transforms.clear();
    s.camera_changed.clear();
    for (std::size_t i = 0; i < n; ++i) {
        const CallShape& call = calls[i];
        if (!call.tracked_key.has_value()) continue;
        const std::array<std::uint64_t, 2>& key = *call.tracked_key;
        // The extra camera takes precedence for the comparison with the previous frame, while
        // tracked_camera is what the calls of one key must agree on.
        const std::optional<CameraRecord>& picked = call.tracked_extra.has_value() ? call.tracked_extra : call.tracked_camera;
        bool consistent = call.transform_interpolable != 0 && call.tracked_camera.has_value() && picked.has_value() &&
                          identity(picked->matrices[0]) && key[0] != 0 && key[1] != 0 && finite_positions(call);
        // The first call with a key creates the record, consistent or not. Later calls can only
        // withdraw the consistency, so one bad call rules the object out for this frame.
        const auto fixed = s.key_cameras.find(key);
        if (fixed == s.key_cameras.end()) {
            s.key_cameras.emplace(key, call.tracked_camera);
            ObjectRecord record;
            // `consistent` is tested first because it implies that tracked_camera has a value to
            // dereference.
            record.consistent = consistent && matches_capture_product(*call.tracked_camera, call.transform) ? 1 : 0;
            record.transform = call.transform;
            record.camera = picked;
            s.objects.emplace(key, record);
            continue;
        }
        if (!equal_optional_camera(fixed->second, call.tracked_camera)) consistent = false;
        ObjectRecord& record = s.objects[key];
        if (!consistent || !matrices_equal(record.transform, call.transform) ||
            !equal_optional_camera(record.camera, picked))
            record.consistent = 0;
    }

    // 7. Objects against the previous frame's.
    for (const auto& [key, record] : s.objects) {
        if (diagnostics) out.diagnostics.objects += 1;
        if (record.consistent == 0) continue;
        if (diagnostics) out.diagnostics.consistentObjects += 1;
        const auto before = history.objects.find(key);
        if (before == history.objects.end()) {
            if (diagnostics) out.diagnostics.newObjects += 1;
            continue;
        }
        const bool same = before->second.camera.has_value() && record.camera.has_value() &&
                          camera_records_similar(*before->second.camera, *record.camera);
        if (diagnostics) {
            if (same) {
                out.diagnostics.sameCameraObjects += 1;
            } else {
                const CameraRecord previous_camera = before->second.camera.value_or(CameraRecord{});
                const CameraRecord current_camera = record.camera.value_or(CameraRecord{});
                out.diagnostics.cameraChanges.emplace_back(previous_camera, current_camera);
                const Kiln::Matrix& pp = previous_camera.matrices[2];
                const Kiln::Matrix& cp = current_camera.matrices[2];
                if (!matrices_equal(pp, cp)) {
                    out.diagnostics.changedProjectionObjects += 1;
                    // 0 and 5 are the elements [0][0] and [1][1], the horizontal and vertical
                    // scale of the projection. From 2.0 to 2.2 the change is 0.1; a previous value
                    // of zero is skipped, as it cannot be divided by.
                    for (const std::size_t k : {std::size_t{0}, std::size_t{5}}) {
                        const float prev = pp[k / 4][k % 4];
                        if (prev == 0.0f) continue;
                        const float change = std::fabs(cp[k / 4][k % 4] / prev - 1.0f);
                        out.diagnostics.largestFocalChange = std::max(out.diagnostics.largestFocalChange, change);
                    }
                } else {
                    out.diagnostics.unchangedProjectionObjects += 1;
                }
            }
        }
        if (!possible) continue;
        // With a similar camera the old transform becomes a proposal for step 10. Otherwise the
        // current transform is listed, and step 9 bars the calls that use it from interpolating.
        if (same)
            s.same_camera_transforms[key] = before->second.transform;
        else
            s.camera_changed.push_back(record.transform);
    }

    // 8. The consistent objects stand for the next frame.
    history.objects.clear();
    for (const auto& [key, record] : s.objects)
        if (record.consistent != 0) history.objects.emplace(key, record);

    // 9. Calls sharing a transform agree on its previous one, or none of them gets it.
    s.order.clear();
    // A call left out here keeps group -1, and step 11 then leaves its entry from step 5 as it is.
    for (std::size_t i = 0; i < n; ++i)
        if (!calls[i].positions.empty() && matrix_finite(calls[i].transform)) s.order.push_back(static_cast<std::uint32_t>(i));
    // Sorting puts equal transforms side by side, so comparing with the neighbour is enough to
    // form the groups.
    std::sort(s.order.begin(), s.order.end(), [&](std::uint32_t a, std::uint32_t b) {
        if (transform_less(calls[a].transform, calls[b].transform)) return true;
        if (transform_less(calls[b].transform, calls[a].transform)) return false;
        return a < b;  // call order within one transform
    });
    s.group_of_call.assign(n, -1);
    s.groups.clear();
    for (std::size_t at = 0; at < s.order.size(); ++at) {
        const std::uint32_t i = s.order[at];
        if (at == 0 || !matrices_equal(calls[s.order[at - 1]].transform, calls[i].transform)) s.groups.emplace_back();
        s.group_of_call[i] = static_cast<std::int64_t>(s.groups.size() - 1);
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t g = s.group_of_call[i];
        if (g < 0) continue;
        SharedTransform& group = s.groups[static_cast<std::size_t>(g)];
        const CallShape& call = calls[i];
        const bool changed = std::any_of(s.camera_changed.begin(), s.camera_changed.end(),
                                         [&](const Kiln::Matrix& m) { return matrices_equal(m, call.transform); });
        // A single call that may not be interpolated blocks its whole group, so that parts drawn
        // with one transform do not drift apart.
        if (call.transform_interpolable == 0 || changed) group.conflict = true;
        const CallHistoryEntry& entry = out.callEntries[i];
        if (entry.interpolate == 0) continue;
        // The first match sets the group's previous transform and a different one is a conflict. A
        // member without a match is no conflict and later receives what the others found.
        if (!group.has_previous) {
            group.previous = entry.previousTransform;
            group.has_previous = true;
        } else if (!matrices_equal(group.previous, entry.previousTransform)) {
            group.conflict = true;
        }
    }

    // 10. Object fallback for transforms nothing else placed.
    for (std::size_t i = 0; i < n; ++i) {
        const CallShape& call = calls[i];
        const std::int64_t g = s.group_of_call[i];
        if (g < 0 || !call.tracked_key.has_value()) continue;
        SharedTransform& group = s.groups[static_cast<std::size_t>(g)];
        if (group.has_previous || group.conflict) continue;
        const auto found = s.same_camera_transforms.find(*call.tracked_key);
        if (found == s.same_camera_transforms.end()) continue;
        // Goes from 0 to 1 with the first proposal and to 2 when another differs; 2 is final.
        // Equal proposals from several objects leave it at 1.
        if (group.proposals == 0) {
            group.proposal = found->second;
            group.proposals = 1;
        } else if (group.proposals == 1 && !matrices_equal(group.proposal, found->second)) {
            group.proposals = 2;
        }
    }
    // Applied only after the loop above is done, because a later call can still cancel a proposal.
    for (SharedTransform& group : s.groups)
        if (group.proposals == 1 && !group.has_previous && !group.conflict) {
            group.previous = group.proposal;
            group.has_previous = true;
        }

    // 11. Final entries.
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t g = s.group_of_call[i];
        if (g < 0) continue;
        const SharedTransform& group = s.groups[static_cast<std::size_t>(g)];
        CallHistoryEntry& entry = out.callEntries[i];
        entry = CallHistoryEntry{};
        // In a conflict the previous transform is still recorded, but interpolate stays 0.
        if (group.has_previous) entry.previousTransform = group.previous;
        entry.interpolate = group.has_previous && !group.conflict ? 1 : 0;
        const CallShape& call = calls[i];
        if (call.aim_sight != 0 && entry.interpolate != 0) {
            const float w = call.transform[3][3], before = group.previous[3][3];
            // The ratio of the present w to the former one: 12 against 10 gives 1.2. The division
            // comes before the test, which then discards a zero, negative or non-finite case and
            // leaves the default scale.
            const float scale = w / before;
            if (w > 0.0f && before > 0.0f && std::isfinite(scale) && scale > 0.0f) entry.scale = scale;
        }
        // 0x80 marks a group for which no previous transform was found, 0x40 one whose members
        // disagree or may not be interpolated.
        if (!group.has_previous) mark(i, 0x80);
        if (group.conflict) mark(i, 0x40);
    }

    // 12. This frame becomes the previous one.
    std::swap(history.previous, history.current);
    history.timing = timing;
    // Only scene frames get this far, so the next gap is counted from the last frame that rendered
    // a scene.
    history.last_frame = frame;
}

}  // namespace zvk::graphics
