/*
 * Moves text records from producer threads through m_queue to one writer thread, which swaps out a
 * whole batch under the mutex and writes it to the sink without holding it. Emptied strings travel
 * back through m_spare for producers to refill. Each accepted record is later settled, as written
 * or dropped, and drain() waits by comparing the accepted and settled counts. start() must come
 * first, and close() must join the old writer before another start().
 */
#include "runtime/diagnostics/async_bounded_trace.h"

#include <algorithm>
#include <utility>

namespace zvk::diagnostics {

// Only stores the path; the file is opened later, on the writer thread.
AsyncBoundedTrace::FileSink::FileSink(std::filesystem::path path) : m_path(std::move(path)) {}

// The size is read before opening, because append mode creates a missing file. A size that can't
// be read, as for a new file, counts as 0.
bool AsyncBoundedTrace::FileSink::open(std::uint64_t& existing_bytes) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(m_path, error);
    existing_bytes = error ? 0 : static_cast<std::uint64_t>(size);
    m_stream.open(m_path, std::ios::out | std::ios::app | std::ios::binary);
    return m_stream.good();
}

bool AsyncBoundedTrace::FileSink::write(std::string_view record) {
    m_stream.write(record.data(), static_cast<std::streamsize>(record.size()));
    return m_stream.good();
}

// The stream buffers its writes, so a failure may show only here.
bool AsyncBoundedTrace::FileSink::flush() {
    m_stream.flush();
    return m_stream.good();
}

// Destroying a joinable std::thread ends the process, so the writer is joined first.
AsyncBoundedTrace::~AsyncBoundedTrace() { close(); }

// A writer that ended by itself is still joinable, so a restart needs close() even then. A refused
// call destroys the sink it was given.
bool AsyncBoundedTrace::start(std::unique_ptr<Sink> sink, std::uint64_t file_byte_limit,
                              std::uint64_t queue_byte_bound) {
    if (m_writer.joinable() || !sink || file_byte_limit == 0 || queue_byte_bound == 0) return false;
    m_sink = std::move(sink);
    {
        std::lock_guard lock(m_mutex);
        m_queue.clear();
        m_queued_bytes = 0;
        m_spare.clear();
        m_file_byte_limit = file_byte_limit;
        m_queue_byte_bound = queue_byte_bound;
        m_accepted_records = 0;
        m_settled_records = 0;
        m_stop = false;
        m_flush_requested = false;
        m_writer_done = false;
    }
    // A reopened trace reports only its own failures and losses.
    m_failed.store(false);
    m_dropped.store(0);
    m_written.store(0);
    // Set before the thread exists. Set afterwards, it could overwrite the false stored by a
    // writer that had already failed to open its sink.
    m_accepting.store(true);
    try {
        m_writer = std::thread(&AsyncBoundedTrace::run_writer, this);
    } catch (...) {
        m_accepting.store(false);
        m_failed.store(true);
        std::lock_guard lock(m_mutex);
        // With no writer to settle anything, this lets drain() return at once.
        m_writer_done = true;
        return false;
    }
    return true;
}

// True means only that the writer runs; a file that can't be opened shows up later through
// failed().
bool AsyncBoundedTrace::start_file(const std::filesystem::path& path, std::uint64_t file_byte_limit,
                                   std::uint64_t queue_byte_bound) {
    std::unique_ptr<Sink> sink;
    try {
        sink = std::make_unique<FileSink>(path);
    } catch (...) {
        m_failed.store(true);
        return false;
    }
    return start(std::move(sink), file_byte_limit, queue_byte_bound);
}

bool AsyncBoundedTrace::enqueue(std::string record, bool require_newline) {
    if (!m_accepting.load(std::memory_order_acquire)) return false;
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        // Checked again under the mutex, where close() and stop_accepting() clear the flag, so no
        // record can slip in after the writer's last swap.
        if (!m_accepting.load(std::memory_order_relaxed)) return false;
        // Queued bytes never exceed the bound, so the subtraction can't wrap, while a sum could
        // with a huge bound. With 9 of 10 bytes queued, "z" fits and "xy" is dropped.
        if (record.empty() || (require_newline && record.back() != '\n') ||
            record.size() > m_queue_byte_bound - m_queued_bytes) {
            m_dropped.fetch_add(1);
            return false;
        }
        const std::uint64_t before = m_queued_bytes;
        m_queued_bytes += record.size();
        // Only the last spare is tried, which keeps the time under the lock short. It has the
        // capacity, so the copy allocates nothing.
        if (!m_spare.empty() && m_spare.back().capacity() >= record.size()) {
            std::string& storage = m_spare.back();
            storage.assign(record);
            m_queue.push_back(std::move(storage));
            m_spare.pop_back();
        } else {
            m_queue.push_back(std::move(record));
        }
        ++m_accepted_records;
        // The writer waits either for a first record or for a full batch; only those changes
        // can end its wait, so other records skip the wake-up.
        wake = before == 0 || (before < batch_bytes && m_queued_bytes >= batch_bytes);
    }
    if (wake) m_wake.notify_one();
    return true;
}

bool AsyncBoundedTrace::drain(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(m_mutex);
    // A snapshot, so records queued later by other threads don't prolong the wait.
    const std::uint64_t target = m_accepted_records;
    const auto done = [&] { return m_writer_done || m_settled_records >= target; };
    if (done()) return true;
    // Cuts short the writer's wait for a fuller batch.
    m_flush_requested = true;
    m_wake.notify_one();
    return m_settled.wait_for(lock, timeout, done);
}

// The sink goes only after the join, since the writer uses it to the end. A second call finds
// nothing to join and returns.
void AsyncBoundedTrace::close() {
    if (!m_writer.joinable()) return;
    {
        std::lock_guard lock(m_mutex);
        m_accepting.store(false);
        m_stop = true;
    }
    m_wake.notify_one();
    m_writer.join();
    m_sink.reset();
}

void AsyncBoundedTrace::stop_accepting() {
    {
        std::lock_guard lock(m_mutex);
        m_accepting.store(false);
        m_dropped.fetch_add(m_queue.size());
        // Dropped records count as settled, or a drain() waiting for them would run to its
        // timeout.
        m_settled_records += m_queue.size();
        m_queue.clear();
        m_queued_bytes = 0;
    }
    m_settled.notify_all();
}

// An exception leaving a thread function ends the process, so it becomes a failure here.
// m_writer_done is set on every path and releases waiting drains.
void AsyncBoundedTrace::run_writer() {
    try {
        write_batches();
    } catch (...) {
        m_failed.store(true);
        stop_accepting();
    }
    {
        std::lock_guard lock(m_mutex);
        m_writer_done = true;
    }
    m_settled.notify_all();
}

void AsyncBoundedTrace::write_batches() {
    std::uint64_t existing = 0;
    if (!m_sink->open(existing)) {
        m_failed.store(true);
        stop_accepting();
        return;
    }
    m_written.store(existing);
    // Ending here also keeps held at or below the limit, which the subtraction in the loop relies
    // on.
    if (existing >= m_file_byte_limit) {
        stop_accepting();
        return;
    }

    std::vector<std::string> batch;     // keeps its storage from batch to batch
    std::vector<std::string> recycled;  // cleared records of the last batch, for m_spare
    std::uint64_t recycled_bytes = 0;
    std::uint64_t unsettled = 0;        // records of the last batch not yet reported settled
    const std::uint64_t spare_limit = std::min(spare_byte_limit, m_queue_byte_bound);
    // Reports the last batch and hands its storage over; runs under m_mutex.
    const auto settle = [&] {
        m_settled_records += unsettled;
        unsettled = 0;
        // Swaps only for a larger set; whichever set is left in recycled is freed after the lock
        // is released.
        if (recycled.size() > m_spare.size()) m_spare.swap(recycled);
        m_settled.notify_all();
    };
    for (;;) {
        bool stop_seen = false;
        {
            std::unique_lock lock(m_mutex);
            // Settles the previous batch, already flushed, under the lock the wait needs anyway.
            settle();
            m_wake.wait(lock, [&] { return m_stop || !m_queue.empty(); });
            const auto now = std::chrono::steady_clock::now();
            const auto deadline = now > std::chrono::steady_clock::time_point::max() - batch_delay
                                      ? std::chrono::steady_clock::time_point::max()
                                      : now + batch_delay;
            m_wake.wait_until(lock, deadline,
                              [&] { return m_stop || m_flush_requested || m_queued_bytes >= batch_bytes; });
            // batch is empty here, so the queue gets back an empty vector with its old capacity.
            batch.swap(m_queue);
            m_queued_bytes = 0;
            m_flush_requested = false;
            // Read under the same lock as the swap: close() clears m_accepting together with
            // m_stop, so a batch taken with stop seen is the last.
            stop_seen = m_stop;
        }
        recycled.clear();  // storage the producers did not need; freed outside the lock
        recycled_bytes = 0;

        unsettled = batch.size();
        std::uint64_t lost = 0;
        bool limit_reached = false;
        bool write_failed = false;
        std::uint64_t held = m_written.load(std::memory_order_relaxed);
        for (const std::string& record : batch) {
            if (limit_reached || write_failed) {
                ++lost;
                continue;
            }
            // Once one record doesn't fit, smaller ones after it are dropped too, so the file
            // holds an unbroken run of records.
            if (record.size() > m_file_byte_limit - held) {
                limit_reached = true;
                ++lost;
                continue;
            }
            if (!m_sink->write(record)) {
                // The failed record and the rest of the batch never reach the file.
                write_failed = true;
                ++lost;
                continue;
            }
            held += record.size();
        }
        m_written.store(held);  // once per batch: producers read the flags beside it
        if (lost != 0) m_dropped.fetch_add(lost);
        // Still flushes after the limit is hit, for the records that did fit. The batch is empty
        // when close() finds nothing queued.
        const bool flushed = write_failed || batch.empty() || m_sink->flush();
        for (std::string& record : batch) {
            // Counts capacity, not length. Strings from the first misfit on are freed by
            // batch.clear().
            if (record.capacity() > spare_limit - recycled_bytes) break;
            recycled_bytes += record.capacity();
            record.clear();
            recycled.push_back(std::move(record));
        }
        batch.clear();

        const bool limit = limit_reached || held >= m_file_byte_limit;
        if (write_failed || !flushed || limit || stop_seen) {
            {
                std::lock_guard lock(m_mutex);
                settle();
            }
            // Stored before accepting turns false, so a thread that sees the refusal also sees the
            // failure.
            if (write_failed || !flushed) m_failed.store(true);
            if (write_failed || !flushed || limit) stop_accepting();
            return;
        }
    }
}

}  // namespace zvk::diagnostics
