/*
 * Turns the VI clock of a retrace into a host deadline and blocks until it passes. A retrace first
 * settles the one-time audio drain, takes an anchor if none exists, computes the target from the
 * ticks since that anchor, then waits and reports to the traces. A nonzero budget mode stops after
 * the drain and the work record, so neither anchor nor target changes there.
 */
#include "runtime/execution/vi_pacing.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <limits>

namespace zvk::execution {
namespace {

inline constexpr std::int64_t ns_per_ms = 1'000'000;

// Gives 0 when `to` is not later than `from`, which keeps the unsigned result from wrapping.
std::uint64_t elapsed_us(std::int64_t from, std::int64_t to) noexcept {
    return to > from ? static_cast<std::uint64_t>(to - from) / 1000 : 0;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) noexcept {
    if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
    return a + b;
}

}  // namespace

std::int64_t count_ticks_to_ns(std::uint64_t ticks) noexcept {
    // (ticks x 64) / 3 without the product: 64 ns per whole 3 ticks, then the remainder.
    const std::uint64_t whole = ticks / 3;
    constexpr std::uint64_t largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The 64 held in reserve covers the remainder term, at most 2 x 64 / 3 = 42, so the sum below
    // cannot overflow. For 781,250 ticks it is 260,416 x 64 + 42 = 16,666,666.
    if (whole > (largest - 64) / 64) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(whole * 64 + (ticks % 3) * 64 / 3);
}

void ViPacing::anchor(std::uint64_t vi_clock, std::int64_t host_ns) noexcept {
    m_anchored = true;
    m_anchor_clock = vi_clock;
    m_anchor_host_ns = host_ns;
    // Progress made before the anchor must not count as an advance at the next retrace.
    m_last_progress = m_audio != nullptr ? m_audio->progress() : 0;
}

void ViPacing::record_work(ExecutionSession& s, std::uint64_t vi_clock) noexcept {
    if (s.gameplay_trace == nullptr) return;
    const CpuTimingState& t = *s.timing;
    const TimingStatistics* st = t.statistics;
    s.gameplay_trace->vi_work({vi_clock, t.retired, s.idle_ticks, s.host_wait_us, st != nullptr ? st->icache_misses : 0,
                               st != nullptr ? st->dcache_misses : 0, st != nullptr ? st->cycles : 0});
}

void ViPacing::retrace(ExecutionSession& s, std::uint64_t vi_clock) noexcept {
    HostClock& host = s.clock();
    if (audio_running() && !m_drained) {
        m_audio->drain_to_anchor();
        m_drained = true;
        // Audio that starts after the first field re-anchors the pacing on its own start.
        if (s.timing->budget_mode == 0) anchor(vi_clock, host.now_ns());
    }
    if (s.timing->budget_mode != 0) {
        // Guest time already follows host time; only the audio anchor matters here.
        record_work(s, vi_clock);
        return;
    }
    std::int64_t now = host.now_ns();
    if (!m_anchored) anchor(vi_clock, now);
    if (audio_running()) m_audio->pace_frame();

    // A clock behind the anchor counts as zero ticks instead of a huge wrapped difference.
    const std::uint64_t ticks = vi_clock > m_anchor_clock ? vi_clock - m_anchor_clock : 0;
    std::int64_t target = saturating_add(m_anchor_host_ns, count_ticks_to_ns(ticks));
    const std::uint64_t progress = m_audio != nullptr ? m_audio->progress() : 0;
    // Without audio progress a late host keeps its anchor and catches up. Otherwise the lateness
    // moves the anchor: a target of 34,333,333 reached at 41,000,000 shifts it by 6,666,667 ns.
    if (progress != m_last_progress && now > target) {
        // Audio is playing on but the host fell behind: start the fields over from now rather
        // than rush to catch up.
        m_anchor_host_ns += now - target;
        target = now;
    }
    m_last_progress = progress;
    m_last_target_ns = target;

    const std::int64_t before = now;
    if (target > now && !host.wait_until(target)) {
        while ((now = host.now_ns()) < target) {
            // Rounded up, so 2,666,666 ns sleeps 3 ms; the loop reads the clock again in case a
            // sleep ends early.
            const std::int64_t ms = (target - now + ns_per_ms - 1) / ns_per_ms;
            host.sleep_ms(static_cast<std::uint32_t>(std::min<std::int64_t>(ms, std::numeric_limits<std::uint32_t>::max())));
        }
    }
    const std::int64_t after = host.now_ns();
    if (s.gameplay_trace != nullptr) {
        // Added before the record is written, so a field's record already includes its own wait.
        s.host_wait_us += elapsed_us(before, after);
        record_work(s, vi_clock);
    }
    if (s.timing_trace != nullptr) {
        char line[128];
        const int n = std::snprintf(line, sizeof line, "os-host-vi\t%" PRIu64 "\t%" PRIu64 "\t%" PRId64 "\t%" PRIu64 "\n",
                                    s.progress.vi_frames, vi_clock, after / 1000, elapsed_us(target, after));
        if (n > 0) s.timing_trace->write({line, static_cast<std::size_t>(n)});
    }
}

void pace_vi_retrace(ExecutionSession& s, std::uint64_t vi_clock) noexcept {
    if (s.vi_pacing != nullptr) s.vi_pacing->retrace(s, vi_clock);
}

}  // namespace zvk::execution
