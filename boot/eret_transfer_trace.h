#pragma once
// "eret-transfers.tsv": one line per guest ERET that moved the guest to another thread, inside a
// window of game updates, with the processor state the ERET established.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace zvk::boot::native::detail {

inline constexpr std::string_view eret_transfer_file_name = "eret-transfers.tsv";
inline constexpr std::uint64_t eret_transfer_window_limit = 1'000'000;
inline constexpr std::uint64_t eret_transfer_window_span = 17;
inline constexpr std::uint64_t eret_transfer_record_limit = 65'536;
inline constexpr std::uint32_t eret_opcode = 0x4200'0018;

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
    /// Takes one record. False refuses it: the trace has failed (for good) or was never opened.
    bool append(const EretTransferRecord& record);

    /// Opened, including after the window has closed.
    bool opened() const noexcept { return m_opened; }
    bool done() const noexcept { return m_done; }
    bool failed() const noexcept { return m_failed; }
    std::uint64_t records_written() const noexcept { return m_written; }

private:
    bool fail();
    bool write_line(std::string_view line);

    std::ofstream m_stream;
    std::uint64_t m_first = 0;
    std::uint64_t m_last = 0;
    std::uint64_t m_highest = 0;
    std::uint64_t m_written = 0;
    bool m_opened = false;
    bool m_done = false;
    bool m_failed = false;
};

}  // namespace zvk::boot::native::detail
