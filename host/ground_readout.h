#pragma once
// Late controller sampling (the ground readout): between the game's start of a controller read
// and its fetch of the answers, the pads are read again as late as the frame pacing allows and
// their answers in the game's controller block are replaced, so that a frame's input is as fresh
// as its presentation permits.

#include <array>
#include <cstdint>
#include <memory>

#include "host/input_session.h"
#include "platform/timer.h"
#include "runtime/console/console.h"

namespace zvk::host {

/// The frame pacing's side of the readout: the published read deadline (steady-clock
/// microseconds, 0 none) and the moment the devices were sampled, which the pacing takes only
/// while it asks for one.
class ReadPacing {
public:
    virtual std::uint64_t read_deadline_us() const noexcept = 0;
    virtual void devices_sampled(std::uint64_t now_us) = 0;

protected:
    ~ReadPacing() = default;
};

/// One port's late sample: the device read (-1 none) and the buttons it gave.
struct GroundReadoutRow {
    std::int32_t device = -1;
    std::uint16_t buttons = 0;
    bool operator==(const GroundReadoutRow&) const = default;
};
using GroundReadoutRows = std::array<GroundReadoutRow, player_count>;

/// The clock and the two ways of waiting; tests set their own.
struct GroundReadoutWait {
    std::int64_t (*now_ns)() noexcept = &platform::steady_now_ns;
    /// False: the high-resolution timer is taken as unavailable and the wait sleeps instead.
    bool timer_allowed = true;
    void (*sleep_ms)(std::uint32_t ms) = nullptr;   // null: the thread sleeps
};

/// Whether the game is in the play state the readout runs in; the session's own rule by default.
using GroundReadoutGate = bool (*)(InputSession& state);

struct GroundReadout {
    bool window_open = false;
    std::uint64_t opened_at_retrace = 0;
    std::uint64_t opened_for_exchange = 0;
    /// The SI exchange count as the read started, to tell whether the start ran an exchange.
    std::uint64_t exchanges_before = 0;
    GroundReadoutRows rows{};
    /// Per device, the buttons its last late sample gave.
    std::array<std::uint16_t, device_slot_count> last_sample{};
    /// Made at the first wait that needs it; `timer_tried` keeps a failed make from repeating.
    std::unique_ptr<platform::AbsoluteTimer> wait_timer;
    bool timer_tried = false;

    // ---- What it works with, set once at set-up ----------------------------------------------
    console::SiDevice* si = nullptr;          // null: no SI model, no readout
    ReadPacing* pacing = nullptr;             // null: no deadline, no wait
    GroundReadoutGate gate = nullptr;         // null: `ground_readout_play_state`
    GroundReadoutWait wait;
};

/// The session's play state as the readout needs it: interactive play with no menu, pause, probe,
/// takeover or navigation mod.
bool ground_readout_play_state(InputSession& state);

/// Before the game's osContStartReadData: any open window closes and the rows read no device.
void close_ground_readout_window(GroundReadout& readout);

/// After it: the window opens when the read started (the routine returned 0 and ran an SI
/// exchange) in the play state, with a pad to sample or a by-poll replay; otherwise the rows,
/// without a device, are flushed.
void update_ground_readout_window(InputSession& state, GroundReadout& readout, bool returned_zero);

/// Before the game's osContGetReadData: waits for the read deadline, samples the pads again and
/// patches their answers into the controller block the game has not touched since.
void run_ground_readout(InputSession& state, GroundReadout& readout);

/// Writes the poll's pending input-record line, if one is pending (the rows stay in `readout`).
void flush_ground_readout_row(InputSession& state, GroundReadout& readout);

/// Waits until `deadline_us` of the readout's clock, at most one second: the high-resolution
/// timer, else sleeps of whole milliseconds (at most a day each). Answers the time after the wait.
std::uint64_t wait_for_read_deadline(GroundReadout& readout, std::uint64_t deadline_us);

}  // namespace zvk::host
