#pragma once
// The checks every host call passes after the first hooks of the chain: the diagnostic watch of a
// few guest words (which routine changed them), the pause request by which a guest thread parks
// itself for good, the stop after an unsupported device register access, and the call count.

#include <array>
#include <cstdint>

namespace zvk::guest_os {

struct DispatchCall;

inline constexpr std::uint32_t camera_matrix_source_word = 0x800F'AAF0;
inline constexpr std::uint32_t camera_view_state_word = 0x800F'AF7C;   // second word of the view state

struct WatchLogEntry {
    std::uint32_t address;
    std::uint32_t old_value;
    std::uint32_t new_value;
    std::uint32_t previous_dispatch;
    std::uint32_t dispatch_before_previous;
    std::uint32_t guest_address;     // of the host call that saw the change
    std::uint32_t ra;
};

struct ViewChange {
    std::uint32_t old_value;
    std::uint32_t new_value;
    std::uint32_t previous_dispatch;
    std::uint32_t dispatch_before_previous;
    std::uint32_t guest_address;
    std::uint32_t ra;
    std::array<std::uint32_t, 16> recent;   // oldest first, zero past the recorded ones
};

struct WatchWords {
    static constexpr std::size_t slots = 8;
    static constexpr std::size_t log_entries = 64;
    std::array<std::uint32_t, slots> addresses{camera_matrix_source_word, camera_view_state_word};   // 0: empty
    std::array<std::uint32_t, slots> last{};
    std::array<WatchLogEntry, log_entries> log{};
    std::uint64_t changes = 0;       // the next entry goes to changes & 63
    ViewChange view_change{};
};

/// Tests 12 to 15 of the chain. Returns only when the call goes on.
void run_per_call_checks(DispatchCall& call);

/// Test 12 alone: compares the watched words with their last values and logs the changes.
void check_watch_words(DispatchCall& call) noexcept;

}  // namespace zvk::guest_os
