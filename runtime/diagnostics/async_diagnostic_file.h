#pragma once
// A diagnostic text file written with ordinary stream output while the file I/O happens on a
// writer thread: every full 4,096-byte put area and every flush becomes one record of an
// embedded AsyncBoundedTrace, so the file's bytes are exactly the stream's output.

#include <array>
#include <chrono>
#include <filesystem>
#include <ios>
#include <memory>
#include <ostream>
#include <streambuf>

#include "runtime/diagnostics/async_bounded_trace.h"
#include "runtime/diagnostics/fail_closed_trap.h"

namespace zvk::diagnostics {

class AsyncDiagnosticFile final : public std::ostream, public diagnostics::TrapSink {
public:
    static constexpr std::size_t buffer_bytes = 4096;
    static constexpr std::uint64_t queue_byte_bound = 4 * 1024 * 1024;
    /// How long a trap waits for the writer to empty the queue.
    static constexpr std::chrono::seconds trap_drain_timeout{5};

    AsyncDiagnosticFile();
    ~AsyncDiagnosticFile() override;
    AsyncDiagnosticFile(const AsyncDiagnosticFile&) = delete;
    AsyncDiagnosticFile& operator=(const AsyncDiagnosticFile&) = delete;

    /// Starts the writer; the file itself is opened by the writer thread, so an unopenable path
    /// shows up later through `healthy`. Sets failbit when already open or the writer cannot start.
    void open(const std::filesystem::path& path, std::ios::openmode mode);
    /// The same over another destination.
    void open(std::unique_ptr<AsyncBoundedTrace::Sink> sink);
    /// Hands the buffered bytes over, lets the writer write everything and joins it.
    void close();
    bool is_open() const noexcept { return m_open; }
    /// Open, nothing failed or dropped, and the stream state good.
    bool healthy() const;
    /// Records refused or lost so far; whether the writer failed (both kept after `close`).
    std::uint64_t dropped() const noexcept { return m_trace.dropped(); }
    bool writer_failed() const noexcept { return m_trace.failed(); }

    /// Flushes the stream and waits, at most `trap_drain_timeout`, until everything queued is in
    /// the file. The file stays open.
    void flush_for_trap() noexcept override;

private:
    class Buffer final : public std::streambuf {
    public:
        explicit Buffer(AsyncBoundedTrace& trace);
        /// Starts a fresh, empty put area.
        void reset();

    protected:
        int_type overflow(int_type c) override;
        int sync() override;

    private:
        AsyncBoundedTrace& m_trace;
        std::array<char, buffer_bytes> m_area{};
    };

    class Sink;

    AsyncBoundedTrace m_trace;  // before m_buffer, which refers to it
    Buffer m_buffer;
    bool m_open = false;
};

}  // namespace zvk::diagnostics
