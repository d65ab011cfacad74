#pragma once
// The rumble output: a thread that sets the XInput pads' motors to the levels the game thread
// hands over, only while the game window is in front with the launcher's settings closed. It
// writes only when a level changes, retries a failed write after 100 ms and silences the motors
// when hand-overs stop coming.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "host/internal/rumble_envelope.h"
#include "host/xinput_library.h"
#include "platform/window_messages.h"

namespace zvk::host {

inline constexpr std::int64_t rumble_wake_ns = 8'000'000;
inline constexpr std::int64_t rumble_hand_over_ns = 250'000'000;
inline constexpr std::int64_t rumble_retry_ns = 100'000'000;

using MotorLevels = std::array<std::uint16_t, xinput_pad_count>;

class RumbleWorker {
public:
    /// Sets pad 0..3's motors to a level; true on success.
    using MotorSetter = std::function<bool(std::uint32_t pad, std::uint16_t level)>;
    /// Whether the game window (its root) may rumble now.
    using WindowCheck = std::function<bool(platform::WindowHandle root)>;

    RumbleWorker(MotorSetter setter, WindowCheck check);
    /// Stops the thread first.
    ~RumbleWorker();
    RumbleWorker(const RumbleWorker&) = delete;
    RumbleWorker& operator=(const RumbleWorker&) = delete;

    /// New levels for the four pads, good for the next 250 ms.
    void hand_over(const MotorLevels& levels, platform::WindowHandle root);
    /// Sets every pad ever driven to 0 and joins the thread; joining from the thread itself raises
    /// the standard resource-deadlock error.
    void stop();

    friend void rumble_output_loop(RumbleWorker& worker);

private:
    /// Waits until a stop, a new hand-over or `deadline_ns`; the predicate at the end.
    bool wait_for_rumble_change(std::unique_lock<std::mutex>& lock, std::int64_t deadline_ns,
                                std::uint64_t seen);

    MotorSetter m_setter;
    WindowCheck m_check;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    MotorLevels m_levels{};
    platform::WindowHandle m_root = 0;
    std::int64_t m_deadline_ns = 0;
    std::uint64_t m_sequence = 0;
    bool m_stop = false;
    std::thread m_thread;
};

/// Each XInput pad at the largest level of the ports assigned to it; other devices drive nothing.
MotorLevels motor_levels_of(const std::array<std::int32_t, 4>& devices, const std::array<std::uint16_t, 4>& levels) noexcept;

/// The thread's body.
void rumble_output_loop(RumbleWorker& worker);

/// A running worker; the thread's start failure raises the standard system error.
std::unique_ptr<RumbleWorker> start_rumble_worker(RumbleWorker::MotorSetter setter, RumbleWorker::WindowCheck check);

/// The session's window check: `root` exists, is the foreground window and does not carry
/// "ZvkSettingsOpen".
bool is_rumble_window_active(platform::WindowHandle root);

/// Both motors of XInput pad `pad` at `level`; true when the set-state entry point answers 0.
bool set_xinput_motors(XInputLibrary& library, std::uint32_t pad, std::uint16_t level);

}  // namespace zvk::host
