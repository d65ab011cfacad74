/*
 * Records the timing of presented frames and of GPU work. Presents come in through
 * on_frame_presented, which updates the running averages and puts a record in a ring; a writer
 * thread made by start() drains the ring into four rotating CSV files, so file work stays off the
 * presenting thread. finish() closes the intake, waits for presents in progress and then lets the
 * writer drain. GPU samples take a separate path, through a process-wide hook into totals guarded
 * by timing_mutex. Device objects have their own release step, which also detaches the hook.
 */
#include "graphics/frame_diagnostics.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <limits>
#include <system_error>

#include "graphics/performance_overlay.h"
#include "platform/process.h"
#include "platform/window_messages.h"
#include "render/core/descriptor_sets.h"
#include "render/core/presentation_log.h"
#include "render/rhi/rhi.h"
#include "runtime/presentation_capture/presentation_capture.h"

namespace zvk::graphics {

namespace {

constexpr std::uint64_t window_span_us = 500'000;
constexpr std::uint64_t flush_interval_us = 1'000'000;
constexpr std::uint64_t header_bytes = 512;  // counted, whatever the header's real length
// A policy line is also counted at a flat size, so a segment's byte count is an estimate that
// serves to decide when to rotate.
constexpr std::uint64_t policy_line_bytes = 64;

constexpr const char* segment_header_lines[] = {
    "# ZVK frame diagnostics schema 3; successful present-return intervals, not monitor scanout\n",
    "# SCENES counts distinct screen-scene VI ticks; extra passes share one tick; excludes 64x64 shadows\n",
    "# output_vi identifies the displayed scene; output_phase is zero based; zero output_count means unavailable\n",
};
// These ten column names must stay in the order of the row format in write_records.
constexpr const char* segment_header_tail =
    "# Four rotating 16 MiB segments; queue overflow counted, never blocks rendering\n"
    "elapsed_us,render_frame,interval_us,scene_frames,scene_age_us,vi,queue_dropped,output_vi,output_phase,output_count\n";

/// The state timing errors; each disables state timing for the life of the diagnostics.
namespace timing_error {
inline constexpr std::uint32_t pool_unavailable = 1, invalid_begin = 4, invalid_end = 7, overflow = 10,
                               invalid_timestamps = 13, invalid_completion = 16;
}

/// Adds one sample to a set of totals; false when the total would overflow.
template <class Totals>
bool add_sample(Totals& totals, std::uint64_t ticks) noexcept {
    // Testing against the room left avoids the wrap that adding first could cause. The test
    // precedes every change, so a refused sample leaves the totals as they were.
    if (ticks > std::numeric_limits<std::uint64_t>::max() - totals.total) return false;
    totals.count += 1;
    totals.last = ticks;
    totals.total += ticks;
    totals.maximum = std::max(totals.maximum, ticks);
    return true;
}

}  // namespace

/// The open CSV segment of the writer thread.
struct FrameDiagnostics::Segment {
    std::ofstream stream;
    std::uint64_t number = 0;   // only grows; the file uses its low two bits
    std::uint64_t bytes = 0;    // counted size
    bool policy_written = false;
    std::uint32_t policy_target = 0;
    std::uint8_t policy_vsync = 0;
    std::uint64_t last_flush_us = 0;
};

FrameDiagnosticsEnvironment process_frame_diagnostics_environment(std::filesystem::path base_directory) {
    FrameDiagnosticsEnvironment environment;
    environment.steady_us = [] {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
    };
    environment.utc_now = [] {
        using namespace std::chrono;
        // Flooring to the day splits the time in two: 90,061 seconds after the epoch is day 1 with
        // 3,661 seconds left, which is 01:01:01.
        const auto now = floor<seconds>(system_clock::now());
        const auto day = floor<days>(now);
        const year_month_day date{day};
        const hh_mm_ss time{now - day};
        return UtcTime{static_cast<unsigned>(static_cast<int>(date.year())), static_cast<unsigned>(date.month()),
                       static_cast<unsigned>(date.day()), static_cast<unsigned>(time.hours().count()),
                       static_cast<unsigned>(time.minutes().count()), static_cast<unsigned>(time.seconds().count())};
    };
    environment.base_directory = std::move(base_directory);
    environment.process_id = static_cast<unsigned long>(platform::current_process_id());
    environment.starts = &diagnostics::frame_diagnostics_starts();
    environment.scene = &diagnostics::scene_counters();
    environment.key_down = [](std::uint32_t key) { return platform::async_key_down(key); };
    environment.in_foreground = [](void* window) {
        const auto handle = static_cast<platform::WindowHandle>(reinterpret_cast<std::uintptr_t>(window));
        // The root is compared so that a child window counts as in front when its top-level window
        // is. A zero handle is turned away first.
        return handle != 0 && platform::window_root(handle) == platform::foreground_window();
    };
    return environment;
}

FrameDiagnostics::FrameDiagnostics(FrameDiagnosticsEnvironment environment)
    : m_environment(std::move(environment)), m_segment(std::make_unique<Segment>()) {
    // Null pointers are replaced by the process-wide counters here, so later code uses both
    // without a test.
    if (m_environment.starts == nullptr) m_environment.starts = &diagnostics::frame_diagnostics_starts();
    if (m_environment.scene == nullptr) m_environment.scene = &diagnostics::scene_counters();
    for (FrameRecord& record : m_records) record = FrameRecord{};  // blend factor 1.0, the rest 0
    // The hook record holds this object's address, so the object must stay in place while the
    // record is attached.
    gpu_timing_hook_record = {this, &FrameDiagnostics::gpu_timing_event};
}

// finish() comes first because the writer thread uses the records, segment and environment that
// are about to be destroyed.
FrameDiagnostics::~FrameDiagnostics() {
    finish();
    detach_gpu_timing();
    release_overlay_objects(*this);
}

// Call this once per object: assigning m_writer while an earlier thread is still joinable would
// terminate the process. The object is published as the active observer last, with release order,
// so a thread that finds it there also sees the set-up done above.
void FrameDiagnostics::start(void* window, std::uint32_t target_fps, bool unlimited, bool vsync) {
    m_window = window;
    m_enhanced_presentation.store(target_fps != 0 || unlimited ? 1 : 0);
    const std::filesystem::path& base = m_environment.base_directory;
    m_folder = base / "performance";
    {
        // A missing file leaves the defaults. Lines must match exactly, so "enabled = 1" with
        // spaces has no effect; the file is read as binary, which is why a trailing carriage
        // return is removed by hand.
        std::ifstream ini(base / "performance.ini", std::ios::binary);
        for (std::string line; ini && std::getline(ini, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line == "enabled=1") m_logging.store(1);
            if (line == "overlay=0") m_overlay = false;
        }
    }
    const UtcTime t = m_environment.utc_now ? m_environment.utc_now() : UtcTime{};
    char name[96];
    std::snprintf(name, sizeof name, "frames-%04u%02u%02u-%02u%02u%02u-%lu", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, m_environment.process_id);
    m_base_name = name;
    // fetch_add returns the count before this start: the first start in the process adds nothing
    // to the name, and the second adds "-1".
    if (const std::uint32_t n = m_environment.starts->fetch_add(1); n != 0) m_base_name += "-" + std::to_string(n);
    m_description = std::string("mode=") + (unlimited ? "unlimited" : target_fps != 0 ? "custom" : "original") +
                    " target=" + std::to_string(target_fps) + " vsync=" + (vsync ? "1" : "0") +
                    " overlay=" + (m_overlay ? "1" : "0") + " overlay_renderer=cached-texture";
    m_start_us = m_environment.steady_us ? m_environment.steady_us() : 0;
    m_environment.scene->scene_frame_count.store(0);
    m_environment.scene->last_scene_time_us.store(0);
    m_environment.scene->last_scene_sequence.store(0);
    m_segment->last_flush_us = m_start_us;
    m_writer = std::thread([this] { run_writer(); });
    diagnostics::active_frame_diagnostics().store(this, std::memory_order_release);
}

// Clearing the last present time makes the first interval after a pause 0 instead of the length of
// the pause. Clearing the window start makes the averages begin afresh, though the last computed
// rates stay until a new window closes.
void FrameDiagnostics::toggle_logging() noexcept {
    m_logging.store(m_logging.load(std::memory_order_relaxed) != 0 ? 0 : 1, std::memory_order_relaxed);
    m_last_present_us = 0;
    m_window_start_us = 0;
    m_window_frames = 0;
    m_window_max_interval_us = 0;
}

void FrameDiagnostics::observe_f8() noexcept {
    constexpr std::uint32_t f8 = 0x77;
    // The key first: the foreground asks the window system, which most presents need not do.
    const bool pressed = m_window != nullptr && m_environment.key_down && m_environment.key_down(f8) &&
                         m_environment.in_foreground && m_environment.in_foreground(m_window);
    // Only the change from up to down toggles, so holding the key over many presents acts once.
    if (pressed && !m_f8_down) toggle_logging();
    m_f8_down = pressed;
}

// The single producer of the ring: it alone moves m_head, and it gives up a record rather than
// wait for the writer.
void FrameDiagnostics::on_frame_presented(std::uint64_t now_us, std::uint32_t target, std::uint8_t vsync) {
    if (m_accepting.load(std::memory_order_acquire) == 0) return;
    m_in_flight.fetch_add(1, std::memory_order_acq_rel);
    // Lowers the count on every way out, including the full-queue return. A count left raised
    // would keep finish() in its wait loop for ever.
    struct Leave {
        std::atomic<std::int32_t>& in_flight;
        ~Leave() { in_flight.fetch_sub(1, std::memory_order_acq_rel); }
    } leave{m_in_flight};
    if (m_accepting.load(std::memory_order_acquire) == 0 || m_logging.load(std::memory_order_relaxed) == 0) return;

    const std::uint64_t interval = m_last_present_us != 0 ? now_us - m_last_present_us : 0;
    m_last_present_us = now_us;
    m_render_frame += 1;
    const diagnostics::SceneCounters& scene = *m_environment.scene;
    const std::uint64_t scenes = scene.scene_frame_count.load(std::memory_order_acquire);
    const std::uint64_t scene_time = scene.last_scene_time_us.load(std::memory_order_acquire);

    // The present that opens a window is not counted, so m_window_frames counts intervals. With
    // presents 20 ms apart, the 25th after the opening one reaches 500,000 us: 25 / 0.5 gives 50
    // frames a second and a mean of 20 ms.
    if (m_window_start_us == 0) {
        m_window_start_us = now_us;
        m_window_scene_start = scenes;
    } else {
        m_window_frames += 1;
    }
    m_window_max_interval_us = std::max(m_window_max_interval_us, interval);
    if (now_us - m_window_start_us >= window_span_us) {
        const double span = static_cast<double>(now_us - m_window_start_us) / 1'000'000.0;
        m_output_fps = static_cast<double>(m_window_frames) / span;
        m_scene_fps = static_cast<double>(scenes - m_window_scene_start) / span;
        m_mean_ms = m_window_frames != 0
                        ? static_cast<double>(now_us - m_window_start_us) / static_cast<double>(m_window_frames) / 1000.0
                        : 0.0;
        m_max_ms = static_cast<double>(m_window_max_interval_us) / 1000.0;
        // The present that closes a window also opens the next, so no interval falls between two
        // windows.
        m_window_start_us = now_us;
        m_window_frames = 0;
        m_window_scene_start = scenes;
        m_window_max_interval_us = 0;
    }

    const std::uint64_t head = m_head.load(std::memory_order_relaxed);
    // One slot stays empty, because equal head and tail must mean an empty ring. When it is full
    // the new record is lost, but the frame number has already advanced and the drop count goes
    // into the next record queued.
    if (((head + 1) & ring_mask) == m_tail.load(std::memory_order_acquire)) {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    FrameRecord& record = m_records[head];
    record.elapsed_us = now_us - m_start_us;
    record.render_frame = m_render_frame;
    record.interval_us = interval;
    record.scene_frames = scenes;
    // A scene stamped later than now_us gets age 0; the unsigned difference would otherwise wrap.
    record.scene_age_us = scene_time != 0 && scene_time <= now_us ? now_us - scene_time : 0;
    record.vi = scene.last_scene_sequence.load(std::memory_order_acquire);
    record.queue_dropped = m_dropped.load(std::memory_order_relaxed);
    record.output = *diagnostics::thread_frame_record();
    record.target = target;
    record.vsync = vsync;
    // The release store comes after the slot is filled and pairs with the writer's acquire load of
    // m_head, so the writer reads a complete record.
    m_head.store((head + 1) & ring_mask, std::memory_order_release);
}

std::uint64_t FrameDiagnostics::queued() const noexcept {
    // The mask corrects for wrapping: a tail on the last slot and a head at 2 give 3 queued
    // records.
    return (m_head.load(std::memory_order_acquire) - m_tail.load(std::memory_order_acquire)) & ring_mask;
}

// The order matters: stop being the active observer, refuse new presents, wait for those in
// progress, and only then stop the writer, which ends once the ring is empty. The exchange clears
// the active observer only if it is still this object. A later call, such as the destructor's,
// finds no thread to join.
std::int32_t FrameDiagnostics::finish() {
    diagnostics::FramePresentationObserver* self = this;
    diagnostics::active_frame_diagnostics().compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
    m_accepting.exchange(0, std::memory_order_acq_rel);
    while (m_in_flight.load(std::memory_order_acquire) != 0) std::this_thread::yield();
    {
        // Setting the flag under the mutex keeps it from changing between the writer's test and
        // its sleep, where the notification would be missed and the full 25 ms waited out.
        std::lock_guard lock(m_wake_mutex);
        m_stopping.store(1, std::memory_order_release);
    }
    m_wake.notify_all();
    // The writer cannot join itself; it ends on its own once it has drained.
    if (m_writer.joinable() && m_writer.get_id() != std::this_thread::get_id()) m_writer.join();
    return 0;
}

// Runs until stopping is set and the ring is empty. An exception, such as one from creating the
// folder, becomes the failure flag, since leaving a thread function by exception would terminate
// the process. After a failure nothing drains the ring, so later presents fill it and are then
// counted as dropped.
void FrameDiagnostics::run_writer() noexcept {
    try {
        while (m_stopping.load(std::memory_order_acquire) == 0 ||
               m_head.load(std::memory_order_acquire) != m_tail.load(std::memory_order_relaxed)) {
            write_records();
            if (m_writer_failed.load(std::memory_order_relaxed) != 0) return;
            Segment& segment = *m_segment;
            const std::uint64_t now = m_environment.steady_us ? m_environment.steady_us() : 0;
            // Flushing is limited to once a second, however often the loop wakes.
            if (segment.stream.is_open() && now - segment.last_flush_us >= flush_interval_us) {
                segment.stream.flush();
                segment.last_flush_us = now;
            }
            if (m_environment.writer_wait) {
                m_environment.writer_wait();
            } else {
                std::unique_lock lock(m_wake_mutex);
                m_wake.wait_for(lock, std::chrono::milliseconds(25),
                                [this] { return m_stopping.load(std::memory_order_acquire) != 0; });
            }
        }
        Segment& segment = *m_segment;
        // If no record was ever queued, no file is open and none is made just for the closing
        // line.
        if (segment.stream.is_open()) {
            char line[96];
            const int n = std::snprintf(line, sizeof line, "# completed queue_dropped=%" PRIu64 " writer_failed=%d\n",
                                        m_dropped.load(std::memory_order_relaxed),
                                        m_writer_failed.load(std::memory_order_relaxed) != 0 ? 1 : 0);
            segment.stream.write(line, n);
            segment.stream.flush();
            if (!segment.stream) m_writer_failed.store(1, std::memory_order_release);
        }
    } catch (...) {
        m_writer_failed.store(1, std::memory_order_release);
    }
}

void FrameDiagnostics::write_records() {
    Segment& segment = *m_segment;
    // Notes the target and vsync in force. It is written at the head of each segment and again
    // when either changes, so one file can be read without the others.
    const auto write_policy = [&segment](const FrameRecord& record) {
        char line[96];
        const int n = std::snprintf(line, sizeof line, "# present_policy frame=%" PRIu64 " target=%u vsync=%u\n",
                                    record.render_frame, record.target, static_cast<unsigned>(record.vsync));
        segment.stream.write(line, n);
        segment.bytes += policy_line_bytes;
        segment.policy_written = true;
        segment.policy_target = record.target;
        segment.policy_vsync = record.vsync;
    };
    for (std::uint64_t tail = m_tail.load(std::memory_order_relaxed); tail != m_head.load(std::memory_order_acquire);
         tail = m_tail.load(std::memory_order_relaxed)) {
        // The record is copied before the tail moves, because from that moment the presenting
        // thread may reuse the slot.
        const FrameRecord record = m_records[tail];
        m_tail.store((tail + 1) & ring_mask, std::memory_order_release);

        // The size is tested before a record is written, so a segment can pass the limit by a
        // little. Closing it makes the next block open a new file: number 4 masks to 0 and
        // overwrites the oldest of the four.
        if (segment.stream.is_open() && segment.bytes >= m_environment.segment_bytes) {
            segment.stream.close();
            segment.number += 1;
        }
        if (!segment.stream.is_open()) {
            std::filesystem::create_directories(m_folder);
            const std::filesystem::path path =
                m_folder / (m_base_name + "-" + std::to_string(segment.number & 3) + ".csv");
            segment.stream.open(path, std::ios::binary | std::ios::out | std::ios::trunc);
            if (!segment.stream.is_open()) {
                m_writer_failed.store(1, std::memory_order_release);
                return;
            }
            for (const char* line : segment_header_lines) segment.stream << line;
            segment.stream << "# " << m_description << '\n' << segment_header_tail;
            // With the policy line that follows, a new segment starts at a count of 576 before its
            // first row.
            segment.bytes = header_bytes;
            write_policy(record);
        } else if (!segment.policy_written || record.target != segment.policy_target ||
                   record.vsync != segment.policy_vsync) {
            write_policy(record);
        }
        char row[256];
        const int n = std::snprintf(row, sizeof row,
                                    "%" PRIu64 ",%" PRIu64 ",%" PRIu64 ",%" PRIu64 ",%" PRIu64 ",%" PRIu64 ",%" PRIu64
                                    ",%" PRIu64 ",%u,%u\n",
                                    record.elapsed_us, record.render_frame, record.interval_us, record.scene_frames,
                                    record.scene_age_us, record.vi, record.queue_dropped, record.output.output_vi,
                                    record.output.output_phase, record.output.output_count);
        // A length of 256 or more would mean a row cut short. Eight 20-digit numbers, two of 10
        // digits, nine commas and a newline come to 190, so a full row fits.
        if (n >= 1 && n <= 255) {
            segment.stream.write(row, n);
            segment.bytes += static_cast<std::uint64_t>(n);
        }
        if (!segment.stream) {
            m_writer_failed.store(1, std::memory_order_release);
            return;
        }
    }
}

// ---- GPU timing ------------------------------------------------------------------------------

void FrameDiagnostics::gpu_timing_event(void* owner, std::uint32_t type, const void* source, void* argument) {
    auto* self = static_cast<FrameDiagnostics*>(owner);
    if (self == nullptr) return;
    if (type == diagnostics::gpu_timing_type::workload) {
        if (source == nullptr || source != self->workload_queue) return;
        std::lock_guard lock(self->timing_mutex);
        // The argument is a pair of stamps, start then end. A missing pair, a zero start or an end
        // before the start raises the same overflow flag as a full total, and the totals keep
        // their earlier samples.
        const auto* stamps = static_cast<const std::uint64_t*>(argument);
        if (stamps == nullptr || stamps[0] == 0 || stamps[1] < stamps[0] ||
            !add_sample(self->workload_gpu, stamps[1] - stamps[0]))
            self->workload_gpu.overflow = 1;
        return;
    }
    if (type > diagnostics::gpu_timing_type::state_completed) return;
    // The state source is the application's renderer state, taken when the timing was attached.
    if (source == nullptr || source != self->state_source || self->state_gpu.failed != 0) return;
    self->state_timing(type, argument);
}

// gpu_timing_event tests the failed flag before it passes on a state event, so the first error
// stops the ones that follow.
void FrameDiagnostics::fail_state_timing(std::uint32_t code) noexcept {
    m_last_state_error = code;
    std::lock_guard lock(timing_mutex);
    state_gpu.failed = 1;
}

// One measurement at a time goes through begin, end and completion. The two flags hold the stage
// reached, and an event out of turn ends state timing: a second begin before completion fails with
// code 4.
void FrameDiagnostics::state_timing(std::uint32_t type, void* argument) {
    auto* list = static_cast<rhi::RenderCommandList*>(argument);
    switch (type) {
    case diagnostics::gpu_timing_type::state_begin:
        if (device == nullptr || list == nullptr || timing_begun) return fail_state_timing(timing_error::invalid_begin);
        // The pool is made at the first begin and then reused. An exception and a null result both
        // end as pool_unavailable.
        if (timestamp_pool == nullptr) {
            try {
                timestamp_pool = device->createQueryPool(2);
            } catch (...) {
                timestamp_pool.reset();
            }
        }
        if (timestamp_pool == nullptr) return fail_state_timing(timing_error::pool_unavailable);
        // Both queries are reset on the list before the first stamp, because a query must be reset
        // before it is written again.
        list->resetQueryPool(timestamp_pool.get(), 0, 2);
        list->writeTimestamp(timestamp_pool.get(), 0);
        timing_begun = true;
        timing_end_recorded = false;
        return;
    case diagnostics::gpu_timing_type::state_end:
        if (list == nullptr || !timing_begun) return fail_state_timing(timing_error::invalid_end);
        list->writeTimestamp(timestamp_pool.get(), 1);
        timing_end_recorded = true;
        return;
    // state_completed arrives here; workload events and larger types were turned away by
    // gpu_timing_event.
    default: {
        if (!timing_begun || !timing_end_recorded) return fail_state_timing(timing_error::invalid_completion);
        timestamp_pool->queryResults();
        const std::uint64_t* results = timestamp_pool->getResults();
        if (results == nullptr || timestamp_pool->getCount() < 2 || results[0] == 0 || results[1] < results[0])
            return fail_state_timing(timing_error::invalid_timestamps);
        {
            std::lock_guard lock(timing_mutex);
            if (add_sample(state_gpu, results[1] - results[0])) {
                // Lowering the flags lets the next begin through. This happens only after the
                // sample has been added.
                timing_begun = false;
                timing_end_recorded = false;
                return;
            }
        }
        // This call stands outside the lock's scope because fail_state_timing takes timing_mutex
        // itself.
        return fail_state_timing(timing_error::overflow);
    }
    }
}

// Returns false without a device, and also when the hook slot is already taken, even by this
// object. The sources are stored before the hook is published, since an event can arrive at once
// and is compared with them.
bool FrameDiagnostics::attach_gpu_timing() {
    {
        std::lock_guard lock(callback_mutex);
        if (device == nullptr) return false;
    }
    if (application != nullptr) {
        state_source = application->state.get();
        workload_queue = application->workloadQueue.get();
    }
    const diagnostics::GpuTimingHook* empty = nullptr;
    return diagnostics::gpu_timing_hook().compare_exchange_strong(empty, &gpu_timing_hook_record,
                                                                  std::memory_order_acq_rel);
}

// Clears the slot only if it still holds this object's record, so a hook attached by another owner
// stays.
void FrameDiagnostics::detach_gpu_timing() noexcept {
    const diagnostics::GpuTimingHook* mine = &gpu_timing_hook_record;
    diagnostics::gpu_timing_hook().compare_exchange_strong(mine, nullptr, std::memory_order_acq_rel);
}

GpuTimingTotals FrameDiagnostics::read_gpu_timing() const {
    // The copy is made under the lock, so count, total and maximum belong to the same set of
    // samples.
    std::lock_guard lock(timing_mutex);
    return state_gpu;
}

WorkloadTimingTotals FrameDiagnostics::read_frame_timing() const {
    std::lock_guard lock(timing_mutex);
    return workload_gpu;
}

// The hook is detached before the query pool its events write to is released, and device is
// cleared last, after which attach_gpu_timing refuses to attach.
void FrameDiagnostics::release_device_objects() {
    std::lock_guard lock(callback_mutex);
    release_overlay_objects(*this);
    readback_buffer.reset();
    {
        PresentationLog& log = presentation_log();
        // The log's mutex is taken while callback_mutex is held; code that needs both must take
        // them in this order to avoid a deadlock.
        std::lock_guard log_lock(log.mutex);
        log.overlays.fill(nullptr);
        log.presented.fill(PresentedViRecord{});
    }
    release_presentation_captures();
    detach_gpu_timing();
    timestamp_pool.reset();
    device = nullptr;
}

}  // namespace zvk::graphics
