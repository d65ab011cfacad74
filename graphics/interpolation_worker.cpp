// The interpolation worker: the main draw transform history's update for one game frame, run on
// a task of its own while the matcher does the shape history, with the matcher's floating-point
// environment; its flags are raised again on the matcher's thread after the one wait.

#include "graphics/interpolation_worker.h"

#include <bit>
#include <exception>
#include <map>
#include <stdexcept>
#include <utility>

#include "graphics/frame_matcher.h"
#include "graphics/game_hooks.h"
#include "runtime/diagnostics/interpolation_trace_events.h"
#include "runtime/diagnostics/presentation_diagnostics.h"

namespace zvk::graphics {

namespace {

// Brings draw_histories[0] up to date from the frame's draw keys, either on another thread or
// deferred to the wait. start_interpolation_job chooses between them, run_interpolation_job wraps
// the work in the captured floating-point environment, and wait_interpolation_job collects the
// flags. The job owns its maps but only points at the Context, so the caller must keep that alive
// and leave its draw keys, previous transforms and main history alone until the wait returns. A
// task can be waited on once, because get() uses up the future.
constexpr std::size_t async_draw_keys = 128;
constexpr int all_float_exceptions = FE_INEXACT | FE_UNDERFLOW | FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID;

// Wraps instead of saturating: 2^32 + 5 reads as 5. Where that would mislead, the caller tests the
// range first, as trace_identities does for c[8].
std::uint32_t low32(std::uint64_t v) noexcept { return static_cast<std::uint32_t>(v); }
std::int32_t low32s(std::uint64_t v) noexcept { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

struct IdentitySummary {
    std::uint32_t attribute1 = 0;
    std::uint32_t attribute2 = 0;
    std::uint32_t draws = 0;
    std::uint32_t with_previous = 0;
};

/// Rows of kinds 9, 10 and 11: each identity's counts, then the scene's tracked draw groups.
void audit_identities(const InterpolationJob& job, const SemanticRejectCounterMap& counters) {
    const Context& c = *job.context;
    std::map<std::uint64_t, IdentitySummary> summary;
    // Scene parts go in before the draws, so an identity that drew nothing this frame still gets a
    // row, with zero draws.
    if (c.scene_identity != nullptr)
        for (const IdentityPart& part : c.scene_identity->parts) {
            IdentitySummary& s = summary[part.identity];
            s.attribute1 = part.object;
            s.attribute2 = part.model;
        }
    for (std::size_t i = 0; i < c.draw_keys.size(); ++i) {
        const DrawKeyRecord& r = c.draw_keys[i];
        if (r.identity == 0) continue;
        IdentitySummary& s = summary[r.identity];
        // A draw key replaces the words taken from the scene part, and with several keys the last
        // one wins.
        s.attribute1 = static_cast<std::uint32_t>(r.attribute >> 32);
        s.attribute2 = low32(r.second_attribute);
        s.draws += 1;
        // Previous transforms share the draw keys' indices; a slot past their end counts as having
        // none.
        if (i < c.previous_transforms.size()) s.with_previous += c.previous_transforms[i].has_previous;
    }
    for (const auto& [identity, s] : summary) {
        const auto found = counters.find(identity);
        const SemanticRejectCounters k = found != counters.end() ? found->second : SemanticRejectCounters{};
        diagnostics::append_blur_audit_row({job.frame, identity, 9, s.attribute1, s.attribute2, low32(k.c[0]),
                                            low32(k.c[1]), low32(k.c[2]), low32(k.c[3]), low32(k.c[4]),
                                            s.with_previous, s.draws});
        if (k.c[6] != 0)
            diagnostics::append_blur_audit_row({job.frame, identity, 11, s.attribute1, s.attribute2, low32(k.c[6]),
                                                s.with_previous, s.draws, 0, 0, 0, 0});
    }
    // Leaves only after the loop above, so the identity rows are written without a scene identity
    // too.
    if (c.scene_identity == nullptr) return;
    for (const TrackedDrawGroup& group : c.scene_identity->tracked_groups) {
        const Floats16& view = group.block_a[1];
        // The row takes the floats as raw bits: 1.0f is written as 1065353216.
        const auto bits = [&view](std::size_t i) { return std::bit_cast<std::uint32_t>(view[i]); };
        diagnostics::append_blur_audit_row({job.frame, group.key_word, 10, group.key, low32(group.sequence), bits(0),
                                            bits(2), bits(12), bits(14), group.flag_a != 0 ? 1u : 0u, 0, 0});
    }
}

/// One "semantic-reject" per identity, with its birth and motion detail where they count.
void trace_identities(const InterpolationJob& job, const SemanticRejectCounterMap& counters) {
    const Context& c = *job.context;
    for (const auto& [identity, k] : counters) {
        // Stays 0 when no draw key carries the identity; otherwise the first matching key supplies
        // the object word.
        std::uint32_t a = 0;
        for (const DrawKeyRecord& r : c.draw_keys)
            if (r.identity == identity) {
                a = static_cast<std::uint32_t>(r.attribute >> 32);
                break;
            }
        if (k.c[7] != 0)
            diagnostics::write_interpolation_trace("attached-effect-birth", job.frame, a, 0, 0, low32s(k.c[7]), 0.0f,
                                                   k.c[3], k.c[4]);
        diagnostics::write_interpolation_trace("semantic-reject", job.frame, a, low32s(k.c[0]), low32(k.c[1]),
                                               low32s(k.c[2]), 0.0f, k.c[3], k.c[4]);
        // c[8] saturates here: 5,000,000,000 is written as 4294967295, where low32 alone would
        // give 705032704.
        if (k.c[4] != 0)
            diagnostics::write_interpolation_trace("semantic-motion-detail", job.frame, a, low32s(k.c[4]),
                                                   k.c[8] < (std::uint64_t{1} << 32) ? low32(k.c[8]) : 0xFFFF'FFFFu,
                                                   low32s(k.c[9]), 0.0f, k.c[10], k.c[5]);
    }
}

}  // namespace

void update_main_draw_history(InterpolationJob& job) {
    Context& c = *job.context;
    const bool audit = diagnostics::blur_audit_enabled();
    const bool trace = diagnostics::interpolation_trace_enabled();
    SemanticRejectCounterMap counters;
    DrawHistoryInputs inputs;
    // With both diagnostics off the history update gets no counter map, so the map stays empty.
    inputs.counters = audit || trace ? &counters : nullptr;
    inputs.effect_cameras = &job.effect_cameras;
    inputs.object_transforms = &job.object_transforms;
    inputs.anchor_transforms = &job.anchor_transforms;
    inputs.thresholds = job.thresholds;
    update_draw_transform_history(c.draw_histories[0], c.draw_keys, job.frame, job.scene_frame, job.history_recent,
                                  c.previous_transforms, inputs);
    // Both writers must follow the update, which fills the counters and the previous transforms
    // they report.
    if (audit) audit_identities(job, counters);
    if (trace) trace_identities(job, counters);
}

WorkerFloatEnvironment::WorkerFloatEnvironment(const std::fenv_t* captured) {
    if (captured == nullptr) return;
    if (std::fegetenv(&m_saved) != 0) throw std::runtime_error("Cannot capture worker floating-point environment");
    if (std::fesetenv(captured) != 0) {
        // A constructor that throws gets no destructor call, so the saved environment has to be
        // put back here.
        if (std::fesetenv(&m_saved) != 0) std::terminate();
        throw std::runtime_error("Cannot set worker floating-point environment");
    }
    // Set last, so the destructor restores only an environment that was both saved and replaced.
    m_active = true;
}

WorkerFloatEnvironment::~WorkerFloatEnvironment() {
    // A destructor is noexcept by default and cannot report the failure by throwing.
    if (m_active && std::fesetenv(&m_saved) != 0) std::terminate();
}

int raised_float_exceptions() noexcept { return std::fetestexcept(all_float_exceptions); }

int run_interpolation_job(InterpolationJob& job, InterpolationWork work) {
    const WorkerFloatEnvironment environment(job.async ? &job.float_environment : nullptr);
    work(job);
    // The flags are read before the environment's destructor runs, which would replace them with
    // the thread's own. An installed environment brings its flags along, so those already raised
    // at capture are in the result too.
    return raised_float_exceptions();
}

InterpolationTask start_interpolation_job(InterpolationJob job, InterpolationWork work) {
    InterpolationTask task;
    // The environment is read last, only for a scene frame with enough keys: 127 keys stay
    // deferred, 128 go to a thread if the read succeeds.
    job.async = job.scene_frame && job.context->draw_keys.size() >= async_draw_keys &&
                std::fegetenv(&job.float_environment) == 0;
    task.async = job.async;
    // The work pointer is captured by value because the lambda outlives this call.
    const auto body = [work](InterpolationJob owned) { return run_interpolation_job(owned, work); };
    // Dropping an asynchronous task unwaited blocks in the future's destructor; dropping a
    // deferred one means its work does not run.
    task.result = std::async(job.async ? std::launch::async : std::launch::deferred, body, std::move(job));
    return task;
}

void wait_interpolation_job(InterpolationTask& task) {
    // Runs a deferred job here and now, and rethrows what the job threw, in which case no flags
    // are merged.
    const int flags = task.result.get();
    // A deferred job ran on this thread, so its flags are already raised here.
    if (task.async) merge_float_exceptions(flags);
}

}  // namespace zvk::graphics
