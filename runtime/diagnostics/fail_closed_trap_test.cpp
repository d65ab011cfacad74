/*
 * Checks the trap from outside, since a successful trap ends the process it runs in. Each
 * behaviour test starts this same executable again with a mode and a temporary folder in its
 * environment; the child runs the one disabled test, which sets up a session for that mode and
 * traps. The parent then compares the exit code, the first-trap lines on standard output and the
 * files the child left in the folder. The vocabulary test needs no child and calls the lookup
 * directly.
 */
#include "runtime/diagnostics/fail_closed_trap.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/environment.h"
#include "platform/process.h"
#include "runtime/diagnostics/captures.h"
#include "runtime/execution/execution.h"
#include "tools/test_support/test_support.h"

namespace zvk::diagnostics {
namespace {

using test_support::read_file;
using test_support::TempFolder;

std::string child_folder() { return platform::get_environment("ZVK_TRAP_TEST_DIR").value_or("."); }

void append_line(const std::string& name, const std::string& line) {
    // The temporary stream closes at the end of the statement, which hands the line to the system
    // at once. A stream kept open would lose its buffer, because std::_Exit runs no destructors.
    std::ofstream(child_folder() + "/" + name, std::ios::app) << line << "\n";
}

// A sink whose writer thread is slow: records handed over by a flush are still queued when the
// trap reaches its end, unless the trap waits for the writer.
class SlowSink final : public TrapSink {
public:
    explicit SlowSink(std::string name) : m_name(std::move(name)) {}
    // Only buffers the record and does not wake the writer, so nothing reaches the file unless the
    // trap flushes the sink.
    void add(std::string record) {
        std::lock_guard lock(m_mutex);
        m_buffer.push_back(std::move(record));
    }
    void flush_for_trap() noexcept override {
        std::unique_lock lock(m_mutex);
        // Logged on entry, so the "steps" file shows the order in which the trap visits the sinks.
        append_line("steps", m_name);
        for (auto& record : m_buffer) m_queue.push_back(std::move(record));
        m_buffer.clear();
        m_wake.notify_all();
        // An empty queue is not enough: the writer takes a record off the queue before writing it,
        // so m_writing covers the one still in its hands. Waiting releases the mutex, which the
        // writer needs to make progress. Two records at 100 ms each stay far below the five-second
        // limit.
        m_idle.wait_for(lock, std::chrono::seconds(5), [&] { return m_queue.empty() && !m_writing; });
    }

private:
    void run(std::stop_token stop) {
        std::unique_lock lock(m_mutex);
        // On a stop request the wait returns whether the queue still holds records, so the loop
        // drains them before it ends.
        while (m_wake.wait(lock, stop, [&] { return !m_queue.empty(); })) {
            std::string record = std::move(m_queue.front());
            m_queue.pop_front();
            m_writing = true;
            // The slow write happens without the lock, so add and flush_for_trap are not blocked
            // by it.
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            append_line(m_name + ".txt", record);
            lock.lock();
            m_writing = false;
            m_idle.notify_all();
        }
    }

    std::string m_name;
    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::condition_variable_any m_idle;
    std::vector<std::string> m_buffer;
    std::deque<std::string> m_queue;
    bool m_writing = false;
    // Must stay the last member: the thread starts as soon as it is constructed and uses the
    // fields above, and it is stopped and joined before they are destroyed.
    std::jthread m_writer{[this](std::stop_token stop) { run(stop); }};
};

// Runs inside the child process started by the tests below.
TEST(TrapChild, DISABLED_Run) {
    const std::string mode = platform::get_environment("ZVK_TRAP_TEST_MODE").value_or("");
    TrapSession session;
    // The session is left at its defaults, so this covers null sinks and empty callbacks.
    if (mode == "plain") fail_closed_trap(session, "vi", "frame-budget", 0);
    if (mode == "upper") fail_closed_trap(session, "hle", "osSpTaskStartGo-other", 0x8003'1234);
    if (mode == "steps") {
        SlowSink input("input"), clock("clock"), timing("timing"), gameplay("gameplay");
        for (SlowSink* sink : {&input, &clock, &timing, &gameplay}) {
            sink->add("record-1");
            sink->add("record-2");
        }
        std::vector<std::uint8_t> rdram(execution::rdram_size, 0);
        rdram[3] = 0xAB;  // host byte 3 of word 0 is guest byte 0
        CaptureSession captures;
        captures.rdram = rdram.data();
        captures.rdram_capture_path = child_folder() + "/rdram.bin";
        // Each callback logs its name to the same "steps" file as the sinks, giving one common
        // sequence to compare.
        session.flush_pending_input_row = [] { append_line("steps", "input-row"); };
        session.input_record = &input;
        session.clock_record = &clock;
        session.timing_trace = &timing;
        session.gameplay_trace = &gameplay;
        session.captures = &captures;
        session.stop_rumble_worker = [] { append_line("steps", "rumble"); };
        fail_closed_trap(session, "renderer", "present-3-80200000-00000140-000000f0", 0x8020'0000);
    }
    if (mode == "slow-save") {
        // The first trapper's save outlasts a second trapper on another thread, and traps again
        // itself: its own first trap is still the one line.
        std::jthread later;
        // Three traps with targets 1, 2 and 3 tell the callers apart. The outer one claims the
        // session, the one on the other thread has 1500 ms to arrive and park, and the nested one
        // must report target 1 again.
        session.persist_saves = [&session, &later] {
            later = std::jthread([&session] { fail_closed_trap(session, "vi", "frame-budget", 2); });
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            fail_closed_trap(session, "save", "controller-pak-persist", 3);
        };
        fail_closed_trap(session, "scheduler", "step-budget", 1);
    }
    if (mode == "race") {
        std::vector<std::jthread> threads;
        for (std::uint32_t i = 0; i < 4; ++i) {
            // The threads differ only in guest target. Leaving the block joins them, so the main
            // thread waits here until the winner ends the process.
            threads.emplace_back([&session, i] { fail_closed_trap(session, "scheduler", "step-budget", i); });
        }
    }
    // Reached when the mode is unknown or a trap has returned; the child then does not exit with
    // code 4.
    FAIL() << "trap returned in mode " << mode;
}

struct ChildRun {
    platform::ProcessExit exit;
    // Each entry keeps its newline, so comparing a whole entry also checks the line ending.
    std::vector<std::string> trap_lines;  // lines of standard output that start like a first-trap line
};

ChildRun run_child(const std::string& mode, const test_support::TempFolder& folder) {
    platform::ProcessOptions options;
    options.program = platform::current_executable_path();
    // The filter alone would not run a disabled test; the second option is needed as well.
    options.args = {"--gtest_filter=TrapChild.DISABLED_Run", "--gtest_also_run_disabled_tests"};
    options.environment = {{"ZVK_TRAP_TEST_MODE", mode},
                           {"ZVK_TRAP_TEST_DIR", folder.path().string()},
                           {"ZVK_SUPPORT_LOG", (folder / "support.log").string()}};
    ChildRun run{test_support::run_child(options, std::chrono::seconds(60)), {}};
    std::size_t at = 0;
    const std::string& out = run.exit.stdout_text;
    while (at < out.size()) {
        // Splits by hand because the test framework prints to standard output too. For "a\n" at 0,
        // end is 1 and the length 1 - 0 + 1 = 2 keeps the newline; an unfinished last line is
        // taken as it stands.
        const std::size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
        if (line.rfind("{\"kind\":\"zvk-phase6-native-first-trap\"", 0) == 0) run.trap_lines.push_back(line);
        at = end == std::string::npos ? out.size() : end + 1;
    }
    return run;
}

TEST(FailClosedTrap, WithNothingOpenPrintsTheLineTagsTheLogAndExitsFour) {
    test_support::TempFolder folder;
    const ChildRun run = run_child("plain", folder);
    // Code 4 tells a trap from a failed test, for which the framework's usual exit code is 1.
    EXPECT_EQ(run.exit.exit_code, 4) << run.exit.stdout_text << run.exit.stderr_text;
    ASSERT_EQ(run.trap_lines.size(), 1u) << run.exit.stdout_text;
    EXPECT_EQ(run.trap_lines[0],
              "{\"kind\":\"zvk-phase6-native-first-trap\",\"category\":\"vi\",\"guest_target\":\"0x00000000\","
              "\"operation\":\"frame-budget\",\"disposition\":\"fail-closed-trap\",\"count\":1}\n");
    EXPECT_EQ(read_file(folder / "support.log"), "failure=vi/frame-budget\n");
}

TEST(FailClosedTrap, CapitalsAreFoldedForTheLogAndKeptInTheLine) {
    test_support::TempFolder folder;
    const ChildRun run = run_child("upper", folder);
    EXPECT_EQ(run.exit.exit_code, 4);
    ASSERT_EQ(run.trap_lines.size(), 1u) << run.exit.stdout_text;
    EXPECT_EQ(run.trap_lines[0],
              "{\"kind\":\"zvk-phase6-native-first-trap\",\"category\":\"hle\",\"guest_target\":\"0x80031234\","
              "\"operation\":\"osSpTaskStartGo-other\",\"disposition\":\"fail-closed-trap\",\"count\":1}\n");
    EXPECT_EQ(read_file(folder / "support.log"), "failure=hle/ossptaskstartgo-other\n");
}

TEST(FailClosedTrap, SavesEverySinkInOrderAndLosesNoQueuedRecord) {
    test_support::TempFolder folder;
    const ChildRun run = run_child("steps", folder);
    EXPECT_EQ(run.exit.exit_code, 4) << run.exit.stderr_text;
    ASSERT_EQ(run.trap_lines.size(), 1u);
    // There is no entry for saves because this mode sets no persist_saves.
    EXPECT_EQ(read_file(folder / "steps"), "input-row\ninput\nclock\ntiming\ngameplay\nrumble\n");
    for (const char* sink : {"input", "clock", "timing", "gameplay"}) {
        // The second record is written about 200 ms after the flush, so it would be missing if the
        // trap did not wait.
        EXPECT_EQ(read_file(folder / (std::string(sink) + ".txt")), "record-1\nrecord-2\n") << sink;
    }
    const std::string rdram = read_file(folder / "rdram.bin");
    ASSERT_EQ(rdram.size(), 4u * 1024 * 1024);
    // The child set host byte 3, and it must come out as byte 0: the capture is in guest byte
    // order.
    EXPECT_EQ(static_cast<std::uint8_t>(rdram[0]), 0xAB);
    EXPECT_EQ(read_file(folder / "support.log"), "failure=renderer/present-3-80200000-00000140-000000f0\n");
}

TEST(FailClosedTrap, ConcurrentTrapsReportOnce) {
    test_support::TempFolder folder;
    const ChildRun run = run_child("race", folder);
    EXPECT_EQ(run.exit.exit_code, 4);
    ASSERT_EQ(run.trap_lines.size(), 1u) << run.exit.stdout_text;
    // Any of the four threads may win, so the target is left unchecked; a second report would add
    // another line here.
    EXPECT_EQ(read_file(folder / "support.log"), "failure=scheduler/step-budget\n");
}

TEST(FailClosedTrap, OnlyTheClaimingTrapReportsHoweverLongItsSavesTake) {
    test_support::TempFolder folder;
    const ChildRun run = run_child("slow-save", folder);
    EXPECT_EQ(run.exit.exit_code, 4);
    ASSERT_EQ(run.trap_lines.size(), 1u) << run.exit.stdout_text;
    // Target 1 shows that the claiming trap was reported, neither the parked one nor the nested
    // one.
    EXPECT_EQ(run.trap_lines[0],
              "{\"kind\":\"zvk-phase6-native-first-trap\",\"category\":\"scheduler\",\"guest_target\":\"0x00000001\","
              "\"operation\":\"step-budget\",\"disposition\":\"fail-closed-trap\",\"count\":1}\n");
    EXPECT_EQ(read_file(folder / "support.log"), "failure=scheduler/step-budget\n");
}

TEST(FailClosedTrap, VocabularyHoldsTheTableAndItsPatterns) {
    struct Case {
        std::string_view category, operation;
        bool known;
    };
    // The rejected unresolved-dma case has seven digits in its first field where "%08x" needs
    // eight. unsupported-pi-transaction is in no list and passes because guest-device is open,
    // while frame-overrun fails because vi is not.
    const Case cases[] = {
        {"vi", "frame-budget", true},
        {"audio", "save-fenv", true},
        {"hle", "unknown-queue-8003a000", true},
        {"generated", "unresolved-dma-0010000-00200000-80300000", false},
        {"memory", "bzero-80100000-00000010-ra80001234-sp801ff000-c00000001-p00000000", true},
        {"generated", "overlay-publication-identity-mismatch", true},
        {"generated", "invoke-failed", true},
        {"hle", "invalid-block-mode", true},
        {"generated", "reset-transfer-unresolved", true},
        {"generated", "unresolved-dma-00100000-00200000-80300000", true},
        {"renderer", "present-3-80200000-00000140-000000f0", true},
        {"renderer",
         "submit-7-c80200000-n1f-r00000001-w00000002-00000003-q4-d80300000-s00000010-t1-l00000000deadbeef-00ff", true},
        {"guest-device", "unsupported-pi-transaction", true},
        {"vi", "frame-overrun", false},
        {"video", "frame-budget", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_trap_vocabulary(c.category, c.operation), c.known) << c.category << "/" << c.operation;
    }
    // Fails when a category is added or removed, as a reminder to keep this count in step with the
    // table.
    EXPECT_EQ(trap_vocabulary().size(), 40u);
}

}  // namespace
}  // namespace zvk::diagnostics
