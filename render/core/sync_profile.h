#pragma once
// The six places where the display-list side blocks on another stage: texture uploads, a free
// workload slot, the framebuffer worker's fence and three kinds of upload buffers. Each wait goes
// through one operation here, which measures it into the calling thread's totals while they are
// armed (the graphics bridge arms them around a graphics task) and into the interpolation trace
// when that is on. Off, an operation costs one cached check and one thread-local read.

#include <array>
#include <cstdint>
#include <utility>

namespace Kiln {

class State;
struct Workload;

/// Array positions of the six waits.
enum class SyncWaitSlot : std::uint32_t { draw = 0, transform = 1, render = 2, fence = 3, texture = 4, queue = 5 };
inline constexpr std::size_t syncWaitSlotCount = 6;

/// One per thread; nothing here clears the arrays.
struct SyncProfileCounters {
    std::array<std::uint64_t, syncWaitSlotCount> waitNanoseconds{};
    std::array<std::uint64_t, syncWaitSlotCount> waitCount{};
    std::uint8_t enabled = 0;  // while set, this thread's waits are measured
};
/// The calling thread's, all zero on first use.
SyncProfileCounters& syncProfileCounters();

/// The trace name of a wait: "sync-draw-wait", "sync-transform-wait", ..., "sync-queue-wait".
const char* syncWaitName(SyncWaitSlot slot);

/// The context of one display list: the State whose links are waited on, and the workload that
/// keys the trace.
struct SyncProfile {
    using Clock = std::int64_t (*)();  // steady-clock nanoseconds

    State* state = nullptr;
    const Workload* workload = nullptr;
    Clock clock = nullptr;  // null: the steady clock

    /// The State's first state uploader.
    void drawWait() const;
    /// Its second state uploader.
    void transformWait() const;
    /// The framebuffer renderer's uploader, then its extra uploaders.
    void renderWait() const;
    /// The "Framebuffer Graphics" worker's fence.
    void fenceWait() const;
    /// The texture cache's queue of pending uploads is empty.
    void textureWait() const;
    /// A free workload slot for the next workload.
    void queueWait() const;

    /// Performs `wait` measured into `slot`: for waits of a slot's kind on other objects.
    template <class Wait>
    void measure(SyncWaitSlot slot, Wait&& wait) const {
        bool trace = false;
        bool enabled = false;
        if (!armed(trace, enabled)) {
            std::forward<Wait>(wait)();
            return;
        }
        const std::int64_t t0 = now();
        std::forward<Wait>(wait)();
        finish(slot, t0, enabled, trace);
    }

private:
    static bool armed(bool& trace, bool& enabled);
    std::int64_t now() const;
    void finish(SyncWaitSlot slot, std::int64_t t0, bool enabled, bool trace) const;
};

}  // namespace Kiln
