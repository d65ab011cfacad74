#pragma once
// "eret-transfers.tsv": one line per guest ERET that moved the guest to another thread, inside a
// window of game updates, with the processor state the ERET established.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "runtime/diagnostics/diagnostics.h"

namespace zvk::boot::native::detail {

inline constexpr std::string_view eret_transfer_file_name = "eret-transfers.tsv";
inline constexpr std::uint64_t eret_transfer_window_limit = diagnostics::probe_invocation_limit;
inline constexpr std::uint64_t eret_transfer_window_span = diagnostics::probe_window_limit;
inline constexpr std::uint32_t eret_opcode = diagnostics::eret_word;

struct EretTransferRecord {
    std::uint64_t invocation = 0;   // completed game updates + 1
    std::uint32_t pc = 0;
    std::uint32_t opcode = 0;
    std::uint32_t from_thread = 0;
    std::uint32_t to_thread = 0;
    std::uint32_t target_pc = 0;
    std::uint32_t status = 0;
    std::uint32_t count = 0;        // low 32 bits of the guest clock
    std::uint64_t gpr[32] = {};
};

class EretTransferTrace {
public:
    EretTransferTrace() = default;
    EretTransferTrace(const EretTransferTrace&) = delete;
    EretTransferTrace& operator=(const EretTransferTrace&) = delete;

    /// Creates the file with its two header lines for the update window first..last. Refused
    /// when already opened, for a window outside 1 <= first <= last <= 1,000,000 or wider than
    /// 17, and when the file cannot be written.
    bool open(const std::filesystem::path& path, std::uint64_t first, std::uint64_t last);
    /// The same over the file the session already created, which the trace then keeps, so the
    /// path has one handle only. Refused as above, and for a stream that is not open.
    bool open(std::ofstream&& stream, std::uint64_t first, std::uint64_t last);
    /// Takes one record. False refuses it: the trace has failed (for good) or was never opened.
    bool append(const EretTransferRecord& record);

    /// Opened, including after the window has closed.
    bool opened() const noexcept { return m_opened; }
    bool done() const noexcept { return m_trace.finished(); }
    bool failed() const noexcept { return m_trace.failed(); }
    std::uint64_t records_written() const noexcept { return m_trace.record_count(); }

private:
    // The file of the session; lines, window and record checks are the probe trace's.
    std::ofstream m_stream;
    diagnostics::EretTransferTrace m_trace;
    bool m_opened = false;
};

}  // namespace zvk::boot::native::detail
