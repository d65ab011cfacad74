#pragma once
// Latency recovery of the host audio output: a watch that tells when the device queue has stayed
// long while playback really advanced, and a ring of the newest queued audio from which the
// shortened queue is rebuilt.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zvk::audio {

/// Times are steady-clock milliseconds; all comparisons are unsigned.
struct AudioLatencyWatch {
    static constexpr std::uint64_t max_gap_ms = 250;
    static constexpr std::uint64_t arm_grace_ms = 1'000;
    static constexpr std::uint64_t high_for_ms = 1'000;

    std::uint64_t grace_until = 0;
    std::uint64_t last_update = 0;
    std::uint64_t last_progress = 0;
    std::uint64_t last_consumed = 0;
    std::uint64_t high_since = 0;
    std::uint64_t consumed_at_high = 0;
    std::uint32_t rate = 0;
    bool armed = false;
    bool high = false;

    void clear() noexcept { *this = AudioLatencyWatch{}; }
    /// True when the queue has been longer than 250 ms for a second while half a second of audio
    /// played. Any gap, step back or rate change re-arms the watch with at least a second of grace.
    bool update(std::uint64_t now_ms, std::uint64_t queued, std::uint32_t rate, std::uint64_t consumed,
                bool enabled) noexcept;
};

/// The newest four seconds of queued audio, exactly as it went to the device.
class AudioHistoryRing {
public:
    /// Sized for `rate` (none outside 8,000..96,000 Hz) and emptied.
    void reset(std::uint32_t rate);
    /// Whole frames only; of more than the capacity only the last capacity bytes are kept.
    void append(const std::uint8_t* bytes, std::size_t count);
    /// Forgets the contents, keeping the capacity.
    void forget() noexcept { m_write = m_fill = 0; }
    /// The newest 100 ms, its first 5 ms crossfaded from the oldest of the `queued` bytes still
    /// waiting in the device (silence when the ring no longer holds them). Empty when no tail
    /// shorter than the queue can be built.
    std::vector<std::uint8_t> make_recovery_tail(std::uint64_t queued) const;

    std::size_t capacity() const noexcept { return m_bytes.size(); }
    std::uint64_t fill() const noexcept { return m_fill; }
    std::uint64_t write_position() const noexcept { return m_write; }

private:
    std::vector<std::uint8_t> m_bytes;
    std::uint64_t m_write = 0;
    std::uint64_t m_fill = 0;
    std::uint32_t m_rate = 0;
};

}  // namespace zvk::audio
