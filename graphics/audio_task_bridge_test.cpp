// Audio tasks through the bridge: the task checks before anything is copied, the acceptance rule,
// the capture files, the fail-closed end of a task whose overlay lookup misses, and the test
// cartridge's tasks end to end against an integer reference of its command list.
#include "graphics/audio_task_bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <stdlib.h>
#include <string>
#include <vector>

#include "tools/test_support/test_support.h"
#include "platform/process.h"
#include "runtime/diagnostics/diagnostics.h"
#include "tools/cartridge/audio_probe_microcode.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/translator/elf_image.h"

namespace zvk::graphics {
namespace {

namespace fs = std::filesystem;
namespace probe = cartridge::audio_probe;
using test_support::read_file;
using test_support::TempFolder;

constexpr std::uint32_t ram_size = audio_guest_ram_size;

// The shifts build the value from guest byte order, so the result is the same on any host. The
// bytes 80 20 00 00 read as 0x80200000.
std::uint32_t big_endian(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// ---- integer reference of the test microcode's commands, over guest RAM in host-order words

std::int16_t sat16(std::int64_t x) { return static_cast<std::int16_t>(std::clamp<std::int64_t>(x, -32768, 32767)); }
// C++ division rounds toward zero, so one is taken off when there is a remainder and the signs
// differ: -3 / 2 gives -1, then -2. This matches an arithmetic right shift, which the sample
// products below need for negative values.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
// Multiplies two signed fractions where 0x8000 would stand for 1.0, and rounds by adding half a
// unit before dividing. 0x4000 times a gain of 0x6000 gives 0x3000. The one pair whose product
// leaves the 16-bit range is -32768 with itself, which would be +32768, hence the early return.
std::int16_t fraction_product(std::int16_t x, std::int16_t gain) {
    if (x == -32768 && gain == -32768) return 32767;
    return static_cast<std::int16_t>(floor_div(2 * std::int64_t{x} * gain + 0x8000, 65536));
}

/// Runs the command list at `list` (guest byte order) over `ram` as the microcode does.
void reference_run(std::vector<std::uint8_t>& ram, const std::vector<std::uint8_t>& list) {
    // Starts at zero on each call, so nothing carries over between lists, and a list has to load
    // its samples before it works on them.
    std::vector<std::uint8_t> dmem(0x1000);
    // Samples are big-endian in this buffer, unlike the host-order words of `ram`. Each byte
    // address is masked on its own, so a sample at 0xFFF takes its low byte from address 0.
    const auto sample = [&](std::uint32_t a) {
        return static_cast<std::int16_t>(dmem[a & 0xFFF] << 8 | dmem[(a + 1) & 0xFFF]);
    };
    const auto put = [&](std::uint32_t a, std::int16_t v) {
        dmem[a & 0xFFF] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8);
        dmem[(a + 1) & 0xFFF] = static_cast<std::uint8_t>(v);
    };
    // A length in bytes, not samples, that stays in force until the next set_count. While it is
    // zero the sample commands do nothing; load and save carry their own length and ignore it.
    std::uint32_t count = 0;
    // Remembers the last overlay command for later overlay_operation commands. Any value other
    // than 0 selects the doubling branch there.
    int variant = -1;
    // A command is two 32-bit words; a tail shorter than eight bytes is not run.
    for (std::size_t at = 0; at + 8 <= list.size(); at += 8) {
        const std::uint32_t w0 = big_endian(&list[at]);
        const std::uint32_t w1 = big_endian(&list[at + 4]);
        const std::uint32_t a = w0 & 0xFFF;
        // The 12-bit field holds the length less one, and OR 7 then plus 1 rounds up to whole
        // 8-byte units: a field of 63 gives 64 bytes, 64 gives 72, and 0 still moves 8.
        const std::uint32_t bytes = ((((w0 >> 12) & 0xFFF)) | 7) + 1;
        // Steps over 16-bit samples in rising order and in place, so where a command's source and
        // destination overlap, later samples see earlier results.
        const auto each = [&](auto f) {
            for (std::uint32_t i = 0; i < count; i += 2) f(i);
        };
        // The low four bits of the top byte select the command; the upper four are ignored.
        switch ((w0 >> 24) & 0xF) {
        case probe::opcode::load:
            // Both addresses are rounded down to 8 bytes, and the mask also drops the segment
            // bits, so 0x80300000 becomes offset 0x300000. XOR 3 finds a guest byte inside a
            // host-order word, while the buffer side needs no swap and wraps at 4 KiB.
            for (std::uint32_t i = 0; i < bytes; ++i) dmem[((a & 0xFF8) + i) & 0xFFF] = ram[((w1 & 0x7F'FFF8) + i) ^ 3];
            break;
        case probe::opcode::save:
            for (std::uint32_t i = 0; i < bytes; ++i) ram[((w1 & 0x7F'FFF8) + i) ^ 3] = dmem[((a & 0xFF8) + i) & 0xFFF];
            break;
        case probe::opcode::set_count: count = w0 & 0xFFFF; break;
        case probe::opcode::scale:
            each([&](std::uint32_t i) { put(a + i, fraction_product(sample(a + i), static_cast<std::int16_t>(w1 >> 16))); });
            break;
        case probe::opcode::mix:
            each([&](std::uint32_t i) {
                // The low half of w1 addresses the source and the high half is its gain. The
                // product is rounded first and the sum saturated afterwards; doing it in one step
                // would change the low bit of some samples.
                put(a + i, sat16(sample(a + i) + fraction_product(sample((w1 & 0xFFF) + i), static_cast<std::int16_t>(w1 >> 16))));
            });
            break;
        case probe::opcode::gain:
            // Here the whole of w1 is a signed 16.16 factor, and the result is floored without
            // rounding. With 0x00018000 (1.5), 101 becomes 151 and -101 becomes -152.
            each([&](std::uint32_t i) { put(a + i, sat16(floor_div(std::int64_t{sample(a + i)} * static_cast<std::int32_t>(w1), 65536))); });
            break;
        case probe::opcode::amplify:
            each([&](std::uint32_t i) { put(a + i, sat16(std::int64_t{sample(a + i)} * static_cast<std::int16_t>(w1))); });
            break;
        case probe::opcode::clamp:
            each([&](std::uint32_t i) {
                // The high half of w1 is the lower bound and the low half the upper one.
                // std::clamp requires the lower bound not to exceed the upper, so a list must keep
                // that order.
                put(a + i, std::clamp(sample(a + i), static_cast<std::int16_t>(w1 >> 16), static_cast<std::int16_t>(w1)));
            });
            break;
        case probe::opcode::interleave: {
            // All inputs are gathered before anything is stored, because the output may lie over
            // them. The output is twice as long as each input: a count of 64 takes 32 samples from
            // each side and writes 128 bytes.
            std::vector<std::int16_t> out;
            each([&](std::uint32_t i) {
                out.push_back(sample(((w1 >> 16) & 0xFFF) + i));
                out.push_back(sample((w1 & 0xFFF) + i));
            });
            for (std::size_t i = 0; i < out.size(); ++i) put(a + 2 * static_cast<std::uint32_t>(i), out[i]);
            break;
        }
        // This model has no notion of a failed lookup: any value other than 0x1B8 counts as the
        // second variant. Lists meant to miss, such as one with 0x100, therefore can't be checked
        // against it.
        case probe::opcode::overlay: variant = w1 == 0x1B8 ? 0 : 1; break;
        case probe::opcode::overlay_operation:
            each([&](std::uint32_t i) {
                // Variant 0 multiplies by one half with rounding, so 5 becomes 3 and -5 becomes
                // -2. The other variant doubles with saturation, so 20000 becomes 32767. The two
                // results differ enough to show which overlay ran.
                put(a + i, variant == 0 ? fraction_product(sample(a + i), 0x4000) : sat16(2 * std::int64_t{sample(a + i)}));
            });
            break;
        default: break;
        }
    }
}

// ---- the bridge over a session with 4 MiB of guest RAM

constexpr std::uint32_t task_address = 0x8010'0000;
// The blocks of a task lie 64 KiB apart and the input and output sit higher up, so the default
// layout has no overlaps and ends well below 4 MiB.
constexpr std::uint32_t text_address = 0x8020'0000;
constexpr std::uint32_t data_address = 0x8021'0000;
constexpr std::uint32_t list_address = 0x8022'0000;
constexpr std::uint32_t input_address = 0x8030'0000;
constexpr std::uint32_t output_address = 0x8031'0000;

// Holds guest RAM, a task and the counters a run needs, in place of a whole session. A test
// changes `words`, `commands` or `task` first and then calls run(), which lays everything out
// again before the task starts.
struct BridgeFixture {
    // Zero-filled, which output_written() depends on.
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(ram_size);
    // What a run reads and counts of the session.
    std::uint32_t task = 0;
    std::uint64_t vi_retraces = 0;
    std::uint64_t decoded_audio_tasks = 0;
    TempFolder temp;
    std::vector<std::uint8_t> text = probe::microcode_text();
    std::vector<std::uint8_t> data = probe::microcode_data();
    // Scales the input by three quarters, then halves it through the first overlay variant. The
    // first input sample is 0x1035 (4149), which becomes 3112 and then 1556, so the output starts
    // with the bytes 06 14.
    std::vector<probe::Command> commands = {
        probe::load(0x400, 64, input_address), probe::set_count(64), probe::scale(0x400, 0x6000),
        probe::overlay(0x1238, 0x1B8), probe::overlay_operation(0x400), probe::save(0x400, 64, output_address)};
    // Task words by offset: microcode 16/20, microcode data 24/28, command list 48/52.
    std::uint32_t words[16] = {2, 0, 0, 0, text_address, 0, data_address, 0, 0, 0, 0, 0, list_address, 0, 0, 0};

    BridgeFixture() {
        task = task_address;
        // Both sizes are fixed here, before a test can change them, so a test that overwrites word
        // 5 or 7 keeps its bad value through place().
        words[5] = static_cast<std::uint32_t>(text.size());
        words[7] = static_cast<std::uint32_t>(data.size());
        // Since 37 is odd, the 64 bytes are all different, so a swapped or shifted byte shows up.
        // The high bytes cover both positive and negative samples.
        for (std::uint32_t i = 0; i < 64; ++i) put_byte(input_address + i, static_cast<std::uint8_t>(0x10 + i * 37));
    }
    // Tells a run that wrote from one that didn't by looking for a nonzero byte, so it suits tasks
    // whose output is not all zero.
    bool output_written() const {
        for (std::uint32_t i = 0; i < 64; ++i)
            if (byte(output_address + i) != 0) return true;
        return false;
    }
    // Masks the segment bits and flips the byte position within the word: guest 0x80300001 is
    // stored at index 0x300002.
    void put_byte(std::uint32_t address, std::uint8_t value) { ram[(address & 0x1FFF'FFFF) ^ 3] = value; }
    std::uint8_t byte(std::uint32_t address) const { return ram[(address & 0x1FFF'FFFF) ^ 3]; }
    void put_bytes(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) put_byte(address + static_cast<std::uint32_t>(i), bytes[i]);
    }
    // Writes w0 before w1, each with its high byte first, as the microcode expects them; the six
    // default commands give 48 bytes.
    std::vector<std::uint8_t> list_bytes() const {
        std::vector<std::uint8_t> list;
        for (const probe::Command& c : commands)
            for (const std::uint32_t w : {c.w0, c.w1})
                for (int b = 3; b >= 0; --b) list.push_back(static_cast<std::uint8_t>(w >> (8 * b)));
        return list;
    }
    /// Lays the task out; `words` may be changed first (a zero list size becomes the list's own).
    void place() {
        const std::vector<std::uint8_t> list = list_bytes();
        // The size is filled in on the first call and then kept. A test that replaces `commands`
        // between two runs must keep the same number of them, or set word 13 back to zero.
        if (words[13] == 0) words[13] = static_cast<std::uint32_t>(list.size());
        put_bytes(text_address, text);
        put_bytes(data_address, data);
        put_bytes(list_address, list);
        // The record goes to the fixed task_address, not to `task`, so a test can point the run
        // elsewhere. A failed ASSERT leaves place() alone; the caller goes on, with the failure
        // recorded.
        for (std::uint32_t i = 0; i < 16; ++i)
            ASSERT_TRUE(guest_os::write_guest_word(view(), task_address + 4 * i, words[i]));
    }
    bool run(const zvk::audio::AudioTaskCaptureSettings& capture = {}) {
        place();
        return run_audio_task(task_run(), view(), capture);
    }
    zvk::audio::AudioTaskCaptureSettings capture_into(const fs::path& folder, std::uint64_t first = 0, std::uint64_t count = 1) {
        return {folder, first, count};
    }
    std::uint64_t decoded() const { return decoded_audio_tasks; }
    guest_os::GuestMemoryView view() { return {ram.data(), ram_size, guest_os::host_order_words}; }
    // The counter is passed by reference, so an accepted run raises the fixture's own count, while
    // the task address and retrace count are copied at the time of the call.
    AudioTaskRun task_run() { return {task, vi_retraces, decoded_audio_tasks}; }
};

TEST(AudioTaskBridge, AcceptedTaskWritesTheReferencePcmAndCountsOnce) {
    BridgeFixture f;
    std::vector<std::uint8_t> expected = f.ram;
    f.place();
    expected = f.ram;
    // The reference starts from RAM with the task already laid out, so the comparison below covers
    // all 4 MiB and also catches a stray write outside the output.
    reference_run(expected, f.list_bytes());
    EXPECT_TRUE(run_audio_task(f.task_run(), f.view(), {}));
    EXPECT_EQ(f.decoded(), 1u);
    EXPECT_TRUE(f.ram == expected);
    EXPECT_TRUE(f.output_written());
    EXPECT_TRUE(f.run());
    EXPECT_EQ(f.decoded(), 2u);
}

TEST(AudioTaskBridge, BadSizesAndBlocksAreRefusedBeforeAnythingIsCopied) {
    struct Case {
        const char* name;
        std::size_t word;
        std::uint32_t value;
    };
    // Each value breaks one limit with the rest of the task left valid. Size 0x100008 is a
    // multiple of 8 and would still fit in RAM from the list address, so it tests the upper limit,
    // whereas 12 tests the 8-byte unit. Address 0xA03FFFF8 masks to 0x3FFFF8, which leaves 8 bytes
    // before the end.
    const Case cases[] = {
        {"microcode size 4,097", 5, 4097},
        {"microcode size not a multiple of 4", 5, 4094},
        {"microcode size 0", 5, 0},
        {"microcode data size 0", 7, 0},
        {"microcode data size 4,097", 7, 4097},
        {"data size 0x100008", 13, 0x10'0008},
        {"data size 12", 13, 12},
        {"microcode passing 4 MiB", 4, 0x803F'F800},
        {"microcode data passing 4 MiB at its address AND 0x1FFFFFFF", 6, 0xA03F'FFF8},
        {"command list passing 4 MiB", 12, 0x003F'FFF8},
        {"command list beyond guest RAM", 12, 0x8040'0000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BridgeFixture f;
        f.words[c.word] = c.value;
        // The capture folder is made after the checks: a refusal before it made nothing.
        EXPECT_FALSE(f.run(f.capture_into(f.temp.path())));
        EXPECT_FALSE(fs::exists(f.temp.path() / "0"));
        EXPECT_FALSE(f.output_written());
        EXPECT_EQ(f.decoded(), 0u);
    }
    BridgeFixture f;
    f.task = 0x803F'FFF0;   // the record runs past guest RAM
    EXPECT_FALSE(f.run());
}

TEST(AudioTaskBridge, OverlayLookupMissOrWriteBeyondGuestRamIsARefusal) {
    BridgeFixture miss;
    // Placed first, so the miss comes before the list's valid overlay command can run.
    miss.commands.insert(miss.commands.begin(), probe::overlay(0x1238, 0x100));
    EXPECT_FALSE(miss.run());   // the lookup throws out of the run
    EXPECT_EQ(miss.decoded(), 0u);

    BridgeFixture beyond;
    // Only 8 of the 64 bytes fit below 4 MiB. The valid save ahead of it may already have run, so
    // the test checks the refusal and the count but not the output.
    beyond.commands.push_back(probe::save(0x400, 64, 0x803F'FFF8));
    EXPECT_FALSE(beyond.run());
    EXPECT_EQ(beyond.decoded(), 0u);
}

TEST(AudioTaskBridge, SecondaryOverlayVariantIsLoggedOncePerProcess) {
    BridgeFixture f;
    const fs::path log = f.temp.path() / "support.log";
    // Set before the first run because the message appears once per process. A test added ahead of
    // this one that uses the second variant in the same process would use up that message and
    // break the check on the log.
    ASSERT_EQ(::setenv(diagnostics::support_log_variable.data(), log.c_str(), 1), 0);
    f.commands = {probe::load(0x400, 64, input_address), probe::set_count(64),
                  probe::overlay_in_delay_slot(0x1238, 0xF80), probe::overlay_operation(0x400),
                  probe::save(0x400, 64, output_address)};
    EXPECT_TRUE(f.run());
    EXPECT_TRUE(f.run());
    ::unsetenv(diagnostics::support_log_variable.data());
    EXPECT_EQ(f.decoded(), 2u);
    EXPECT_EQ(read_file(log), "failure=audio/secondary-overlay-variant\n");
}

TEST(AudioTaskBridge, AcceptanceNeedsACompleteConsistentRun) {
    std::vector<std::uint8_t> ram(ram_size);
    LiveAudioMemory counted(ram.data());
    const std::uint8_t two[2] = {1, 2};
    // A real write gives the memory its counters, one write of two bytes, which the result below
    // has to match.
    ASSERT_TRUE(counted.write(0, 0x100, two));
    zvk::audio::AudioRunResult good;
    good.outcome = 1;
    good.completed = true;
    good.overlay_variant = 1;
    good.commands = 3;
    good.reads = 2;
    good.writes = 1;
    good.bytes_written = 2;
    // The list length of 24 bytes stands for three 8-byte commands, matching `good.commands`.
    EXPECT_TRUE(audio_result_accepted(good, 24, counted));
    struct Case {
        const char* name;
        void (*change)(zvk::audio::AudioRunResult&);
    };
    const Case cases[] = {
        {"outcome 3", [](zvk::audio::AudioRunResult& r) { r.outcome = 3; }},
        {"not completed", [](zvk::audio::AudioRunResult& r) { r.completed = false; }},
        {"variant 0", [](zvk::audio::AudioRunResult& r) { r.overlay_variant = 0; }},
        {"variant 3", [](zvk::audio::AudioRunResult& r) { r.overlay_variant = 3; }},
        {"a fault", [](zvk::audio::AudioRunResult& r) { r.reserved = 1; }},
        {"a command short", [](zvk::audio::AudioRunResult& r) { r.commands = 2; }},
        {"nothing read", [](zvk::audio::AudioRunResult& r) { r.reads = 0; }},
        {"writes differ from the memory's", [](zvk::audio::AudioRunResult& r) { r.writes = 2; }},
        {"bytes written differ from the memory's", [](zvk::audio::AudioRunResult& r) { r.bytes_written = 4; }},
    };
    // Each case starts from a copy of the accepted result and alters one field, so a refusal can
    // be put down to that field.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zvk::audio::AudioRunResult r = good;
        c.change(r);
        EXPECT_FALSE(audio_result_accepted(r, 24, counted));
    }
    // With 0 and 3 refused above, this fixes the accepted variants at exactly 1 and 2.
    zvk::audio::AudioRunResult variant_2 = good;
    variant_2.overlay_variant = 2;
    EXPECT_TRUE(audio_result_accepted(variant_2, 24, counted));
}

TEST(AudioTaskBridge, LiveMemoryKeepsToGuestRamInGuestByteOrder) {
    std::vector<std::uint8_t> ram(ram_size);
    LiveAudioMemory memory(ram.data());
    // Five bytes from an odd address cross a word boundary, so both the swap within a word and the
    // step to the next word are tested: guest 0x101 is at index 0x102 and 0x105 at 0x106.
    const std::uint8_t bytes[5] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(memory.write(0, 0x101, bytes));
    EXPECT_EQ(ram[0x101 ^ 3], 1u);
    EXPECT_EQ(ram[0x105 ^ 3], 5u);
    std::uint8_t back[5] = {};
    ASSERT_TRUE(memory.read(0, 0x101, back));
    EXPECT_TRUE(std::equal(std::begin(back), std::end(back), std::begin(bytes)));
    EXPECT_TRUE(memory.write(0, ram_size - 5, bytes));   // ends at 4 MiB
    EXPECT_FALSE(memory.write(0, ram_size - 4, bytes));  // passes it
    // Addresses here are plain offsets into RAM; segment bits are refused rather than masked,
    // unlike in the fixture's helpers.
    EXPECT_FALSE(memory.write(0, 0x8000'0000, bytes));
    EXPECT_FALSE(memory.write(1, 0x100, bytes));
    EXPECT_FALSE(memory.write(0, 0x100, std::span<const std::uint8_t>{}));
    EXPECT_FALSE(memory.read(0, ram_size - 4, back));
    EXPECT_FALSE(memory.read(2, 0, back));
    EXPECT_FALSE(memory.write_watched(0, bytes));
    // Refused writes leave the counters alone: two accepted writes of five bytes make ten. The
    // acceptance rule compares these totals with the program's own.
    EXPECT_EQ(memory.writes(), 2u);
    EXPECT_EQ(memory.bytes_written(), 10u);
}

TEST(AudioTaskBridge, CaptureWritesTheFourFilesOfTheChosenTasks) {
    BridgeFixture f;
    f.vi_retraces = 41;   // the one record the dispatcher advances
    // Asks for one capture starting at index 1, in a folder whose parents don't exist yet, so the
    // run has to create the whole path.
    const zvk::audio::AudioTaskCaptureSettings capture = f.capture_into(f.temp.path() / "deep" / "captures", 1, 1);
    EXPECT_TRUE(f.run(capture));
    EXPECT_FALSE(fs::exists(capture.folder / "0"));   // before the first chosen task
    // Taken after the first run, so it includes that run's output. The next run lays out the same
    // bytes again, which leaves RAM unchanged up to the capture.
    const std::vector<std::uint8_t> before = f.ram;
    EXPECT_TRUE(f.run(capture));
    const fs::path folder = capture.folder / "1";
    EXPECT_EQ(read_file(folder / "vi.txt"), "41");
    const std::string before_bin = read_file(folder / "before.bin");
    const std::string after_bin = read_file(folder / "after.bin");
    ASSERT_EQ(before_bin.size(), ram_size);
    ASSERT_EQ(after_bin.size(), ram_size);
    // The images hold RAM as it is stored, in host-order words, so they compare directly with the
    // vector; the char cast avoids sign trouble above 0x7F.
    EXPECT_TRUE(std::equal(before_bin.begin(), before_bin.end(), before.begin(),
                           [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
    EXPECT_TRUE(std::equal(after_bin.begin(), after_bin.end(), f.ram.begin(),
                           [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
    // Unlike the images, the descriptor is in guest byte order: 16 words, with the microcode
    // address at byte 16.
    const std::string descriptor = read_file(folder / "descriptor.bin");
    ASSERT_EQ(descriptor.size(), 64u);
    EXPECT_EQ(big_endian(reinterpret_cast<const std::uint8_t*>(descriptor.data()) + 16), text_address);
    // A task past the chosen range still runs and is counted; it just leaves no folder.
    EXPECT_TRUE(f.run(capture));
    EXPECT_FALSE(fs::exists(capture.folder / "2"));
    EXPECT_EQ(f.decoded(), 3u);
}

TEST(AudioTaskBridge, CaptureFolderThatCannotBeMadeRefusesWithoutRunning) {
    BridgeFixture f;
    { std::ofstream(f.temp.path() / "file") << "x"; }
    // The capture root is a regular file, so no folder can be created under it. The refusal must
    // come before the program runs, which the untouched output confirms.
    EXPECT_FALSE(f.run(f.capture_into(f.temp.path() / "file")));
    EXPECT_FALSE(f.output_written());
    EXPECT_EQ(f.decoded(), 0u);
}

TEST(AudioTaskBridge, RefusedCapturedTaskIsCapturedAgainIntoTheSameFolder) {
    BridgeFixture f;
    const zvk::audio::AudioTaskCaptureSettings capture = f.capture_into(f.temp.path(), 0, 1);
    // Two commands here and two in the replacement list, so the size kept in word 13 stays right
    // for both runs.
    f.commands = {probe::load(0x400, 64, input_address), probe::save(0x400, 64, 0x803F'FFF8)};
    EXPECT_FALSE(f.run(capture));
    EXPECT_TRUE(fs::exists(f.temp.path() / "0" / "after.bin"));
    EXPECT_EQ(f.decoded(), 0u);
    f.commands = {probe::load(0x400, 64, input_address), probe::save(0x400, 64, output_address)};
    // Folders are numbered by accepted tasks. The refusal left the count at 0, so this run uses
    // folder 0 again and must replace its files.
    EXPECT_TRUE(f.run(capture));
    const std::string after = read_file(f.temp.path() / "0" / "after.bin");
    ASSERT_EQ(after.size(), ram_size);
    // The file is in stored order, hence the XOR on the index. Input byte 3 is 0x7F, while the
    // refused run's image has zero at this place, so a stale file would fail.
    EXPECT_EQ(static_cast<std::uint8_t>(after[((output_address & 0x1FFF'FFFF) + 3) ^ 3]), f.byte(input_address + 3));
    EXPECT_EQ(f.decoded(), 1u);
}

// ---- the game program on the test cartridge

#ifdef ZVK_NATIVE_BOOT_PATH
constexpr const char* audio_miss_program = ZVK_NATIVE_BOOT_AUDIO_MISS_PATH;
constexpr const char* audio_miss_cartridge = ZVK_TEST_CARTRIDGE_AUDIO_MISS_PATH;

// Runs the game program for six retraces with its log and configuration inside the test's folder,
// so settings of the user's account don't affect the result. Callers that pass capture variables
// in `env` expect captures even though the same names are in the second list, so the passed values
// must win.
platform::ProcessExit run_cartridge(const char* program, const char* rom, const fs::path& folder,
                                    std::vector<std::pair<std::string, std::string>> env = {}) {
    env.emplace_back("ZVK_SUPPORT_LOG", (folder / "support.log").string());
    env.emplace_back("XDG_CONFIG_HOME", (folder / "config").string());
    return platform::run_process({program,
                                  {"--rom", rom, "--probe-retraces", "6", "--watchdog-ms", test_support::run_test_watchdog_ms},
                                  std::move(env),
                                  {"ZVK_SUPPORT_WER", "ZVK_ORIGINAL_TIMING", "ZVK_PHASE9_GUEST_OS_PROBE",
                                   "ZVK_PHASE9_GUEST_LEAF_PROBE", "ZVK_CONTROLLER_CONFIG",
                                   "ZVK_PHASE8_AUDIO_TASK_CAPTURE", "ZVK_PHASE8_AUDIO_TASK_CAPTURE_BEGIN",
                                   "ZVK_PHASE8_AUDIO_TASK_CAPTURE_COUNT"},
                                  {}});
}

std::vector<std::uint8_t> file_bytes(const fs::path& path) {
    const std::string text = read_file(path);
    return {text.begin(), text.end()};
}

// Gives no value when the report line lacks the field, which keeps a missing report apart from a
// count of zero.
std::optional<std::uint64_t> decoded_tasks(const std::string& line) {
    std::smatch m;
    if (!std::regex_search(line, m, std::regex("\"decoded_audio_tasks\":([0-9]+)"))) return std::nullopt;
    return std::stoull(m[1].str());
}

/// The cartridge's count of audio tasks it started, read from guest RAM as stored.
std::uint32_t tasks_started(const std::vector<std::uint8_t>& ram) {
    std::string error;
    const std::optional<translator::ElfImage> elf = translator::ElfImage::load(ZVK_TEST_CARTRIDGE_ELF_PATH, error);
    EXPECT_TRUE(elf) << error;
    const translator::ElfSymbol* symbol = elf ? elf->find_symbol("audio_tasks_started") : nullptr;
    EXPECT_NE(symbol, nullptr);
    if (symbol == nullptr) return 0;
    std::uint32_t word = 0;
    // An aligned word is already in host order in RAM, so it is copied whole, without the XOR that
    // single bytes need.
    std::memcpy(&word, ram.data() + (symbol->value & 0x1FFF'FFFF), 4);
    return word;
}

TEST(AudioTaskCartridge, ProbeRunDecodesEveryTaskStartedAndCapturesTheReferencePcm) {
    TempFolder temp;
    const fs::path captures = temp.path() / "captures";
    const auto exit = run_cartridge(ZVK_NATIVE_BOOT_PATH, cartridge::test_cartridge_path, temp.path(),
                                    {{"ZVK_PHASE8_AUDIO_TASK_CAPTURE", captures.string()},
                                     {"ZVK_PHASE8_AUDIO_TASK_CAPTURE_COUNT", "3"}});
    ASSERT_EQ(exit.exit_code, 0) << exit.stderr_text;
    EXPECT_NE(exit.stdout_text.find("{\"kind\":\"zvk-phase9-original-os-probe\""), std::string::npos);
    EXPECT_NE(exit.stdout_text.find("\"vi_retraces\":6,"), std::string::npos) << exit.stdout_text;
    const std::optional<std::uint64_t> decoded = decoded_tasks(exit.stdout_text);
    ASSERT_TRUE(decoded) << exit.stdout_text;
    ASSERT_GE(*decoded, 3u);

    std::uint64_t last_vi = 0;
    for (const char* n : {"0", "1", "2"}) {
        SCOPED_TRACE(n);
        const fs::path folder = captures / n;
        for (const char* file : {"before.bin", "descriptor.bin", "vi.txt", "after.bin"})
            EXPECT_TRUE(fs::exists(folder / file)) << file;
        const std::uint64_t vi = std::stoull(read_file(folder / "vi.txt"));
        // Strictly rising from zero: each captured task belongs to a later retrace than the one
        // before, and the first to retrace 1 or later.
        EXPECT_GT(vi, last_vi);
        EXPECT_LE(vi, 6u);
        last_vi = vi;
        const std::vector<std::uint8_t> descriptor = file_bytes(folder / "descriptor.bin");
        std::vector<std::uint8_t> expected = file_bytes(folder / "before.bin");
        const std::vector<std::uint8_t> after = file_bytes(folder / "after.bin");
        ASSERT_EQ(descriptor.size(), 64u);
        ASSERT_EQ(expected.size(), ram_size);
        ASSERT_EQ(big_endian(descriptor.data()), 2u);   // an audio task
        const std::uint32_t list = big_endian(descriptor.data() + 48) & 0x1FFF'FFFF;
        std::vector<std::uint8_t> commands(big_endian(descriptor.data() + 52));
        // Takes the list out of the before-image and puts it into guest byte order, the form
        // reference_run() reads.
        for (std::size_t i = 0; i < commands.size(); ++i) commands[i] = expected[(list + i) ^ 3];
        const std::vector<std::uint8_t> before = expected;
        reference_run(expected, commands);
        EXPECT_TRUE(after == expected);   // exactly the reference's writes, in guest byte order
        if (std::string(n) == "0") {
            EXPECT_TRUE(after != before);   // the later tasks write the same PCM again
        }
        // The cartridge raises its counter before the task runs, so folder 0 already shows 1. A
        // task that was started but not accepted would put the two numbers out of step.
        EXPECT_EQ(tasks_started(after), std::stoul(n) + 1);
    }
    EXPECT_FALSE(fs::exists(captures / "3"));
}

TEST(AudioTaskCartridge, DecodedTasksEqualTheTasksTheCartridgeStarted) {
    TempFolder temp;
    const fs::path captures = temp.path() / "captures";
    const auto exit = run_cartridge(ZVK_NATIVE_BOOT_PATH, cartridge::test_cartridge_path, temp.path(),
                                    {{"ZVK_PHASE8_AUDIO_TASK_CAPTURE", captures.string()},
                                     {"ZVK_PHASE8_AUDIO_TASK_CAPTURE_COUNT", "8"}});
    ASSERT_EQ(exit.exit_code, 0) << exit.stderr_text;
    const std::optional<std::uint64_t> decoded = decoded_tasks(exit.stdout_text);
    ASSERT_TRUE(decoded) << exit.stdout_text;
    ASSERT_GT(*decoded, 0u);
    // Staying below the capture limit of 8 means every accepted task left a folder, so the last
    // one is numbered one less than the count.
    ASSERT_LT(*decoded, 8u);
    // The last accepted task's after-image holds the count the cartridge reached: no task
    // started after it.
    EXPECT_TRUE(fs::exists(captures / std::to_string(*decoded - 1) / "after.bin"));
    // A refused task would have left a folder under this number, since a refusal doesn't raise the
    // count. With 5 decoded tasks there are folders 0 to 4 and no 5.
    EXPECT_FALSE(fs::exists(captures / std::to_string(*decoded)));
    EXPECT_EQ(tasks_started(file_bytes(captures / std::to_string(*decoded - 1) / "after.bin")), *decoded);
}

TEST(AudioTaskCartridge, OverlayLookupMissEndsTheGameFailClosed) {
    TempFolder temp;
    const auto exit = run_cartridge(audio_miss_program, audio_miss_cartridge, temp.path());
    // The program has to end by itself with its own exit code and a trap report, not be killed by
    // a signal.
    EXPECT_EQ(exit.signal, 0);
    EXPECT_EQ(exit.exit_code, 4) << exit.stderr_text;
    EXPECT_NE(exit.stdout_text.find("{\"kind\":\"zvk-phase6-native-first-trap\",\"category\":\"guest-rsp\""),
              std::string::npos)
        << exit.stdout_text << exit.stderr_text;
    EXPECT_NE(exit.stdout_text.find("\"operation\":\"audio-task-rejected\",\"disposition\":\"fail-closed-trap\""),
              std::string::npos)
        << exit.stdout_text;
}
#endif

}  // namespace
}  // namespace zvk::graphics
