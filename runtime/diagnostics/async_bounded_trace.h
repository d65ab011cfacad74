#pragma once
// Whole text records handed from any thread to one writer thread of the trace's own. Producers
// never touch the file: they take the mutex long enough to move a string into the queue. A
// queue byte bound caps memory and a file byte limit caps the destination; every record that is
// refused or lost after acceptance is counted, never reported to the producer beyond `false`.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zvk::diagnostics {

class AsyncBoundedTrace {
public:
    /// Destination of the records; used only on the writer thread.
    class Sink {
    public:
        virtual ~Sink() = default;
        /// Prepares the destination and reports how many bytes it already holds.
        virtual bool open(std::uint64_t& existing_bytes) = 0;
        virtual bool write(std::string_view record) = 0;
        virtual bool flush() = 0;
    };

    /// Appends to a file; its present size counts against the file byte limit.
    class FileSink final : public Sink {
    public:
        explicit FileSink(std::filesystem::path path);
        bool open(std::uint64_t& existing_bytes) override;
        bool write(std::string_view record) override;
        bool flush() override;

    private:
        std::filesystem::path m_path;
        std::ofstream m_stream;
    };

    static constexpr std::uint64_t unbounded = ~std::uint64_t{0};
    /// A batch is written once this many bytes wait, or 100 ms after its first record.
    static constexpr std::uint64_t batch_bytes = 4096;
    static constexpr std::chrono::milliseconds batch_delay{100};
    /// Most storage kept for reuse between batches.
    static constexpr std::uint64_t spare_byte_limit = 1 << 20;

    AsyncBoundedTrace() = default;
    ~AsyncBoundedTrace();
    AsyncBoundedTrace(const AsyncBoundedTrace&) = delete;
    AsyncBoundedTrace& operator=(const AsyncBoundedTrace&) = delete;

    /// Starts the writer over `sink`. Refused while a writer thread exists (until `close`), for a
    /// null sink or a zero bound; the counters start again from zero.
    bool start(std::unique_ptr<Sink> sink, std::uint64_t file_byte_limit, std::uint64_t queue_byte_bound);
    bool start_file(const std::filesystem::path& path, std::uint64_t file_byte_limit, std::uint64_t queue_byte_bound);

    /// Queues one whole record. False when not accepting (not counted), or when the record is
    /// empty, lacks a required final newline or exceeds the free queue space (counted dropped).
    bool enqueue(std::string record, bool require_newline);

    /// Waits until every record accepted before the call is written (or counted dropped) and
    /// the sink flushed, or the writer has ended, or `timeout` passes. True when nothing accepted
    /// before the call is still waiting. Unlike `close`, the trace keeps running.
    bool drain(std::chrono::nanoseconds timeout);

    /// Stops accepting, lets the writer write everything queued, joins it and destroys the sink.
    /// Owner thread only, never the writer.
    void close();

    bool accepting() const noexcept { return m_accepting.load(std::memory_order_acquire); }
    bool failed() const noexcept { return m_failed.load(std::memory_order_acquire); }
    std::uint64_t dropped() const noexcept { return m_dropped.load(std::memory_order_acquire); }
    /// Bytes the destination holds: what it held at open plus every record written.
    std::uint64_t written() const noexcept { return m_written.load(std::memory_order_acquire); }

private:
    void run_writer();
    void write_batches();
    /// Writer side: refuse further records and count everything still queued as dropped.
    void stop_accepting();

    std::unique_ptr<Sink> m_sink;
    alignas(64) std::mutex m_mutex;
    alignas(64) std::condition_variable m_wake;  // queued record, flush request or close
    std::condition_variable m_settled;            // a batch was written, or the writer ended
    alignas(64) std::vector<std::string> m_queue;  // oldest first
    // Storage of written records, refilled by producers: the producer's own string is then freed
    // on its own thread, which keeps allocation thread-local on both sides.
    std::vector<std::string> m_spare;
    std::uint64_t m_queued_bytes = 0;
    std::uint64_t m_file_byte_limit = 0;
    std::uint64_t m_queue_byte_bound = 0;
    std::uint64_t m_accepted_records = 0;  // under m_mutex, since start
    std::uint64_t m_settled_records = 0;   // accepted records written or counted dropped
    bool m_stop = false;
    bool m_flush_requested = false;
    bool m_writer_done = false;
    std::atomic<bool> m_accepting{false};  // read by every producer, without the lock
    // Written by the writer thread: kept off the producers' cache line.
    alignas(64) std::atomic<bool> m_failed{false};
    std::atomic<std::uint64_t> m_dropped{0};
    std::atomic<std::uint64_t> m_written{0};
    std::thread m_writer;  // last: it uses every member above
};

}  // namespace zvk::diagnostics
