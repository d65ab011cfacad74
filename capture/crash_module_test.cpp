// zvk-wer-capture as the reporting host calls it, over a target of ours that waits in its fault
// handler with a registration block: what the record holds, when nothing is written, and every
// way the capture tool beside the module can fail.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "capture/capture.h"
#include "capture/testing/capture_test_support.h"
#include "platform/shared_library.h"
#include "tools/test_support/test_support.h"

namespace zvk::capture {
namespace {

namespace fs = std::filesystem;
using testing::FrameFields;
using testing::lines_of;
using testing::parse_frame;
using testing::Target;

// Loads the crash module into the test process and calls its exception callback directly, in the
// place of the reporting host. crash_target starts a process that faults, and reads from its
// output where its registration block and its fault lie; report builds the exception information
// from these numbers and makes the call. The block leads the module to the record path the target
// was given, so the tests then read that file. load has to come before report, and a Crashed has
// to outlive its reports, because it owns the running target.
struct Crashed {
    std::unique_ptr<Target> target;
    std::uint64_t block = 0;
    int tid = 0;
    std::uint64_t fault_offset = 0;
    std::uint64_t fault_address = 0;
};

Crashed crash_target(const std::string& record, unsigned version = 1, bool short_block = false) {
    // EXPECT and not ASSERT, which cannot be used in a function that returns a value. After
    // unexpected output the fields therefore stay 0 and the test goes on.
    Crashed c;
    c.target = std::make_unique<Target>(
        std::vector<std::string>{"crash", record, std::to_string(version), short_block ? "1" : "0"});
    const std::vector<std::string> block = c.target->line();
    EXPECT_EQ(block.size(), 2u);
    if (block.size() == 2) c.block = std::stoull(block[1], nullptr, 16);
    const std::vector<std::string> ready = c.target->ready();
    EXPECT_EQ(ready.size(), 4u);
    if (ready.size() == 4) {
        c.tid = std::stoi(ready[1]);
        c.fault_offset = std::stoull(ready[2]);
        c.fault_address = std::stoull(ready[3], nullptr, 16);
    }
    return c;
}

class CrashModule : public ::testing::Test {
protected:
    /// The module as built (the capture tool beside it), or a copy in a folder with `tool` as
    /// its capture tool (empty: none).
    void load(const std::string& tool_script = "", bool copy = false) {
        fs::path module = ZVK_WER_CAPTURE_PATH;
        // The module looks for the tool in its own folder, so replacing the tool takes a copy of
        // the module. An empty script leaves the copy without one.
        if (copy) {
            fs::create_directories(m_folder / "module");
            module = m_folder / "module" / "zvk-wer-capture.so";
            // Throws when the file is already there, so a second copying load in one test needs
            // the folder removed first.
            fs::copy_file(ZVK_WER_CAPTURE_PATH, module);
            if (!tool_script.empty()) {
                const fs::path tool = test_support::write_file(m_folder / "module" / "zvk-support-capture", tool_script);
                // Without the execute permission the script could not be started as a program.
                fs::permissions(tool, fs::perms::owner_all);
            }
        }
        m_library = platform::SharedLibrary::open(module.string());
        ASSERT_TRUE(m_library);
        m_callback = reinterpret_cast<platform::ExceptionEventCallback>(m_library->symbol(platform::exception_event_callback_name));
        ASSERT_NE(m_callback, nullptr);
    }
    std::int32_t report(const Crashed& c, std::uint32_t code = 0xC0000005u, std::uint32_t parameters = 2,
                        std::uint64_t first = 1, bool fatal = true, std::optional<std::uint64_t> address = {}) {
        platform::WER_RUNTIME_EXCEPTION_INFORMATION information{};
        information.dwSize = sizeof information;
        // These two fields carry the plain pid and thread id.
        information.hProcess = c.target->pid();
        information.hThread = c.tid;
        information.exceptionRecord.ExceptionCode = code;
        information.exceptionRecord.ExceptionAddress = address.value_or(c.fault_address);
        information.exceptionRecord.NumberParameters = parameters;
        // Filled whatever the parameter count says, so a case with a count of 0 shows that the
        // module goes by the count.
        information.exceptionRecord.ExceptionInformation[0] = first;
        information.bIsFatal = fatal ? 1 : 0;
        // Starts at 1 so that the 0 checked below must have been written by the callback.
        std::int32_t claimed = 1;
        // The block is an address in the target's memory, not in this process, and must not be
        // dereferenced here.
        const std::int32_t result = m_callback(reinterpret_cast<void*>(c.block), &information, &claimed, nullptr, nullptr, nullptr);
        EXPECT_EQ(claimed, 0) << "never claimed";
        return result;
    }
    fs::path record() const { return m_folder / "crash.log"; }

    test_support::TempFolder m_folder;
    std::optional<platform::SharedLibrary> m_library;
    // Points into m_library, so it is valid only while that stays open; load looks it up anew.
    platform::ExceptionEventCallback m_callback = nullptr;
};

TEST_F(CrashModule, TheRecordHoldsTheExceptionItsFrameAndTheToolsWalk) {
    load();
    const Crashed c = crash_target(record().string());
    EXPECT_EQ(report(c), 0);
    const std::vector<std::string> lines = lines_of(test_support::read_file(record()));
    ASSERT_GE(lines.size(), 5u) << test_support::read_file(record());
    EXPECT_EQ(lines[0], "snapshot=crash-v1");
    EXPECT_EQ(lines[1], "capture_source=wer");
    EXPECT_EQ(lines[2], "native_exception=0xc0000005");
    FrameFields frame;
    // Frame 0 is made by the module from the exception address. The tool numbers its own frames
    // from 1, so the two parts join without a clash.
    ASSERT_TRUE(parse_frame(lines[3], frame)) << lines[3];
    EXPECT_EQ(frame.index, 0u);
    EXPECT_EQ(frame.thread, static_cast<std::uint64_t>(c.tid));
    EXPECT_EQ(frame.module, "capture_target");
    EXPECT_EQ(std::stoull(frame.offset, nullptr, 16), c.fault_offset);
    ASSERT_TRUE(parse_frame(lines[4], frame)) << lines[4];
    EXPECT_EQ(frame.index, 1u) << "the tool's frames follow";
    EXPECT_EQ(lines.back(), "capture=complete");
}

TEST_F(CrashModule, NothingIsWrittenForANonFatalExceptionOrABadBlock) {
    load();
    const Crashed c = crash_target(record().string());
    // The target and block are good ones, so only the fatal flag can keep the record from being
    // written.
    EXPECT_EQ(report(c, 0xC0000005u, 2, 1, false), 0);
    EXPECT_FALSE(fs::exists(record())) << "not fatal";
    // The version lies in the target's own memory, so each kind of block needs a new target.
    const Crashed v2 = crash_target(record().string(), 2);
    EXPECT_EQ(report(v2), 0);
    EXPECT_FALSE(fs::exists(record())) << "version 2";
    const Crashed shortened = crash_target(record().string(), 1, true);
    EXPECT_EQ(report(shortened), 0);
    EXPECT_FALSE(fs::exists(record())) << "a block that cannot be read whole";

    // The other two exports.
    using Signature = std::int32_t (*)(void*, const void*, std::uint32_t, char16_t*, std::uint32_t*, char16_t*, std::uint32_t*);
    using Debugger = std::int32_t (*)(void*, const void*, std::int32_t*, char16_t*, std::uint32_t*, std::int32_t*);
    const auto signature = reinterpret_cast<Signature>(m_library->symbol("OutOfProcessExceptionEventSignatureCallback"));
    const auto debugger = reinterpret_cast<Debugger>(m_library->symbol("OutOfProcessExceptionEventDebuggerLaunchCallback"));
    ASSERT_NE(signature, nullptr);
    ASSERT_NE(debugger, nullptr);
    // Compared unsigned, because the code has its top bit set and is negative as a signed result.
    EXPECT_EQ(static_cast<std::uint32_t>(signature(nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr)), 0x80004005u);
    std::int32_t custom = 1, autolaunch = 1;
    EXPECT_EQ(debugger(nullptr, nullptr, &custom, nullptr, nullptr, &autolaunch), 0);
    EXPECT_EQ(custom, 0);
    EXPECT_EQ(autolaunch, 0);
}

TEST_F(CrashModule, APathOfAThousandTwentyFourUnitsLosesItsLast) {
    load();
    // Nested folders up to a path of 1,023 characters, then one more character in the block.
    fs::path folder = m_folder.path();
    while (folder.string().size() < 1023 - 120) folder /= std::string(100, 'd');
    // Each folder adds 101 characters while the path is below 903, so it ends between 903 and
    // 1003. With the separator, 19 to 119 characters are left for the file name, well within the
    // 255 a Linux file name may have.
    fs::create_directories(folder);
    std::string path = (folder / "").string();
    path += std::string(1023 - path.size(), 'r');
    const Crashed c = crash_target(path + "X");
    report(c);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_FALSE(fs::exists(path + "X"));
}

TEST_F(CrashModule, ARecordOfThisRunIsKeptAnOlderOneReplaced) {
    load();
    const Crashed c = crash_target(record().string());
    // Written after the target started, so it counts as this run's record. Its in-process source
    // would turn into wer if the module replaced it.
    test_support::write_file(record(), "snapshot=crash-v1\ncapture_source=in-process\n");
    report(c);
    EXPECT_EQ(test_support::read_file(record()), "snapshot=crash-v1\ncapture_source=in-process\n");
    // Written before the process started.
    const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
    // UTIME_OMIT leaves the access time alone. Only the modification time goes back, by 3600
    // seconds, far more than the target's age.
    ASSERT_EQ(::utimensat(AT_FDCWD, record().c_str(), times, 0), 0);
    report(c);
    EXPECT_EQ(lines_of(test_support::read_file(record())).at(1), "capture_source=wer");
}

TEST_F(CrashModule, FailFastGivesItsSubcodeAndAnAddressInNoImageItsFrameNot) {
    load();
    const Crashed c = crash_target(record().string());
    struct Case {
        std::uint32_t code, parameters;
        const char* lines;
    };
    // The subcode line needs both the fail-fast code and a parameter. Without the parameter, or
    // with another code that has one, the frame follows the exception line at once, although the
    // first value is 7 each time.
    for (const Case k : {Case{0xC0000409u, 1, "native_exception=0xc0000409\nfastfail_subcode=7\n"},
                         Case{0xC0000409u, 0, "native_exception=0xc0000409\nframe="},
                         Case{0xC0000005u, 1, "native_exception=0xc0000005\nframe="}}) {
        // A record newer than the target's start is kept, so without this the second case would
        // read the first one's text.
        fs::remove(record());
        report(c, k.code, k.parameters, 7);
        const std::string text = test_support::read_file(record());
        // The two head lines take 18 and 19 characters, so the match has to begin at 37, with
        // nothing in between.
        EXPECT_EQ(text.find(k.lines), std::string("snapshot=crash-v1\ncapture_source=wer\n").size()) << text;
    }
    fs::remove(record());
    // No image holds address 0x10, so frame 0 is left out. The tool walks from the thread's
    // registers and not from this address, so its frames still come.
    report(c, 0xC0000005u, 2, 1, true, 0x10);
    const std::vector<std::string> lines = lines_of(test_support::read_file(record()));
    ASSERT_GE(lines.size(), 4u);
    FrameFields frame;
    ASSERT_TRUE(parse_frame(lines[3], frame)) << lines[3];
    EXPECT_EQ(frame.index, 1u) << "no frame 0; the tool's walk follows";
    EXPECT_EQ(lines.back(), "capture=complete");
}

TEST_F(CrashModule, EachWayTheToolFailsEndsTheRecordWithItsDiagnostic) {
    struct Case {
        const char* name;
        std::string script;  // empty: no tool
        const char* tail;
    };
    // The slow tool writes one line and then outlasts the 3000 ms wait; that line stays in the
    // record ahead of the diagnostic. Its exec makes the sleep take the shell's place, so there is
    // one process to end. In the last case the first capture=failed is the tool's own output and
    // the second is the module's.
    const Case cases[] = {
        {"missing", "", "diagnostic=capture-helper-unavailable\ncapture=failed\n"},
        {"slow", "#!/bin/sh\necho frame=1/1/slow/00000000/00000000/00000000\nexec sleep 60\n",
         "frame=1/1/slow/00000000/00000000/00000000\ndiagnostic=capture-helper-timeout\ncapture=failed\n"},
        {"exit 6", "#!/bin/sh\necho capture=failed\nexit 6\n",
         "capture=failed\ndiagnostic=capture-helper-failed\ncapture=failed\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Closed before its folder is removed, so that the next load opens the new copy and not a
        // library still held from the same path.
        m_library.reset();
        fs::remove_all(m_folder / "module");
        load(k.script, true);
        const Crashed c = crash_target(record().string());
        fs::remove(record());
        report(c);
        const std::string text = test_support::read_file(record());
        // Guards the subtraction below, which would wrap around on a shorter text and make substr
        // throw.
        ASSERT_GE(text.size(), std::string(k.tail).size()) << text;
        EXPECT_EQ(text.substr(text.size() - std::string(k.tail).size()), k.tail) << text;
        // rfind from position 0 can only match at the very start, so this tests a prefix: the
        // head, exception and frame 0 stand however the tool fails.
        EXPECT_EQ(text.rfind("snapshot=crash-v1\ncapture_source=wer\nnative_exception=0xc0000005\nframe=", 0), 0u) << text;
    }
}

}  // namespace
}  // namespace zvk::capture
