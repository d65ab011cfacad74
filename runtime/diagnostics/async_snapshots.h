#pragma once
// Small files rewritten again and again while other programs read them: sets of one to four
// whole files go to one of two slots, and one writer thread replaces each file atomically. A
// newer set for a slot replaces the one still waiting there, so only the latest state is
// written and memory stays bounded.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zvk::diagnostics {

/// One file of a set: full target path and the whole content, shared read-only with the
/// producer so that republishing the same content object costs nothing.
struct SnapshotFile {
    std::filesystem::path name;
    std::shared_ptr<const std::string> content;
};

class AsyncSnapshots {
public:
    class Sink {
    public:
        virtual ~Sink() = default;
        virtual bool write(const SnapshotFile& file) = 0;
    };

    /// Writes a temporary sibling (target + ".snapshot-<pid>.tmp"), flushes it to disk and moves
    /// it over the target: a reader sees the old or the new content, never a mix.
    class FileSink final : public Sink {
    public:
        bool write(const SnapshotFile& file) override;
    };

    static constexpr std::size_t slot_count = 2;
    static constexpr std::size_t max_files = 4;

    /// Starts the writer thread; a null sink means a FileSink.
    AsyncSnapshots(std::unique_ptr<Sink> sink, std::uint64_t max_bytes);
    ~AsyncSnapshots();
    AsyncSnapshots(const AsyncSnapshots&) = delete;
    AsyncSnapshots& operator=(const AsyncSnapshots&) = delete;

    /// Consumes the set. False for a slot other than 0 or 1, an empty set or one of more than
    /// four files, a file without name or content, more than max_bytes of content, or after stop.
    bool submit(int slot, std::vector<SnapshotFile> files);

    /// Waits until no set is pending or being written, or `timeout` passes; true when idle.
    bool drain(std::chrono::nanoseconds timeout);

    /// Writes the pending sets, joins the writer and refuses later submissions.
    void stop();

private:
    struct Slot {
        std::vector<SnapshotFile> set;
        bool pending = false;
    };

    void run_writer();
    void write_set(std::size_t slot, const std::vector<SnapshotFile>& set);

    std::unique_ptr<Sink> m_sink;
    std::uint64_t m_max_bytes;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::array<Slot, slot_count> m_slots;
    std::array<std::vector<SnapshotFile>, slot_count> m_last_written;  // writer thread only
    std::deque<std::size_t> m_pending_order;  // at most one entry per slot
    bool m_writing = false;
    bool m_stop = false;
    std::thread m_writer;  // last: it uses every member above
};

}  // namespace zvk::diagnostics
