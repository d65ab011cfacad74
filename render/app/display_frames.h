#pragma once
// The present step's decisions about the display frames of one game frame: which interpolation
// target a display frame shows, when a newer game field has made the rest of them late, when a
// newer scene supersedes them, whether presents are paced, and the game's next input deadline.
// The graphics bridge's pacing record is reached through `ReadBudgetPacing`.

#include <cstdint>
#include <functional>
#include <optional>

#include "render/core/presentation_history.h"

namespace Kiln {

/// What the graphics bridge knows of the VI fields it published, and the input deadline the
/// present step sets for it.
struct ReadBudgetFields {
    std::uint64_t readDeadlineUs = 0;  // 0 none; the present step's
    std::uint64_t latenessUs = 0;      // how late a field may come and still be on time
    std::uint64_t marginUs = 0;        // the longest recent input latency; 0 none
    std::uint64_t runStartId = 0;      // first present id of the current run of fields; 0 none
    std::uint64_t lastPublishedId = 0;
    std::uint64_t lastPublishUs = 0;
};

class ReadBudgetPacing {
public:
    virtual ~ReadBudgetPacing() = default;
    /// Runs `use` on the record under the record's own mutex; the deadline it leaves is stored.
    virtual void update(const std::function<void(ReadBudgetFields&)>& use) = 0;
};

/// The number an interpolated display frame is recorded under: the repeat target when
/// repeating; -1 for the game's own target (frame 0 without multisampling); else the entry of
/// `interpolationTargets` (t & 1 for open-ended slots, `slotIndex` + 2t otherwise).
std::int32_t displayTargetNumber(bool repeat, std::int32_t repeatTarget, std::uint32_t sampleCount, std::uint32_t c,
                                 bool openEnded, std::uint32_t slotIndex);

/// The display frames of present `presentId` to skip at once because a newer field reached the
/// game: all `remaining` when it is two or more ids newer, else those the time since its
/// publication beyond the lateness estimate covers, one per display refresh at `rate`.
std::uint32_t expiredDisplayFrames(const ReadBudgetFields& record, std::uint64_t presentId, std::uint32_t remaining,
                                   std::uint32_t rate, std::uint64_t nowUs);

/// The oldest published scene of the game's own fields newer than `historyId` by at most
/// c x its video rate / `rate` game frames; none when there is none.
std::optional<std::uint64_t> supersedingGameFrame(zvk::PresentationHistoryRegistry& registry,
                                                  std::uint64_t historyId, std::uint32_t c, std::uint32_t rate);

/// The game's frames come slower than the display's refreshes at `rate`: by the display slot's
/// source interval when it has one, else by the workload's `sourceRate`.
bool slowerThanDisplay(const zvk::DisplaySlotTiming& timing, std::uint32_t sourceRate, std::uint32_t rate);

/// The time by which the game should read its input for its next field, when the field of
/// `presentId` is the newest published and the display slot has a source interval: now plus the
/// time of the `remaining` display frames at `rate` less the margin; none otherwise.
std::optional<std::uint64_t> inputReadDeadline(const ReadBudgetFields& record, std::uint64_t presentId,
                                               const zvk::DisplaySlotTiming& timing, std::uint32_t remaining,
                                               std::uint32_t rate, std::uint64_t nowUs);

}  // namespace Kiln
