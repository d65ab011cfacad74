#pragma once
// The hand-over of display frames from the render thread to the presenter: two display slots
// (one per present id, the render thread fills the one the presenter does not read), the extra
// render targets interpolated display frames are drawn into, and the candidate framebuffers the
// render thread chooses them for.

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "render/core/render_target.h"

namespace Kiln {

/// The display frames of one present id: how many the render thread planned and produced and
/// the presenter consumed.
struct DisplaySlot {
    /// `planned` of a slot without a known end (unlimited presentation).
    static constexpr std::uint32_t openEnded = 0x7FFFFFFF;

    std::uint32_t consumed = 0;  // written by the presenter
    std::uint32_t produced = 0;  // written by the render thread
    std::uint32_t planned = 0;
    bool done = false;  // no further display frames come for this slot
};

struct DisplaySlotExchange {
    DisplaySlotExchange() { candidateSet.max_load_factor(1.0f); }

    // Guarded by targetsMutex: the framebuffer addresses the last workload's target selection saw.
    std::mutex targetsMutex;
    std::vector<std::uint32_t> candidateAddresses;
    std::unordered_set<std::uint32_t> candidateSet;

    // Guarded by slotMutex; slotCondition is signalled whenever a slot changes.
    std::uint32_t lastWorkloadRate = 0;  // VI rate of the last rendered workload
    std::uint32_t presentedAddress = 0;  // the framebuffer the presenter showed last, 0 none
    std::vector<std::unique_ptr<RenderTarget>> interpolationTargets;
    std::array<DisplaySlot, 2> displaySlots{};
    std::uint32_t displaySlotIndex = 0;
    std::mutex slotMutex;
    std::condition_variable slotCondition;

    DisplaySlot& currentSlot() { return displaySlots[displaySlotIndex]; }

    /// Opens the display slot of a workload's `planned` display frames and returns it: for a new
    /// present id the other slot (the one the presenter read before is then `previous`), else the
    /// current one, interpolated only once the presenter has taken what it had or `stopped()`.
    DisplaySlot& open(bool newPresent, std::uint32_t workloadRate, std::uint32_t planned, bool interpolating,
                      const std::function<bool()>& stopped, DisplaySlot*& previous);
    /// One more display frame of `slot` is ready; with `stop` it is the slot's last.
    void publish(DisplaySlot& slot, bool stop);
    /// No further display frame comes for `slot`.
    void finish(DisplaySlot& slot);
    /// Waits under slotMutex until `ready` holds, `stopped()` or the steady-clock deadline
    /// passed; true when `ready` held.
    bool waitForDisplayDeadline(std::chrono::steady_clock::time_point deadline,
                                const std::function<bool()>& ready, const std::function<bool()>& stopped);
    /// Interpolation target `index`, made when missing as a single-sampled colour target of the
    /// framebuffer at `address`; the list grows to at least `count` entries.
    RenderTarget& interpolationTarget(std::size_t index, std::size_t count, std::uint32_t address,
                                      bool highPrecision);
    /// Wakes every wait on the slots, so that the waiters see their stop.
    void wake();
};

}  // namespace Kiln
