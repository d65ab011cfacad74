/*
 * Moves the audio buffers recorded in the guest's ring to the host output and decides when that
 * output may hold the guest back. pump_host_audio works in a fixed order: drain the ring, pace,
 * recover latency, then publish what is left of the front chunk. The VI event and VI field entry
 * points share it, with field_credited passing between them. The anchored flag is set once the
 * output has started and from then on affects both blocking and recovery.
 */
#include "audio/host_audio_pump.h"

#include "runtime/guest_os/guest_os.h"

namespace zvk::audio {

bool latency_recovery_enabled(const HostAudioPumpSession& state) {
    const HostAudioPump& pump = state.pump;
    // The guest clock must follow host time, or a long queue is the guest running ahead.
    const bool native_clock = state.timing.budget_mode != 0;
    if (!pump.recovery_mode || !native_clock || !pump.anchored || state.cutscene_skip_pending ||
        state.cutscene_skip_running)
        return false;
    const guest_os::GuestMemoryView ram{state.timing.rdram, state.timing.rdram_size, guest_os::host_order_words};
    for (const std::uint32_t address : {latency_guard_word_a, latency_guard_word_b}) {
        std::uint32_t word = 0;
        // A guard word that can't be read counts like a nonzero one: recovery stays off.
        if (!guest_os::read_guest_word(ram, address, word) || word != 0) return false;
    }
    return true;
}

bool pump_host_audio(const HostAudioPumpSession& state, bool live) {
    const diagnostics::HostStageScope scope(state.gameplay_trace, "host-profile-audio",
                                            state.stage_profiling, state.progress.vi_retraces,
                                            state.progress.controller_polls);
    console::MmioMonitor* monitor = state.monitor;
    if (monitor == nullptr || state.timing.rdram == nullptr) return false;
    console::DeviceModels& models = monitor->models();
    console::AiRecordRing& ring = models.ai_ring;
    HostAudioOutput& out = state.output;
    // Once a record was lost the queue no longer matches what the game played.
    if (ring.dropped != 0 || out.stalled()) return false;
    // The tail moves only after a record was queued, so a refused buffer is still at the tail when
    // this returns false.
    for (; ring.tail < ring.head; ++ring.tail) {
        const console::AiRecord& record = ring.records[ring.tail % console::ai_record_ring_size];
        if (models.ai_record_hashing != 0 && state.gameplay_trace.recording()) {
            const std::uint64_t values[] = {ring.tail,   record.ram_address, record.length,
                                            record.time, state.timing.clock, record.hash,
                                            console::hash_rdram_range(models.ram, record.ram_address, record.length)};
            state.gameplay_trace.record_span("audio-payload", values, std::size(values));
        }
        if (!out.queue_samples(state.timing.rdram, record.ram_address, record.length, record.dac_rate,
                               guest_video_clock_hz))
            return false;
    }
    const HostAudioPump& pump = state.pump;
    // With os_vi_pacing a live call may block only until the anchor is set.
    const bool block = live && !pump.never_block && !(pump.os_vi_pacing && pump.anchored);
    if (!out.pace_frame(live ? 60 : 0, block)) return false;
    if (!out.recover_latency(latency_recovery_enabled(state), out.now_ns())) return false;
    // Read last, because pacing can change what is left of the front chunk.
    models.ai_books.ai_length_read_back = out.front_chunk_bytes();
    return true;
}

bool anchor_host_audio(const HostAudioPumpSession& state) {
    HostAudioPump& pump = state.pump;
    if (pump.anchored || !state.output.started()) return true;
    // Set before the drain, so a drain that fails is reported once and not tried again.
    pump.anchored = true;
    return state.output.drain_to_anchor();
}

bool pump_vi_event(const HostAudioPumpSession& state) {
    if (!pump_host_audio(state, true)) return false;
    // Set only after a successful pump; the next pump_vi_field then runs without credit and
    // without blocking.
    state.pump.field_credited = true;
    return anchor_host_audio(state);
}

bool pump_vi_field(const HostAudioPumpSession& state) {
    // With the game's own OS the slow path's VI event pumped this field already: crediting it
    // again would play the queue out twice as fast as the guest fills it.
    const bool live = !state.pump.field_credited;
    state.pump.field_credited = false;
    return pump_host_audio(state, live);
}

void HostAudioPacing::drain_to_anchor() noexcept {
    try {
        // The result is dropped and exceptions end here, since one leaving a noexcept function
        // would terminate the program.
        anchor_host_audio(m_state);
    } catch (...) {
    }
}

void HostAudioPacing::pace_frame() noexcept {
    try {
        m_state.output.pace_frame(0, false);
    } catch (...) {
    }
}

}  // namespace zvk::audio
