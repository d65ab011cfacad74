/*
 * Turns host nanoseconds into guest COUNT values, sleeps through guest idle time, and records or
 * replays the counts so that a run can be repeated. idle_wait ties these together: it converts a
 * target count into a host deadline, waits, maps the wake-up time back to a count, passes that
 * through the sample log and then moves the guest clock. The boundary must be started before a
 * live wait. Helpers report failure as a count with ok false, and idle_wait turns that into the
 * end of the process. The work buckets are separate and charge counter differences to keys.
 */
#include "runtime/execution/native_clock.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <limits>
#include <ostream>
#include <thread>

#include "platform/timer.h"
#include "runtime/execution/cpu_timing_state.h"
#include "runtime/execution/execution_session.h"

namespace zvk::execution {

void NativeClockBoundary::start(std::uint64_t count, std::int64_t host_ns) noexcept {
    // Moving the anchor later could contradict counts already handed out, so the first start
    // stands.
    if (started != 0) return;
    anchor_host_ns = host_ns;
    anchor_count = count;
    last_count = count;
    started = 1;
}

GuestCount guest_count_at(NativeClockBoundary& boundary, std::int64_t host_ns) noexcept {
    if (boundary.started == 0) return {0, false};
    // Also keeps the subtraction below positive. Freezing leaves the anchor alone, so once the
    // flag clears, host time spent frozen counts too unless the anchor was moved.
    if (boundary.frozen != 0 || host_ns <= boundary.anchor_host_ns) return {boundary.last_count, true};
    // Subtracting as unsigned avoids signed overflow when the anchor is negative and the host time
    // is large.
    const std::uint64_t d = static_cast<std::uint64_t>(host_ns) - static_cast<std::uint64_t>(boundary.anchor_host_ns);
    // Exactly 3 ticks per 64 ns in integers, so that long runs never drift.
    const std::uint64_t ticks = (d / 64) * 3 + ((d % 64) * 3) / 64;
    // Tested before adding, since the sum would wrap; last_count keeps its old value on this
    // refusal.
    if (boundary.anchor_count > std::numeric_limits<std::uint64_t>::max() - ticks) return {0, false};
    // If the host clock steps back, the earlier, larger count is returned again.
    boundary.last_count = std::max(boundary.last_count, boundary.anchor_count + ticks);
    return {boundary.last_count, true};
}

namespace {

GuestCount refuse(ClockSampleLog& log) noexcept {
    log.stopped = 1;
    return {0, false};
}

}  // namespace

GuestCount record_clock_sample(ClockSampleLog& log, std::uint64_t retired, std::uint32_t pc, std::uint32_t word,
                               std::uint64_t target, GuestCount count) {
    // With no stream attached the count passes through as it came, even when not ok, and nothing
    // is tallied.
    if (log.input == nullptr && log.output == nullptr) return count;
    if (log.stopped != 0 || log.closed != 0) return {0, false};
    if (log.samples >= log.limit) return refuse(log);
    // The pc is widened before the shift, which would be undefined on 32 bits. An unknown count is
    // held as 0 until replay fills it in.
    ClockSample formed{retired, (std::uint64_t{pc} << 32) | word, target, count.ok ? count.count : 0};
    if (log.input != nullptr) {
        ClockSample recorded{};
        log.input->read(reinterpret_cast<char*>(&recorded), sizeof(recorded));
        // A partial record at the end of the input is refused just like a missing one.
        if (!*log.input || log.input->gcount() != static_cast<std::streamsize>(sizeof(recorded))) return refuse(log);
        // The count is left out of the comparison because it is the value replay supplies.
        if (recorded.retired != formed.retired || recorded.pc_word != formed.pc_word || recorded.target != formed.target) {
            log.expected = recorded;
            log.actual = formed;
            log.mismatch = 1;
            return refuse(log);
        }
        formed.count = recorded.count;
    } else if (!count.ok) {
        return refuse(log);
    }
    // Equal values pass. The test precedes the write, so an out-of-order sample does not reach the
    // output, and it covers replayed counts too.
    if (formed.retired < log.last_retired || formed.count < log.last_count || formed.count < target) return refuse(log);
    if (log.output != nullptr) {
        log.output->write(reinterpret_cast<const char*>(&formed), sizeof(formed));
        if (!*log.output) return refuse(log);
    }
    ++log.samples;
    log.last_retired = formed.retired;
    log.last_count = formed.count;
    return {formed.count, true};
}

bool clock_sample_limit_reached(const ClockSampleLog& log) noexcept {
    return (log.input != nullptr || log.output != nullptr) && log.samples >= log.limit;
}

void HostClock::sleep_ms(std::uint32_t ms) noexcept { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Defined here, where AbsoluteTimer is complete; the header only declares it, and unique_ptr needs
// the full type to delete it.
SteadyHostClock::SteadyHostClock() = default;
SteadyHostClock::~SteadyHostClock() = default;

std::int64_t SteadyHostClock::now_ns() noexcept { return platform::steady_now_ns(); }

bool SteadyHostClock::wait_until(std::int64_t deadline_ns) noexcept {
    if (m_timer == nullptr) {
        // A failed creation is remembered, so later waits return false at once instead of trying
        // again.
        if (m_timer_failed) return false;
        m_timer = platform::AbsoluteTimer::create();
        if (m_timer == nullptr) {
            m_timer_failed = true;
            return false;
        }
    }
    return m_timer->wait_until(deadline_ns);
}

HostClock& steady_host_clock() noexcept {
    static SteadyHostClock clock;
    return clock;
}

namespace {

WorkBucket& bucket_row(WorkBucketTable& table, std::uint32_t key) noexcept {
    if (key == 0) return table.rows[0];
    // The whole table is searched before a free row is claimed, so a key cannot own two rows.
    for (std::uint32_t i = 1; i < work_bucket_rows; ++i)
        if (table.rows[i].key == key) return table.rows[i];
    for (std::uint32_t i = 1; i < work_bucket_rows; ++i) {
        if (table.rows[i].key == 0) {
            table.rows[i].key = key;
            return table.rows[i];
        }
    }
    // The game has far fewer threads than rows; a key past the table shares row 0, counted so a
    // report can tell.
    ++table.overflow_keys;
    // The returned row carries key 0, not the key asked for. The tally grows with each such
    // lookup, so one key can add to it repeatedly.
    return table.rows[0];
}

}  // namespace

WorkBucket switch_work_bucket(WorkBucketTable& table, const CpuTimingState& state, std::uint32_t key,
                              std::int64_t next) noexcept {
    // Two cycles per COUNT tick. The other five entries start at 0 and stay there without
    // statistics.
    std::array<std::uint64_t, 6> now{2 * state.clock};
    if (const TimingStatistics* st = state.statistics) {
        now[1] = st->icache_hits;
        now[2] = st->icache_misses;
        now[3] = st->dcache_hits;
        now[4] = st->dcache_misses;
        now[5] = st->dirty_writebacks;
    }
    // The old current key is charged before `next` takes over, because the elapsed work was its
    // own.
    WorkBucket& row = bucket_row(table, table.current);
    std::uint64_t* counters[6] = {&row.cycles,        &row.icache_hits,   &row.icache_misses,
                                  &row.dcache_hits,   &row.dcache_misses, &row.dirty_writebacks};
    for (std::size_t i = 0; i < now.size(); ++i) {
        // A counter below its last value charges nothing rather than a wrapped difference.
        if (now[i] > table.last[i]) *counters[i] += now[i] - table.last[i];
    }
    // Stored even when a counter fell, so charging resumes from the lower value.
    table.last = now;
    if (next != keep_work_bucket) table.current = static_cast<std::uint32_t>(next);
    return bucket_row(table, key);
}

void ExecutionSession::fail(std::string_view category, std::string_view operation,
                            std::uint32_t guest_target) const noexcept {
    // A handler may end the process itself; if it returns, the abort below still guarantees that
    // callers do not continue.
    if (trap.handler != nullptr) trap.handler(trap.data, category, operation, guest_target);
    std::fprintf(stderr, "zvk timing: %.*s/%.*s at 0x%08x; failing closed\n", static_cast<int>(category.size()),
                 category.data(), static_cast<int>(operation.size()), operation.data(), guest_target);
    std::fflush(stderr);
    std::abort();
}

void idle_wait(ExecutionSession& s, std::uint32_t pc, std::uint32_t word, std::uint64_t target) {
    CpuTimingState& t = *s.timing;
    HostClock& host = s.clock();
    const bool replay = s.clock_samples.replaying();
    const std::int64_t before = host.now_ns();
    std::int64_t wake = before;
    if (!replay) {
        const GuestCount now = guest_count_at(s.clock_boundary, before);
        if (!now.ok) s.fail("native-clock", "idle-deadline", pc);
        // When the target is already reached, wake stays at the present time and the wait gets a
        // deadline that has arrived.
        if (now.count < target) {
            const std::uint64_t ticks = target - now.count;
            // The bound is 2^57 - 1, which keeps ticks * 64 + 2 below 2^63.
            if (ticks > 0x1FF'FFFF'FFFF'FFFFull) s.fail("native-clock", "idle-deadline", pc);
            // Rounded up: one tick gives 66 / 3 = 22 ns, whereas 21 ns would map back to zero
            // ticks and fail the check after the wait.
            const std::uint64_t delta = (ticks * 64 + 2) / 3;
            const std::int64_t largest = std::numeric_limits<std::int64_t>::max();
            // With `before` at or below zero the sum cannot overflow, while largest - before
            // could.
            if (before > 0 && delta > static_cast<std::uint64_t>(largest - before))
                s.fail("native-clock", "idle-deadline", pc);
            wake = before + static_cast<std::int64_t>(delta);
        }
        if (!host.wait_until(wake)) s.fail("native-clock", "host-deadline-wait", pc);
    }
    const std::int64_t after = host.now_ns();
    const GuestCount reached = record_clock_sample(s.clock_samples, t.retired, pc, word, target,
                                                   replay ? GuestCount{0, false} : guest_count_at(s.clock_boundary, after));
    // A refused sample, a replay mismatch and a frozen boundary all surface here, under the same
    // operation name.
    if (!reached.ok || reached.count < target || reached.count < t.clock) s.fail("native-clock", "early-idle-wakeup", pc);
    const std::uint64_t waited_us = after > before ? static_cast<std::uint64_t>(after - before) / 1000 : 0;
    s.host_wait_us += waited_us;
    if (s.gameplay_trace != nullptr) {
        const std::uint64_t late_us = after > wake ? static_cast<std::uint64_t>(after - wake) / 1000 : 0;
        s.gameplay_trace->host_idle_wait({t.clock, target, reached.count, waited_us, late_us});
    }
    // Needs the old clock, as does the trace record above, so both come before the assignment.
    s.idle_ticks += reached.count - t.clock;
    t.clock = reached.count;
    *t.count_mirror = reached.count;
}

}  // namespace zvk::execution
