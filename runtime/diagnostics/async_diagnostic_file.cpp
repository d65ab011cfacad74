/*
 * Turns stream output into records for a writer thread. Characters collect in the put area of
 * Buffer; when it is full or the stream is flushed, sync copies them into a string and enqueues it
 * on the trace, which passes records to the sink on its own thread. A sink failure therefore
 * reaches the stream only at a later sync, whose -1 sets badbit.
 */
#include "runtime/diagnostics/async_diagnostic_file.h"

#include <fstream>
#include <memory>
#include <string>
#include <utility>

namespace zvk::diagnostics {

/// The file, opened on the writer thread with the mode given to `open`; never bounded.
class AsyncDiagnosticFile::Sink final : public AsyncBoundedTrace::Sink {
public:
    Sink(std::filesystem::path path, std::ios::openmode mode) : m_path(std::move(path)), m_mode(mode) {}
    bool open(std::uint64_t& existing_bytes) override {
        existing_bytes = 0;
        m_stream.open(m_path, m_mode | std::ios::out);
        return m_stream.good();
    }
    bool write(std::string_view record) override {
        m_stream.write(record.data(), static_cast<std::streamsize>(record.size()));
        return m_stream.good();
    }
    bool flush() override {
        m_stream.flush();
        return m_stream.good();
    }

private:
    std::filesystem::path m_path;
    std::ios::openmode m_mode;
    std::ofstream m_stream;
};

AsyncDiagnosticFile::Buffer::Buffer(AsyncBoundedTrace& trace) : m_trace(trace) { reset(); }

void AsyncDiagnosticFile::Buffer::reset() { setp(m_area.data(), m_area.data() + m_area.size()); }

int AsyncDiagnosticFile::Buffer::sync() {
    // An empty put area queues no record but still reports earlier loss, so a flush with nothing
    // to write can fail.
    if (pptr() == pbase()) return m_trace.failed() || m_trace.dropped() != 0 ? -1 : 0;
    std::string chunk(pbase(), pptr());
    // Emptied before the enqueue, so a refused chunk is not sent again by the next sync.
    reset();
    return m_trace.enqueue(std::move(chunk), false) ? 0 : -1;
}

AsyncDiagnosticFile::Buffer::int_type AsyncDiagnosticFile::Buffer::overflow(int_type c) {
    // A successful sync leaves the area empty, so there is room for c below.
    if (sync() == -1) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

// The base is built before m_buffer exists, so it starts with a null buffer; rdbuf attaches the
// real one and clears the badbit that null set.
AsyncDiagnosticFile::AsyncDiagnosticFile() : std::ostream(nullptr), m_buffer(m_trace) { rdbuf(&m_buffer); }

AsyncDiagnosticFile::~AsyncDiagnosticFile() { close(); }

void AsyncDiagnosticFile::open(const std::filesystem::path& path, std::ios::openmode mode) {
    if (m_open) {
        setstate(std::ios::failbit);
        return;
    }
    open(std::make_unique<Sink>(path, mode));
}

void AsyncDiagnosticFile::open(std::unique_ptr<AsyncBoundedTrace::Sink> sink) {
    if (m_open) {
        setstate(std::ios::failbit);
        return;
    }
    m_buffer.reset();  // output written while closed never reaches the new file
    if (m_trace.start(std::move(sink), AsyncBoundedTrace::unbounded, queue_byte_bound)) {
        m_open = true;
        // Drops error bits left from an earlier run or a refused open.
        clear();
    } else {
        setstate(std::ios::failbit);
    }
}

void AsyncDiagnosticFile::close() {
    if (!m_open) return;
    // Goes straight to the buffer: flush() may do nothing while failbit is set, for instance after
    // a refused second open, and the last bytes would be lost.
    m_buffer.pubsync();
    m_trace.close();
    m_open = false;
}

bool AsyncDiagnosticFile::healthy() const {
    return m_open && !m_trace.failed() && m_trace.dropped() == 0 && good();
}

void AsyncDiagnosticFile::flush_for_trap() noexcept {
    if (!m_open) return;
    try {
        flush();
    } catch (...) {
        // A stream with exceptions enabled still gets its queue drained.
    }
    m_trace.drain(trap_drain_timeout);
}

}  // namespace zvk::diagnostics
