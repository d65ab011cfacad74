/*
 * Tests which records a sink receives, when a writer failure shows in the stream state, and what
 * real files hold after close, reopen or a trap flush. RecordingSink stands in for the file and
 * copies each record into a Records object, which the test and the writer thread share under a
 * mutex. Those tests declare Records before the stream, so it outlives the writer that close
 * joins.
 */
#include "runtime/diagnostics/async_diagnostic_file.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "tools/test_support/test_support.h"

namespace zvk::diagnostics {
namespace {

using namespace std::chrono_literals;
using ::zvk::test_support::read_file;
using ::zvk::test_support::TempFolder;

struct Records {
    std::mutex mutex;
    std::vector<std::string> written;
    // Set before open starts the writer, because the test changes it without taking the lock.
    bool fail_writes = false;

    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return written;
    }
};

class RecordingSink final : public AsyncBoundedTrace::Sink {
public:
    explicit RecordingSink(Records& records) : m_records(records) {}
    bool open(std::uint64_t& existing_bytes) override {
        existing_bytes = 0;
        return true;
    }
    bool write(std::string_view record) override {
        std::lock_guard lock(m_records.mutex);
        if (m_records.fail_writes) return false;
        m_records.written.emplace_back(record);
        return true;
    }
    bool flush() override { return true; }

private:
    Records& m_records;
};

// Polls, since the writer fails at no fixed moment. After 5000 sleeps of at least 1 ms it gives
// up, and the last call of healthy then makes the result false.
bool wait_until_unhealthy(const AsyncDiagnosticFile& file) {
    for (int i = 0; i < 5000 && file.healthy(); ++i) std::this_thread::sleep_for(1ms);
    return !file.healthy();
}

// The period of 26 does not divide 4096, so chunks start at different letters: the second at 'o',
// the third at 'c'. Swapped or repeated chunks would not compare equal.
std::string pattern(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
    return text;
}

TEST(AsyncDiagnosticFile, OutputIsHandedOverInChunksOfAtMost4096Bytes) {
    Records records;
    AsyncDiagnosticFile file;
    file.open(std::make_unique<RecordingSink>(records));
    ASSERT_TRUE(file.good());
    const std::string text = pattern(10'000);
    // The split at 5,000 bytes must not show in the records, since only a full area or a sync ends
    // one: 10,000 bytes become 4096 + 4096 + 1808.
    file.write(text.data(), 5'000);
    file << text.substr(5'000);
    file.close();
    const std::vector<std::string> written = records.snapshot();
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[0].size(), 4096u);
    EXPECT_EQ(written[1].size(), 4096u);
    EXPECT_EQ(written[2].size(), 1808u);
    EXPECT_EQ(written[0] + written[1] + written[2], text);
}

TEST(AsyncDiagnosticFile, EachFlushIsOneRecordAndAnEmptyFlushQueuesNothing) {
    Records records;
    AsyncDiagnosticFile file;
    file.open(std::make_unique<RecordingSink>(records));
    file << "kind\tvi_frame\n" << std::flush;
    file.flush();  // empty put area of a healthy file
    EXPECT_TRUE(file.good());
    // endl adds a second newline and then flushes, so both newlines are in one record and close
    // finds nothing left to queue.
    file << "frame\t1\n" << std::endl;
    file.close();
    EXPECT_EQ(records.snapshot(), (std::vector<std::string>{"kind\tvi_frame\n", "frame\t1\n\n"}));
}

TEST(AsyncDiagnosticFile, FailedWriterTurnsTheStreamBadAtTheNextFlush) {
    Records records;
    records.fail_writes = true;
    AsyncDiagnosticFile file;
    file.open(std::make_unique<RecordingSink>(records));
    file << "lost\n" << std::flush;
    EXPECT_TRUE(file.good());  // queued: the failure comes later, on the writer
    ASSERT_TRUE(wait_until_unhealthy(file));
    // healthy looks at the trace itself, while badbit is set only when a sync returns -1, so the
    // stream still counts as good here.
    EXPECT_TRUE(file.good());
    file.flush();  // empty put area, but a record was dropped
    EXPECT_TRUE(file.bad());
    file.close();
}

TEST(AsyncDiagnosticFile, FileInMissingFolderOpensButBecomesUnhealthy) {
    test_support::TempFolder folder;
    AsyncDiagnosticFile file;
    file.open(folder / "missing" / "trace.timing.tsv", std::ios::out | std::ios::trunc);
    EXPECT_TRUE(file.good());
    EXPECT_TRUE(file.is_open());
    EXPECT_TRUE(wait_until_unhealthy(file));
    file.close();
    EXPECT_FALSE(file.is_open());
}

TEST(AsyncDiagnosticFile, OpenWhileOpenFailsAndLeavesTheRunningFile) {
    test_support::TempFolder folder;
    AsyncDiagnosticFile file;
    file.open(folder / "first.tsv", std::ios::out | std::ios::trunc);
    file << "one\n";
    // Refused before a sink is made, so second.tsv is never created. The bytes of "one\n" stay in
    // the put area and reach first.tsv at close, although failbit is now set.
    file.open(folder / "second.tsv", std::ios::out | std::ios::trunc);
    EXPECT_TRUE(file.fail());
    file.close();
    file.close();  // the second does nothing
    EXPECT_EQ(read_file(folder / "first.tsv"), "one\n");
    EXPECT_FALSE(std::filesystem::exists(folder / "second.tsv"));

    // Reopened after close: a fresh, healthy file.
    file.open(folder / "second.tsv", std::ios::trunc | std::ios::binary);
    // The successful open has cleared the failbit of the refused one. The mode names no out flag
    // because the sink adds it.
    EXPECT_TRUE(file.healthy());
    file << "two\n";
    file.close();
    EXPECT_EQ(read_file(folder / "second.tsv"), "two\n");
}

TEST(AsyncDiagnosticFile, TruncateReplacesAndAppendKeeps) {
    test_support::TempFolder folder;
    const auto path = folder / "input.tsv";
    // This temporary stream closes at the end of the statement, so the old line is in the file
    // before the append starts.
    std::ofstream(path, std::ios::binary) << "old\n";
    {
        AsyncDiagnosticFile file;
        file.open(path, std::ios::app);
        file << "more\n";
    }  // the destructor closes
    EXPECT_EQ(read_file(path), "old\nmore\n");
    {
        AsyncDiagnosticFile file;
        file.open(path, std::ios::trunc);
        file << "new\n";
    }
    EXPECT_EQ(read_file(path), "new\n");
}

TEST(AsyncDiagnosticFile, FlushForTrapPutsEverythingInTheFileWhileOpen) {
    test_support::TempFolder folder;
    const auto path = folder / "trace.timing.tsv";
    AsyncDiagnosticFile file;
    file.open(path, std::ios::out | std::ios::trunc);
    // 9,001 bytes: two full areas are queued while writing, and the last 809 bytes wait in the put
    // area until flush_for_trap hands them over.
    const std::string text = pattern(9'000) + "\n";
    file << text;
    file.flush_for_trap();
    EXPECT_EQ(read_file(path), text);
    EXPECT_TRUE(file.healthy());
    file << "after\n";
    file.close();
    EXPECT_EQ(read_file(path), text + "after\n");
}

}  // namespace
}  // namespace zvk::diagnostics
