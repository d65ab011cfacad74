/*
 * Keeps the latest set of files per slot and writes it on one thread. submit checks a set, stores
 * it in its slot and queues the slot number; run_writer takes the set out under the lock and
 * writes it with the lock released, so a slow disk does not hold up producers. m_mutex guards the
 * slots, the queue and both flags.
 */
#include "runtime/diagnostics/async_snapshots.h"

#include <string_view>
#include <utility>

#include "platform/file.h"
#include "platform/process.h"

namespace zvk::diagnostics {

bool AsyncSnapshots::FileSink::write(const SnapshotFile& file) {
    // The temporary lies beside its target, so the move stays within one folder, and the process
    // id keeps two processes from using the same temporary.
    std::filesystem::path temporary = file.name;
    temporary += ".snapshot-" + std::to_string(platform::current_process_id()) + ".tmp";
    std::string error;
    if (platform::write_file_synced(temporary, std::string_view(*file.content), error) &&
        platform::replace_file(temporary, file.name, error))
        return true;
    // A write that did not replace its target leaves no temporary behind.
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return false;
}

AsyncSnapshots::AsyncSnapshots(std::unique_ptr<Sink> sink, std::uint64_t max_bytes)
    : m_sink(sink ? std::move(sink) : std::make_unique<FileSink>()), m_max_bytes(max_bytes),
      m_writer(&AsyncSnapshots::run_writer, this) {}

AsyncSnapshots::~AsyncSnapshots() { stop(); }

bool AsyncSnapshots::submit(int slot, std::vector<SnapshotFile> files) {
    if (slot < 0 || static_cast<std::size_t>(slot) >= slot_count) return false;
    if (files.empty() || files.size() > max_files) return false;
    std::uint64_t total = 0;
    for (const SnapshotFile& file : files) {
        if (file.name.empty() || !file.content) return false;
        // total never exceeds m_max_bytes, so the subtraction cannot wrap, whereas adding the
        // sizes first could. With a limit of 10, a 6-byte file leaves 4 and a 5-byte one after it
        // is refused.
        if (file.content->size() > m_max_bytes - total) return false;
        total += file.content->size();
    }
    std::vector<SnapshotFile> replaced;  // freed outside the lock
    {
        std::lock_guard lock(m_mutex);
        if (m_stop) return false;
        Slot& target = m_slots[static_cast<std::size_t>(slot)];
        replaced = std::exchange(target.set, std::move(files));
        // A slot that is already queued keeps its place, so frequent replacement does not move it
        // behind the other slot.
        if (!target.pending) {
            target.pending = true;
            m_pending_order.push_back(static_cast<std::size_t>(slot));
        }
    }
    m_wake.notify_one();
    return true;
}

bool AsyncSnapshots::drain(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(m_mutex);
    // An empty queue is not enough: the writer removes the slot before it writes, and m_writing
    // covers that time.
    return m_idle.wait_for(lock, timeout, [&] { return m_pending_order.empty() && !m_writing; });
}

void AsyncSnapshots::stop() {
    // After the first join this returns at once, so the destructor may follow an explicit stop.
    if (!m_writer.joinable()) return;
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_writer.join();
}

void AsyncSnapshots::run_writer() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_stop || !m_pending_order.empty(); });
        // The wait ends with an empty queue only when m_stop is set, so pending sets are written
        // before the thread ends.
        if (m_pending_order.empty()) break;
        const std::size_t slot = m_pending_order.front();
        m_pending_order.pop_front();
        std::vector<SnapshotFile> set = std::move(m_slots[slot].set);
        m_slots[slot].set.clear();
        // Cleared before the write, so a submit that arrives during it queues the slot again.
        m_slots[slot].pending = false;
        m_writing = true;
        lock.unlock();
        write_set(slot, set);
        set.clear();
        lock.lock();
        m_writing = false;
        if (m_pending_order.empty()) m_idle.notify_all();
    }
    m_idle.notify_all();
}

void AsyncSnapshots::write_set(std::size_t slot, const std::vector<SnapshotFile>& set) {
    const std::vector<SnapshotFile>& last = m_last_written[slot];
    for (const SnapshotFile& file : set) {
        bool unchanged = false;
        for (const SnapshotFile& old : last) {
            // Compares content pointers, not bytes, so an equal string in a new object is written
            // again. The last set holds its strings alive, so a new string cannot get an old
            // address and pass for unchanged.
            if (old.name == file.name && old.content == file.content) unchanged = true;
        }
        if (unchanged) continue;
        bool written = false;
        try {
            written = m_sink->write(file);
        } catch (...) {
            written = false;
        }
        // An abandoned set leaves last_written alone, so the slot's next set is written whole.
        if (!written) return;
    }
    m_last_written[slot] = set;
}

}  // namespace zvk::diagnostics
