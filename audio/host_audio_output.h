#pragma once
// The host audio output: AI buffers read from guest RAM, converted to 16-bit little-endian
// stereo and queued to an SDL2 device in queue mode at the rate the game programmed. The output
// keeps its own account of what is queued and played, starts once enough is buffered and the
// first frame reached the renderer, pauses on an empty queue, and lets the caller pace the guest
// against the queue. Every state change is an audio event (gameplay trace, events CSV).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "audio/internal/audio_latency.h"
#include "audio/internal/master_volume.h"
#include "runtime/diagnostics/diagnostics.h"

namespace zvk::diagnostics {
class GameplayTrace;
}

namespace zvk::audio {

/// The audio format as it is asked for and as the device reports it.
struct HostAudioSpec {
    std::int32_t frequency = 0;
    std::uint16_t format = 0;
    std::uint8_t channels = 0;
    std::uint16_t samples = 0;
};

inline constexpr std::uint32_t sdl_init_audio = 0x10;
inline constexpr std::uint16_t audio_s16_lsb = 0x8010;
inline constexpr std::uint32_t guest_video_clock_hz = 48'681'812;

/// The SDL2 calls the output makes, in one table so that tests can script a device. The clock
/// and the delay sit beside them: a scripted device's delay moves its own clock.
class AudioDeviceCalls {
public:
    virtual ~AudioDeviceCalls() = default;
    virtual int init_subsystem(std::uint32_t flags) = 0;
    /// Default output device, queue mode, no changes allowed; 0 when none opened.
    virtual std::uint32_t open_device(const HostAudioSpec& desired, HostAudioSpec& obtained) = 0;
    /// After an open_device that gave 0: the device did not answer within the output's bound
    /// (it blocks, like a disk device writing into a FIFO nobody reads), which is its failure.
    virtual bool open_blocked() const { return false; }
    virtual int queue(std::uint32_t device, const void* data, std::uint32_t length) = 0;
    virtual std::uint32_t queued_size(std::uint32_t device) = 0;
    virtual void clear(std::uint32_t device) = 0;
    virtual void pause(std::uint32_t device, int pause_on) = 0;
    virtual void close_device(std::uint32_t device) = 0;
    virtual void delay(std::uint32_t ms) = 0;
    virtual std::int64_t now_ns() = 0;
};

/// SDL's own calls and the process steady clock.
AudioDeviceCalls& sdl_audio_calls();

/// The master-volume gain of the output: 65,536 is unity. A change ramps over `steps` frames.
struct VolumeRamp {
    std::int32_t gain = 65'536;
    std::int32_t target = 65'536;
    std::int32_t steps = 0;
};

/// Guest samples are big-endian halfwords in host-order words (guest byte a at host offset
/// a XOR 3); `out` receives `length` bytes of little-endian samples. The range is the caller's
/// to check.
void convert_ai_buffer(const std::uint8_t* rdram, std::uint32_t address, std::uint32_t length, std::uint8_t* out) noexcept;
/// Scales each 16-bit stereo frame by the ramp's gain, stepping it toward its target.
void apply_volume_ramp(VolumeRamp& ramp, std::uint8_t* bytes, std::size_t length) noexcept;

class HostAudioOutput {
public:
    /// A wait whose queue has not fallen for this long ends, and the output counts as stalled.
    static constexpr std::int64_t stall_limit_ns = 2'000'000'000;
    static constexpr std::uint32_t min_rate = 8'000;
    static constexpr std::uint32_t max_rate = 96'000;
    static constexpr std::uint32_t ram_bytes = 0x40'0000;
    static constexpr const char* events_header =
        "wall_us,event,queued_bytes,total_queued_bytes,consumed_bytes,vi,steady_us,delivered_frames,missing_frames,"
        "stretched_frames\n";

    explicit HostAudioOutput(AudioDeviceCalls& calls = sdl_audio_calls());
    ~HostAudioOutput();
    HostAudioOutput(const HostAudioOutput&) = delete;
    HostAudioOutput& operator=(const HostAudioOutput&) = delete;

    /// The session's gameplay trace and VI retrace count; either may be null.
    void attach(diagnostics::GameplayTrace* events, const std::uint64_t* vi_counter) noexcept;

    /// The master-volume file the session settings name (empty: unity gain for the whole
    /// session). Read once and watched from the first queued buffer on.
    void set_master_volume_path(std::string path) { m_master_volume_path = std::move(path); }

    bool open(std::uint32_t rate);
    /// One AI buffer; false leaves everything as it was, except a capture write that failed.
    bool queue_samples(const std::uint8_t* rdram, std::uint32_t address, std::uint32_t length, std::uint32_t dacrate,
                       std::uint32_t vi_clock);
    void refresh_status();
    void update_playback_state();
    /// Credits one VI field (vi_rate 50 or 60) and, when `block`, waits while the queue is above
    /// the pacing threshold. vi_rate 0 credits nothing and flushes the capture files. False when
    /// the wait stalled.
    bool pace_frame(std::uint32_t vi_rate, bool block);
    /// Waits until the queue has fallen to the start threshold; false when the wait stalled.
    bool drain_to_anchor();
    void set_paused(bool paused);
    void mark_video_started();
    /// Once a queue that stayed long is seen, replaces it by the newest 100 ms; false only when
    /// the shortened queue could not be queued (the device is then empty and paused).
    bool recover_latency(bool enabled, std::int64_t now_ns);
    /// The newest valid master-volume text, at most every 100 ms; the first one applies at once,
    /// later changes ramp over 5 ms.
    void apply_master_volume(std::uint32_t rate);
    /// Opens the PCM file at `base` and the events file at base + ".events.csv".
    bool open_capture(const std::string& base);
    /// Flushes and closes both capture files.
    void finish();
    void record_event(const char* name);
    void close();

    bool is_open() const noexcept { return m_opened; }
    bool capture_open() const noexcept { return m_pcm_open; }
    /// A wait ran into the stall limit; the next pump fails.
    bool stalled() const noexcept { return m_stalled; }
    bool playing() const noexcept { return m_playing; }
    bool null_device() const noexcept { return m_null_device; }
    std::uint32_t rate() const noexcept { return m_rate; }
    bool started() const noexcept { return m_started; }
    std::uint32_t queued_bytes() const noexcept { return m_queued_bytes; }
    std::uint64_t submitted_chunks() const noexcept { return m_submitted_chunks; }
    std::uint64_t total_queued_bytes() const noexcept { return m_total_queued_bytes; }
    std::uint64_t consumed_bytes() const noexcept { return m_consumed_bytes; }
    std::uint64_t underruns() const noexcept { return m_underruns; }
    std::uint64_t overfills() const noexcept { return m_overfills; }
    std::uint64_t played_ms() const noexcept;
    std::uint32_t front_chunk_bytes() const noexcept { return m_pending.empty() ? 0 : m_pending.front(); }
    std::uint32_t start_threshold() const noexcept { return m_start_threshold; }
    std::uint32_t pacing_threshold() const noexcept { return m_pacing_threshold; }
    std::uint32_t overfill_threshold() const noexcept { return m_overfill_threshold; }
    std::uint64_t discarded_bytes() const noexcept { return m_discarded_bytes; }
    std::uint64_t recoveries() const noexcept { return m_recoveries; }
    const VolumeRamp& volume() const noexcept { return m_volume; }
    const AudioLatencyWatch& latency_watch() const noexcept { return m_latency_watch; }
    const AudioHistoryRing& history() const noexcept { return m_history; }
    MasterVolumeWatcher& volume_watcher() noexcept { return m_volume_watcher; }
    /// The clock of the output's call table.
    std::int64_t now_ns() { return m_calls.now_ns(); }

private:
    void resume_device();
    /// One wait step loop: while `above()` holds, delay 1 ms and refresh; false on a stall.
    template <typename Above>
    bool wait_while(Above above);

    AudioDeviceCalls& m_calls;
    diagnostics::GameplayTrace* m_event_sink = nullptr;
    const std::uint64_t* m_vi_counter = nullptr;
    std::uint32_t m_device = 0;
    VolumeRamp m_volume;
    AudioLatencyWatch m_latency_watch;
    AudioHistoryRing m_history;
    std::uint64_t m_discarded_bytes = 0;
    std::uint64_t m_recoveries = 0;
    bool m_paused = false;
    std::string m_master_volume_path;
    MasterVolumeWatcher m_volume_watcher;
    std::int64_t m_next_volume_check_ns = 0;
    bool m_watcher_started = false;
    bool m_volume_applied = false;
    std::vector<std::uint8_t> m_conversion;
    zvk::diagnostics::AsyncDiagnosticFile m_pcm;
    zvk::diagnostics::AsyncDiagnosticFile m_events;
    bool m_pcm_open = false;
    bool m_events_open = false;
    std::int64_t m_capture_start_ns = 0;
    std::deque<std::uint32_t> m_pending;
    std::uint64_t m_pacing_carry = 0;
    std::uint32_t m_rate = 0;
    std::uint32_t m_start_threshold = 0;
    std::uint32_t m_resume_threshold = 0;
    std::uint32_t m_pacing_threshold = 0;
    std::uint32_t m_overfill_threshold = 0;
    std::uint32_t m_queued_bytes = 0;
    bool m_video_started = false;
    std::uint64_t m_submitted_chunks = 0;
    std::uint64_t m_total_queued_bytes = 0;
    std::uint64_t m_consumed_bytes = 0;
    std::uint64_t m_underruns = 0;
    std::uint64_t m_overfills = 0;
    bool m_opened = false;
    bool m_started = false;
    bool m_playing = false;
    bool m_underrun_latched = false;
    bool m_overfill_latched = false;
    bool m_null_device = false;
    bool m_stalled = false;
    bool m_closed = false;
};

}  // namespace zvk::audio
