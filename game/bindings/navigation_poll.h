#pragma once
// The navigation mod's share of the game's controller poll: the user's takeover, the controller's
// pad as port 0's input while a command runs, and every sixth poll the dialogue and confirm
// command files. The command files are outside input, read through the caller's reader.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "game/bindings/navigation_state.h"

namespace zvk::game {

/// Port 0's input as the poll holds it.
struct NavigationPollPad {
    std::uint16_t buttons = 0;
    std::int8_t stick_x = 0;
    std::int8_t stick_y = 0;
    friend bool operator==(const NavigationPollPad&, const NavigationPollPad&) = default;
};

struct NavigationPollFacts {
    bool escape = false;            // Escape down in either key table or by the keyboard's own state
    bool replaying = false;         // an input replay runs
    std::uint64_t poll_count = 0;   // the polls before this one
    std::uint32_t level = 0;        // globals.currentLevel
    bool prompt_paused = false;     // a transition prompt is open while the game is paused
    std::int64_t now_ms = 0;        // the wall clock, ms since 1970
};

/// What the poll needs of the game and the live-output folder, asked only when needed.
struct NavigationPollSources {
    /// The dialogue snapshot taken again for the poll.
    std::function<DialogueSnapshot()> dialogue;
    /// A command file of the live-output folder by name, when it is a regular file of at most
    /// `navigation_poll_file_limit` bytes.
    std::function<std::optional<std::string>(std::string_view name)> read_file;
};

inline constexpr std::uint64_t navigation_poll_file_limit = 256;
inline constexpr std::uint64_t navigation_poll_file_period = 6;
inline constexpr std::int8_t navigation_choice_stick = 60;

/// One poll with the navigation mod on; `port0` is read and rewritten. True when the controller's
/// pad is port 0's input (the poll's automatic takeover).
bool run_navigation_poll(NavigationState& navigation, NavigationPollPad& port0, const NavigationPollFacts& facts,
                         const NavigationPollSources& sources);

}  // namespace zvk::game
