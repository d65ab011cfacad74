// The audio program: which tasks qualify, the verification of the microcode in guest RAM, the
// result of a run, what the microcode prints and other threads' output meanwhile, the digest, and
// the capture settings. Runs use the test cartridge's microcode, the translation this program links.
#include "audio/audio.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#include "audio/audio_dma.h"
#include "platform/environment.h"
#include "runtime/diagnostics/diagnostics.h"
#include "tools/cartridge/audio_probe_fixture.h"

namespace {

namespace probe = zvk::cartridge::audio_probe;
using zvk::audio::AudioRunResult;

// Compares field by field to tell a refused run from a failed one: once the translation has
// returned, overlay_variant is at least 1 and reads counts the verification, even if the outcome
// is 0.
bool all_zero(const AudioRunResult& r) {
    return r.outcome == 0 && !r.completed && r.overlay_variant == 0 && r.commands == 0 && r.reserved == 0 &&
           r.reads == 0 && r.bytes_read == 0 && r.writes == 0 && r.bytes_written == 0 && r.watched_writes == 0 &&
           r.watched_bytes == 0;
}

TEST(AudioRspProgram, FactoryTakesOnlyQualifyingDescriptions) {
    // Larger than the longest slice taken below, 4,100 bytes; first() requires that many bytes to
    // exist.
    const std::vector<std::uint8_t> bytes(0x2000, 1);
    const std::span<const std::uint8_t> all(bytes);
    struct Case {
        std::size_t task, text, data;
        std::uint64_t window;
        bool qualifies;
    };
    // Each row departs from the accepted {64, 0x800, 32, 4} in at most one field, so a wrong
    // answer points at one condition. Text of 6 bytes is within the limit but no multiple of 4;
    // text of 4,100 is a multiple of 4 but over the limit.
    const Case cases[] = {
        {64, 0x800, 32, 4, true},        {63, 0x800, 32, 4, false},     {65, 0x800, 32, 4, false},
        {64, 0, 32, 4, false},           {64, 6, 32, 4, false},         {64, 4100, 32, 4, false},
        {64, 4096, 32, 4, true},         {64, 4, 32, 4, true},          {64, 0x800, 0, 4, false},
        {64, 0x800, 4097, 4, false},     {64, 0x800, 4096, 4, true},    {64, 0x800, 32, 0, false},
        {64, 0x800, 32, 0x10'0001, false}, {64, 0x800, 32, 0x10'0000, true},
    };
    for (const Case& c : cases) {
        const zvk::audio::AudioTaskDescription description{all.first(c.task), all.first(c.text), all.first(c.data), 0,
                                                     c.window};
        const auto program = zvk::audio::create_generated_audio_program(description);
        EXPECT_EQ(program != nullptr, c.qualifies) << c.task << " " << c.text << " " << c.data << " " << c.window;
        if (program) {
            const zvk::audio::AudioProgramReport report = program->report();
            // Creating a program computes nothing: state and digest change only in run.
            EXPECT_EQ(report.state, 0u);
            EXPECT_EQ(report.runs, 0u);
            EXPECT_EQ(report.digest, (std::array<std::uint8_t, 32>{}));
        }
    }
}

TEST(AudioRspProgram, CleanRunCompletesAndCountsTheVerificationRead) {
    probe::AudioProbeTask task({probe::load(0x400, 0x100, 0x8030'0000), probe::set_count(0x100),
                                probe::scale(0x400, 0x4000), probe::save(0x400, 0x100, 0x8031'0000)});
    task.place();
    const auto program = zvk::audio::create_generated_audio_program(task.description());
    ASSERT_TRUE(program);
    const AudioRunResult result = program->run(task.input(), task.ram);
    EXPECT_EQ(result.outcome, 1u);
    EXPECT_TRUE(result.completed);
    EXPECT_EQ(result.overlay_variant, 1u);
    EXPECT_EQ(result.commands, 4u);
    EXPECT_EQ(result.reserved, 0u);
    EXPECT_EQ(result.reads, 3u);  // the command list, the samples, and the verification
    // The verification reads the whole 0x1000-byte text, the command list is 4 commands of 8
    // bytes, and the load fetches 0x100 bytes of samples: 4,096 + 32 + 256 = 4,384.
    EXPECT_EQ(result.bytes_read, 0x1000u + 32 + 0x100);
    EXPECT_EQ(result.writes, 1u);
    EXPECT_EQ(result.bytes_written, 0x100u);
    // The RAM fixture keeps its own counts, so these two lines check the program's counters
    // against what really arrived.
    EXPECT_EQ(result.writes, task.ram.writes);
    EXPECT_EQ(result.bytes_written, task.ram.bytes_written);
    EXPECT_EQ(result.watched_writes + result.watched_bytes + task.ram.watched_calls, 0u);

    const zvk::audio::AudioProgramReport report = program->report();
    EXPECT_EQ(report.state, 2u);
    EXPECT_EQ(report.runs, 1u);
    EXPECT_EQ(report.verified_runs, 1u);
    EXPECT_EQ(report.reads, 3u);
    EXPECT_EQ(report.writes, 1u);
    zvk::diagnostics::Sha256 hash;
    hash.update(task.text);
    EXPECT_EQ(report.digest, hash.finish());
    // Staged: the task record at 0xFC0, the microcode data from 0.
    for (std::uint32_t i = 0; i < 64; ++i) EXPECT_EQ(zvk::audio::rsp_dmem_byte(0xFC0 + i), task.task[i]);
    for (std::uint32_t i = 0; i < task.data.size(); ++i) EXPECT_EQ(zvk::audio::rsp_dmem_byte(i), task.data[i]);
    EXPECT_EQ(zvk::audio::current_audio_dma_context(), nullptr);

    // The same object can run again, because each run clears and stages DMEM anew. The run counts
    // go on from 1 to 2.
    program->run(task.input(), task.ram);
    EXPECT_EQ(program->report().runs, 2u);
    EXPECT_EQ(program->report().verified_runs, 2u);
}

TEST(AudioRspProgram, MicrocodeNoLongerInGuestRamGivesTheAllZeroResult) {
    enum class Change { guest_byte, input_text, unreadable_pointer };
    // Each round breaks one of the three conditions of the verification and leaves the other two
    // intact. The text is placed in RAM before any change, and the program is made from copies, so
    // a change reaches one side of a comparison only.
    for (const Change change : {Change::guest_byte, Change::input_text, Change::unreadable_pointer}) {
        probe::AudioProbeTask task({probe::save(0x400, 0x100, 0x8031'0000)});
        task.place();
        const std::vector<std::uint8_t> program_text = task.text;  // what the program was made from
        std::vector<std::uint8_t> program_task = task.task;
        // The RAM array is indexed by offset, so the address is masked just as the program masks
        // it. One flipped bit in the middle of the text must be enough.
        if (change == Change::guest_byte) task.ram.bytes[(task.text_address & 0x7F'FFFF) + 0x7FF] ^= 0x01;
        if (change == Change::input_text) task.text[0] ^= 0x80;
        // Masked, the pointer is 0x3F'F800; adding the 0x1000 bytes of text ends at 0x40'0800, so
        // the read itself fails.
        if (change == Change::unreadable_pointer) probe::put_word(program_task, 16, 0x803F'F800);  // passes RAM's end
        const auto program = zvk::audio::create_generated_audio_program(
            {program_task, program_text, task.data, task.window_base, task.window_size});
        ASSERT_TRUE(program);
        const AudioRunResult result = program->run(task.input(), task.ram);
        const int what = static_cast<int>(change);
        EXPECT_TRUE(all_zero(result)) << what;
        const zvk::audio::AudioProgramReport report = program->report();
        // State, run count and digest are set before the verification and therefore show even for
        // a refused run.
        EXPECT_EQ(report.state, 2u) << what;
        EXPECT_EQ(report.runs, 1u) << what;
        EXPECT_EQ(report.verified_runs, 0u) << what;
        // Stays 0 although two of the cases do issue the verification read: the counter is stored
        // only after the translation returns.
        EXPECT_EQ(report.reads, 0u) << what;
        EXPECT_NE(report.digest, (std::array<std::uint8_t, 32>{})) << what;
        EXPECT_EQ(task.ram.writes, 0u) << what;
    }
}

TEST(AudioRspProgram, FailedDmaWriteMakesTheOutcomeZero) {
    probe::AudioProbeTask task({probe::save(0x400, 0x100, 0x8031'0000)});
    task.ram.refuse_writes = true;
    const AudioRunResult result = task.run();
    EXPECT_EQ(result.outcome, 0u);
    EXPECT_FALSE(result.completed);
    // Unlike the all-zero result of a refused run, this one carries a variant and two reads, the
    // verification and the command list. The refused write is not counted.
    EXPECT_EQ(result.overlay_variant, 1u);
    EXPECT_EQ(result.reads, 2u);
    EXPECT_EQ(result.writes, 0u);
}

TEST(AudioRspProgram, OverlaySwapsReportTheSecondaryVariant) {
    struct Case {
        probe::Command command;
        std::uint32_t variant;
    };
    // Bit 12 of the first argument sends the DMA to IMEM and so makes it a swap; the second then
    // decides the variant, 0xF80 for the secondary and 0x1B8 for the other. The delay-slot form of
    // each must choose the same.
    const Case cases[] = {
        {probe::overlay(0x1238, 0xF80), 2},
        {probe::overlay_in_delay_slot(0x1238, 0xF80), 2},
        {probe::overlay(0x1238, 0x1B8), 1},
        {probe::overlay_in_delay_slot(0x1238, 0x1B8), 1},
        {probe::overlay(0x0238, 0xF80), 1},  // bit 12 clear: an ordinary DMA into DMEM
    };
    for (const Case& c : cases) {
        probe::AudioProbeTask task({c.command, probe::save(0x400, 0x10, 0x8031'0000)});
        const AudioRunResult result = task.run();
        // A save follows the swap, and outcome 1 means the command loop ran to its end, so the
        // overlay translation must have resumed correctly.
        EXPECT_EQ(result.outcome, 1u) << std::hex << c.command.w0;
        EXPECT_TRUE(result.completed);
        EXPECT_EQ(result.overlay_variant, c.variant) << std::hex << c.command.w0;
    }
}

// The identity of the file behind standard output's descriptor.
std::pair<dev_t, ino_t> standard_output_identity() {
    struct stat status {};
    // Asks the descriptor, not the stdio stream: device and inode together would differ if a
    // redirection were left in place.
    fstat(1, &status);
    return {status.st_dev, status.st_ino};
}

TEST(AudioRspProgram, UnlistedOverlayThrowsWithStandardOutputRestored) {
    const auto before = standard_output_identity();
    // The first case has a listed address with an unlisted second value, the second a listed 0xF80
    // with another address: both parts have to match. The third takes the delay-slot path.
    for (const probe::Command command : {probe::overlay(0x1238, 0x1B0), probe::overlay(0x1200, 0xF80),
                                         probe::overlay_in_delay_slot(0x1238, 0)}) {
        probe::AudioProbeTask task({command});
        task.place();
        const auto program = zvk::audio::create_generated_audio_program(task.description());
        ASSERT_TRUE(program);
        try {
            program->run(task.input(), task.ram);
            ADD_FAILURE() << "no throw for " << std::hex << command.w0 << " " << command.w1;
        } catch (const std::out_of_range& error) {
            // The exact text is part of the expectation, so rewording the exception breaks this
            // test.
            EXPECT_STREQ(error.what(), "invalid map<K, T> key");
        }
        // Checked in every round, so a scope that the exception failed to unwind is caught at the
        // command that caused it.
        EXPECT_EQ(standard_output_identity(), before);
        EXPECT_EQ(zvk::audio::current_audio_dma_context(), nullptr);
    }
}

TEST(AudioRspProgram, MicrocodeMessagesAreDiscardedAndItsFailuresAreOutcomes) {
    probe::AudioProbeTask task({probe::overlay_operation(0x400)});  // no overlay loaded: unknown target
    testing::internal::CaptureStdout();
    const AudioRunResult result = task.run();
    // Shows that the capture was working: a leaked jump message or register dump would stand
    // before this line and fail the comparison.
    std::printf("after\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "after\n");
    // 3 is unhandled_jump. A failure inside the microcode comes back as its exit code, not as an
    // exception.
    EXPECT_EQ(result.outcome, 3u);
    EXPECT_FALSE(result.completed);
    EXPECT_EQ(result.commands, 1u);
}

// Guest RAM whose first DMA write of the microcode has another thread print a line and waits until
// it has: the line must reach standard output while the task runs.
struct RamWithAPrintingThread final : zvk::audio::AudioMemoryAccess {
    probe::TestGuestRam& ram;
    bool printed = false;
    explicit RamWithAPrintingThread(probe::TestGuestRam& guest_ram) : ram(guest_ram) {}
    bool read(std::uint32_t space, std::uint32_t address, std::span<std::uint8_t> out) override {
        return ram.read(space, address, out);
    }
    bool write(std::uint32_t space, std::uint32_t address, std::span<const std::uint8_t> in) override {
        // Only the first write starts a thread. The join holds the DMA, and with it the task,
        // until the line is printed, and the flush moves it out of the stdio buffer while the task
        // is still running.
        if (!printed) {
            std::thread([] {
                std::printf("another thread during the task\n");
                std::fflush(stdout);
            }).join();
            printed = true;
        }
        return ram.write(space, address, in);
    }
    bool write_watched(std::uint32_t offset, std::span<const std::uint8_t> in) override {
        return ram.write_watched(offset, in);
    }
};

TEST(AudioRspProgram, OtherThreadsOutputDuringATaskArrives) {
    probe::AudioProbeTask task({probe::save(0x400, 0x100, 0x8031'0000)});
    task.place();
    const auto program = zvk::audio::create_generated_audio_program(task.description());
    ASSERT_TRUE(program);
    RamWithAPrintingThread memory(task.ram);
    testing::internal::CaptureStdout();
    const AudioRunResult result = program->run(task.input(), memory);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "another thread during the task\n");
    EXPECT_TRUE(memory.printed);
    EXPECT_TRUE(result.completed);
}

TEST(AudioRspProgram, WithStandardOutputClosedTheMicrocodeStillRuns) {
    probe::AudioProbeTask task({probe::save(0x400, 0x100, 0x8031'0000)});
    task.place();
    const auto program = zvk::audio::create_generated_audio_program(task.description());
    ASSERT_TRUE(program);
    // Buffered text is flushed while the descriptor is still open, and the duplicate is checked
    // before the close, since without it standard output could not be brought back.
    std::fflush(stdout);
    const int kept = ::dup(1);
    ASSERT_GE(kept, 0);
    ::close(1);
    // Descriptor 1 is free during this call. The expectations wait until it is restored, because a
    // failure message needs standard output.
    const AudioRunResult result = program->run(task.input(), task.ram);
    ::dup2(kept, 1);
    ::close(kept);
    EXPECT_EQ(result.outcome, 1u);
    EXPECT_TRUE(result.completed);
    EXPECT_EQ(result.writes, 1u);
    EXPECT_EQ(task.ram.writes, 1u);
}

TEST(AudioRspProgram, EachMicrocodeTextHasItsOwnDigest) {
    // The digest is kept between tasks; a text that changed by one byte must not get the old one.
    probe::AudioProbeTask first({probe::save(0x400, 0x100, 0x8031'0000)});
    probe::AudioProbeTask changed({probe::save(0x400, 0x100, 0x8031'0000)});
    // Changed before place(), so guest RAM and the input agree and only the digest tells the two
    // tasks apart.
    changed.text[0x7FC] ^= 0x01;
    // Going back to the first text shows that the kept digest is replaced in both directions. Each
    // round makes a new program, so whatever is reused comes from the per-thread cache and not
    // from the object.
    for (probe::AudioProbeTask* task : {&first, &changed, &first}) {
        task->place();
        const auto program = zvk::audio::create_generated_audio_program(task->description());
        ASSERT_TRUE(program);
        program->run(task->input(), task->ram);
        zvk::diagnostics::Sha256 hash;
        hash.update(task->text);
        EXPECT_EQ(program->report().digest, hash.finish());
    }
}

TEST(AudioRspProgram, DataPastTheTaskRecordsStartOverwritesIt) {
    // 4,096 bytes of data: the staged task record is the data's last 64 bytes, so the microcode
    // follows the command list that the data names.
    probe::AudioProbeTask task({probe::save(0x400, 0x100, 0x8031'0000)});
    const std::vector<std::uint8_t> table = task.data;
    task.data.assign(4096, 0);
    std::copy(table.begin(), table.end(), task.data.begin());
    // These offsets lie 48 and 52 bytes into the record staged at 0xFC0 and hold the address and
    // byte length of the command list; 16 bytes make two commands.
    probe::put_word(task.data, 0xFF0, 0x8023'0000);
    probe::put_word(task.data, 0xFF4, 16);
    // Two saves of 0x20 bytes to the same address. Both count, which gives 2 writes and 0x40
    // bytes, while the task's own list would have given one write of 0x100.
    std::vector<std::uint8_t> other(16);
    probe::put_word(other, 0, probe::save(0x400, 0x20, 0x8032'0000).w0);
    probe::put_word(other, 4, 0x8032'0000);
    probe::put_word(other, 8, probe::save(0x400, 0x20, 0x8032'0000).w0);
    probe::put_word(other, 12, 0x8032'0000);
    task.ram.put(0x8023'0000, other);
    const AudioRunResult result = task.run();
    EXPECT_TRUE(result.completed);
    EXPECT_EQ(result.writes, 2u);
    EXPECT_EQ(result.bytes_written, 0x40u);
    EXPECT_EQ(result.commands, 1u);  // from the input's list, which the microcode never read
}

TEST(AudioTaskCaptureSettings, FolderGatesTheRestAndTheCountIsLimited) {
    struct Case {
        std::map<std::string, std::string> environment;
        std::string folder;
        std::uint64_t first, count;
    };
    // Without a folder, begin and count are ignored and the defaults 0 and 1 stay. With one, 20 is
    // cut to 8, and "letters" parses as 0, which captures nothing, since no index satisfies first
    // <= n < first + 0.
    const Case cases[] = {
        {{}, "", 0, 1},
        {{{"ZVK_PHASE8_AUDIO_TASK_CAPTURE_BEGIN", "5"}, {"ZVK_PHASE8_AUDIO_TASK_CAPTURE_COUNT", "3"}}, "", 0, 1},
        {{{"ZVK_PHASE8_AUDIO_TASK_CAPTURE", "/tmp/tasks"}}, "/tmp/tasks", 0, 1},
        {{{"ZVK_PHASE8_AUDIO_TASK_CAPTURE", "c"}, {"ZVK_PHASE8_AUDIO_TASK_CAPTURE_BEGIN", "12"},
          {"ZVK_PHASE8_AUDIO_TASK_CAPTURE_COUNT", "20"}}, "c", 12, 8},
        {{{"ZVK_PHASE8_AUDIO_TASK_CAPTURE", "c"}, {"ZVK_PHASE8_AUDIO_TASK_CAPTURE_BEGIN", "7x"},
          {"ZVK_PHASE8_AUDIO_TASK_CAPTURE_COUNT", "letters"}}, "c", 7, 0},
        {{{"ZVK_PHASE8_AUDIO_TASK_CAPTURE", "c"}, {"ZVK_PHASE8_AUDIO_TASK_CAPTURE_COUNT", "8"}}, "c", 0, 8},
        {{{"ZVK_PHASE8_AUDIO_TASK_CAPTURE", "c"}, {"ZVK_PHASE8_AUDIO_TASK_CAPTURE_COUNT", "0"}}, "c", 0, 0},
    };
    for (const Case& c : cases) {
        // The lookup reads the case's map, so the variables of the process running the tests have
        // no influence.
        const auto settings = zvk::audio::read_audio_task_capture_settings([&](const char* name) {
            const auto found = c.environment.find(name);
            return found == c.environment.end() ? std::string() : found->second;
        });
        EXPECT_EQ(settings.folder, std::filesystem::path(c.folder));
        EXPECT_EQ(settings.first, c.first) << c.folder;
        EXPECT_EQ(settings.count, c.count) << c.folder;
    }
}

TEST(AudioTaskCaptureSettings, EnvironmentTextIsEmptyWhenUnset) {
    // Removed first in case the test process inherited it, and again at the end so that no later
    // test sees the value.
    ASSERT_TRUE(zvk::platform::unset_environment("ZVK_AUDIO_TEST_VARIABLE"));
    EXPECT_EQ(zvk::audio::environment_text("ZVK_AUDIO_TEST_VARIABLE"), "");
    ASSERT_TRUE(zvk::platform::set_environment("ZVK_AUDIO_TEST_VARIABLE", "value"));
    EXPECT_EQ(zvk::audio::environment_text("ZVK_AUDIO_TEST_VARIABLE"), "value");
    ASSERT_TRUE(zvk::platform::unset_environment("ZVK_AUDIO_TEST_VARIABLE"));
}

}  // namespace
