#include "boot/eret_transfer_trace.h"

#include <cinttypes>
#include <cstdio>
#include <string>

namespace zvk::boot::native::detail {
namespace {

constexpr std::string_view header_tag = "zvk-native-eret-transfers-v1";
constexpr std::string_view column_names =
    "sequence\tinvocation\tpc\topcode\tfrom_thread\tto_thread\ttarget_pc\tstatus\tcount";
constexpr std::uint32_t status_exl_erl = 0x6;

bool word_aligned(std::uint32_t value) noexcept { return (value & 3u) == 0; }

}  // namespace

bool EretTransferTrace::open(const std::filesystem::path& path, std::uint64_t first, std::uint64_t last) {
    if (m_opened || first < 1 || first > last || last > eret_transfer_window_limit ||
        last - first > eret_transfer_window_span)
        return false;
    m_stream.open(path, std::ios::binary | std::ios::trunc);
    if (!m_stream) return false;
    std::string header(header_tag);
    header += '\t' + std::to_string(first) + '\t' + std::to_string(last) + '\n';
    header += column_names;
    for (int r = 0; r < 32; ++r) header += "\tr" + std::to_string(r);
    header += '\n';
    if (!write_line(header)) {
        m_stream.close();
        return false;
    }
    m_first = first;
    m_last = last;
    m_opened = true;
    return true;
}

bool EretTransferTrace::append(const EretTransferRecord& record) {
    if (!m_opened || m_failed) return false;
    if (m_done || record.invocation < m_first) return true;
    if (record.invocation < m_highest) return fail();
    m_highest = record.invocation;
    if (record.invocation > m_last) {
        if (!write_line("result\ttrue\t" + std::to_string(m_written) + "\n")) return fail();
        m_stream.close();
        m_done = true;
        return true;
    }
    if (m_written >= eret_transfer_record_limit || record.opcode != eret_opcode ||
        (record.status & status_exl_erl) != 0 || record.gpr[0] != 0 || record.to_thread == 0 ||
        !word_aligned(record.pc) || !word_aligned(record.from_thread) || !word_aligned(record.to_thread) ||
        !word_aligned(record.target_pc))
        return fail();
    // 20 + 20 + 7 x 11 + 32 x 19 characters and the separators fit in 1 KiB.
    char line[1024];
    int n = std::snprintf(line, sizeof line,
                          "%" PRIu64 "\t%" PRIu64 "\t0x%08" PRIx32 "\t0x%08" PRIx32 "\t0x%08" PRIx32 "\t0x%08" PRIx32
                          "\t0x%08" PRIx32 "\t0x%08" PRIx32 "\t0x%08" PRIx32,
                          m_written + 1, record.invocation, record.pc, record.opcode, record.from_thread,
                          record.to_thread, record.target_pc, record.status, record.count);
    for (const std::uint64_t value : record.gpr) {
        n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), "\t0x%016" PRIx64, value);
    }
    line[n++] = '\n';
    if (!write_line({line, static_cast<std::size_t>(n)})) return fail();
    ++m_written;
    return true;
}

bool EretTransferTrace::fail() {
    m_failed = true;
    if (m_stream.is_open()) m_stream.close();
    return false;
}

bool EretTransferTrace::write_line(std::string_view line) {
    m_stream.write(line.data(), static_cast<std::streamsize>(line.size()));
    m_stream.flush();
    return static_cast<bool>(m_stream);
}

}  // namespace zvk::boot::native::detail
