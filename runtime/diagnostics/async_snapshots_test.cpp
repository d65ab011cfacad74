/*
 * Checks which sets are refused, how pending sets replace each other, which files are skipped as
 * unchanged, and what reaches the disk. LoggingSink runs on the writer thread and notes its writes
 * in a WriteLog; while held is set it blocks there, which lets a test queue more sets behind a
 * write in progress. Each log is declared before its AsyncSnapshots object, whose destructor joins
 * the writer, so the log outlives its last use. The logs are compared after drain or stop, when no
 * write is running.
 */
#include "runtime/diagnostics/async_snapshots.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <algorithm>
#include <mutex>
#include <thread>

#include <fstream>

#include "tools/test_support/test_support.h"

namespace zvk::diagnostics {
namespace {

using namespace std::chrono_literals;
using ::zvk::test_support::read_file;
using ::zvk::test_support::TempFolder;

std::shared_ptr<const std::string> text(std::string bytes) {
    return std::make_shared<const std::string>(std::move(bytes));
}

struct WriteLog {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;      // writes wait while held
    bool entered = false;   // a write has started
    std::vector<std::string> writes;  // "name=content" of each write
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return writes;
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            held = false;
        }
        changed.notify_all();
    }
    // entered is not reset anywhere, so this waits for the first write only and returns at once
    // afterwards.
    void wait_entered() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return entered; });
    }
};

/// Records each write, optionally into real files through the file sink.
class LoggingSink final : public AsyncSnapshots::Sink {
public:
    explicit LoggingSink(WriteLog& log, bool to_disk = false) : m_log(log), m_to_disk(to_disk) {}
    bool write(const SnapshotFile& file) override {
        {
            std::unique_lock lock(m_log.mutex);
            // Announced before the wait below, so wait_entered can return while this write is
            // still blocked. The entry in writes is added only after the release.
            m_log.entered = true;
            m_log.changed.notify_all();
            m_log.changed.wait(lock, [&] { return !m_log.held; });
            m_log.writes.push_back(file.name.filename().string() + "=" + *file.content);
        }
        // The log entry is made before the file sink runs, so a write that fails on disk appears
        // in the log too.
        return !m_to_disk || m_file.write(file);
    }

private:
    WriteLog& m_log;
    bool m_to_disk;
    AsyncSnapshots::FileSink m_file;
};

TEST(AsyncSnapshots, RefusedSetsAreConsumedAndNeverWritten) {
    WriteLog log;
    // The limit of 10 bytes counts the content of a whole set, not of one file.
    AsyncSnapshots snapshots(std::make_unique<LoggingSink>(log), 10);
    const auto file = [](const char* name, std::shared_ptr<const std::string> content) {
        return SnapshotFile{name, std::move(content)};
    };
    struct Case {
        const char* what;
        int slot;
        std::vector<SnapshotFile> set;
    };
    std::vector<Case> cases;
    cases.push_back({"slot -1", -1, {file("a", text("1"))}});
    cases.push_back({"slot 2", 2, {file("a", text("1"))}});
    cases.push_back({"empty set", 0, {}});
    cases.push_back({"five files", 0, {file("a", text("1")), file("b", text("1")), file("c", text("1")),
                                       file("d", text("1")), file("e", text("1"))}});
    // The valid first file must not be written either: submit checks the whole set before it
    // stores anything.
    cases.push_back({"empty name", 0, {file("a", text("1")), file("", text("1"))}});
    cases.push_back({"no content", 1, {file("a", nullptr)}});
    cases.push_back({"empty content ok", 1, {file("a", text(""))}});
    cases.push_back({"11 bytes", 0, {file("a", text("123456")), file("b", text("12345"))}});
    for (Case& c : cases) {
        // This copy of the pointer outlives the moved set. A use count of 1 afterwards means no
        // one else holds the content, so the refused set has been freed.
        const std::shared_ptr<const std::string> first = c.set.empty() ? nullptr : c.set[0].content;
        const bool accepted = snapshots.submit(c.slot, std::move(c.set));
        EXPECT_EQ(accepted, std::string(c.what) == "empty content ok") << c.what;
        // An accepted set may still be held by the slot or the writer, so its count is left
        // unchecked.
        if (first && !accepted) {
            EXPECT_EQ(first.use_count(), 1) << c.what;  // the refused set was consumed
        }
    }
    EXPECT_TRUE(snapshots.submit(0, {file("a", text("123456")), file("b", text("1234"))}));  // exactly 10
    snapshots.stop();
    // The empty file "a" went to slot 1 and was queued first. The 10-byte set went to slot 0, so
    // it did not replace it.
    EXPECT_EQ(log.snapshot(), (std::vector<std::string>{"a=", "a=123456", "b=1234"}));
    EXPECT_FALSE(snapshots.submit(0, {file("late", text("1"))}));
}

TEST(AsyncSnapshots, NewerPendingSetReplacesTheWaitingOneAndSlotsKeepTheirOrder) {
    WriteLog log;
    // Set before the writer thread exists, so the very first write blocks.
    log.held = true;
    AsyncSnapshots snapshots(std::make_unique<LoggingSink>(log), 1 << 20);
    ASSERT_TRUE(snapshots.submit(0, {{"progress.json", text("p1")}}));
    log.wait_entered();  // the writer is busy with slot 0
    // Slot 1 is queued first, then slot 0 again, because its pending flag was cleared when p1 was
    // taken. The set with l2 and m2 then replaces l1 without losing its place, so it is written
    // before p2, and l1 is never written.
    ASSERT_TRUE(snapshots.submit(1, {{"live.json", text("l1")}}));
    ASSERT_TRUE(snapshots.submit(0, {{"progress.json", text("p2")}}));
    ASSERT_TRUE(snapshots.submit(1, {{"live.json", text("l2")}, {"mesh.json", text("m2")}}));
    log.release();
    ASSERT_TRUE(snapshots.drain(10s));
    EXPECT_EQ(log.snapshot(),
              (std::vector<std::string>{"progress.json=p1", "live.json=l2", "mesh.json=m2", "progress.json=p2"}));
}

TEST(AsyncSnapshots, SameContentObjectIsSkippedAndAnEqualCopyIsWritten) {
    WriteLog log;
    AsyncSnapshots snapshots(std::make_unique<LoggingSink>(log), 1 << 20);
    const auto live = text("{\"a\":1}\n");
    ASSERT_TRUE(snapshots.submit(1, {{"live.json", live}, {"mesh.json", text("m1")}}));
    // Without this wait the next submit could replace the set while it is pending, and there would
    // be no earlier write to compare with.
    ASSERT_TRUE(snapshots.drain(10s));
    // live is the same object as in the set just written, so only mesh.json goes to the sink.
    ASSERT_TRUE(snapshots.submit(1, {{"live.json", live}, {"mesh.json", text("m2")}}));
    ASSERT_TRUE(snapshots.drain(10s));
    // The bytes are equal but the string object is new, so the file is written again.
    ASSERT_TRUE(snapshots.submit(1, {{"live.json", text(*live)}}));
    ASSERT_TRUE(snapshots.drain(10s));
    // The other slot keeps its own record of what it wrote.
    ASSERT_TRUE(snapshots.submit(0, {{"live.json", live}}));
    snapshots.stop();
    EXPECT_EQ(log.snapshot(), (std::vector<std::string>{"live.json={\"a\":1}\n", "mesh.json=m1", "mesh.json=m2",
                                                        "live.json={\"a\":1}\n", "live.json={\"a\":1}\n"}));
}

TEST(AsyncSnapshots, FilesAreReplacedWholeAndPendingSetsAreOnDiskAfterStop) {
    test_support::TempFolder folder;
    const auto live = folder / "live.json";
    // Longer than the new content, so a write in place without truncation would leave a tail and
    // fail the comparison below.
    std::ofstream(live, std::ios::binary) << "old content that is longer\n";
    {
        AsyncSnapshots snapshots(nullptr, 16 * 1024 * 1024);
        ASSERT_TRUE(snapshots.submit(1, {{live, text("{\"v\":1}\n")}, {folder / "mesh.json", text("{}\n")}}));
        snapshots.stop();
        EXPECT_EQ(read_file(live), "{\"v\":1}\n");
        EXPECT_EQ(read_file(folder / "mesh.json"), "{}\n");
        EXPECT_FALSE(snapshots.submit(1, {{live, text("{\"v\":2}\n")}}));
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no specified order, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"live.json", "mesh.json"}));  // no temporary left
}

TEST(AsyncSnapshots, FailedWriteAbandonsTheSetAndTheNextSetIsWrittenWhole) {
    test_support::TempFolder folder;
    WriteLog log;
    // With true, logged writes also go to the real file sink, which is what fails for the missing
    // folder.
    AsyncSnapshots snapshots(std::make_unique<LoggingSink>(log, true), 1 << 20);
    const auto progress = text("p");
    // The first file is written, the second fails because its folder does not exist, and the third
    // is then never tried.
    ASSERT_TRUE(snapshots.submit(0, {{folder / "progress.json", progress},
                                     {folder / "missing" / "capture.json", text("c")},
                                     {folder / "after.json", text("a")}}));
    // True after a failure as well: an abandoned set is neither pending nor being written, so
    // drain reports idle, not success.
    ASSERT_TRUE(snapshots.drain(10s));
    EXPECT_FALSE(std::filesystem::exists(folder / "after.json"));
    // The same content object as before, yet it is written again: the abandoned set was not
    // recorded, so there is nothing to match it against.
    ASSERT_TRUE(snapshots.submit(0, {{folder / "progress.json", progress}}));
    snapshots.stop();
    EXPECT_EQ(log.snapshot(), (std::vector<std::string>{"progress.json=p", "capture.json=c", "progress.json=p"}));
    EXPECT_EQ(read_file(folder / "progress.json"), "p");
}

TEST(AsyncSnapshots, ProducersOnTwoThreadsEndWithTheirLastSets) {
    test_support::TempFolder folder;
    AsyncSnapshots snapshots(nullptr, 1 << 20);
    std::vector<std::thread> producers;
    for (int slot = 0; slot < 2; ++slot) {
        // slot is captured by value because the loop changes it while the thread is running.
        producers.emplace_back([&, slot] {
            const auto path = folder / ("slot" + std::to_string(slot) + ".json");
            // Any set before the last may be replaced while it waits, so the number of writes
            // varies. The set holding "200" has no successor and must be written.
            for (int i = 0; i <= 200; ++i) EXPECT_TRUE(snapshots.submit(slot, {{path, text(std::to_string(i))}}));
        });
    }
    // The producers must finish before stop, since a submit after it returns false and would fail
    // their expectation.
    for (std::thread& producer : producers) producer.join();
    snapshots.stop();
    EXPECT_EQ(read_file(folder / "slot0.json"), "200");
    EXPECT_EQ(read_file(folder / "slot1.json"), "200");
}

}  // namespace
}  // namespace zvk::diagnostics

namespace zvk::diagnostics {
namespace {

// A target that cannot be replaced (here a folder) loses the write and leaves no temporary.
TEST(AsyncSnapshots, FileThatCannotReplaceItsTargetLeavesNoTemporary) {
    test_support::TempFolder folder;
    const auto target = folder / "progress.json";
    std::filesystem::create_directory(target);
    // Called directly, without a writer thread, because AsyncSnapshots does not pass the result of
    // a write back to its caller.
    AsyncSnapshots::FileSink sink;
    EXPECT_FALSE(sink.write({target, text("{}\n")}));
    EXPECT_TRUE(std::filesystem::is_directory(target));
    std::vector<std::string> names;
    // The temporary is created in this same folder, so the listing would show one that the failed
    // write had left.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"progress.json"}));
}

}  // namespace
}  // namespace zvk::diagnostics
