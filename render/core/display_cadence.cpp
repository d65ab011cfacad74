/*
 * Turns a game frame's interval into a number of display frames, weights them and decides when the
 * rest give way. The caller runs step() once per game frame, then advances phase by frameStep()
 * for each display frame and reads weightAt(). Whatever phase leaves of total carries into the
 * next step(), which prevents drift.
 */
#include "render/core/display_cadence.h"

#include <algorithm>
#include <stdexcept>

namespace Kiln {

std::int64_t SourceInterval::microseconds() const {
    const std::uint64_t den = denominator();
    if (den == 0) return 0;
    return static_cast<std::int64_t>(std::uint64_t{numerator()} * 1'000'000 / den);
}

std::uint32_t CadenceState::step(const SourceInterval& interval, std::uint32_t targetRate) {
    const std::uint32_t den = interval.denominator();
    // Checked before any member changes, so a throw leaves the cadence as it was.
    if (std::uint64_t{targetRate} * interval.numerator() <= den)
        throw std::invalid_argument("Presentation target must exceed the authored rate");
    if (den != cachedDenominator || interval.o != cachedSourceDenominator || targetRate != cachedTargetRate) {
        reset();
        cachedDenominator = den;
        cachedSourceDenominator = interval.o;
        cachedTargetRate = targetRate;
    }
    // Keeps only the unshown remainder: 1/30 at 144 Hz adds 144, shows 4 x 30 = 120 and leaves 24,
    // so the next total is 168 and gives 5.
    const std::uint64_t consumed = std::min(total, phase);
    total -= consumed;
    phase -= consumed;
    increment = std::uint64_t{interval.numerator()} * targetRate;
    total += increment;
    const std::uint64_t count = (total - phase) / den;
    startPhase = phase;
    span = interval.d != 0 ? count * den : 0;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, 0x7FFFFFFE));
}

float CadenceState::weightAt(std::uint64_t atPhase) const {
    if (increment == 0) return 1.0f;
    if (span != 0) {
        // The min keeps the unsigned subtraction from wrapping below startPhase.
        const double w = static_cast<double>(atPhase - std::min(atPhase, startPhase)) / static_cast<double>(span);
        return static_cast<float>(std::min(1.0, w));
    }
    // total - increment is the carried remainder; at 1/30 and 60 Hz, phase 30 gives 30 / 60 = 0.5.
    const double w = (static_cast<double>(atPhase) + static_cast<double>(increment) - static_cast<double>(total)) /
                     static_cast<double>(increment);
    return static_cast<float>(std::clamp(w, 0.0, 1.0));
}

bool stopForNextFrame(const StopInputs& in) {
    const bool consecutive = !in.unlimited && !in.useLocal && in.historyPresent && in.nextPresent &&
                             in.historyA != 0 && in.historyB != 0 && !in.nextBlurSource && in.nextA != 0 &&
                             in.nextB != 0 && in.nextB == in.sourceDenominator &&
                             in.nextFrameId > in.historyFrameId && in.nextFrameId - in.historyFrameId == in.nextA;
    if (!consecutive || in.renderTotalMicroseconds <= 0 || in.elapsedMicroseconds >= in.sourceMicroseconds ||
        in.framesRendered == 0 || in.remainingFrames == 0)
        return true;
    // Rounds the average up so the estimate is never too short; the guard above rules out a zero
    // divisor.
    const std::int64_t perFrame =
        (in.renderTotalMicroseconds + in.framesRendered - 1) / static_cast<std::int64_t>(in.framesRendered);
    // perFrame <= (Ts - elapsed) / remaining, in exact arithmetic.
    return perFrame * static_cast<std::int64_t>(in.remainingFrames) > in.sourceMicroseconds - in.elapsedMicroseconds;
}

}  // namespace Kiln
