// zvk-support-capture end to end over targets of ours: the command line, crash mode through the
// signal frame of a thread waiting in its handler, hang mode's identity rules, the choice of the
// supervised child, the thread and line limits and code outside any image.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "capture/capture.h"
#include "capture/testing/capture_test_support.h"
#include "tools/test_support/test_support.h"

namespace zvk::capture {
namespace {

using testing::FrameFields;
using testing::lines_of;
using testing::parse_frame;
using testing::run_capture;
using testing::Target;

// Runs the capture tool as a child process against live target processes and judges it by its exit
// code and its text. A test starts a Target, reads its ready line, then passes the tool its pid
// and creation time, which together identify one process. The output is split into lines, and
// parse_frame tells frame lines from the head and result lines around them. The target has to stay
// in scope until the tool has returned. Numbers are passed in decimal, the only base the tool's
// parser reads.
std::string number(std::uint64_t value) { return std::to_string(value); }

TEST(CaptureTool, UsageErrorsWriteNothing) {
    // The tool takes two or four arguments, so 0, 1, 3 and 5 fail by count alone. The others have
    // a right count and fail on a value: "12ab" leaves text after its digits, "" has no digits,
    // and 0 is refused as a pid, thread or time. All return before hang mode writes its head line,
    // hence the empty output.
    const std::vector<std::vector<std::string>> cases{
        {},
        {"1"},
        {"1", "2", "3"},
        {"--crash", "1", "2", "3", "4"},
        {"--crash", "0", "2", "3"},
        {"--crash", "12ab", "2", "3"},
        {"--crash", "", "2", "3"},
        {"--CRASH", "1", "2", "3"},
        {"--crash", "1", "2", "0"},
        {"0", "5"},
        {"5", "x"},
    };
    for (const auto& args : cases) {
        const platform::ProcessExit exit = run_capture(args);
        std::string shown;
        for (const auto& a : args) shown += "'" + a + "' ";
        EXPECT_EQ(exit.exit_code, capture_exit::usage) << shown;
        EXPECT_EQ(exit.stdout_text, "") << shown;
        EXPECT_EQ(exit.stderr_text, "") << shown;
    }
}

TEST(CaptureTool, CrashModeWalksTheWaitingThreadThroughItsSignalFrame) {
    test_support::TempFolder folder;
    Target target({"crash", (folder / "crash.log").string(), "1", "0"});
    // The block line comes ahead of the ready line and has to be taken first.
    ASSERT_EQ(target.line().at(0), "block");
    const std::vector<std::string> ready = target.ready();
    ASSERT_EQ(ready.size(), 4u);
    const std::string tid = ready[1];
    // Decimal here, while a frame line gives its offset in hex, so both are turned into numbers
    // before they are compared.
    const std::uint64_t fault_offset = std::stoull(ready[2]);

    const platform::ProcessExit exit = run_capture({"--crash", number(target.pid()), tid, number(target.creation())});
    EXPECT_EQ(exit.exit_code, capture_exit::complete) << exit.stdout_text;
    EXPECT_EQ(exit.stderr_text, "");
    const std::vector<std::string> lines = lines_of(exit.stdout_text);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), "capture=complete");
    bool faulting_frame = false;
    unsigned previous = 0;
    // Stops one short of the end, since the last line is the result and would not parse as a
    // frame.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        FrameFields frame;
        ASSERT_TRUE(parse_frame(lines[i], frame)) << lines[i];
        EXPECT_EQ(number(frame.thread), tid);
        // Strictly greater, not greater by one: an address in no image writes no line, so a gap is
        // allowed. Starting from 0 also refuses a frame 0, which the crash module writes itself.
        EXPECT_GT(frame.index, previous) << "indices rise from 1";
        EXPECT_LE(frame.index, 48u);
        previous = frame.index;
        // The handler's frames first, then past the signal frame the faulting instruction itself.
        if (frame.module == "capture_target" && std::stoull(frame.offset, nullptr, 16) == fault_offset)
            faulting_frame = true;
    }
    EXPECT_TRUE(faulting_frame) << exit.stdout_text;

    // One unit off the creation time, and a thread of another process.
    const platform::ProcessExit off = run_capture({"--crash", number(target.pid()), tid, number(target.creation() + 1)});
    // The creation time is compared for equality after the process was opened, so one unit is
    // enough for the identity code, and no thread is walked.
    EXPECT_EQ(off.exit_code, capture_exit::identity);
    EXPECT_EQ(off.stdout_text, "capture=failed\n");
    // On Linux a process's pid is also the id of its main thread, so this is a live thread id. The
    // named process passes its identity check, and only the test of whether the thread belongs to
    // it fails, which gives no_frame instead of identity.
    Target other({"threads", "1", "3"});
    ASSERT_FALSE(other.ready().empty());
    const platform::ProcessExit foreign =
        run_capture({"--crash", number(target.pid()), number(other.pid()), number(target.creation())});
    EXPECT_EQ(foreign.exit_code, capture_exit::no_frame);
    EXPECT_EQ(foreign.stdout_text, "capture=failed\n");
}

TEST(CaptureTool, HangModeNamesOnlyTheProcessItWasGiven) {
    Target target({"threads", "2", "4"});
    ASSERT_FALSE(target.ready().empty());
    const std::uint64_t creation = target.creation();
    const platform::ProcessExit exit = run_capture({number(target.pid()), number(creation)});
    EXPECT_EQ(exit.exit_code, capture_exit::complete);
    const std::vector<std::string> lines = lines_of(exit.stdout_text);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "snapshot=hang-v1");
    EXPECT_EQ(lines[1], "capture_scope=direct");
    EXPECT_EQ(lines.back(), "capture=complete");
    std::set<std::uint64_t> threads;
    for (std::size_t i = 2; i + 1 < lines.size(); ++i) {
        FrameFields frame;
        ASSERT_TRUE(parse_frame(lines[i], frame)) << lines[i];
        threads.insert(frame.thread);
        // Hang mode counts from 0, so 48 frames end at index 47; crash mode counts 1 to 48.
        EXPECT_LE(frame.index, 47u);
    }
    EXPECT_EQ(threads.size(), 3u) << "the main thread and both others";

    // A pid whose process has another creation time (as a reused one would), and a gone one.
    const platform::ProcessExit reused = run_capture({number(target.pid()), number(creation - 1)});
    EXPECT_EQ(reused.exit_code, capture_exit::identity);
    // Hang mode writes its head line before it opens anything, and these early returns add no
    // result line, unlike the same failure in crash mode.
    EXPECT_EQ(reused.stdout_text, "snapshot=hang-v1\n");
    // The pid is kept past the scope that ends its process. Opening it fails before any creation
    // time is looked at, so the other target's time will do.
    int gone = 0;
    {
        Target ended({"threads", "0", "1"});
        ASSERT_FALSE(ended.ready().empty());
        gone = ended.pid();
    }
    const platform::ProcessExit missing = run_capture({number(gone), number(creation)});
    EXPECT_EQ(missing.exit_code, capture_exit::cannot_open);
    EXPECT_EQ(missing.stdout_text, "snapshot=hang-v1\n");
}

TEST(CaptureTool, HangModeCapturesTheLastSameImageChild) {
    Target parent({"children"});
    const std::vector<std::string> ready = parent.ready();
    ASSERT_EQ(ready.size(), 4u);
    const int first = std::stoi(ready[1]);
    const int second = std::stoi(ready[2]);
    // The one listed last among the two children of the parent's own program.
    int last = 0;
    // The tool keeps the last match of its process listing, so the expected child depends on
    // listing order and not on which started later. The test reads that order from /proc instead
    // of assuming that the higher pid comes last.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name == std::to_string(first)) last = first;
        if (name == std::to_string(second)) last = second;
    }
    const platform::ProcessExit exit = run_capture({number(parent.pid()), number(parent.creation())});
    EXPECT_EQ(exit.exit_code, capture_exit::complete);
    const std::vector<std::string> lines = lines_of(exit.stdout_text);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "capture_scope=child");
    for (std::size_t i = 2; i + 1 < lines.size(); ++i) {
        FrameFields frame;
        ASSERT_TRUE(parse_frame(lines[i], frame)) << lines[i];
        EXPECT_EQ(frame.thread, static_cast<std::uint64_t>(last)) << "the last same-image child, never sleep";
    }
}

TEST(CaptureTool, HangModeTakesSixtyFourThreadsAndStopsAtTwoHundredFiftySixLines) {
    Target target({"threads", "80", "12"});
    ASSERT_FALSE(target.ready().empty());
    const platform::ProcessExit exit = run_capture({number(target.pid()), number(target.creation())});
    EXPECT_EQ(exit.exit_code, capture_exit::complete);
    const std::vector<std::string> lines = lines_of(exit.stdout_text);
    unsigned frames = 0;
    std::set<std::uint64_t> threads;
    for (const std::string& line : lines) {
        FrameFields frame;
        if (!parse_frame(line, frame)) continue;
        ++frames;
        threads.insert(frame.thread);
    }
    // The 256 lines are one budget shared by all held threads. Once 64 threads average more than 4
    // lines each, it runs out before the last of them, so fewer than 64 threads may appear.
    EXPECT_EQ(frames, 256u);
    EXPECT_LE(threads.size(), 64u);
    // Running out of budget is no failure: one written line is enough for complete.
    EXPECT_EQ(lines.back(), "capture=complete");

    // With one frame a thread the 64 entries end it before the lines do.
    Target shallow({"one-frame", "80"});
    ASSERT_FALSE(shallow.ready().empty());
    const platform::ProcessExit few = run_capture({number(shallow.pid()), number(shallow.creation())});
    threads.clear();
    frames = 0;
    for (const std::string& line : lines_of(few.stdout_text)) {
        FrameFields frame;
        if (parse_frame(line, frame)) ++frames, threads.insert(frame.thread);
    }
    // 64 threads of one line each spend 64 of the 256 lines, so only the thread limit can have
    // ended this listing.
    EXPECT_EQ(frames, 64u);
    EXPECT_EQ(threads.size(), 64u);
    EXPECT_EQ(few.exit_code, capture_exit::complete);
}

TEST(CaptureTool, CodeOutsideEveryImageGivesNoLine) {
    Target target({"generated"});
    ASSERT_FALSE(target.ready().empty());
    const platform::ProcessExit exit = run_capture({number(target.pid()), number(target.creation())});
    // The threads are stopped and walked as usual, but an address in no image writes nothing. The
    // line count stays 0, which gives no_frame and not snapshot_failed.
    EXPECT_EQ(exit.exit_code, capture_exit::no_frame) << exit.stdout_text;
    EXPECT_EQ(exit.stdout_text, "snapshot=hang-v1\ncapture_scope=direct\ncapture=failed\n");
}

}  // namespace
}  // namespace zvk::capture
