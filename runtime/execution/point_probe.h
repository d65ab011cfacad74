#pragma once
// The point probe: at each watched guest pc inside the focused window of game updates, one line
// with the guest registers and the watched guest words, for line-by-line comparison with a
// reference run.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "runtime/execution/execution_session.h"

namespace zvk::execution {

inline constexpr std::uint32_t point_probe_hit_budget = 4'096;

class PointProbe {
public:
    /// `first` and `last` are the focused updates (first 0: no window); `out` receives the lines
    /// and may be null, which fails the first hit.
    PointProbe(std::vector<std::uint32_t> pcs, std::vector<std::uint32_t> words, std::uint64_t first,
               std::uint64_t last, std::ostream* out);

    bool has_points() const noexcept { return !m_pcs.empty(); }
    bool is_point(std::uint32_t pc) const noexcept;
    /// The update in progress lies within one update of the focused window.
    bool in_window(std::uint64_t update) const noexcept;
    std::uint32_t hits() const noexcept { return m_hits; }

    /// The probe of one slow-path pass; traps on every refusal.
    void probe(ExecutionSession& session, const zadezo_context& ctx, std::uint32_t pc, std::uint32_t word);

private:
    std::vector<std::uint32_t> m_pcs;     // sorted
    std::vector<std::uint32_t> m_words;   // in column order
    std::uint64_t m_first;
    std::uint64_t m_last;
    std::ostream* m_out;
    std::uint32_t m_hits = 0;
    std::string m_line;
};

/// A word of guest RAM at a 4-aligned KSEG0 or KSEG1 address.
bool read_guest_ram_word(const CpuTimingState& state, std::uint32_t address, std::uint32_t& value) noexcept;

}  // namespace zvk::execution
