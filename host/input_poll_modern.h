#pragma once
// The input poll's records for the modern features: which players the features may drive, what
// an out-of-play player loses, and per port the scope actions, the scoped aim, the aim-toggle
// resets and the weapon shortcuts.

#include "host/input_session.h"

namespace zvk::host {

/// Which players the modern features may drive this poll.
struct ModernEligibility {
    bool base = false;
    bool eligible = false;
    bool aimable = false;
    bool companion = false;       // the companion join is on this port
    bool wants_capture = false;
    game::SidekickJoinState join{};
};
using PollEligibility = std::array<ModernEligibility, player_count>;

/// While input is suspended every player's scoped aim starts over; a player out of play loses
/// its scoped aim, one that may not aim its camera records, and the companion-join record holds
/// the join only for an eligible player whose port it is on while input is not suspended.
void clear_out_of_play_records(InputSession& state, const PollEligibility& eligibility);

/// What the port records pass of a poll.
struct PortRecordPoll {
    bool focus_hold = false;      // suspended by focus, no replay
    bool replaying = false;
    bool menu_choice = false;     // the pointer chose a menu item this poll
    std::uint64_t retrace = 0;
    std::uint64_t polls = 0;      // the controller polls served
};

/// Per port after port 0's final input is stored: the modern records of a port that went through
/// the modern path run (scoped aim, scope-action queue), others and a focus hold reset them with
/// the aim toggle; outside replay the device class and the pending weapon shortcut; port 0's
/// D-pad note for the weapon shortcuts; an eligible player's shortcut becomes its request.
void update_port_records(InputSession& state, const PollEligibility& eligibility, const PortRecordPoll& poll);

/// The device update's reset of a player: its scope actions, scoped aim and camera records start
/// over.
void reset_poll_player_records(InputSession& state, std::size_t player) noexcept;
/// The controls application's reset: the player's scope-action queue is emptied.
void reset_scope_actions(InputSession& state, std::size_t player) noexcept;

}  // namespace zvk::host
