#pragma once
// The gameplay-trace records of the timing model: each observer hook becomes one named record
// with its values, led by the session's VI retrace count.

#include <cstdint>
#include <span>

#include "runtime/execution/execution_session.h"

namespace zvk::execution {

/// The session's gameplay trace as the timing records reach it.
class TraceRecordSink {
public:
    virtual ~TraceRecordSink() = default;
    virtual void record(const char* event, std::span<const std::uint64_t> values) noexcept = 0;
    virtual void flush() noexcept = 0;
};

class TimingTraceRecords final : public TimingObserver {
public:
    TimingTraceRecords(const ExecutionSession& session, TraceRecordSink& sink) noexcept
        : m_session(session), m_sink(sink) {}

    /// "host-idle-wait": VI retraces, clock before, target, count reached, waited µs, lateness µs.
    void host_idle_wait(const IdleWaitRecord& r) noexcept override;
    /// "native-device-batch": VI retraces, clock, deadline, batch size.
    void native_device_batch(std::uint64_t clock, std::uint64_t deadline, std::uint32_t size) noexcept override;
    /// "native-clock-mismatch": VI retraces, controller polls, sample index, then the four values
    /// of the recorded sample and the four this run formed.
    void native_clock_mismatch(std::uint64_t sample, const ClockSample& expected,
                               const ClockSample& actual) noexcept override;
    /// "vi-work": VI retraces, clock, retired, idle ticks, host wait µs, I-cache misses, D-cache
    /// misses, cycles.
    void vi_work(const ViWorkRecord& r) noexcept override;
    void flush() noexcept override { m_sink.flush(); }

private:
    const ExecutionSession& m_session;
    TraceRecordSink& m_sink;
};

}  // namespace zvk::execution
