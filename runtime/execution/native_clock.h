#pragma once
// Guest time from host time: the native clock boundary (3 COUNT ticks per 64 ns), the clock
// sample log that records and replays those values, the host clock with its absolute waits, and
// the work buckets that charge model cycles to the guest thread that spent them.

#include <array>
#include <cstdint>
#include <iosfwd>
#include <memory>

namespace zvk::platform {
class AbsoluteTimer;
}

namespace zvk::execution {

struct CpuTimingState;

struct NativeClockBoundary {
    std::int64_t anchor_host_ns;
    std::uint64_t anchor_count;
    std::uint64_t last_count;
    std::uint8_t started;
    std::uint8_t frozen;             // set by the host window service while the game is paused

    /// Starts the boundary once; later calls change nothing.
    void start(std::uint64_t count, std::int64_t host_ns) noexcept;
};

struct GuestCount {
    std::uint64_t count;
    bool ok;
};

/// The COUNT value for host time `host_ns`; never goes backwards.
GuestCount guest_count_at(NativeClockBoundary& boundary, std::int64_t host_ns) noexcept;

/// One recorded native-clock sample, 32 bytes in host byte order.
struct ClockSample {
    std::uint64_t retired;
    std::uint64_t pc_word;           // (pc << 32) | instruction word
    std::uint64_t target;
    std::uint64_t count;
    bool operator==(const ClockSample&) const = default;
};
static_assert(sizeof(ClockSample) == 32);

struct ClockSampleLog {
    std::istream* input = nullptr;   // replayed samples, null when not replaying
    std::ostream* output = nullptr;  // recorded samples, null when not recording
    std::uint64_t samples = 0;
    std::uint64_t last_count = 0;
    std::uint64_t last_retired = 0;
    std::uint64_t limit = 16'000'000;
    ClockSample expected{};          // the replayed record at a mismatch
    ClockSample actual{};            // the record this run formed there
    std::uint8_t mismatch = 0;
    std::uint8_t stopped = 0;
    std::uint8_t closed = 0;

    bool replaying() const noexcept { return input != nullptr; }
};

/// Records (or replays) one sample; a refusal stops the log for good.
GuestCount record_clock_sample(ClockSampleLog& log, std::uint64_t retired, std::uint32_t pc, std::uint32_t word,
                               std::uint64_t target, GuestCount count);

/// A stream exists and the sample limit is reached.
bool clock_sample_limit_reached(const ClockSampleLog& log) noexcept;

/// The host's steady clock and its absolute waits; tests supply their own.
class HostClock {
public:
    virtual ~HostClock() = default;
    virtual std::int64_t now_ns() noexcept = 0;
    /// Blocks until the steady clock reaches `deadline_ns`; false when the wait failed.
    virtual bool wait_until(std::int64_t deadline_ns) noexcept = 0;
    /// The coarse fallback when `wait_until` fails: a sleep of whole milliseconds.
    virtual void sleep_ms(std::uint32_t ms) noexcept;
};

/// The platform steady clock; its high-resolution timer is created on the first wait.
class SteadyHostClock final : public HostClock {
public:
    SteadyHostClock();
    ~SteadyHostClock() override;
    SteadyHostClock(const SteadyHostClock&) = delete;
    SteadyHostClock& operator=(const SteadyHostClock&) = delete;

    std::int64_t now_ns() noexcept override;
    bool wait_until(std::int64_t deadline_ns) noexcept override;

private:
    std::unique_ptr<platform::AbsoluteTimer> m_timer;
    bool m_timer_failed = false;
};

/// The clock of the process when a session does not inject one.
HostClock& steady_host_clock() noexcept;

struct WorkBucket {
    std::uint32_t key;               // 0 marks a free row, except row 0 which belongs to key 0
    std::uint64_t cycles;
    std::uint64_t icache_hits;
    std::uint64_t icache_misses;
    std::uint64_t dcache_hits;
    std::uint64_t dcache_misses;
    std::uint64_t dirty_writebacks;
};

inline constexpr std::uint32_t work_bucket_rows = 32;
inline constexpr std::uint32_t exception_work_bucket = 0xFFFF'FFFE;   // key -2
inline constexpr std::int64_t keep_work_bucket = -1;

struct WorkBucketTable {
    std::array<WorkBucket, work_bucket_rows> rows{};
    std::uint32_t current = 0;
    std::array<std::uint64_t, 6> last{};   // counters at the last switch
    std::uint64_t overflow_keys = 0;        // keys beyond the table, charged to row 0
};

/// Charges the counters since the last switch to the current key, makes `next` current unless it
/// is -1, and returns a copy of the row of `key`.
WorkBucket switch_work_bucket(WorkBucketTable& table, const CpuTimingState& state, std::uint32_t key,
                              std::int64_t next) noexcept;

}  // namespace zvk::execution
