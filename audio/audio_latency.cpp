/*
 * Judges from regular updates whether the playback queue has stayed too long, and builds a short
 * replacement for its end from recently appended audio. The watch and the ring share no state,
 * only the range of usable rates. The watch arms on its first good update and needs an unbroken
 * run of them before it returns true. The ring takes no data until reset() gives it a usable rate,
 * and its tail assumes that the newest bytes appended are the last bytes of the queue.
 */
#include "audio/internal/audio_latency.h"

#include <algorithm>
#include <cstring>

namespace zvk::audio {
namespace {

constexpr std::uint32_t min_rate = 8'000;
constexpr std::uint32_t max_rate = 96'000;
// Two channels of 16-bit samples.
constexpr std::uint64_t bytes_per_frame = 4;

bool rate_in_range(std::uint32_t rate) noexcept { return rate >= min_rate && rate <= max_rate; }

// Low byte first, widened to 32 bits so that the crossfade has room for its products.
std::int32_t sample_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) noexcept {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8)));
}

}  // namespace

bool AudioLatencyWatch::update(std::uint64_t now_ms, std::uint64_t queued, std::uint32_t rate_hz,
                               std::uint64_t consumed, bool enabled) noexcept {
    if (!enabled || !rate_in_range(rate_hz)) {
        clear();
        return false;
    }
    const bool continues = armed && rate_hz == rate && now_ms >= last_update &&
                           now_ms - last_update <= max_gap_ms && consumed >= last_consumed;
    if (!continues) {
        // clear() drops the grace, so it is saved first; re-arming may extend a running grace but
        // not shorten it.
        const std::uint64_t grace = grace_until;
        clear();
        armed = true;
        rate = rate_hz;
        grace_until = std::max(grace, now_ms + arm_grace_ms);
        last_progress = last_update = now_ms;
        last_consumed = consumed;
        return false;
    }
    last_update = now_ms;
    if (consumed != last_consumed) last_progress = now_ms;
    last_consumed = consumed;
    // A queue of at most 250 ms (rate bytes) is fine; a stalled device is not a long queue.
    if (now_ms < grace_until || queued <= rate_hz || now_ms - last_progress > max_gap_ms) {
        // Going long must start over, with new time and byte marks.
        high = false;
        return false;
    }
    if (!high) {
        high = true;
        high_since = now_ms;
        consumed_at_high = consumed;
    }
    // Two bytes per Hz is half a second of audio: 64,000 bytes at 32,000 Hz.
    return now_ms - high_since >= high_for_ms && consumed - consumed_at_high >= 2 * std::uint64_t{rate_hz};
}

void AudioHistoryRing::reset(std::uint32_t rate) {
    m_rate = rate;
    // Four seconds of frames, 512,000 bytes at 32,000 Hz. An unusable rate leaves no storage.
    m_bytes.assign(rate_in_range(rate) ? std::size_t{rate} * 16 : 0, 0);
    m_bytes.shrink_to_fit();
    m_write = m_fill = 0;
}

void AudioHistoryRing::append(const std::uint8_t* bytes, std::size_t count) {
    const std::size_t capacity = m_bytes.size();
    // Refusing partial frames whole keeps the write position on a frame boundary.
    if (capacity == 0 || count % bytes_per_frame != 0) return;
    std::size_t skip = 0;
    if (count > capacity) {
        // Only the newest capacity bytes survive; the write position moves as if all were written.
        skip = count - capacity;
        m_write = (m_write + skip) % capacity;
    }
    std::size_t left = count - skip;
    const std::uint8_t* from = bytes + skip;
    while (left > 0) {
        // Stops at the buffer's end, so a wrapping append takes a second pass.
        const std::size_t run = std::min(left, capacity - static_cast<std::size_t>(m_write));
        std::memcpy(m_bytes.data() + m_write, from, run);
        m_write = (m_write + run) % capacity;
        from += run;
        left -= run;
    }
    m_fill = std::min<std::uint64_t>(capacity, m_fill + count);
}

std::vector<std::uint8_t> AudioHistoryRing::make_recovery_tail(std::uint64_t queued) const {
    const std::uint64_t frames = m_rate / 10;
    const std::uint64_t bytes = frames * bytes_per_frame;
    // The tail has to be shorter than the queue and fully held.
    if (frames == 0 || queued % bytes_per_frame != 0 || bytes >= queued || m_fill < bytes) return {};
    const std::uint64_t capacity = m_bytes.size();
    std::vector<std::uint8_t> tail(bytes);
    // Adding the capacity before subtracting keeps the unsigned index from wrapping below zero.
    for (std::uint64_t i = 0; i < bytes; ++i) tail[i] = m_bytes[(m_write + capacity - bytes + i) % capacity];

    // The tail starts on the sample that would have played next and reaches its own audio at
    // frame n - 1.
    const std::uint64_t n = std::uint64_t{m_rate} * 5 / 1'000;
    if (n < 2) return tail;
    const auto d = static_cast<std::int32_t>(n - 1);
    // When part of the queue is no longer held, the crossfade starts from silence.
    const bool old_held = m_fill >= queued;
    for (std::uint64_t frame = 0; frame < n; ++frame) {
        const auto i = static_cast<std::int32_t>(frame);
        for (std::uint64_t channel = 0; channel < 2; ++channel) {
            const std::size_t at = frame * bytes_per_frame + channel * 2;
            std::int32_t old = 0;
            if (old_held) old = sample_at(m_bytes, (m_write + capacity - queued + at) % capacity);
            const std::int32_t fresh = sample_at(tail, at);
            // The weights add up to d, so the result lies between the two samples and fits 16
            // bits.
            const auto mixed = static_cast<std::uint16_t>(static_cast<std::int16_t>((fresh * i + old * (d - i)) / d));
            tail[at] = static_cast<std::uint8_t>(mixed);
            tail[at + 1] = static_cast<std::uint8_t>(mixed >> 8);
        }
    }
    return tail;
}

}  // namespace zvk::audio
