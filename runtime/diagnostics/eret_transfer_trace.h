#pragma once
// The ERET-transfer probe file ("eret-transfers.tsv"): one line per guest ERET that hands the
// processor to a thread, over the same window of updates as the device-event file.

#include <array>
#include <cstdint>
#include <iosfwd>

namespace zvk::diagnostics {

inline constexpr std::uint32_t eret_word = 0x4200'0018;

struct EretTransfer {
    std::uint32_t invocation = 0;
    std::uint32_t pc = 0;
    std::uint32_t opcode = 0;
    std::uint32_t from_thread = 0;
    std::uint32_t to_thread = 0;
    std::uint32_t target_pc = 0;
    std::uint32_t status = 0;
    std::uint32_t count = 0;             // the guest COUNT clock
    std::array<std::uint64_t, 32> registers{};
};

class EretTransferTrace {
public:
    /// The stream is not owned.
    bool open(std::ostream& stream, std::uint32_t first, std::uint32_t last);
    bool append(const EretTransfer& transfer);

    bool is_open() const noexcept { return m_stream != nullptr; }
    bool failed() const noexcept { return m_failed; }
    bool finished() const noexcept { return m_finished; }
    std::uint32_t record_count() const noexcept { return m_records; }

private:
    bool refuse() noexcept {
        m_failed = true;
        return false;
    }

    std::ostream* m_stream = nullptr;
    std::uint32_t m_first = 0;
    std::uint32_t m_last = 0;
    std::uint32_t m_last_seen = 0;
    std::uint32_t m_records = 0;
    bool m_failed = false;
    bool m_finished = false;
};

}  // namespace zvk::diagnostics
