#pragma once
// The draw transform history: each keyed draw of a game frame found in the frame before by its
// 48-byte key, a chain of plausibility tests deciding whether it may be interpolated from where it
// stood, and one previous transform per draw. The history then becomes the next frame's previous
// one. The worker updates the main history, the matcher its shadow-caster and sprite ones.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "graphics/vertex_identity.h"
#include "render/core/matrix.h"
#include "render/core/presentation_history.h"

namespace zvk::graphics {

/// One draw of the frame as the history matches it: the vertex record's identity header.
using DrawKeyRecord = IdentityHeader;
/// The six key words of a draw key, compared as raw words.
using DrawKey = std::array<std::uint64_t, 6>;
DrawKey draw_key(const DrawKeyRecord& record) noexcept;

/// Where a draw stood in the frame before, or a matrix carried for an unchanged object.
struct PreviousTransform {
    std::array<float, 3> position{};
    Kiln::Matrix matrix{};
    std::uint8_t has_previous = 0;
    std::uint8_t matrix_carried = 0;
    std::array<float, 4> extra{0.0f, 0.0f, 0.0f, 1.0f};
};

/// A matrix slot's object: its word, its camera and the slot's matrix.
struct ObjectTransform {
    std::uint64_t object_word = 0;
    CameraRecord camera;
    Kiln::Matrix matrix{};
};

using EffectCameras = std::map<std::uint64_t, CameraRecord>;
using ObjectTransforms = std::map<std::uint64_t, ObjectTransform>;
using AnchorTransforms = std::map<DrawKey, PreviousTransform>;
/// Object address to the distance the object moved (the scene identity's).
using MoveThresholds = std::map<std::uint32_t, float>;

/// Per identity: c0 unkeyed, c1 without continuity, c2 same key with other data, c3 neither a
/// previous entry nor an anchor, c4 rejected, c5 accepted, c6 accepted by the object matrix though
/// not screen-stable, c7 accepted from an anchor, c8 the largest rejected distance, c9 rejected
/// with an object-matrix verdict, c10 the box diagonal of an identity that failed the outlier test.
struct SemanticRejectCounters {
    std::array<std::uint64_t, 11> c{};
};
using SemanticRejectCounterMap = std::map<std::uint64_t, SemanticRejectCounters>;

struct HistoryEntry {
    DrawKeyRecord record;
    std::uint64_t index = 0;  // of the draw in its frame's list
};

/// The entries of one frame behind an open-addressing index (-1 empty, a power of two long, never
/// shrunk).
struct HistoryTable {
    std::vector<HistoryEntry> entries;
    std::vector<std::int64_t> index;
};

/// FNV-1a of each key word's bytes, folded in with the golden-ratio mix.
std::uint64_t history_key_hash(const DrawKey& key) noexcept;
/// Index: the larger of its length and the smallest power of two at least 16 and 2n; every slot
/// empty, entries cleared, room for n. std::length_error "semantic history capacity" past 2^62 - 1.
void reset_history_table(HistoryTable& table, std::uint64_t n);
/// The entry of the record's key, else the record appended (second: inserted).
std::pair<HistoryEntry*, bool> insert_history_entry(HistoryTable& table, const DrawKeyRecord& record,
                                                    std::uint64_t index);
/// The entry of the record's key when it is keyed, else null.
const HistoryEntry* find_keyed_history_entry(const HistoryTable& table, const DrawKeyRecord& record) noexcept;

/// The per-identity bookkeeping of one update, kept so frames of similar size allocate nothing.
struct DrawHistoryScratch {
    struct Identity {
        std::uint64_t identity = 0;
        std::uint32_t flags = 0;
        std::uint32_t distance_count = 0;
        std::uint32_t distance_first = 0;  // into `distances`
        std::uint32_t first_candidate = ~0u;
        std::array<float, 3> low{};
        std::array<float, 3> high{};
        std::uint8_t box = 0;
    };
    struct Distance {
        std::uint32_t identity = 0;
        double distance = 0.0;
    };
    struct Candidate {
        std::uint64_t draw = 0;
        std::uint32_t identity = 0;
        double distance = 0.0;
        PreviousTransform accepted;
        std::uint32_t attribute = 0;
    };
    std::vector<Identity> identities;
    std::vector<std::int32_t> slots;           // identity index, -1 empty
    std::vector<std::uint32_t> draw_identity;  // per draw; ~0 without an identity
    std::vector<std::uint64_t> hashes;         // per draw: its key's
    std::vector<Distance> gathered;            // in draw order
    std::vector<double> distances;             // grouped by identity
    std::vector<Candidate> candidates;
    std::vector<std::uint32_t> order;          // identities by their first candidate
    std::vector<std::uint64_t> similar_cameras;    // sorted effect identities
    std::vector<std::uint64_t> unchanged_objects;  // sorted object keys
};

struct DrawTransformHistory {
    HistoryTable previous;
    HistoryTable current;
    EffectCameras previous_effect_cameras;
    ObjectTransforms previous_object_transforms;
    std::uint64_t last_frame = 0;
    DrawHistoryScratch scratch;
};

/// The optional inputs of an update; the maps are read only.
struct DrawHistoryInputs {
    SemanticRejectCounterMap* counters = nullptr;
    const EffectCameras* effect_cameras = nullptr;
    const ObjectTransforms* object_transforms = nullptr;
    const AnchorTransforms* anchor_transforms = nullptr;
    const MoveThresholds* thresholds = nullptr;
};

/// Fills `out` with one previous transform per draw and advances the history; with `run` false
/// every output is the default and the history stays. Throws std::out_of_range "invalid map<K, T>
/// key" for a carried object whose previous transform vanished and std::length_error "semantic
/// history capacity".
void update_draw_transform_history(DrawTransformHistory& history, std::span<const DrawKeyRecord> draws,
                                   std::uint64_t frame, bool run, bool continuity, std::vector<PreviousTransform>& out,
                                   const DrawHistoryInputs& inputs = {});

// The tests of the update, for the matcher's own passes and the tests.
bool screen_position_stable(const DrawKeyRecord& previous, const DrawKeyRecord& record) noexcept;
bool same_camera(const CameraRecord& a, const CameraRecord& b) noexcept;
/// A uniform zoom of at most 2 % of otherwise equal projections, then the same camera.
bool camera_records_similar(const CameraRecord& a, const CameraRecord& b) noexcept;

}  // namespace zvk::graphics
