/*
 * Turns rumble requests into a timed level and carries levels to the XInput motors. The envelope
 * part is plain arithmetic on guest ticks, without a thread or a lock. The worker part passes
 * levels, window and deadline from the game thread under one mutex; the loop copies them, lets go
 * of the mutex and then writes the pads that need it. `motor_levels_of` joins the two by mapping
 * port levels to pads.
 */
#include "host/rumble.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "platform/timer.h"
#include "host/window_input.h"

namespace zvk::host {

namespace {

constexpr std::uint64_t max_ticks = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t max_time = std::numeric_limits<std::int64_t>::max();
constexpr float longest_rumble_s = 4.0f;
// Both count from the start of the rumble, so the pause after a cut-off ends one second after the
// cut-off point.
constexpr std::uint64_t cut_off_s = 4, cool_down_s = 5;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept { return a > max_ticks - b ? max_ticks : a + b; }
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) noexcept {
    return b != 0 && a > max_ticks / b ? max_ticks : a * b;
}
std::int64_t later_by(std::int64_t now, std::int64_t ns) noexcept { return now > max_time - ns ? max_time : now + ns; }

/// Strength 0..100 squared on a curve that reaches full level at 70.
std::uint16_t level_of(std::int32_t strength) noexcept {
    // Strength 35 gives 1225 * 65535 / 4900 = 16383; above 70 the quotient passes 65535 and the
    // minimum caps it.
    const std::uint64_t s = static_cast<std::uint64_t>(std::clamp(strength, 0, 100));
    return static_cast<std::uint16_t>(std::min<std::uint64_t>(s * s * 65'535 / 4'900, 65'535));
}

}  // namespace

void RumbleEnvelope::advance(std::uint64_t now) noexcept {
    // After a clock that went back the stored times mean nothing, so all but the rate is cleared,
    // the cool-down included.
    if (now < last_update) *this = {0, 0, 0, 0, rate, 0, false};
    last_update = now;
    if (!active) return;
    // The end is tested first, so a rumble already over gets no cool-down; the cut-off is for
    // rumbles prolonged by later requests. At 1000 ticks per second, one with start 0 and end 6000
    // is cut by an update at 4000, and requests are refused until 5000.
    if (now >= end) {
        active = false;
    } else if (now >= saturating_add(start, saturating_mul(cut_off_s, rate))) {
        active = false;
        level = 0;
        cooldown_end = saturating_add(start, saturating_mul(cool_down_s, rate));
    }
}

void RumbleEnvelope::request(RumbleKind kind, std::int32_t strength, float duration, std::uint64_t now,
                             std::uint64_t ticks_per_second) noexcept {
    if (ticks_per_second != rate) *this = {0, 0, 0, 0, ticks_per_second, 0, false};
    // Brings `active` and the cool-down up to `now`, since the cases below go by `active` when
    // they decide whether `start` moves.
    advance(now);
    if (now < cooldown_end || !std::isfinite(duration) || duration < 0.0f) return;
    const std::uint16_t new_level = level_of(strength);
    const double seconds = std::min(duration, longest_rumble_s);
    const auto ticks = static_cast<std::uint64_t>(seconds * static_cast<double>(rate));
    switch (kind) {
    case RumbleKind::start:
        // A running rumble keeps its start, so repeated requests cannot push the cut-off away.
        if (!active) start = now;
        level = new_level;
        end = saturating_add(now, ticks);
        active = ticks != 0;
        break;
    case RumbleKind::alter:
        // Zero means unchanged here: strength 0 keeps the level, duration 0 the timing.
        if (strength != 0) level = new_level;
        if (duration == 0.0f) break;
        if (!active) start = now;
        end = saturating_add(now, ticks);
        active = ticks != 0;
        break;
    case RumbleKind::max:
        // An ended rumble can leave its level behind, which would otherwise win the maximum.
        if (!active) {
            start = now;
            level = 0;
            end = now;
        }
        level = std::max(level, new_level);
        end = std::max(end, saturating_add(now, ticks));
        active = end > now;
        break;
    }
}

// The thread uses the other members at once, so `m_thread` must stay the last one declared.
RumbleWorker::RumbleWorker(MotorSetter setter, WindowCheck check)
    : m_setter(std::move(setter)), m_check(std::move(check)), m_thread([this] { rumble_output_loop(*this); }) {}

RumbleWorker::~RumbleWorker() {
    if (m_thread.joinable()) stop();
}

void RumbleWorker::hand_over(const MotorLevels& levels, platform::WindowHandle root) {
    {
        std::lock_guard lock(m_mutex);
        m_levels = levels;
        m_root = root;
        m_deadline_ns = later_by(platform::steady_now_ns(), rumble_hand_over_ns);
        // The count marks a hand-over as new even when its levels are unchanged, which is what
        // lets the loop leave the muted state.
        m_sequence += 1;
    }
    m_changed.notify_all();
}

void RumbleWorker::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

bool RumbleWorker::wait_for_rumble_change(std::unique_lock<std::mutex>& lock, std::int64_t deadline_ns,
                                          std::uint64_t seen) {
    const auto until = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline_ns));
    // The predicate is tested before waiting, so a change made while the loop was writing to the
    // pads is not missed.
    return m_changed.wait_until(lock, until, [&] { return m_stop || m_sequence != seen; });
}

void rumble_output_loop(RumbleWorker& worker) {
    struct Pad {
        std::uint16_t last_sent = 0;
        std::uint16_t confirmed = 0;
        bool failed = false;
        std::int64_t retry_ns = 0;
        bool ever_sent = false;
    };
    std::array<Pad, xinput_pad_count> pads{};
    std::uint64_t seen = 0;
    bool muted = true;
    for (;;) {
        std::unique_lock lock(worker.m_mutex);
        // Both platform's steady clock and the wait's are the host's monotonic clock.
        worker.wait_for_rumble_change(lock, later_by(platform::steady_now_ns(), rumble_wake_ns), seen);
        const bool stop = worker.m_stop;
        // While not muted, window and deadline are tested again at each wake, at most about 8 ms
        // apart; once muted, it takes a new hand-over to test them.
        bool evaluate = !muted;
        if (worker.m_sequence != seen) {
            seen = worker.m_sequence;
            evaluate = true;
        }
        const MotorLevels levels = worker.m_levels;
        const platform::WindowHandle root = worker.m_root;
        const std::int64_t deadline = worker.m_deadline_ns;
        // Released before the check and the setter run, so a slow call there cannot hold up the
        // game thread in `hand_over`.
        lock.unlock();
        if (evaluate && !stop) muted = platform::steady_now_ns() >= deadline || !worker.m_check(root);
        MotorLevels desired{};
        if (!stop && !muted) desired = levels;

        for (std::size_t i = 0; i < pads.size(); ++i) {
            Pad& pad = pads[i];
            const std::uint16_t level = desired[i];
            if (stop) {
                // A stop writes 0 to a pad that had a write attempted, even when 0 is already
                // confirmed or a retry is pending.
                if (!pad.ever_sent) continue;
            } else if (level == pad.confirmed && !pad.failed) {
                continue;
            } else if (pad.failed && level == pad.last_sent && platform::steady_now_ns() < pad.retry_ns) {
                // The wait applies to repeating the failed level; a different level is tried at
                // once.
                continue;
            }
            pad.ever_sent = true;
            pad.last_sent = level;
            if (worker.m_setter(static_cast<std::uint32_t>(i), level)) {
                pad.confirmed = level;
                pad.failed = false;
            } else {
                pad.failed = true;
                pad.retry_ns = later_by(platform::steady_now_ns(), rumble_retry_ns);
            }
        }
        if (stop) return;
    }
}

MotorLevels motor_levels_of(const std::array<std::int32_t, 4>& devices, const std::array<std::uint16_t, 4>& levels) noexcept {
    // With devices {0, 0, -1, 2} and levels {100, 300, 50, 7} the motors become {300, 0, 7, 0}.
    MotorLevels motors{};
    for (std::size_t p = 0; p < devices.size(); ++p)
        if (devices[p] >= 0 && devices[p] < static_cast<std::int32_t>(xinput_pad_count))
            motors[static_cast<std::size_t>(devices[p])] = std::max(motors[static_cast<std::size_t>(devices[p])], levels[p]);
    return motors;
}

std::unique_ptr<RumbleWorker> start_rumble_worker(RumbleWorker::MotorSetter setter, RumbleWorker::WindowCheck check) {
    return std::make_unique<RumbleWorker>(std::move(setter), std::move(check));
}

bool is_rumble_window_active(platform::WindowHandle root) {
    return root != 0 && platform::is_window(root) && platform::foreground_window() == root &&
           !platform::window_property(root, settings_open_property).has_value();
}

bool set_xinput_motors(XInputLibrary& library, std::uint32_t pad, std::uint16_t level) {
    if (library.set_state == nullptr) return false;
    XInputVibration vibration{level, level};
    return library.set_state(pad, &vibration) == 0;
}

}  // namespace zvk::host
