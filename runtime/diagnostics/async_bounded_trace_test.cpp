/*
 * Tests the trace first through a sink in memory, then through real files in a temporary folder.
 * SinkLog is shared between the test and the writer thread under its own mutex. By holding the
 * writer inside open(), a test can queue several records and have them taken as one batch, which
 * makes limits, failures and drop counts predictable. Where the writer stops by itself, the test
 * polls accepting() before reading the outcome.
 */
#include "runtime/diagnostics/async_bounded_trace.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/test_support/test_support.h"

namespace zvk::diagnostics {
namespace {

using namespace std::chrono_literals;
using ::zvk::test_support::read_file;
using ::zvk::test_support::TempFolder;

/// What a memory sink received; outlives the sink, which the trace owns.
struct SinkLog {
    std::mutex mutex;
    std::condition_variable changed;
    // A test that sets this to false must call release() before the trace is closed or destroyed,
    // since close() joins a writer that would still be waiting in open().
    bool released = true;     // open() waits until released
    std::uint64_t existing = 0;
    // Writes are numbered from 0, so -1 never matches.
    int fail_write_at = -1;   // index of the write that fails
    // Counts attempts, including the one that fails.
    int writes = 0;
    int flushes = 0;
    std::string bytes;

    void release() {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
    }
    // Returns a copy made under the lock, as the writer may still be appending.
    std::string text() {
        std::lock_guard lock(mutex);
        return bytes;
    }
};

class MemorySink final : public AsyncBoundedTrace::Sink {
public:
    explicit MemorySink(SinkLog& log) : m_log(log) {}
    bool open(std::uint64_t& existing_bytes) override {
        std::unique_lock lock(m_log.mutex);
        // Until this returns the writer hasn't touched the queue, so whatever the test enqueues
        // stays there.
        m_log.changed.wait(lock, [&] { return m_log.released; });
        existing_bytes = m_log.existing;
        return true;
    }
    bool write(std::string_view record) override {
        std::lock_guard lock(m_log.mutex);
        // Compares the number before the increment: with fail_write_at 1 the first write succeeds
        // and the second fails.
        if (m_log.writes++ == m_log.fail_write_at) return false;
        m_log.bytes.append(record);
        return true;
    }
    bool flush() override {
        std::lock_guard lock(m_log.mutex);
        ++m_log.flushes;
        return true;
    }

private:
    SinkLog& m_log;
};

/// Waits until the writer has stopped taking records on its own.
bool wait_until_refusing(const AsyncBoundedTrace& trace) {
    for (int i = 0; i < 5000 && trace.accepting(); ++i) std::this_thread::sleep_for(1ms);
    return !trace.accepting();
}

TEST(AsyncBoundedTrace, StartRefusesNullSinkZeroBoundsAndASecondStart) {
    SinkLog log;
    // Declared after the log and so destroyed before it: the destructor joins the writer while the
    // log still exists.
    AsyncBoundedTrace trace;
    EXPECT_FALSE(trace.start(nullptr, 100, 100));
    EXPECT_FALSE(trace.start(std::make_unique<MemorySink>(log), 0, 100));
    EXPECT_FALSE(trace.start(std::make_unique<MemorySink>(log), 100, 0));
    EXPECT_FALSE(trace.enqueue("x\n", true));
    EXPECT_EQ(trace.dropped(), 0u);  // not started: refused without counting
    ASSERT_TRUE(trace.start(std::make_unique<MemorySink>(log), 100, 100));
    // Refused because the first writer is still joinable, whether or not it has work.
    EXPECT_FALSE(trace.start(std::make_unique<MemorySink>(log), 100, 100));
}

TEST(AsyncBoundedTrace, RefusalsAreCountedAndExactFreeSpaceIsAccepted) {
    SinkLog log;
    log.released = false;  // the writer takes nothing until the records are queued
    AsyncBoundedTrace trace;
    ASSERT_TRUE(trace.start(std::make_unique<MemorySink>(log), AsyncBoundedTrace::unbounded, 10));
    struct Case {
        std::string record;
        bool require_newline;
        bool accepted;
        std::uint64_t dropped_after;
    };
    // The rows build on one another: the queue holds what earlier rows left, and dropped_after is
    // the running total.
    const Case cases[] = {
        {"", false, false, 1},           // empty
        {"abc", true, false, 2},         // newline required
        {"abc\n", true, true, 2},        // 4 of 10 queued
        {"12345", false, true, 2},       // 9 of 10 queued
        {"xy", false, false, 3},         // one byte more than the free space
        {"z", false, true, 3},           // exactly the free space
        {"w", false, false, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trace.enqueue(c.record, c.require_newline), c.accepted) << c.record;
        EXPECT_EQ(trace.dropped(), c.dropped_after) << c.record;
    }
    log.release();
    trace.close();
    // 4 + 5 + 1 bytes fill the bound of 10 exactly. Records are joined as they are, with no
    // separator added.
    EXPECT_EQ(log.text(), "abc\n12345z");
    EXPECT_FALSE(trace.failed());
    EXPECT_FALSE(trace.enqueue("late", false));
    // The refusal after close() isn't counted, as the trace no longer accepts.
    EXPECT_EQ(trace.dropped(), 4u);
}

TEST(AsyncBoundedTrace, FileAlreadyAtLimitEndsWriterWithoutFailure) {
    SinkLog log;
    log.existing = 64;
    AsyncBoundedTrace trace;
    // The 64 bytes present already equal the limit, so the writer ends before taking a batch, and
    // written() shows the existing size.
    ASSERT_TRUE(trace.start(std::make_unique<MemorySink>(log), 64, 1000));
    ASSERT_TRUE(wait_until_refusing(trace));
    EXPECT_FALSE(trace.failed());
    EXPECT_FALSE(trace.enqueue("x\n", true));
    EXPECT_EQ(trace.dropped(), 0u);
    EXPECT_EQ(trace.written(), 64u);
}

TEST(AsyncBoundedTrace, RecordPastFileLimitDropsItAndTheRestOfItsBatch) {
    SinkLog log;
    log.existing = 2;
    log.released = false;
    AsyncBoundedTrace trace;
    ASSERT_TRUE(trace.start(std::make_unique<MemorySink>(log), 12, 1000));
    // Starting from 2 bytes, "aaaa" makes 6 and "bbbb" 10; "cccc" would need 14 of the 12 allowed.
    for (const char* record : {"aaaa", "bbbb", "cccc", "dd", "e"}) ASSERT_TRUE(trace.enqueue(record, false));
    log.release();
    // Succeeds although three records are lost, because dropped records count as settled.
    ASSERT_TRUE(trace.drain(10s));
    // Still needed after the drain: the writer settles the batch first and stops accepting a
    // moment later.
    ASSERT_TRUE(wait_until_refusing(trace));
    EXPECT_EQ(log.text(), "aaaabbbb");
    EXPECT_EQ(trace.written(), 10u);
    EXPECT_EQ(trace.dropped(), 3u);  // "cccc" did not fit; "dd" would have, but follows it
    EXPECT_FALSE(trace.failed());
    EXPECT_FALSE(trace.enqueue("f", false));
    EXPECT_EQ(trace.dropped(), 3u);
}

TEST(AsyncBoundedTrace, WriteFailureCountsTheUnwrittenRecordsAndStopsAccepting) {
    SinkLog log;
    log.released = false;
    // The second record, "2\n", is the one that fails.
    log.fail_write_at = 1;
    AsyncBoundedTrace trace;
    ASSERT_TRUE(trace.start(std::make_unique<MemorySink>(log), AsyncBoundedTrace::unbounded, 1000));
    for (const char* record : {"1\n", "2\n", "3\n", "4\n"}) ASSERT_TRUE(trace.enqueue(record, true));
    log.release();
    ASSERT_TRUE(wait_until_refusing(trace));
    EXPECT_TRUE(trace.failed());
    EXPECT_EQ(log.text(), "1\n");
    // The failed record and the two behind it; none of the three is tried again.
    EXPECT_EQ(trace.dropped(), 3u);
    EXPECT_FALSE(trace.enqueue("5\n", true));
}

TEST(AsyncBoundedTrace, DrainWritesAndFlushesWhileTheTraceRuns) {
    SinkLog log;
    AsyncBoundedTrace trace;
    ASSERT_TRUE(trace.start(std::make_unique<MemorySink>(log), AsyncBoundedTrace::unbounded, 1000));
    // The target is 0 accepted records, so this returns at once, even if the writer hasn't opened
    // the sink yet.
    EXPECT_TRUE(trace.drain(0ns));  // nothing queued
    ASSERT_TRUE(trace.enqueue("first\n", true));
    ASSERT_TRUE(trace.enqueue("second\n", true));
    // 13 bytes are far below a full batch, so the drain's flush request is what spares the 100 ms
    // wait.
    ASSERT_TRUE(trace.drain(10s));
    EXPECT_EQ(log.text(), "first\nsecond\n");
    {
        std::lock_guard lock(log.mutex);
        // At least one, not exactly one: a slow test thread could let the two records go out in
        // separate batches.
        EXPECT_GE(log.flushes, 1);
    }
    EXPECT_TRUE(trace.accepting());
    EXPECT_TRUE(trace.enqueue("third\n", true));
}

TEST(AsyncBoundedTrace, FileSinkCountsExistingBytesAndCloseWritesTheLastRecord) {
    test_support::TempFolder folder;
    const auto path = folder / "samples.csv";
    {
        std::ofstream(path, std::ios::binary) << "12345";
    }
    AsyncBoundedTrace trace;
    // 5 bytes exist and the 4 of "678\n" bring the file to 9, within the limit of 12.
    ASSERT_TRUE(trace.start_file(path, 12, 64));
    EXPECT_TRUE(trace.enqueue("678\n", true));
    trace.close();
    EXPECT_EQ(read_file(path), "12345678\n");
    EXPECT_EQ(trace.written(), 9u);

    // Reopened: counters start again; the file's 9 bytes leave room for 3 more.
    ASSERT_TRUE(trace.start_file(path, 12, 64));
    // Accepted although 4 bytes can't fit in the 3 left: enqueue() checks only the queue bound.
    // The writer finds the misfit, so the loss shows in dropped() after close().
    EXPECT_TRUE(trace.enqueue("abcd", false));
    trace.close();
    EXPECT_EQ(read_file(path), "12345678\n");
    EXPECT_EQ(trace.dropped(), 1u);
    EXPECT_FALSE(trace.failed());
}

TEST(AsyncBoundedTrace, FileSinkInMissingFolderFails) {
    test_support::TempFolder folder;
    AsyncBoundedTrace trace;
    // Starting succeeds because the file is opened on the writer thread. The stream doesn't create
    // missing folders, so that open fails.
    ASSERT_TRUE(trace.start_file(folder / "missing" / "samples.csv", AsyncBoundedTrace::unbounded, 64));
    ASSERT_TRUE(wait_until_refusing(trace));
    EXPECT_TRUE(trace.failed());
    EXPECT_FALSE(trace.enqueue("x\n", true));
}

TEST(AsyncBoundedTrace, ProducersOnManyThreadsLoseNothingUnderTheBound) {
    test_support::TempFolder folder;
    const auto path = folder / "movement-samples.csv";
    constexpr int producers = 4;
    constexpr int records_each = 2000;
    AsyncBoundedTrace trace;
    // 8000 records of at most 7 bytes make no more than 56,000 bytes, far below the 16 MiB queue
    // bound, so even a stalled writer causes no drop.
    ASSERT_TRUE(trace.start_file(path, AsyncBoundedTrace::unbounded, 1u << 24));
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&trace, p] {
            for (int i = 0; i < records_each; ++i) {
                EXPECT_TRUE(trace.enqueue(std::to_string(p) + "," + std::to_string(i) + "\n", true));
                // Four drains per producer, at 0, 500, 1000 and 1500, run while other producers
                // keep queueing.
                if (i % 500 == 0) trace.drain(10s);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    trace.close();
    EXPECT_EQ(trace.dropped(), 0u);
    const std::string text = read_file(path);
    // Each producer's records arrive whole and in its own order.
    std::vector<int> next(producers, 0);
    std::size_t lines = 0;
    for (std::size_t begin = 0; begin < text.size();) {
        const std::size_t end = text.find('\n', begin);
        // A missing newline would mean that the file ends in a torn record.
        ASSERT_NE(end, std::string::npos);
        const std::string line = text.substr(begin, end - begin);
        const std::size_t comma = line.find(',');
        ASSERT_NE(comma, std::string::npos) << line;
        const int p = std::stoi(line.substr(0, comma));
        // next[p] is the number expected from producer p. Lines of different producers may mix
        // freely, but a gap, repeat or swap within one producer fails here.
        EXPECT_EQ(std::stoi(line.substr(comma + 1)), next[static_cast<std::size_t>(p)]++);
        ++lines;
        begin = end + 1;
    }
    // Catches records missing from the end of a producer's run, which the order check can't see.
    EXPECT_EQ(lines, static_cast<std::size_t>(producers * records_each));
}

}  // namespace
}  // namespace zvk::diagnostics
