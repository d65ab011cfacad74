/*
 * Writes one tab-separated row per accepted ERET record between two header lines and a closing
 * result line. The path overload of open creates a file and passes it to the file overload, which
 * keeps it and passes it to the stream overload, where the header is written. Appending goes
 * through write(), which checks order, window and fields; append() then closes a kept file once
 * the trace finishes or fails. Both end states last for the life of the object.
 */
#include "runtime/diagnostics/eret_transfer_trace.h"

#include <cinttypes>
#include <cstdio>
#include <ostream>
#include <utility>

#include "runtime/diagnostics/device_event_trace.h"

namespace zvk::diagnostics {

namespace {

// Checking first <= last before subtracting keeps the unsigned difference from wrapping.
bool window_valid(std::uint32_t first, std::uint32_t last) noexcept {
    return first >= 1 && first <= last && last <= probe_invocation_limit && last - first <= probe_window_limit;
}

}  // namespace

// A refusal here marks the trace as failed, even when it was already open; the file overloads test
// the window first to avoid that.
bool EretTransferTrace::open(std::ostream& stream, std::uint32_t first, std::uint32_t last) {
    if (m_stream != nullptr || m_failed || !window_valid(first, last)) return refuse();
    m_stream = &stream;
    m_first = first;
    m_last = last;
    stream << "zvk-native-eret-transfers-v1\t" << first << '\t' << last
           << "\nsequence\tinvocation\tpc\topcode\tfrom_thread\tto_thread\ttarget_pc\tstatus\tcount";
    for (std::uint32_t i = 0; i < 32; ++i) stream << "\tr" << i;
    stream << '\n';
    stream.flush();
    if (!stream.good()) {
        // Cleared so that opened() reports false after a header that could not be written.
        m_stream = nullptr;
        return refuse();
    }
    return true;
}

bool EretTransferTrace::open(std::ofstream&& file, std::uint32_t first, std::uint32_t last) {
    // A refused window or file leaves the trace as it was, so the session may open it later.
    if (m_stream != nullptr || !window_valid(first, last) || !file.is_open() || !file) return false;
    // The file must be in its final place first, because the next call stores the address of
    // m_file in m_stream.
    m_file = std::move(file);
    if (!open(static_cast<std::ostream&>(m_file), first, last)) {
        m_file.close();
        return false;
    }
    return true;
}

bool EretTransferTrace::open(const std::filesystem::path& path, std::uint32_t first, std::uint32_t last) {
    // Tested before the stream is built, since building it truncates the file: a refused call must
    // leave existing contents alone.
    if (m_stream != nullptr || !window_valid(first, last)) return false;
    return open(std::ofstream(path, std::ios::binary | std::ios::trunc), first, last);
}

bool EretTransferTrace::append(const EretTransfer& t) {
    const bool finished_before = m_finished;
    const bool accepted = write(t);
    // A kept file is closed once its result line is written or the trace has failed.
    if (m_file.is_open() && (!accepted || (m_finished && !finished_before))) m_file.close();
    return accepted;
}

bool EretTransferTrace::write(const EretTransfer& t) {
    if (m_failed || m_stream == nullptr) return false;
    if (m_finished) return true;
    // Comes before the window test, so invocations must not go back even outside it: with window
    // 5..7, a 3 followed by a 2 fails the trace.
    if (t.invocation < m_last_seen) return refuse();
    m_last_seen = t.invocation;
    if (t.invocation > m_last) {
        *m_stream << "result\ttrue\t" << m_records << '\n';
        m_stream->flush();
        m_finished = m_stream->good();
        if (!m_finished) m_failed = true;
        return m_finished;
    }
    if (t.invocation < m_first) return true;
    // Status bits 1 and 2 are EXL and ERL, which must be clear. The addresses are ORed together so
    // one mask finds a low bit set in any of them.
    if (m_records >= probe_record_limit || t.opcode != eret_word || (t.status & 6u) != 0 || t.registers[0] != 0 ||
        t.to_thread == 0 || ((t.pc | t.from_thread | t.to_thread | t.target_pc) & 3u) != 0)
        return refuse();
    // Large enough for the longest row: 32 registers of 19 characters make 608, two decimals up to
    // 21, seven words 77 and the newline 1, or 707 of 768.
    char line[32 * 20 + 128];
    int n = std::snprintf(line, sizeof line, "%" PRIu32 "\t%" PRIu32, m_records + 1, t.invocation);
    for (const std::uint32_t v : {t.pc, t.opcode, t.from_thread, t.to_thread, t.target_pc, t.status, t.count})
        n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), "\t0x%08" PRIx32, v);
    for (const std::uint64_t r : t.registers)
        n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), "\t0x%016" PRIx64, r);
    // Replaces the terminator, so the row is written by length and not as a string.
    line[n++] = '\n';
    m_stream->write(line, n);
    m_stream->flush();
    ++m_records;
    if (!m_stream->good()) m_failed = true;
    return !m_failed;
}

}  // namespace zvk::diagnostics
