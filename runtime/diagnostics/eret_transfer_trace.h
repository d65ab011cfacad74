#pragma once
// The ERET-transfer probe file ("eret-transfers.tsv"): one line per guest ERET that hands the
// processor to a thread, over the same window of updates as the device-event file.

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iosfwd>
#include <string_view>

namespace zvk::diagnostics {

inline constexpr std::uint32_t eret_word = 0x4200'0018;
inline constexpr std::string_view eret_transfer_file_name = "eret-transfers.tsv";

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
    EretTransferTrace() = default;
    EretTransferTrace(const EretTransferTrace&) = delete;
    EretTransferTrace& operator=(const EretTransferTrace&) = delete;

    /// Writes the two header lines for the update window first..last to `stream`, which is not
    /// owned. Refused when already opened, for a window outside 1 <= first <= last <= 1,000,000
    /// or wider than 17, and when the stream fails.
    bool open(std::ostream& stream, std::uint32_t first, std::uint32_t last);
    /// The same over the file the session already created, which the trace then keeps and closes
    /// once the window has closed, so the path has one handle only. Refused as above, and for a
    /// file that is not open.
    bool open(std::ofstream&& file, std::uint32_t first, std::uint32_t last);
    /// Creates (truncates) `path` and keeps it as above.
    bool open(const std::filesystem::path& path, std::uint32_t first, std::uint32_t last);
    /// Takes one record. False refuses it: the trace has failed (for good) or was never opened.
    bool append(const EretTransfer& transfer);

    bool is_open() const noexcept { return m_stream != nullptr; }
    /// Opened, including after the window has closed.
    bool opened() const noexcept { return m_stream != nullptr; }
    bool failed() const noexcept { return m_failed; }
    bool finished() const noexcept { return m_finished; }
    std::uint32_t record_count() const noexcept { return m_records; }
    /// The stream the records go to, null before `open`.
    std::ostream* stream() const noexcept { return m_stream; }

private:
    bool write(const EretTransfer& transfer);
    bool refuse() noexcept {
        m_failed = true;
        return false;
    }

    std::ofstream m_file;                // the session's file, when the trace keeps it
    std::ostream* m_stream = nullptr;
    std::uint32_t m_first = 0;
    std::uint32_t m_last = 0;
    std::uint32_t m_last_seen = 0;
    std::uint32_t m_records = 0;
    bool m_failed = false;
    bool m_finished = false;
};

}  // namespace zvk::diagnostics
