/*
 * Feeds guest ERET records to the probe's trace and owns the file they go to. One successful open
 * has to come before append, which copies each record into the probe's form and closes the file
 * once the trace finishes or refuses a record. The opened flag stays set after that, so an object
 * serves one window only.
 */
#include "boot/eret_transfer_trace.h"

#include <algorithm>
#include <utility>

namespace zvk::boot::native::detail {

namespace {

// The order matters: last - first is unsigned and would wrap if first were larger. The upper limit
// also keeps the 32-bit casts in open from losing bits.
bool window_valid(std::uint64_t first, std::uint64_t last) noexcept {
    return first >= 1 && first <= last && last <= eret_transfer_window_limit &&
           last - first <= eret_transfer_window_span;
}

}  // namespace

bool EretTransferTrace::open(const std::filesystem::path& path, std::uint64_t first, std::uint64_t last) {
    // The check comes before the file is created, because truncation would empty an existing file
    // even for a refused window.
    if (m_opened || !window_valid(first, last)) return false;
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    return open(std::move(stream), first, last);
}

bool EretTransferTrace::open(std::ofstream&& stream, std::uint64_t first, std::uint64_t last) {
    if (m_opened || !window_valid(first, last) || !stream.is_open() || !stream) return false;
    m_stream = std::move(stream);
    if (!m_trace.open(m_stream, static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last))) {
        m_stream.close();
        return false;
    }
    m_opened = true;
    return true;
}

bool EretTransferTrace::append(const EretTransferRecord& record) {
    if (!m_opened) return false;
    diagnostics::EretTransfer transfer;
    // Invocations past the window all end it alike; clamp them into the probe's 32-bit counter.
    transfer.invocation = static_cast<std::uint32_t>(std::min<std::uint64_t>(record.invocation, 0xFFFF'FFFFull));
    transfer.pc = record.pc;
    transfer.opcode = record.opcode;
    transfer.from_thread = record.from_thread;
    transfer.to_thread = record.to_thread;
    transfer.target_pc = record.target_pc;
    transfer.status = record.status;
    transfer.count = record.count;
    std::copy(std::begin(record.gpr), std::end(record.gpr), transfer.registers.begin());
    // Comparing the state before and after closes the file on the very record that finishes the
    // trace.
    const bool finished_before = m_trace.finished();
    const bool accepted = m_trace.append(transfer);
    if (!accepted || (m_trace.finished() && !finished_before)) m_stream.close();
    return accepted;
}

}  // namespace zvk::boot::native::detail
