#include "runtime/diagnostics/presentation_diagnostics.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>

#include "platform/environment.h"

namespace zvk::diagnostics {
namespace {

std::optional<std::string> environment(const char* name) { return platform::get_environment(name); }

// A variable that is set but empty counts as not given, which the capture phase and the shadow
// path both depend on.
bool present(const std::optional<std::string>& value) noexcept { return value && !value->empty(); }

// Nine significant digits are enough to read back the same float. The longest results, such as
// "-1.17549435e-38", stay well inside the 32 bytes.
std::string float_text(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

}  // namespace

// Since 0 is not an accepted mode, it can stand for "no override": "3" gives 3, while "0", "6" and
// "12" all give 0.
int parse_blur_mode(const std::optional<std::string>& value) noexcept {
    if (!value || value->size() != 1 || (*value)[0] < '1' || (*value)[0] > '5') return 0;
    return (*value)[0] - '0';
}

// The limit of two characters keeps the sum at 99 or less, so it cannot overflow before the range
// check. "07" gives 7 and "63" gives 63; "64", "+5" and "100" give -1. Phase 0 is valid, which is
// why -1 marks absence.
int parse_capture_phase(const std::optional<std::string>& phase, const std::optional<std::string>& trace) noexcept {
    if (!present(phase) || !present(trace) || phase->size() > 2) return -1;
    int number = 0;
    for (const char c : *phase) {
        if (c < '0' || c > '9') return -1;
        number = number * 10 + (c - '0');
    }
    return number < 64 ? number : -1;
}

std::atomic<std::uint32_t>& blur_setting() noexcept {
    static std::atomic<std::uint32_t> setting{1};
    return setting;
}

// The exception is caught inside the initializer because one leaving this noexcept function would
// end the program. The fallback then counts as the initialized value and is kept for the rest of
// the process. The other cached switches follow the same pattern.
int diagnostic_blur_mode() noexcept {
    static const int mode = [] {
        try {
            return parse_blur_mode(environment("ZVK_DIAGNOSTIC_BLUR"));
        } catch (...) {
            return 0;
        }
    }();
    return mode;
}

bool blur_audit_enabled() noexcept {
    if (ScopedBlurSourceAudit::current() != nullptr) return true;
    static const bool audit = [] {
        try {
            const auto value = environment("ZVK_DIAGNOSTIC_BLUR_AUDIT");
            return value && *value == "1";
        } catch (...) {
            return false;
        }
    }();
    return audit || diagnostic_blur_mode() == 5;
}

int diagnostic_capture_phase() noexcept {
    static const int phase = [] {
        try {
            return parse_capture_phase(environment("ZVK_DIAGNOSTIC_CAPTURE_PHASE"),
                                       environment("ZVK_KILN_INTERPOLATION_TRACE"));
        } catch (...) {
            return -1;
        }
    }();
    return phase;
}

// Unset means on, but a value that is set to anything other than "1", the empty string included,
// means off.
bool parse_rain_interpolation(const std::optional<std::string>& value) noexcept { return !value || *value == "1"; }

bool rain_interpolation_enabled() noexcept {
    static const bool enabled = [] {
        try {
            return parse_rain_interpolation(environment("ZVK_DIAGNOSTIC_RAIN_INTERPOLATION"));
        } catch (...) {
            // A failed read gives the same answer as an unset variable, which here is on, unlike
            // the other switches.
            return true;
        }
    }();
    return enabled;
}

bool parse_overlay_baseline(const std::optional<std::string>& value, int capture_phase) noexcept {
    return capture_phase != -1 && value && *value == "1";
}

// Depends on two cached values: the first call may also initialize the capture phase, which itself
// needs a trace path. Without that path the phase is -1 and the baseline stays off whatever its
// own variable says.
bool present_overlay_baseline() noexcept {
    static const bool baseline = [] {
        try {
            return parse_overlay_baseline(environment("ZVK_DIAGNOSTIC_PRESENT_OVERLAY_BASELINE"),
                                          diagnostic_capture_phase());
        } catch (...) {
            return false;
        }
    }();
    return baseline;
}

bool cpu_write_baseline() noexcept {
    static const bool baseline = [] {
        try {
            return parse_overlay_baseline(environment("ZVK_DIAGNOSTIC_CPU_WRITE_BASELINE"), diagnostic_capture_phase());
        } catch (...) {
            return false;
        }
    }();
    return baseline;
}

bool parse_enhanced_shadows_strict(const std::optional<std::string>& value, bool default_value) noexcept {
    // An empty optional compares unequal to both literals, so an unset variable falls through to
    // the default without a separate check.
    if (value == "1") return true;
    if (value == "0") return false;
    return default_value;
}

namespace {
// -1: nothing handed over; 0 and 1: the session's answer; 2: the session handed over no answer.
std::atomic<int> g_shadows_strict{-1};
}  // namespace

// Three cases are packed into one integer so that readers get a consistent answer from a single
// load: true is stored as 1, false as 0, no answer as 2. Relaxed order is enough because the
// number publishes no other data.
void set_enhanced_shadows_strict(std::optional<bool> strict) noexcept {
    g_shadows_strict.store(strict.has_value() ? (*strict ? 1 : 0) : 2, std::memory_order_relaxed);
}

// Both -1 and 2 come back as nothing, so a caller cannot tell a silent session from no session.
// enhanced_shadows_strict keeps them apart.
std::optional<bool> enhanced_shadows_strict_setting() noexcept {
    const int set = g_shadows_strict.load(std::memory_order_relaxed);
    if (set == 0 || set == 1) return set == 1;
    return std::nullopt;
}

bool enhanced_shadows_strict(bool default_value) noexcept {
    const int set = g_shadows_strict.load(std::memory_order_relaxed);
    if (set == 0 || set == 1) return set == 1;
    // A session that gave no answer has already looked at the variable, so it is not read again
    // here; only the untouched state -1 goes on to the environment.
    if (set == 2) return default_value;
    // The text is cached rather than the parsed result because default_value may differ from call
    // to call. With the variable unset, a call passing true gets true and a later one passing
    // false gets false.
    static const std::optional<std::string> value = []() -> std::optional<std::string> {
        try {
            return environment("ZVK_DIAGNOSTIC_ENHANCED_SHADOWS_STRICT");
        } catch (...) {
            return std::nullopt;
        }
    }();
    return parse_enhanced_shadows_strict(value, default_value);
}

InterpolationTrace::InterpolationTrace(std::filesystem::path path) : m_path(std::move(path)) {
    // Truncating here discards an earlier run's trace; finish later reopens the same path for
    // appending. Binary mode keeps "\n" as one byte on Windows.
    if (!m_path.empty()) m_stream.open(m_path, std::ios::out | std::ios::trunc | std::ios::binary);
}

InterpolationTrace& InterpolationTrace::instance() {
    if (InterpolationTrace* scoped = ScopedInterpolationTrace::current()) return *scoped;
    static InterpolationTrace trace(environment("ZVK_KILN_INTERPOLATION_TRACE").value_or(""));
    return trace;
}

// The lock keeps lines from different threads whole and stops a line from reaching the stream once
// finish has closed it.
void InterpolationTrace::write_line(std::string_view line) {
    const std::lock_guard lock(m_mutex);
    if (m_finished || m_path.empty()) return;
    m_stream.write(line.data(), static_cast<std::streamsize>(line.size()));
}

void InterpolationTrace::finish() {
    const std::lock_guard lock(m_mutex);
    if (m_finished) return;
    m_finished = true;
    if (m_path.empty()) return;
    // The stream's state is sampled before closing, while the drop count and the writer's failure
    // are read afterwards. The end line needs its own appending stream, opened only once m_stream
    // has let go of the file.
    const bool bad = !m_stream.good();
    m_stream.close();
    const std::uint64_t dropped = m_stream.dropped();
    const bool failed = bad || m_stream.writer_failed() || dropped != 0;
    std::ofstream out(m_path, std::ios::binary | std::ios::app);
    // Ten tab-separated fields: the tag, seven zeros, the dropped count and the failure flag.
    // Three dropped lines end it with 3 and 1, because any drop counts as a failure.
    out << "trace-end\t0\t0\t0\t0\t0\t0\t0\t" << dropped << '\t' << (failed ? 1 : 0) << '\n';
}

std::filesystem::path enhanced_shadow_path(const std::optional<std::string>& capture,
                                           const std::optional<std::string>& gameplay_trace) {
    if (present(capture)) return *capture;
    if (!present(gameplay_trace)) return {};
    // Either slash style is accepted, and the separator itself is kept: "logs/run.txt" gives
    // "logs/enhanced-shadow.json". A bare "run.txt" gives a name relative to the working
    // directory.
    const std::size_t separator = gameplay_trace->find_last_of("\\/");
    if (separator == std::string::npos) return "enhanced-shadow.json";
    return gameplay_trace->substr(0, separator + 1) + "enhanced-shadow.json";
}

EnhancedShadowCapture::EnhancedShadowCapture(std::filesystem::path path) : m_path(std::move(path)) {}

EnhancedShadowCapture& EnhancedShadowCapture::instance() {
    static EnhancedShadowCapture capture(
        enhanced_shadow_path(environment("ZVK_ENHANCED_SHADOW_CAPTURE"), environment("ZVK_GAMEPLAY_TRACE")));
    return capture;
}

void EnhancedShadowCapture::store(std::shared_ptr<const EnhancedShadowFrame> frame, std::uint64_t tick) {
    // m_path can be read without the lock because it is set only in the constructor. The frame is
    // shared, not copied, and each call replaces the one before, so finish writes the last frame
    // stored.
    if (m_path.empty() || frame == nullptr) return;
    const std::lock_guard lock(m_mutex);
    if (m_finished) return;
    m_frame = std::move(frame);
    m_tick = tick;
}

void EnhancedShadowCapture::finish() {
    const std::lock_guard lock(m_mutex);
    if (m_finished) return;
    // Set before the checks below, so finishing with no frame also closes the capture and later
    // frames are ignored.
    m_finished = true;
    if (m_path.empty() || !m_frame) return;
    const EnhancedShadowFrame& f = *m_frame;
    std::string json = "{\"tick\":" + std::to_string(m_tick) + ",\"actors\":[";
    for (std::size_t i = 0; i < f.actors.size(); ++i) {
        const ShadowActor& a = f.actors[i];
        if (i != 0) json += ",";
        json += "{\"actor\":" + std::to_string(a.object) + ",\"caster_start\":" + std::to_string(a.caster_start) +
                ",\"caster_count\":" + std::to_string(a.caster_count) +
                ",\"receiver_start\":" + std::to_string(a.receiver_start) +
                ",\"receiver_count\":" + std::to_string(a.receiver_count) + ",\"bounds\":[";
        for (std::size_t k = 0; k < 4; ++k) json += (k != 0 ? "," : "") + float_text(a.bounds[k]);
        json += "],\"light\":[";
        for (std::size_t k = 0; k < 4; ++k) json += (k != 0 ? "," : "") + float_text(a.light[k]);
        json += "]}";
    }
    json += "],\"vertices\":[";
    for (std::size_t i = 0; i < f.vertices.size(); ++i) {
        const ShadowVertex& v = f.vertices[i];
        // Readers of the JSON identify these eight numbers by position alone: current x, height,
        // z, then the previous three, then both opacities. Reordering them changes the format.
        const float written[] = {v.x, v.height, v.z, v.previous_x, v.previous_height, v.previous_z, v.opacity,
                                 v.previous_opacity};
        json += i != 0 ? ",[" : "[";
        for (std::size_t k = 0; k < std::size(written); ++k) json += (k != 0 ? "," : "") + float_text(written[k]);
        json += "]";
    }
    json += "],\"draws\":[";
    for (std::size_t i = 0; i < f.receivers.size(); ++i) {
        const ShadowReceiver& r = f.receivers[i];
        // A draw is written as actor, first vertex and index count; first_index is left out.
        json += (i != 0 ? ",[" : "[") + std::to_string(r.actor) + "," + std::to_string(r.vertex_start) + "," +
                std::to_string(r.index_count) + "]";
    }
    json += "]}";
    std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
    out << json;
    m_frame.reset();
}

// The whole table is allocated at once, 262,144 rows of 56 bytes or 14,680,064 bytes, so append
// needs no allocation. It is raw storage on a 32-byte boundary, zeroed instead of constructed row
// by row.
BlurSourceAudit::BlurSourceAudit()
    : m_rows(static_cast<BlurAuditRow*>(::operator new(row_capacity * sizeof(BlurAuditRow), std::align_val_t{32}))) {
    std::memset(static_cast<void*>(m_rows), 0, row_capacity * sizeof(BlurAuditRow));
}

// The alignment must match the one given to operator new. Rows have trivial destructors, so none
// are run.
BlurSourceAudit::~BlurSourceAudit() { ::operator delete(m_rows, std::align_val_t{32}); }

BlurSourceAudit& BlurSourceAudit::instance() {
    if (BlurSourceAudit* scoped = ScopedBlurSourceAudit::current()) return *scoped;
    static BlurSourceAudit audit;
    return audit;
}

void BlurSourceAudit::set_presentation(std::uint32_t cap, bool unlimited, bool vsync) {
    const std::lock_guard lock(m_mutex);
    m_cap = cap;
    m_unlimited = unlimited;
    m_vsync = vsync;
}

void BlurSourceAudit::start(std::uint32_t cap, bool unlimited, bool vsync, const std::filesystem::path& video_config,
                            std::int64_t ticks) {
    // The pending audit has to be written before the next line replaces the presentation values
    // that its header names.
    if (!path().empty()) write();
    set_presentation(cap, unlimited, vsync);
    // Reopens the audit: a total of 0 lets new rows overwrite the old ones, and clearing m_written
    // makes append accept rows again. The mutex is not recursive, so start takes it in short steps
    // and never holds it while calling write, path or set_presentation.
    const auto reset = [this] {
        const std::lock_guard lock(m_mutex);
        m_total = 0;
        m_written = false;
    };
    if (video_config.empty()) return reset();
    const std::filesystem::path folder = video_config.parent_path() / "performance";
    // With an error code, a folder that cannot be created does not throw, and one that already
    // exists is no error.
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return reset();
    const std::filesystem::path file = folder / ("blur-source-audit-" + std::to_string(ticks) + ".csv");
    {
        const std::lock_guard lock(m_mutex);
        m_path = file;
    }
    // This provisional content stays on disk if the process ends without writing the audit.
    // Otherwise write truncates the file and replaces it whole.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << "# private blur source audit v2; started render_mode=" << effective_blur_mode() << " cap=" << cap
        << " unlimited=" << (unlimited ? 1 : 0) << " vsync=" << (vsync ? 1 : 0) << "\n"
        << "# incomplete: buffered rows are saved on explicit game exit\n";
    out.close();
    reset();
}

std::filesystem::path BlurSourceAudit::path() {
    const std::lock_guard lock(m_mutex);
    return m_path;
}

void BlurSourceAudit::append(const BlurAuditRow& row) noexcept {
    const std::lock_guard lock(m_mutex);
    // Refusing rows after the write has begun is what lets write read the table without holding
    // the lock.
    if (m_written) return;
    // The total goes on counting past the capacity while the row itself is discarded, so the
    // earliest rows are the ones kept.
    if (m_total < row_capacity) m_rows[m_total] = row;
    ++m_total;
}

std::uint64_t BlurSourceAudit::total() {
    const std::lock_guard lock(m_mutex);
    return m_total;
}

void BlurSourceAudit::write() {
    std::uint64_t total = 0;
    std::filesystem::path path;
    std::uint32_t cap = 0;
    bool unlimited = false, vsync = false;
    {
        const std::lock_guard lock(m_mutex);
        if (m_written || m_path.empty()) return;
        // Closes the table and takes a snapshot in one locked step; the slow file output then runs
        // unlocked, without blocking threads that append. The mark stays even if the file cannot
        // be opened, so there is no second attempt until start resets it.
        m_written = true;
        total = m_total;
        path = m_path;
        cap = m_cap;
        unlimited = m_unlimited;
        vsync = m_vsync;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) return;
    out << "# private blur source audit v2; render_mode=" << effective_blur_mode() << " cap=" << cap
        << " unlimited=" << (unlimited ? 1 : 0) << " vsync=" << (vsync ? 1 : 0) << "\n";
    out << "# events: 1 native blur, 2 pairing, 3 source copy, 4 presentation target selected, 5 world targets, 6 source identity\n"
           "# copy flags: 1 empty source, 2 alias, 4 width, 8 height, 16 format, 32 samples, 64 unpaired/wrong target; 0 copy issued\n"
           "# pairing flags: 1 previous frame shape, 2 slot, 4 no snapshot, 8 not deferred, 16 no offer, 32 serial, 64 tick, 128 source, 256 no geometry; 0 paired\n"
           "# event 5: source=color target=depth dimensions=width/siz/fmt/calls flags=1 fill-only 2 depth-clear 4 empty 8 selected; gpu_tiles=rate\n"
           "# event 6: dimensions=offered serial/accepted serial/offered tick/accepted tick; flags=1 no identity; gpu_tiles/tiles=offered/accepted rate\n"
           "# event 7: source=pane identities target=owned vertices source_width=matched vertices source_height=moving UV vertices\n"
           "# event 8: source=command index target=blur preference source_width=native alpha source_height=applied alpha flags=diagnostic override\n"
           "# event 9: id=actor lifetime source=actor target=model dimensions=invalid/cadence/duplicate/missing flags=motion rejection gpu_tiles=actual matched vertices tiles=submitted vertices; zero submitted can mean native culling\n"
           "# event 10: id=camera identity source=matrix target=generation dimensions=view0/view2/view12/view14 float bits flags=valid pose\n"
           "# event 11: id=actor lifetime source=actor target=model source_width=projected rejects accepted with validated camera source_height=actual matched vertices target_width=submitted vertices\n"
           "tick,id,event,source,target,source_width,source_height,target_width,target_height,flags,gpu_tiles,tiles\n";
    // With 262,150 rows offered, 262,144 are saved and the last line reports 6 dropped.
    const std::uint64_t saved = std::min<std::uint64_t>(total, row_capacity);
    for (std::uint64_t i = 0; i < saved; ++i) {
        const BlurAuditRow& r = m_rows[i];
        // The order must match the column names that end the legend above.
        out << r.tick << ',' << r.id << ',' << r.event << ',' << r.source << ',' << r.target << ',' << r.source_width
            << ',' << r.source_height << ',' << r.target_width << ',' << r.target_height << ',' << r.flags << ','
            << r.gpu_tiles << ',' << r.tiles << '\n';
    }
    out << "# complete total=" << total << " saved=" << saved << " dropped=" << total - saved << "\n";
}

// Settings 1 and 2 both give 4. Switching blur off gives 5 here but does not enable the audit,
// since blur_audit_enabled looks at the diagnostic mode alone.
int effective_blur_mode() noexcept {
    if (const int mode = diagnostic_blur_mode(); mode != 0) return mode;
    return blur_setting().load() != 0 ? 4 : 5;
}

std::int64_t system_time_ticks() noexcept {
    // One second is 10,000,000 of these units, and the cast drops any finer remainder.
    return std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void append_blur_audit_row(const BlurAuditRow& row) noexcept {
    // Checking the switch first keeps a process without the audit from allocating the large table
    // just to discard a row.
    if (blur_audit_enabled()) BlurSourceAudit::instance().append(row);
}

PresentationOutput* thread_frame_record() noexcept {
    // Each thread gets its own record, so no lock is needed, but the pointer is valid only until
    // that thread ends.
    thread_local PresentationOutput record;
    return &record;
}

void flush_blur_audit() {
    if (blur_audit_enabled()) BlurSourceAudit::instance().write();
}

void finish_interpolation_diagnostics() {
    // instance() creates the trace if nothing has used it yet, so a named trace file gets its end
    // line even when no presentation was recorded.
    InterpolationTrace::instance().finish();
    EnhancedShadowCapture::instance().finish();
}

std::atomic<FramePresentationObserver*>& active_frame_diagnostics() noexcept {
    static std::atomic<FramePresentationObserver*> active{nullptr};
    return active;
}

void finish_active_frame_diagnostics() {
    // The exchange empties the slot in the same step that reads it, so when several end paths run
    // at once only one of them gets the observer and finishes it.
    if (FramePresentationObserver* observer = active_frame_diagnostics().exchange(nullptr, std::memory_order_acq_rel))
        observer->finish();
}

std::atomic<std::uint32_t>& frame_diagnostics_starts() noexcept {
    static std::atomic<std::uint32_t> starts{0};
    return starts;
}

SceneCounters& scene_counters() noexcept {
    static SceneCounters counters;
    return counters;
}

std::atomic<const GpuTimingHook*>& gpu_timing_hook() noexcept {
    static std::atomic<const GpuTimingHook*> hook{nullptr};
    return hook;
}

void report_gpu_timing(std::uint32_t type, const void* source, void* argument) {
    // The pointer is loaded once and used for both the checks and the call, so a release in
    // between cannot turn it null. The acquire makes the hook's fields visible as its publisher
    // wrote them. The slot refers to the owner's hook without copying it, so the hook must outlive
    // any call in progress.
    if (const GpuTimingHook* hook = gpu_timing_hook().load(std::memory_order_acquire); hook != nullptr &&
                                                                                        hook->function != nullptr)
        hook->function(hook->owner, type, source, argument);
}

}  // namespace zvk::diagnostics
