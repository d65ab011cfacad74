#pragma once
// The shadow observers on the translated-call path and the RCP work trace observer. Around the
// game's shadow routines they hand the casters and receivers to the session's
// `SceneCaptureRecord`, widen the enhanced footprint before the bounding-box query, capture the
// query's RAM for offline study and trace what they saw. The RCP work observer follows the game's
// scheduling of RSP and RDP work into the session timing trace. Neither skips the routine.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <filesystem>
#include <set>
#include <span>
#include <string_view>
#include <utility>

#include "graphics/shadow_capture.h"
#include "platform/file.h"

namespace zvk::console {
struct LinkedGameData;
}
namespace zvk::diagnostics {
class AsyncSnapshots;
class GameplayTrace;
}  // namespace zvk::diagnostics
namespace zvk::execution {
struct GuestProgress;
}
namespace zvk::guest_os {
class GameCallPath;
struct TranslatedCall;
}  // namespace zvk::guest_os

namespace zvk::graphics {

/// The shadow routines, resolved by binding name (0: absent).
struct ShadowRoutines {
    std::uint32_t begin_buffers = 0;
    std::uint32_t clip_receiver = 0;
    std::uint32_t draw_receiver = 0;
    std::uint32_t bounding_box = 0;
    std::uint32_t query_return = 0;   // the shadow query's call site
};
ShadowRoutines resolve_shadow_routines(const console::LinkedGameData& data);
const ShadowRoutines& linked_shadow_routines();

/// Whether ZVK_DIAGNOSTIC_SHADOW_MOTION is exactly "1"; read once.
bool shadow_motion_diagnostic_enabled() noexcept;

/// The shadow query capture folder: `query` (ZVK_SHADOW_QUERY_CAPTURE) when set, else with an
/// RDRAM capture asked for the "shadow-queries" folder beside the gameplay trace, else empty (off).
std::filesystem::path shadow_query_capture_path(std::string_view query, bool rdram_capture, std::string_view gameplay_trace);

inline constexpr std::size_t shadow_query_capture_limit = 24;

// ---- Shadow mask statistics --------------------------------------------------------------------

/// The shadow filter of overlay segment 4 (linked at 4 << 20), at its linked address.
inline constexpr std::uint32_t shadow_filter_routine = 0x0040'15A8;
inline constexpr std::uint32_t shadow_filter_section = 4;
inline constexpr std::size_t shadow_mask_bytes = 64 * 64;
inline constexpr std::uint32_t shadow_mask_file_limit = 40'000;

struct ShadowMaskStatistics {
    std::uint64_t hash = 0;   // FNV-1a over the bytes
    std::uint64_t sum = 0;
    std::uint64_t x_sum = 0;  // sum of (i mod 64) * v
    std::uint64_t y_sum = 0;  // sum of (i div 64) * v
    std::uint64_t non_zero = 0;
    std::uint64_t low = 0;    // bytes 1..31
    std::uint64_t high = 0;   // bytes >= 128
};
ShadowMaskStatistics shadow_mask_statistics(std::span<const std::uint8_t, shadow_mask_bytes> mask) noexcept;

/// The filter record's mask: the word at record + 32 names it; nullopt when either address is not
/// one the trace follows (see the checks), else the 4,096 bytes, unreadable ones 0.
struct ShadowMask {
    std::uint32_t address = 0;
    std::array<std::uint8_t, shadow_mask_bytes> bytes{};
};
std::optional<ShadowMask> read_shadow_mask(const SceneMemoryView& view, std::uint32_t record) noexcept;

/// The binary file of the masks the filter saw: a 16-byte header {retrace count, phase, record,
/// mask} of little-endian words, then the mask, at most 40,000 records. Opened at first use, regular
/// files only and without blocking: a FIFO or device there is ignored like a file that cannot be
/// opened.
class ShadowMaskFile {
public:
    explicit ShadowMaskFile(std::filesystem::path path) noexcept : m_path(std::move(path)) {}
    /// Appends one record while open and under the limit; answers whether it was written.
    bool append(std::uint32_t vi, std::uint32_t phase, std::uint32_t record, const ShadowMask& mask);
    bool is_open() const noexcept { return m_file != nullptr; }
    /// Records written so far (a test may start the count elsewhere).
    std::uint32_t written = 0;

private:
    std::filesystem::path m_path;
    platform::UniqueFile m_file;
    bool m_tried = false;
};

struct ShadowCaptureSession {
    SceneCaptureRecord& record;
    const bool& interpolation;
    const std::atomic<std::uint32_t>& enhanced_shadows;
    const std::uint64_t& vi_retraces;
    diagnostics::GameplayTrace& trace;
    /// Null or an empty folder: no query capture.
    diagnostics::AsyncSnapshots* snapshots = nullptr;
    std::filesystem::path query_folder;
    bool shadow_motion = false;
    /// ZVK_DIAGNOSTIC_SHADOW_MASKS: the mask file; empty: none.
    std::filesystem::path mask_file;
};

class ShadowCaptureCalls {
public:
    ShadowCaptureCalls(ShadowCaptureSession session, const ShadowRoutines& routines) noexcept;

    /// Joins the path's scene-capture stages, once.
    void attach(guest_os::GameCallPath& path);

    bool capture_needed() const noexcept {
        return m_session.interpolation || m_session.enhanced_shadows.load(std::memory_order_relaxed) == 1;
    }
    void before(guest_os::TranslatedCall& call);
    void after(guest_os::TranslatedCall& call);

    /// The shadow-motion trace's mask statistics around the shadow filter, phase 0 before and 1
    /// after the call, and the mask file's record of each.
    void trace_shadow_mask_pixels(const SceneMemoryView& view, std::uint32_t record, std::uint32_t phase);
    ShadowMaskFile& mask_file() noexcept { return m_mask_file; }
    /// A call of the shadow filter in its own section, with the shadow-motion trace recording.
    bool mask_filter_call(const guest_os::TranslatedCall& call) const noexcept;

    /// The {model word, footprint kind} pairs captured so far.
    const std::set<std::pair<std::uint32_t, std::uint32_t>>& captured_queries() const noexcept { return m_queries; }

private:
    void capture_query(const SceneMemoryView& view, std::uint32_t sp, std::uint32_t kind);
    void trace(const char* event, std::initializer_list<std::uint64_t> values);

    ShadowCaptureSession m_session;
    ShadowRoutines m_routines;
    std::uint64_t m_filter = 0;
    /// What the clip observer read before the call, for the caster after it.
    ShadowClipReading m_clip;
    std::set<std::pair<std::uint32_t, std::uint32_t>> m_queries;
    ShadowMaskFile m_mask_file;
};

// ---- RCP work trace --------------------------------------------------------------------------------

namespace rcp_work_routine {
inline constexpr std::uint32_t wait_dp = 0x8004'DCB0;       // game.rcpWaitDP
inline constexpr std::uint32_t frame_sync = 0x8005'4FBC;    // game.viFrameSync
inline constexpr std::uint32_t rsp_handler = 0x8005'07F8;   // the scheduler's RSP completion handler
inline constexpr std::uint32_t dp_handler = 0x8005'0924;    // the scheduler's DP completion handler
}  // namespace rcp_work_routine

/// What the RCP work records read of the session.
struct RcpWorkTraceSession {
    diagnostics::GameplayTrace& trace;   // the session timing trace
    const execution::GuestProgress& progress;
    const std::uint64_t* guest_clock = nullptr;   // null: 0
    std::uint32_t current_level = 0;              // globals.currentLevel's address
    /// The game.mainUpdate calls the timing capture's observer counted; null: the completed updates.
    const std::uint32_t* main_updates = nullptr;
};

/// Guest RAM as the dispatcher sees it: words in host byte order.
struct RcpWorkMemory {
    std::uint8_t* rdram = nullptr;
    std::uint32_t size = 0;
};

/// The scheduler's task behind a completion handler: the word at a0 + `word_offset` plus 16 when
/// a0 and that word are KSEG0/KSEG1 addresses with room behind them; else 0.
std::uint32_t rcp_handler_task(RcpWorkMemory ram, std::uint32_t a0, std::uint32_t word_offset);

/// The named RCP work record with the task address; only while the level is 118.
void trace_rcp_work_event(const RcpWorkTraceSession& session, RcpWorkMemory ram, const char* name, std::uint32_t task);

/// The four scheduler routines as the dispatcher enters them; other addresses are ignored.
void observe_rcp_work_routine(const RcpWorkTraceSession& session, RcpWorkMemory ram, std::uint32_t address,
                              std::uint32_t a0);

/// The work observer before every call and the two return records after the scheduler's waits.
class RcpWorkTrace {
public:
    explicit RcpWorkTrace(const RcpWorkTraceSession& session) noexcept : m_session(session) {}
    void attach(guest_os::GameCallPath& path);
    /// One named record of the dispatcher's own (the task start).
    void trace(RcpWorkMemory ram, const char* name, std::uint32_t task) const {
        trace_rcp_work_event(m_session, ram, name, task);
    }

private:
    RcpWorkTraceSession m_session;
};

}  // namespace zvk::graphics
