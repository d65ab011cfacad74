#pragma once
// The write watch of ten fixed words of the game's data in guest RAM, the first a model pointer:
// the first write that breaks one ends the process through the native fault record with the
// writer's native address. Two methods: the words' pages read-only in both RAM views (each write
// there steps once under the trap flag), or the processor's data-write breakpoints on four words.

#include <array>
#include <cstdint>
#include <string>

#include "runtime/execution/execution.h"

namespace zvk::diagnostics {

struct TrapSession;

/// RDRAM offsets of the watched words, in rule order.
inline constexpr std::array<std::uint32_t, 10> watched_word_offsets = {
    0xF5B0C, 0xAEF50, 0xAEF54, 0xAEF58, 0xAEF5C, 0xAEF60, 0xAEF64, 0xAEF68, 0xAEF6C, 0xAEF70};
/// The words the breakpoints watch (indices into the table above).
inline constexpr std::array<std::uint32_t, 4> breakpoint_words = {0, 1, 4, 9};
/// RDRAM offsets of the pages the page method protects: the two holding the words, in the RAM
/// view and in its mirror 512 MiB above.
inline constexpr std::array<std::uint32_t, 4> watched_page_offsets = {0xAE000, 0xF5000, 0x200AE000, 0x200F5000};
inline constexpr std::uint32_t watch_mirror_offset = 0x2000'0000;

/// Word 0: a KSEG0 RAM pointer that becomes neither 0 nor another one. The others: any change.
bool watch_rule_hit(std::size_t index, std::uint32_t old_value, std::uint32_t new_value) noexcept;

struct WriteWatchSetup {
    std::uint8_t* rdram = nullptr;         // host address of guest RAM's cached view
    std::string rdram_capture_path;        // ".watch-setup.txt" is appended
    const std::uint64_t* vi_retraces = nullptr;
    TrapSession* trap = nullptr;
    const execution::CpuTimingState* timing = nullptr;  // the last stamped guest PC for traps
    bool hardware = false;                 // else the page method
};

/// The session's watch: armed by the timing slow path, served by the fault dispatcher's
/// write-watch stage. One per process at a time.
class GuestMemoryWriteWatch final : public execution::WriteWatchArming {
public:
    explicit GuestMemoryWriteWatch(WriteWatchSetup setup);
    ~GuestMemoryWriteWatch() override;
    GuestMemoryWriteWatch(const GuestMemoryWriteWatch&) = delete;
    GuestMemoryWriteWatch& operator=(const GuestMemoryWriteWatch&) = delete;

    /// Takes the fault dispatcher's write-watch stage for this watch's method.
    bool install() noexcept;

    bool pages_armed() const noexcept override;
    bool arm_pages() noexcept override;
    bool debug_registers_armed_here() const noexcept override;
    /// Traps "debug-register-unavailable" itself when the system refuses breakpoints for another
    /// reason than all of them being taken; false means all are taken.
    bool arm_debug_registers() noexcept override;

    const WriteWatchSetup& setup() const noexcept { return m_setup; }

private:
    void append_setup_line(const std::string& line) const noexcept;

    WriteWatchSetup m_setup;
    bool m_pages_armed = false;
    bool m_installed = false;
};

}  // namespace zvk::diagnostics
