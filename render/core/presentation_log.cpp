/*
 * Keeps the process-wide log of presented images and the trace id as function-local statics, built
 * on first use. Each recorded image passes through three steps under the log's mutex: an
 * unsuitable image clears the records, stale records are emptied, and the new image then takes the
 * record of its own address or the lowest-numbered one. Overlays and the sequence counter are left
 * alone here.
 */
#include "render/core/presentation_log.h"

#include <algorithm>

namespace zvk {

namespace {
// The highest address a whole 320 x 240 16-bit image can start at in the 8 MiB RDRAM.
constexpr std::uint32_t lastImageStart = 0x800000 - 153'600;
// For frame 20, records of frames 8 to 20 stay and frame 7 goes. A record numbered above the
// current frame goes too, so a counter that restarts leaves no stale entries.
constexpr std::uint64_t frameWindow = 12;
}  // namespace

PresentationLog& presentation_log() {
    static PresentationLog log;
    return log;
}

void record_presented_vi(const Kiln::VI& vi, std::uint64_t frameNumber) {
    PresentationLog& log = presentation_log();
    std::lock_guard lock(log.mutex);
    const auto dimensions = vi.fbDimensions();
    if (frameNumber == 0 || !vi.isVisible() || vi.fbPixelSize() != 2 || dimensions[0] != 320 || dimensions[1] != 240 ||
        vi.fbAddress() > lastImageStart) {
        log.presented.fill(PresentedViRecord{});
        return;
    }
    for (PresentedViRecord& record : log.presented) {
        if (record.empty()) continue;
        const std::uint64_t g = record.frameNumber;
        const bool recent = g <= frameNumber && frameNumber <= g + frameWindow;
        if (!recent || record.vi.registers[0] != vi.registers[0] || !record.vi.sameDisplayGeometry(vi)) {
            record = PresentedViRecord{};
        }
    }
    // Reusing the record with the same address keeps one record per address.
    auto target = std::find_if(log.presented.begin(), log.presented.end(), [&](const PresentedViRecord& r) {
        return !r.empty() && r.vi.fbAddress() == vi.fbAddress();
    });
    if (target == log.presented.end()) {
        // Empty records count as frame 0, so they go first; the earliest wins ties.
        target = std::min_element(log.presented.begin(), log.presented.end(),
                                  [](const PresentedViRecord& a, const PresentedViRecord& b) {
                                      return a.frameNumber < b.frameNumber;
                                  });
    }
    target->vi = vi;
    target->framebufferWidth = dimensions[0];
    target->reserved = 0;
    target->frameNumber = frameNumber;
}

std::atomic<std::uint64_t>& current_frame_trace_id() {
    static std::atomic<std::uint64_t> id{0};
    return id;
}

}  // namespace zvk
