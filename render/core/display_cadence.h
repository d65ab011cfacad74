#pragma once
// How many display frames a game frame gets at the presentation's target rate, and at which
// weights between the frame before and this one they are drawn. The cadence carries its phase
// from workload to workload in integer units of 1 / (target rate x source denominator) s, so
// that a 1/30 s frame at 144 Hz gets 4, 5, 5, 5, 5 display frames and then 4 again, without drift.

#include <cstdint>

namespace Kiln {

/// Seconds per game frame: m / o, or c / d when d is not 0.
struct SourceInterval {
    std::uint32_t m = 0;
    std::uint32_t o = 0;
    std::uint32_t c = 0;
    std::uint32_t d = 0;

    std::uint32_t numerator() const { return d != 0 ? c : m; }
    std::uint32_t denominator() const { return d != 0 ? d : o; }
    /// The source duration in microseconds, 0 without an interval.
    std::int64_t microseconds() const;
};

struct CadenceState {
    std::uint32_t cachedDenominator = 0;
    std::uint32_t cachedSourceDenominator = 0;
    std::uint32_t cachedTargetRate = 0;
    std::uint64_t startPhase = 0;
    std::uint64_t span = 0;
    std::uint64_t total = 0;
    std::uint64_t phase = 0;
    std::uint64_t increment = 0;

    void reset() { *this = CadenceState{}; }
    /// The phase one display frame advances: d, else o.
    std::uint64_t frameStep() const { return cachedDenominator; }
    /// The display count of the next game frame of `interval` at `targetRate`. A changed
    /// interval or rate starts over. Needs targetRate x numerator > denominator: otherwise it
    /// throws std::invalid_argument "Presentation target must exceed the authored rate".
    std::uint32_t step(const SourceInterval& interval, std::uint32_t targetRate);
    /// The weight at `atPhase`: 0 shows the frame before, 1 this one.
    float weightAt(std::uint64_t atPhase) const;
};

/// What the stop decision reads of the next queued game frame (Q) and of this one (H).
struct StopInputs {
    bool unlimited = false;
    bool useLocal = false;
    bool historyPresent = false;  // H
    std::uint64_t historyFrameId = 0;
    std::uint32_t historyA = 0;
    std::uint32_t historyB = 0;
    std::uint32_t sourceDenominator = 0;  // this workload's o
    bool nextPresent = false;  // Q's history frame
    bool nextBlurSource = false;
    std::uint64_t nextFrameId = 0;
    std::uint32_t nextA = 0;
    std::uint32_t nextB = 0;
    std::int64_t renderTotalMicroseconds = 0;
    std::uint32_t framesRendered = 0;
    std::int64_t elapsedMicroseconds = 0;
    std::int64_t sourceMicroseconds = 0;  // Ts
    std::uint32_t remainingFrames = 0;    // N - u - 1, not 0
};

/// True when the remaining display frames of this game frame give way to the next one: unless
/// the next is this one's consecutive game frame and the rest still fits in the source time.
bool stopForNextFrame(const StopInputs& in);

}  // namespace Kiln
