#pragma once
// The replayed input of one poll: by retrace count, by poll, by recorded time (the recording's
// retrace counts merged by the recorded-input cursor), or by gameplay time, which counts from the
// first poll under player control (the landmark: the first entry of pointer kind 3) so that a
// recording made after a load of a different length still lines up.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "host/extended_port_input.h"
#include "host/input_script.h"
#include "host/recorded_input_cursor.h"

namespace zvk::diagnostics {
struct TrapSession;
class GameplayTrace;
}  // namespace zvk::diagnostics

namespace zvk::host {

/// Recorded and gameplay time both replay by poll; the start-up settings ensure it.
struct ReplayMode {
    bool by_poll = false;
    bool recorded_time = false;
    bool gameplay_time = false;
};

/// What the landmark poll asks of the game.
class GameplayLandmarkProbe {
public:
    virtual ~GameplayLandmarkProbe() = default;
    /// The tracked player actor is unlocked and no static camera runs.
    virtual bool under_player_control() = 0;
    virtual std::uint32_t player_actor() = 0;
    virtual std::uint32_t current_level() = 0;
};

/// The index of the first entry of pointer kind 3, which gameplay time starts from.
std::optional<std::size_t> gameplay_landmark_index(std::span<const InputScriptEntry> entries) noexcept;

struct ReplaySource {
    bool active = false;                         // an input replay runs, also of an empty script
    std::span<const InputScriptEntry> entries;   // the session's loaded script
    ReplayMode mode;
    std::size_t landmark_index = 0;
    bool landmark_reached = false;
    std::uint64_t landmark_base = 0;             // retrace count at the landmark poll
    RecordedInputCursor cursor;
    /// The poll count at the native clock boundary, once it has happened.
    std::optional<std::uint64_t> boundary_poll;
};

/// Operations of the trap category "recorded-input".
namespace replay_failure {
inline constexpr std::string_view landmark_mismatch = "gameplay-landmark-mismatch";
inline constexpr std::string_view gameplay_time_overflow = "gameplay-time-overflow";
inline constexpr std::string_view unrepresentable_gameplay_poll = "unrepresentable-gameplay-poll";
inline constexpr std::string_view unrepresentable_poll = "unrepresentable-poll";
}  // namespace replay_failure

struct ReplayStep {
    ExtendedPortInput input = neutral_port_input();
    std::string_view failure;        // a `replay_failure` operation; empty when the poll has its input
    bool landmark_now = false;       // this poll reached the landmark
};

/// The replay source of one poll, before its counter grows.
ReplayStep replay_source_step(ReplaySource& source, std::uint64_t poll, std::uint64_t retrace,
                              GameplayLandmarkProbe& probe) noexcept;

/// The same, recording "replay-landmark" in `trace` (when given) at the landmark and ending the
/// session through the trap, category "recorded-input", when the replay cannot be followed.
ExtendedPortInput replay_port_input(ReplaySource& source, std::uint64_t poll, std::uint64_t retrace,
                                    GameplayLandmarkProbe& probe, diagnostics::TrapSession& trap,
                                    diagnostics::GameplayTrace* trace) noexcept;

}  // namespace zvk::host
