/*
 * Answers the present step's questions about one game frame's display frames by integer arithmetic
 * on the values passed in; nothing is kept between calls. Times are whole microseconds in 64 bits,
 * and a zero that would divide is turned away first. Only the scene lookup touches shared data,
 * and it holds the registry's mutex for its whole scan.
 */
#include "render/app/display_frames.h"

#include <algorithm>

namespace Kiln {

namespace {

// Rounded up, so 60 Hz gives 16,667 µs. `rate` divides, so callers rule out zero first.
std::uint64_t refreshMicroseconds(std::uint32_t rate) { return (1'000'000 + std::uint64_t{rate} - 1) / rate; }

}  // namespace

std::int32_t displayTargetNumber(bool repeat, std::int32_t repeatTarget, std::uint32_t sampleCount, std::uint32_t c,
                                 bool openEnded, std::uint32_t slotIndex) {
    if (repeat) return repeatTarget;
    const bool ownFirst = sampleCount <= 1;
    if (ownFirst && c == 0) return -1;
    // With one sample c 0 has already returned, so this cannot wrap. For `slotIndex` 1, c 3 gives
    // t 2 and target 5, or 0 when open-ended.
    const std::uint32_t t = c - (ownFirst ? 1 : 0);
    return static_cast<std::int32_t>(openEnded ? t & 1 : slotIndex + 2 * t);
}

std::uint32_t expiredDisplayFrames(const ReadBudgetFields& r, std::uint64_t presentId, std::uint32_t remaining,
                                   std::uint32_t rate, std::uint64_t nowUs) {
    // The id must lie in the current run and be older than the newest; the time test keeps
    // `elapsed` from wrapping.
    if (presentId == 0 || r.runStartId == 0 || r.runStartId > presentId || presentId >= r.lastPublishedId ||
        rate == 0 || remaining == 0 || nowUs <= r.lastPublishUs)
        return 0;
    if (r.lastPublishedId - presentId > 1) return remaining;
    const std::uint64_t elapsed = nowUs - r.lastPublishUs;
    if (elapsed <= r.latenessUs) return 0;
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(remaining, (elapsed - r.latenessUs) / refreshMicroseconds(rate)));
}

std::optional<std::uint64_t> supersedingGameFrame(zvk::PresentationHistoryRegistry& registry,
                                                  std::uint64_t historyId, std::uint32_t c, std::uint32_t rate) {
    if (historyId == 0 || rate == 0) return std::nullopt;
    std::optional<std::uint64_t> best;
    const std::lock_guard lock(registry.mutex);
    for (const auto& [key, frame] : registry.frames) {
        if (frame == nullptr || !frame->scene || (frame->rate != 50 && frame->rate != 60)) continue;
        // Each scene's own rate sets its reach, rounded down: c 6 at 120 Hz allows 3 frames at 60
        // but 2 at 50.
        const std::uint64_t within = std::uint64_t{c} * frame->rate / rate;
        if (frame->frame <= historyId || frame->frame - historyId > within) continue;
        if (!best || frame->frame < *best) best = frame->frame;
    }
    return best;
}

bool slowerThanDisplay(const zvk::DisplaySlotTiming& t, std::uint32_t sourceRate, std::uint32_t rate) {
    if (t.a != 0 && t.b != 0) {
        const std::uint64_t seconds = t.d != 0 ? t.c : t.a;
        const std::uint64_t per = t.d != 0 ? t.d : t.b;
        // Cross-multiplied to stay exact: 1/60 s against 60 Hz compares 60 with 60, which is not
        // slower.
        return seconds * rate > per;
    }
    return sourceRate != 0 && sourceRate < rate;
}

std::optional<std::uint64_t> inputReadDeadline(const ReadBudgetFields& r, std::uint64_t presentId,
                                               const zvk::DisplaySlotTiming& t, std::uint32_t remaining,
                                               std::uint32_t rate, std::uint64_t nowUs) {
    if (presentId == 0 || presentId != r.lastPublishedId || r.runStartId == 0 || t.a == 0 || t.c == 0 || t.d == 0 ||
        rate == 0)
        return std::nullopt;
    const std::uint64_t period = std::uint64_t{t.c} * 1'000'000 / t.d / t.a;
    const std::uint64_t remainingUs = std::uint64_t{remaining} * 1'000'000 / rate;
    // A measured latency counts for at least one refresh; without one a whole period is kept.
    // Three frames at 60 Hz are 50,000 µs, so a 33,333 µs period puts the deadline 16,667 µs from
    // now; a larger margin clamps it to now.
    const std::uint64_t margin = r.marginUs != 0 ? std::max(refreshMicroseconds(rate), r.marginUs) : period;
    return nowUs + (remainingUs > margin ? remainingUs - margin : 0);
}

}  // namespace Kiln
