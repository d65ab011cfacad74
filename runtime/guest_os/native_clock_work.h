#pragma once
// The native clock's one-shot events on the translated-call path, at the end of a game update:
// the clock boundary (a RAM digest and, for reference play, the switch to the native clock) with
// its optional stall, and the release of a recorded clock tape. Also the immediate host audio
// delivery when the game submits an audio buffer under the native clock.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <ostream>

namespace zvk::console {
class MmioMonitor;
}
namespace zvk::execution {
struct ClockSampleLog;
struct ExecutionSession;
struct NativeClockBoundary;
}

namespace zvk::guest_os {

class GameCallPath;
struct DispatchSession;
struct TranslatedCall;

inline constexpr std::uint32_t audio_ai_submit = 0x8009'6DF0;

struct NativeClockSettings {
    std::uint32_t boundary_vi = 0;   // 0: no boundary
    std::uint32_t release_vi = 0;    // 0: no tape release
    std::uint32_t stall_ms = 0;      // 0: no stall after the boundary
    bool reference_play_clock = false;
    bool native_audio = false;       // the session delivers host audio natively
};

/// What the clock work needs of the rest of the session.
class NativeClockHost {
public:
    virtual ~NativeClockHost() = default;
    virtual bool replay_running() const = 0;
    virtual std::uint64_t recorded_poll_events() const = 0;
    virtual void store_boundary_poll(std::uint64_t poll) = 0;
    /// One pump of the host audio; false when it failed.
    virtual bool pump_host_audio() = 0;
    /// The released tape's file, closed for good.
    virtual void close_clock_tape(std::ostream& stream) = 0;
};

/// Starts the boundary at the guest clock `count` and host time `host_ns`; false when it had
/// started already.
bool start_native_clock(execution::NativeClockBoundary& boundary, std::uint64_t count, std::int64_t host_ns) noexcept;

/// Releases the recorded tape when it is open, healthy, not yet released, holds a sample and
/// ends at `clock`; it then records nothing more.
bool release_clock_tape_prefix(execution::ClockSampleLog& tape, std::uint64_t clock) noexcept;

/// SHA-256 of RAM as the session stores it, as eight words of four digest bytes each, most
/// significant first.
std::array<std::uint32_t, 8> ram_digest_words(const std::uint8_t* ram, std::size_t size) noexcept;

class NativeClockWork {
public:
    NativeClockWork(DispatchSession& session, execution::ExecutionSession& execution, console::MmioMonitor* monitor,
                    const NativeClockSettings& settings, NativeClockHost& host) noexcept
        : m_session(session), m_execution(execution), m_monitor(monitor), m_settings(settings), m_host(host) {}

    void attach(GameCallPath& path);

    void deliver_audio(const TranslatedCall& call);
    /// At the end of a game update, before the update end.
    void run_boundary();
    void run_release();

    bool boundary_done = false;
    bool release_done = false;

private:
    void record(const char* event, std::initializer_list<std::uint64_t> head, const std::array<std::uint32_t, 8>& digest);

    DispatchSession& m_session;
    execution::ExecutionSession& m_execution;
    console::MmioMonitor* m_monitor;
    NativeClockSettings m_settings;
    NativeClockHost& m_host;
};

}  // namespace zvk::guest_os
