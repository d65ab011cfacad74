/*
 * Takes sample buffers out of guest memory, converts and scales them, and feeds a host playback
 * device while counting the bytes queued, played and thrown away. queue_samples() opens the device
 * at the first accepted buffer's rate; a buffer then passes through conversion, optional capture,
 * volume ramp, device queue and history. refresh_status() updates the counts and
 * update_playback_state() starts, pauses or resumes on them, so the refresh comes first where both
 * run. pace_frame() and drain_to_anchor() hold the caller back on a long queue, and
 * recover_latency() shortens it. Without a real device, m_pending and the credits from
 * pace_frame() stand in for playback.
 */
#include "audio/host_audio_output.h"

#include <SDL2/SDL.h>
#include <smmintrin.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/environment.h"
#include "platform/path.h"
#include "platform/timer.h"
#include "runtime/diagnostics/diagnostics.h"

namespace zvk::audio {
namespace {

constexpr std::uint32_t requested_samples = 256;
constexpr std::uint32_t bytes_per_frame = 4;

// Passes the calls straight on, apart from open_device(), which puts a time limit on an open that
// may block.
class SdlAudioCalls final : public AudioDeviceCalls {
public:
    int init_subsystem(std::uint32_t flags) override { return SDL_InitSubSystem(flags); }
    std::uint32_t open_device(const HostAudioSpec& desired, HostAudioSpec& obtained) override {
        SDL_AudioSpec want{};
        want.freq = desired.frequency;
        want.format = desired.format;
        want.channels = desired.channels;
        want.samples = desired.samples;
        want.callback = nullptr;  // queue mode
        // SDL opens some devices with a blocking call (the disk driver opens its file so): the
        // open runs on a thread of its own, so that the game thread waits at most the bound.
        auto opening = std::make_shared<Opening>();
        // The thread is detached and may outlive this call, so it holds copies: its own reference
        // to the shared state and its own `want`. A reference to a local would dangle after a
        // timeout.
        std::thread([opening, want]() mutable {
            SDL_AudioSpec have{};
            // Device name null and capture flag 0 select the default playback device; the last 0
            // allows no changes, so SDL does any conversion the hardware needs.
            const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
            std::unique_lock lock(opening->mutex);
            opening->device = device;
            opening->have = have;
            opening->done = true;
            // Read under the same lock that sets `done`: either the waiter sees the finished open
            // and takes the device, or this thread sees that the waiter left and closes it. The
            // device thus has exactly one owner.
            const bool abandoned = opening->abandoned;
            lock.unlock();
            opening->changed.notify_all();
            if (abandoned && device != 0) SDL_CloseAudioDevice(device);
            SDL_TLSCleanup();  // SDL's error text lives in data of this thread, which SDL did not make
        }).detach();
        std::unique_lock lock(opening->mutex);
        // The predicate covers both a spurious wake-up and an open that finished before the wait
        // began. On a timeout the lock is held again here, so `abandoned` is set before the thread
        // can publish its result.
        if (!opening->changed.wait_for(lock, device_open_bound, [&] { return opening->done; })) {
            opening->abandoned = true;
            m_open_blocked = true;
            return 0;
        }
        m_open_blocked = false;
        // `done` is set and the lock still held, so the results are complete. An open that failed
        // in time also comes this way, with device 0 and open_blocked() false.
        const SDL_AudioSpec& have = opening->have;
        obtained = {have.freq, have.format, have.channels, have.samples};
        return opening->device;
    }
    bool open_blocked() const override { return m_open_blocked; }
    int queue(std::uint32_t device, const void* data, std::uint32_t length) override {
        return SDL_QueueAudio(device, data, length);
    }
    std::uint32_t queued_size(std::uint32_t device) override { return SDL_GetQueuedAudioSize(device); }
    void clear(std::uint32_t device) override { SDL_ClearQueuedAudio(device); }
    void pause(std::uint32_t device, int pause_on) override { SDL_PauseAudioDevice(device, pause_on); }
    void close_device(std::uint32_t device) override { SDL_CloseAudioDevice(device); }
    void delay(std::uint32_t ms) override { SDL_Delay(ms); }
    std::int64_t now_ns() override { return platform::steady_now_ns(); }

private:
    // A device that needs longer than this to open could not keep the queue inside the output's
    // latency bounds (it starts playing at 0.4 s of audio).
    static constexpr std::chrono::milliseconds device_open_bound{2000};
    // State shared by the caller and the opening thread, with the mutex guarding the other fields.
    // Each side holds a shared_ptr, so the one that finishes last frees it.
    struct Opening {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
        bool abandoned = false;
        SDL_AudioDeviceID device = 0;
        SDL_AudioSpec have{};
    };
    bool m_open_blocked = false;
};

// Built from single bytes, so the pointer needs no alignment and the host's byte order does not
// matter.
std::uint16_t load_le16(const std::uint8_t* p) noexcept {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

void store_le16(std::uint8_t* p, std::uint16_t v) noexcept {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

/// Creates or truncates the file now, so that a path that cannot be written is known at once;
/// the capture's writer thread opens it again.
bool create_file(const std::filesystem::path& path) {
    std::ofstream probe(path, std::ios::out | std::ios::binary | std::ios::trunc);
    return probe.is_open();
}

}  // namespace

AudioDeviceCalls& sdl_audio_calls() {
    // Made on first use and kept until the process exits, so outputs may hold a plain reference to
    // it.
    static SdlAudioCalls calls;
    return calls;
}

// `length` must be even, since the last loop writes two bytes per pass; queue_samples() passes
// multiples of four.
void convert_ai_buffer(const std::uint8_t* rdram, std::uint32_t address, std::uint32_t length,
                       std::uint8_t* out) noexcept {
    // Whole aligned words swap as one: guest bytes b0 b1 b2 b3 sit at host offsets 3 2 1 0, and
    // the two samples come out little-endian as b1 b0 b3 b2.
    std::uint32_t i = 0;
    // The word path needs an aligned start, because the guest's byte order is reversed within each
    // aligned word. With a start such as address 2, the loop below converts everything.
    if ((address & 3) == 0) {
        for (; i + 4 <= length; i += 4) {
            std::uint32_t word;
            std::memcpy(&word, rdram + address + i, 4);
            const std::uint32_t samples = ((word >> 16) & 0xFFFFu) | (word << 16);
            std::memcpy(out + i, &samples, 4);
        }
    }
    // Takes one sample at a time by its guest address. For a = 2 the low byte is guest byte 3 at
    // host offset 0 and the high byte is guest byte 2 at host offset 1.
    for (; i < length; i += 2) {
        const std::uint32_t a = address + i;
        out[i] = rdram[(a + 1) ^ 3];      // low byte: guest byte a + 1
        out[i + 1] = rdram[a ^ 3];        // high byte: guest byte a
    }
}

// Works in two parts: frames still inside the ramp get a gain each, then the remaining frames
// share one fixed gain. Ramp state lives in `ramp`, so a ramp longer than this buffer goes on in
// the next.
void apply_volume_ramp(VolumeRamp& ramp, std::uint8_t* bytes, std::size_t length) noexcept {
    // Unity gain with a unity target would change no sample, so the buffer is left untouched.
    if ((ramp.gain == 65'536 && ramp.target == 65'536) || length < bytes_per_frame) return;
    const std::size_t frames = length / bytes_per_frame;
    std::size_t frame = 0;
    // The ramp's frames one by one, each with its own gain for both samples.
    for (; frame < frames && ramp.steps > 0; ++frame) {
        // Dividing the remaining distance by the remaining steps makes the ramp end exactly on
        // target, as the last step divides by 1. From 65,536 to 32,768 in 160 steps, the first
        // step is -32,768 / 160 = -204, and the truncated remainder is spread over later steps.
        ramp.gain += (ramp.target - ramp.gain) / ramp.steps;
        ramp.steps -= 1;
        for (std::size_t k = frame * bytes_per_frame; k < (frame + 1) * bytes_per_frame; k += 2) {
            const auto sample = static_cast<std::int16_t>(load_le16(bytes + k));
            store_le16(bytes + k, static_cast<std::uint16_t>(std::int64_t{sample} * ramp.gain / 65'536));
        }
    }
    const std::int32_t gain = ramp.gain;
    std::uint8_t* rest = bytes + frame * bytes_per_frame;
    const std::size_t samples = (frames - frame) * 2;
    if (gain >= 0 && gain <= 65'536) {
        // One gain for the rest: the product fits 32 bits, so eight samples go at once. Negative
        // products get 65,535 added before the shift, which truncates toward zero as the 64-bit
        // division does.
        const __m128i factor = _mm_set1_epi32(gain);
        // Example: sample -3 at gain 32,768 gives -98,304. A bare shift by 16 would give -2; with
        // 65,535 added first it is -32,769, which shifts to -1, the same as the division.
        const __m128i round = _mm_set1_epi32(0xFFFF);
        const auto scale = [&](__m128i wide) {
            const __m128i product = _mm_mullo_epi32(wide, factor);
            return _mm_srai_epi32(_mm_add_epi32(product, _mm_and_si128(_mm_srai_epi32(product, 31), round)), 16);
        };
        std::size_t i = 0;
        for (; i + 8 <= samples; i += 8) {
            // Eight samples are widened in two halves of four and packed back low half first,
            // which keeps their order. A gain of at most unity cannot make a sample larger, so the
            // saturating pack changes nothing.
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rest + 2 * i));
            const __m128i low = scale(_mm_cvtepi16_epi32(v));
            const __m128i high = scale(_mm_cvtepi16_epi32(_mm_srli_si128(v, 8)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(rest + 2 * i), _mm_packs_epi32(low, high));
        }
        // Up to seven samples are left over; they get the same truncating result as the vector
        // loop.
        for (; i < samples; ++i) {
            std::int16_t sample;
            std::memcpy(&sample, rest + 2 * i, 2);
            const std::int32_t product = sample * gain;
            const auto scaled = static_cast<std::int16_t>(product / 65'536);
            std::memcpy(rest + 2 * i, &scaled, 2);
        }
        return;
    }
    // Gains outside 0 to 65,536 need the 64-bit product: -32,768 times 65,537 no longer fits 32
    // bits.
    for (std::size_t i = 0; i < samples; ++i) {
        const auto sample = static_cast<std::int16_t>(load_le16(rest + 2 * i));
        store_le16(rest + 2 * i, static_cast<std::uint16_t>(std::int64_t{sample} * gain / 65'536));
    }
}

HostAudioOutput::HostAudioOutput(AudioDeviceCalls& calls) : m_calls(calls) {}

HostAudioOutput::~HostAudioOutput() { close(); }

// Both pointers are borrowed and must stay valid until close() has run, since its last refresh can
// still record an underrun.
void HostAudioOutput::attach(diagnostics::GameplayTrace* events, const std::uint64_t* vi_counter) noexcept {
    m_event_sink = events;
    m_vi_counter = vi_counter;
}

// Reached from queue_samples() with a rate already checked. The rate and the thresholds are set
// only on success, so a later buffer can try again after a failure.
bool HostAudioOutput::open(std::uint32_t rate) {
    if (m_calls.init_subsystem(sdl_init_audio) != 0) return false;
    const HostAudioSpec desired{static_cast<std::int32_t>(rate), audio_s16_lsb, 2, requested_samples};
    HostAudioSpec obtained;
    m_device = m_calls.open_device(desired, obtained);
    // Tested before the null-device choice below, so a device that blocks fails the open even when
    // the environment variable is set.
    if (m_device == 0 && m_calls.open_blocked()) {
        diagnostics::append_support_log("audio=host-device-blocked");
        std::fputs("The audio device blocks: it did not open within 2 s.\n",
                   stderr);
        return false;
    }
    // The conversion and all byte counts assume 16-bit stereo at exactly this rate, so a device
    // that reports anything else is closed again. The sample count may differ.
    if (m_device != 0 && (obtained.frequency != desired.frequency || obtained.format != desired.format ||
                          obtained.channels != desired.channels)) {
        m_calls.close_device(m_device);
        m_device = 0;
    }
    if (m_device == 0) {
        // Only the exact value "1" selects running without a device; an unset variable fails the
        // open.
        if (platform::get_environment("ZVK_PHASE9_NULL_AUDIO") != std::optional<std::string>("1")) return false;
        m_null_device = true;
    }
    m_rate = rate;
    m_history.reset(rate);
    // Thresholds are in bytes, and a second of audio is 4 * rate bytes. At 32,000 Hz the start and
    // resume level is 12,800 bytes (100 ms), the pacing level 25,600 bytes (200 ms) and the
    // overfill level 256,000 bytes (2 s).
    m_start_threshold = 40 * rate / 100;
    m_resume_threshold = m_start_threshold;
    m_pacing_threshold = 80 * rate / 100;
    m_overfill_threshold = rate * 8;
    m_opened = true;
    return true;
}

bool HostAudioOutput::queue_samples(const std::uint8_t* rdram, std::uint32_t address, std::uint32_t length,
                                    std::uint32_t dacrate, std::uint32_t vi_clock) {
    if (rdram == nullptr || length == 0 || length % bytes_per_frame != 0) return false;
    address &= 0xFF'FFFF;
    // Testing the address first keeps the subtraction from wrapping, and subtracting instead of
    // adding keeps a huge length from overflowing past the check.
    if (address > ram_bytes || length > ram_bytes - address) return false;
    // Adding 1 to this dacrate would wrap to 0 and divide by zero below.
    if (dacrate == 0xFFFF'FFFFu || vi_clock == 0) return false;
    // Integer division drops the fraction: clock 48,681,812 with dacrate 1,520 gives 48,681,812 /
    // 1,521 = 32,006 Hz.
    const std::uint32_t rate = vi_clock / (dacrate + 1);
    if (rate < min_rate || rate > max_rate) return false;
    if (!m_opened) {
        if (!open(rate)) return false;
    } else if (rate != m_rate) {
        // The rate is fixed by the first buffer; a buffer at another rate is refused, since the
        // device and the thresholds were set up for the old one.
        return false;
    }
    // Runs before the ramp below, so a new setting already takes effect in this buffer. The
    // refresh that follows sees an empty queue before the new data can hide the underrun.
    apply_master_volume(rate);
    refresh_status();

    m_conversion.resize(length);
    convert_ai_buffer(rdram, address, length, m_conversion.data());
    if (m_pcm_open) {
        // The capture keeps the samples as the game made them, before the master volume.
        m_pcm.write(reinterpret_cast<const char*>(m_conversion.data()), length);
        if (!m_pcm.healthy()) return false;
    }
    apply_volume_ramp(m_volume, m_conversion.data(), length);
    if (m_device != 0 && m_calls.queue(m_device, m_conversion.data(), length) != 0) return false;
    // The history gets the samples after the volume ramp, just as the device did, so
    // recover_latency() can queue them again without scaling them twice.
    m_history.append(m_conversion.data(), length);

    m_submitted_chunks += 1;
    m_total_queued_bytes += length;
    m_pending.push_back(length);
    refresh_status();
    record_event("queue");
    update_playback_state();
    return true;
}

// Derives the played bytes from the ledger: everything submitted, less what recovery discarded,
// less what is still queued. The latches count one underrun or overfill per episode, however often
// this is called.
void HostAudioOutput::refresh_status() {
    if (m_device == 0) {
        if (!m_null_device) return;
        std::uint64_t sum = 0;
        // With no device the queue is whatever pace_frame() has not yet credited, and the sum is
        // capped to fit 32 bits. Underruns and overfills are not counted on this path.
        for (const std::uint32_t bytes : m_pending) sum += bytes;
        m_queued_bytes = sum > 0xFFFF'FFFFu ? 0xFFFF'FFFFu : static_cast<std::uint32_t>(sum);
        m_consumed_bytes = m_total_queued_bytes > m_queued_bytes ? m_total_queued_bytes - m_queued_bytes : 0;
        return;
    }
    m_queued_bytes = m_calls.queued_size(m_device);
    const std::uint64_t kept = m_total_queued_bytes > m_discarded_bytes ? m_total_queued_bytes - m_discarded_bytes : 0;
    m_consumed_bytes = kept > m_queued_bytes ? kept - m_queued_bytes : 0;
    if (m_playing && m_queued_bytes == 0) {
        if (!m_underrun_latched) {
            m_underruns += 1;
            m_underrun_latched = true;
            record_event("underrun");
        }
    } else if (m_queued_bytes != 0) {
        m_underrun_latched = false;
    }
    if (m_queued_bytes > m_overfill_threshold) {
        if (!m_overfill_latched) {
            m_overfills += 1;
            m_overfill_latched = true;
        }
    } else {
        m_overfill_latched = false;
    }
}

void HostAudioOutput::resume_device() {
    m_calls.pause(m_device, 0);
    m_playing = true;
    m_underrun_latched = false;
}

// Moves between waiting, playing and paused on the last refreshed queue size. The first start
// needs both a started video and a full enough queue; later resumes need only the queue.
void HostAudioOutput::update_playback_state() {
    if (m_device == 0) {
        // The null device only becomes started; m_playing stays false, so the waits that test it
        // end at once.
        if (m_null_device && m_queued_bytes >= m_start_threshold) m_started = true;
        return;
    }
    if (m_paused || (!m_started && !m_video_started)) return;
    if (!m_started) {
        if (m_queued_bytes >= m_start_threshold) {
            resume_device();
            m_started = true;
            record_event("start");
        }
    } else if (m_playing) {
        if (m_queued_bytes == 0) {
            // Pausing on empty lets the queue build up to the resume level again, rather than
            // playing each small buffer as it arrives and running dry after it.
            m_calls.pause(m_device, 1);
            m_playing = false;
            record_event("pause-empty");
        }
    } else if (m_queued_bytes >= m_resume_threshold) {
        resume_device();
        record_event("resume");
    }
}

template <typename Above>
bool HostAudioOutput::wait_while(Above above) {
    // A stall is final for this output: nothing clears the flag, so later waits fail at once
    // instead of costing another 2 s each.
    if (m_stalled) return false;
    std::int64_t since = m_calls.now_ns();
    std::uint32_t lowest = m_queued_bytes;
    while (above()) {
        // A device that stops taking audio would hold the game here for good.
        if (m_calls.now_ns() - since >= stall_limit_ns) {
            m_stalled = true;
            diagnostics::append_support_log("audio=host-device-stalled");
            return false;
        }
        m_calls.delay(1);
        refresh_status();
        update_playback_state();
        // Only a new lowest level restarts the stall timer. A queue that merely goes up and down
        // without falling further still counts as stalled.
        if (m_queued_bytes < lowest) {
            lowest = m_queued_bytes;
            since = m_calls.now_ns();
        }
    }
    return true;
}

bool HostAudioOutput::pace_frame(std::uint32_t vi_rate, bool block) {
    if (!m_opened) return true;
    if (vi_rate == 50 || vi_rate == 60) {
        // The remainder is carried so that no bytes are lost to rounding. At 32,006 Hz and 60
        // fields, 128,024 / 60 credits 2,133 bytes and carries 44; the next field has 128,068 and
        // credits 2,134.
        const std::uint64_t total = m_pacing_carry + std::uint64_t{m_rate} * bytes_per_frame;
        std::uint64_t credit = total / vi_rate;
        m_pacing_carry = total % vi_rate;
        // The credit uses up whole chunks from the oldest on and shortens the one it ends in.
        // Credit left when the list runs empty is dropped, not saved for later buffers.
        while (credit > 0 && !m_pending.empty()) {
            if (credit < m_pending.front()) {
                m_pending.front() -= static_cast<std::uint32_t>(credit);
                break;
            }
            credit -= m_pending.front();
            m_pending.pop_front();
        }
    }
    refresh_status();
    update_playback_state();
    bool ok = true;
    // `m_playing` is part of the condition because a device that is not playing would never bring
    // the queue down.
    if (block) ok = wait_while([this] { return m_playing && m_queued_bytes > m_pacing_threshold; });
    if (vi_rate == 0) {
        if (m_pcm_open) m_pcm.flush();
        if (m_events_open) m_events.flush();
    }
    return ok;
}

bool HostAudioOutput::drain_to_anchor() {
    m_latency_watch.clear();
    if (!m_playing || m_device == 0) return true;
    refresh_status();
    record_event("anchor-drain-begin");
    const bool ok = wait_while([this] { return m_playing && m_queued_bytes > m_start_threshold; });
    record_event("anchor-drain-end");
    return ok;
}

void HostAudioOutput::set_paused(bool paused) {
    m_paused = paused;
    m_latency_watch.clear();
    // m_playing keeps its value during a pause, so unpausing restarts only a device that was
    // playing. One that was not is left to update_playback_state(), which holds back while
    // m_paused is set.
    if (m_device != 0 && m_playing) m_calls.pause(m_device, paused ? 1 : 0);
}

void HostAudioOutput::mark_video_started() {
    m_video_started = true;
    update_playback_state();
}

// Swaps a long queue for its newest part in a fixed order: pause, measure, clear, queue the tail,
// correct the ledger, play.
bool HostAudioOutput::recover_latency(bool enabled, std::int64_t now_ns) {
    const bool watching = enabled && m_device != 0 && m_playing && !m_paused;
    const std::uint64_t now_ms = now_ns > 0 ? static_cast<std::uint64_t>(now_ns) / 1'000'000 : 0;
    if (!m_latency_watch.update(now_ms, m_queued_bytes, m_rate, m_consumed_bytes, watching)) return true;

    // Paused first, so the size measured next belongs to a queue that is no longer playing.
    m_calls.pause(m_device, 1);
    refresh_status();
    const std::uint32_t queued = m_queued_bytes;
    std::vector<std::uint8_t> tail = m_history.make_recovery_tail(queued);
    // m_rate bytes are 250 ms of audio. A queue that short, or a history with no tail to give, is
    // not cut and simply plays on.
    if (queued <= m_rate || tail.empty()) {
        m_calls.pause(m_device, 0);
        m_latency_watch.clear();
        return true;
    }
    record_event("latency-recovery-begin");
    m_calls.clear(m_device);
    const auto tail_bytes = static_cast<std::uint32_t>(tail.size());
    if (m_calls.queue(m_device, tail.data(), tail_bytes) != 0) {
        // The whole queue is gone, so all of it counts as discarded. With m_playing false,
        // update_playback_state() can resume once new buffers reach the resume level.
        m_discarded_bytes += queued;
        m_history.forget();
        m_playing = false;   // the device stays paused
        refresh_status();
        diagnostics::append_support_log("audio=latency-recovery-queue-failed");
        return false;
    }
    // Keeps the played count unchanged by the cut. With 100,000 bytes submitted, 60,000 queued and
    // a 12,800-byte tail, 47,200 are discarded, and 100,000 - 47,200 - 12,800 is still 40,000.
    m_discarded_bytes += queued - tail_bytes;
    m_history.forget();
    m_history.append(tail.data(), tail.size());
    m_recoveries += 1;
    m_latency_watch.clear();
    m_latency_watch.grace_until = now_ms + 5'000;
    refresh_status();
    record_event("latency-recovery-end");
    m_calls.pause(m_device, 0);
    const std::uint64_t second = std::uint64_t{m_rate} * bytes_per_frame;
    char tag[diagnostics::max_support_tag + 1];
    std::snprintf(tag, sizeof tag,
                  "audio=latency-recovery/before_ms=%" PRIu64 "/after_ms=%" PRIu64 "/discarded_bytes=%" PRIu64
                  "/recoveries=%" PRIu64,
                  std::uint64_t{queued} * 1'000 / second, std::uint64_t{tail_bytes} * 1'000 / second,
                  m_discarded_bytes, m_recoveries);
    diagnostics::append_support_log(tag);
    return true;
}

void HostAudioOutput::apply_master_volume(std::uint32_t rate) {
    // The flag is set even when the path is empty, so the path must be set before the first
    // buffer; one given later is never read or watched.
    if (!m_watcher_started) {
        m_watcher_started = true;
        if (!m_master_volume_path.empty()) {
            m_volume_watcher.path = m_master_volume_path;
            read_master_volume_file(m_volume_watcher);
            // Without a thread the first setting simply stays.
            static_cast<void>(start_master_volume_watcher(m_volume_watcher));
        }
    }
    if (m_master_volume_path.empty()) return;
    const std::int64_t now = m_calls.now_ns();
    // Limits the lookup to once per 100 ms of the output's clock; missing or invalid text leaves
    // the current gain and ramp as they are.
    if (now < m_next_volume_check_ns) return;
    m_next_volume_check_ns = now + 100'000'000;
    const std::shared_ptr<const std::string> text = published_master_volume(m_volume_watcher);
    if (!text) return;
    const MasterVolumeSetting setting = parse_master_volume(*text);
    if (!setting.valid) return;
    const std::int32_t gain = master_volume_gain(setting);
    if (!m_volume_applied) {
        m_volume = {gain, gain, 0};
    } else if (gain != m_volume.target) {
        // A running ramp toward the same target is left alone.
        m_volume.target = gain;
        // rate / 200 frames last 5 ms, 160 frames at 32,006 Hz. At least one step is needed,
        // because with none the gain would never move to the new target.
        m_volume.steps = std::max<std::int32_t>(1, static_cast<std::int32_t>(rate / 200));
    }
    m_volume_applied = true;
}

bool HostAudioOutput::open_capture(const std::string& base) {
    const std::filesystem::path pcm_path = platform::to_file_path(base);
    const std::filesystem::path events_path = platform::to_file_path(base + ".events.csv");
    const std::ios::openmode mode = std::ios::binary | std::ios::trunc;
    // Each file is opened only if it could be created. After a false return one of them may still
    // be open; finish() closes it.
    if (create_file(pcm_path)) m_pcm.open(pcm_path, mode);
    m_pcm_open = m_pcm.is_open();
    if (create_file(events_path)) m_events.open(events_path, mode);
    m_events_open = m_events.is_open();
    if (!m_pcm_open || !m_pcm.good() || !m_events_open || !m_events.good()) return false;
    // Zero point of the wall_us column; steady_us holds the clock's own value instead.
    m_capture_start_ns = m_calls.now_ns();
    m_events << events_header;
    return true;
}

// Clearing the flags stops queue_samples() and record_event() from writing to the closed files,
// and makes a second call do nothing.
void HostAudioOutput::finish() {
    if (m_pcm_open) {
        m_pcm.close();
        m_pcm_open = false;
    }
    if (m_events_open) {
        m_events.close();
        m_events_open = false;
    }
}

// Sends the same counts to the gameplay trace and to the events file, whichever is active. The
// counts are those of the last refresh, so callers refresh first when they need current ones.
void HostAudioOutput::record_event(const char* name) {
    if (m_event_sink != nullptr && m_event_sink->recording()) {
        char event[48];
        std::snprintf(event, sizeof event, "audio-%s", name);
        const std::uint64_t values[] = {m_queued_bytes, m_total_queued_bytes, m_consumed_bytes, m_rate,
                                        m_playing ? 1u : 0u};
        m_event_sink->record_span(event, values, std::size(values));
    }
    if (m_events_open) {
        const std::int64_t now = m_calls.now_ns();
        const std::int64_t steady_us = m_calls.now_ns() / 1000;
        char line[256];
        const int n = std::snprintf(line, sizeof line, "%" PRId64 ",%s,%" PRIu32 ",%" PRIu64 ",%" PRIu64 ",%" PRIu64
                                    ",%" PRId64 ",0,0,0\n",
                                    (now - m_capture_start_ns) / 1000, name, m_queued_bytes, m_total_queued_bytes,
                                    m_consumed_bytes, m_vi_counter != nullptr ? *m_vi_counter : 0, steady_us);
        // snprintf returns the length it wanted, which can exceed the buffer; a cut line is
        // written as 255 bytes, without the terminator.
        if (n > 0) m_events.write(line, n < static_cast<int>(sizeof line) ? n : static_cast<int>(sizeof line) - 1);
    }
}

std::uint64_t HostAudioOutput::played_ms() const noexcept {
    // The rate is 0 until the first open, and would be the divisor below.
    if (m_rate == 0) return 0;
    return m_consumed_bytes * 1000 / (std::uint64_t{m_rate} * bytes_per_frame);
}

// Runs once; the destructor calls it again without effect.
void HostAudioOutput::close() {
    if (m_closed) return;
    m_closed = true;
    if (m_device != 0) {
        m_calls.pause(m_device, 1);
        // The last refresh must come before the device is closed, as the queue size is read from
        // it. It settles the final played count, and any underrun it records still reaches the
        // events file, which finish() closes later.
        refresh_status();
        m_calls.close_device(m_device);
        m_device = 0;
    }
    m_opened = false;
    m_pending.clear();
    m_pending.shrink_to_fit();
    finish();
    m_conversion.clear();
    m_conversion.shrink_to_fit();
    m_history.reset(0);
    // The watcher works on a member of this object, so it has to be stopped before the object goes
    // away.
    stop_master_volume_watcher(m_volume_watcher);
}

}  // namespace zvk::audio
