/*
 * Turns each timing hook into a named row of numbers for the sink. The values carry no labels, so
 * their order in each array is the record format. The arrays live on the stack, so a sink must use
 * or copy the values before record returns.
 */
#include "runtime/execution/timing_trace_records.h"

namespace zvk::execution {

void TimingTraceRecords::host_idle_wait(const IdleWaitRecord& r) noexcept {
    const std::uint64_t values[] = {m_session.progress.vi_retraces, r.clock_before, r.target,
                                    r.count_reached,       r.waited_us,    r.lateness_us};
    m_sink.record("host-idle-wait", values);
}

void TimingTraceRecords::native_device_batch(std::uint64_t clock, std::uint64_t deadline, std::uint32_t size) noexcept {
    const std::uint64_t values[] = {m_session.progress.vi_retraces, clock, deadline, size};
    m_sink.record("native-device-batch", values);
}

// Adds the controller poll count after the retraces, then lists both samples in the same field
// order, so each value of e stands exactly four places before its counterpart in a.
void TimingTraceRecords::native_clock_mismatch(std::uint64_t sample, const ClockSample& e,
                                               const ClockSample& a) noexcept {
    const std::uint64_t values[] = {m_session.progress.vi_retraces, m_session.progress.controller_polls, sample,
                                    e.retired,  e.pc_word,  e.target,  e.count,
                                    a.retired,  a.pc_word,  a.target,  a.count};
    m_sink.record("native-clock-mismatch", values);
}

void TimingTraceRecords::vi_work(const ViWorkRecord& r) noexcept {
    const std::uint64_t values[] = {m_session.progress.vi_retraces, r.clock,         r.retired,       r.idle_ticks,
                                    r.host_wait_us,        r.icache_misses, r.dcache_misses, r.cycles};
    m_sink.record("vi-work", values);
}

}  // namespace zvk::execution
