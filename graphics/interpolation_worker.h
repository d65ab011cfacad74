#pragma once
// What the frame matcher prepares for the interpolation worker and the worker itself: the frame's
// draw keys with degenerate geometry taken out, the effect cameras and object transforms cleared
// of ambiguous keys, the anchor transforms; then the job that brings the main draw transform
// history up to date, on a task of its own for a large scene frame, with the matcher's
// floating-point environment, and writes its per-identity statistics when diagnostics ask.

#include <array>
#include <cfenv>
#include <cstdint>
#include <future>
#include <mutex>
#include <set>
#include <span>

#include "graphics/draw_history.h"

namespace zvk::graphics {

struct Context;
struct WorkloadView;

// ---- Draw keys and worker maps -----------------------------------------------------------------

/// `vertex_records` sized to the workload's slots, and one draw key per slot; with the workload's
/// secondary list in use no key is keyed or stable.
void copy_draw_keys(Context& c, const WorkloadView& workload);
/// Stable, unkeyed slots with an identity whose every triangle is three equal stable corners of
/// one object lose their key words; the count. Nothing when the indices are not whole triangles,
/// no slot is a candidate or an index lies past the keys.
std::uint64_t collapse_degenerate_slots(std::span<DrawKeyRecord> draw_keys, std::span<const std::uint32_t> indices);
/// The process's keys of draws that have an identity but no keyed byte, each reported once: at
/// most 2,048 keys of {identity, second attribute word, tag, frame / 600}.
class InvalidSourceKeys {
public:
    static constexpr std::size_t capacity = 2'048;
    static InvalidSourceKeys& instance();
    /// True when the key is new and there is room for it.
    bool add(const std::array<std::uint64_t, 4>& key);

private:
    std::mutex m_mutex;
    std::set<std::array<std::uint64_t, 4>> m_keys;
};
/// With `enabled` (the trace and the compare lines on): "semantic-invalid-source" and its four
/// "semantic-invalid-matrix" lines for each such draw whose key is new in `keys`.
void report_invalid_sources(const Context& c, const WorkloadView& workload, InvalidSourceKeys& keys, bool enabled);
/// The frame's collapse, traced "semantic-collapsed" per object.
std::uint64_t detect_collapse(Context& c, const WorkloadView& workload);

struct WorkerMaps {
    EffectCameras effect_cameras;
    ObjectTransforms object_transforms;
};
/// The keyed effect slots' cameras and the keyed slots' object transforms; a key with two
/// different values is dropped. Empty unless interpolation is on.
WorkerMaps build_worker_maps(const Context& c);
/// The anchor transforms: the anchor pass over the slots drawn under an anchored bone (their world
/// positions from `positions`), then the tracer attachments of keyed 'TRAC' keys.
AnchorTransforms build_anchor_transforms(Context& c, bool scene, bool history_recent,
                                         std::span<const std::array<float, 3>> positions = {});
/// Keyed 'TRAC' keys not in `anchors` take their tracer capture's offset from their position.
void add_tracer_attachments(const Context& c, AnchorTransforms& anchors, bool scene, bool history_recent);
/// After the worker: the calls of slots the collapse took out are not interpolated.
void apply_collapse(const Context& c, const WorkloadView& workload, PresentationHistoryFrame& record,
                    std::uint64_t collapsed);

// ---- The interpolation worker ------------------------------------------------------------------

/// The worker's captured state, moved into its task.
struct InterpolationJob {
    Context* context = nullptr;  // not owned
    std::uint64_t frame = 0;
    bool scene_frame = false;
    bool history_recent = false;
    bool async = false;
    std::fenv_t float_environment{};  // the matcher's, with `async`
    EffectCameras effect_cameras;
    ObjectTransforms object_transforms;
    AnchorTransforms anchor_transforms;
    const MoveThresholds* thresholds = nullptr;  // the scene identity's, or null
};

/// The worker's body after its environment is set: the main history's update and its diagnostics.
using InterpolationWork = void (*)(InterpolationJob& job);
void update_main_draw_history(InterpolationJob& job);

/// Installs a captured floating-point environment for a scope and puts the thread's own back. A
/// failure to restore terminates: the worker never returns with a foreign environment.
class WorkerFloatEnvironment {
public:
    /// Null: does nothing. Throws std::runtime_error "Cannot capture worker floating-point
    /// environment" or "Cannot set worker floating-point environment".
    explicit WorkerFloatEnvironment(const std::fenv_t* captured);
    ~WorkerFloatEnvironment();
    WorkerFloatEnvironment(const WorkerFloatEnvironment&) = delete;
    WorkerFloatEnvironment& operator=(const WorkerFloatEnvironment&) = delete;

private:
    std::fenv_t m_saved{};
    bool m_active = false;
};

/// The five exception flags raised on this thread, as `FE_*` bits.
int raised_float_exceptions() noexcept;

/// The job's body: the flags its work raised.
int run_interpolation_job(InterpolationJob& job, InterpolationWork work = update_main_draw_history);

/// The started job: asynchronous for a scene frame of at least 128 draw keys whose environment
/// could be read, else deferred to the wait.
struct InterpolationTask {
    std::future<int> result;
    bool async = false;
};
InterpolationTask start_interpolation_job(InterpolationJob job, InterpolationWork work = update_main_draw_history);
/// The single wait; an asynchronous job's flags are raised on this thread (std::runtime_error
/// "Cannot merge renderer floating-point flags" when that fails). The job's errors pass on.
void wait_interpolation_job(InterpolationTask& task);

}  // namespace zvk::graphics
